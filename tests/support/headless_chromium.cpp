/*
 * Drives a headless Chromium through the DevTools protocol over two pipes. The constructor spawns
 * the browser with its debugging pipe on descriptors 3 and 4, creates and attaches to a page
 * target, and enables the page, runtime and log domains. call() writes one NUL-terminated JSON
 * message and reads until the answer carrying its id arrives. readMessage() parks answers in
 * answers_ and hands events to note(), which sets loaded_ and collects console errors, exceptions
 * and crashes in problems_. open(), evaluate(), waitFor() and screenshot() are built on call(),
 * and shutDown() closes the browser and both pipes.
 */
#include "tests/support/headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/json.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

using platform::Value;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "/usr/bin/chromium";
// Each protocol call and each page load may take up to 45 seconds before it counts as a failure.
constexpr auto kStepTime = std::chrono::seconds(45);

// A descriptor moved to 10 or above, so that placing it at 3 or 4 in the child never meets
// itself.
int high(int fd) {
  // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above 10 with close-on-exec set, so
  // only the dup2 copies at 3 and 4 reach the browser.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

std::string textOf(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

HeadlessChromium::HeadlessChromium(int width, int height) : profile_(std::make_unique<TempDir>()) {
  if (::access(kProgram, X_OK) != 0) throw ChromiumUnavailable(std::string(kProgram) + " is not installed");
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    throw ChromiumUnavailable("pipe2 failed");
  }
  int childReads = high(toChild[0]), childWrites = high(fromChild[1]);
  // The parent keeps the write end of the first pipe and the read end of the second; the child's
  // ends are closed right after the spawn.
  toBrowser_ = toChild[1];
  fromBrowser_ = fromChild[0];
  std::string profile = "--user-data-dir=" + (profile_->path() / "profile").string();
  std::string log = (profile_->path() / "chromium.log").string();
  std::vector<std::string> arguments{kProgram,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--remote-debugging-pipe",
                                     profile,
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-default-apps",
                                     "--disable-extensions",
                                     "--disable-domain-reliability",
                                     "--disable-client-side-phishing-detection",
                                     "--metrics-recording-only",
                                     "--mute-audio",
                                     "--hide-scrollbars",
                                     "--disable-dev-shm-usage",
                                     "about:blank"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Descriptors 3 and 4 are where --remote-debugging-pipe expects the browser's input and output.
  posix_spawn_file_actions_adddup2(&actions, childReads, 3);
  posix_spawn_file_actions_adddup2(&actions, childWrites, 4);
  int failed = posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(childReads);
  ::close(childWrites);
  if (failed != 0) {
    pid_ = -1;
    throw ChromiumUnavailable(std::string(kProgram) + " could not be started");
  }
  try {
    // These first calls go to the browser itself (onPage false); the session id obtained from
    // attaching then routes every later page call.
    Value target = call("Target.createTarget", Value{{"url", "about:blank"}}, false);
    // flatten makes page messages travel on the same pipe, tagged with sessionId.
    Value attached = call("Target.attachToTarget", Value{{"targetId", target["targetId"]}, {"flatten", true}}, false);
    session_ = attached["sessionId"].get<std::string>();
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) call(domain, Value::object());
    call("Emulation.setDeviceMetricsOverride",
         Value{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
  } catch (const std::runtime_error& error) {
    // A browser that ended cannot run here; one that is merely slow is a failure of the test.
    int status = 0;
    bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) pid_ = -1;
    std::string why = std::string(error.what()) + "; its log:\n" +
                      platform::readWholeFile(profile_->path() / "chromium.log").value_or("");
    // shutDown() runs before the throw because a constructor that throws gets no destructor call.
    shutDown();
    if (ended) throw ChromiumUnavailable("chromium ended at its start: " + why);
    throw std::runtime_error("chromium did not get ready: " + why);
  }
}

HeadlessChromium::~HeadlessChromium() { shutDown(); }

void HeadlessChromium::shutDown() {
  if (pid_ > 0) {
    try {
      // Browser.close asks the browser to exit, so endChild is given no signal, only a 10-second
      // wait before SIGKILL.
      call("Browser.close", Value::object(), false);
    } catch (const std::runtime_error&) {
      // It ends below either way.
    }
    endChild(pid_, 0, std::chrono::seconds(10));
    pid_ = -1;
  }
  if (toBrowser_ >= 0) ::close(toBrowser_);
  if (fromBrowser_ >= 0) ::close(fromBrowser_);
  toBrowser_ = fromBrowser_ = -1;
}

Value HeadlessChromium::call(const std::string& method, Value params, bool onPage) {
  // Each call takes a new, increasing id, so its answer can be picked out even when other messages
  // arrive first.
  int64_t id = nextId_++;
  Value message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (onPage) message["sessionId"] = session_;
  // On this pipe each JSON message ends with a NUL byte, which readMessage() splits on.
  std::string text = message.dump() + '\0';
  // write may send only part of the text, so the loop resumes from sent until every byte is out.
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = ::write(toBrowser_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("chromium's pipe closed while sending " + method);
    sent += static_cast<size_t>(n);
  }
  auto deadline = Clock::now() + kStepTime;
  for (;;) {
    // Answers read while another call was waiting are kept in answers_, so the search looks there
    // before reading more.
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"] != id) continue;
      Value answer = std::move(*it);
      answers_.erase(it);
      if (answer.contains("error")) throw std::runtime_error(method + " failed: " + answer["error"].dump());
      return answer.value("result", Value::object());
    }
    readMessage(deadline);
  }
}

void HeadlessChromium::readMessage(Clock::time_point deadline) {
  for (;;) {
    auto end = buffer_.find('\0');
    if (end != std::string::npos) {
      auto message = platform::parseJson(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
      // A message that is not valid JSON is dropped, and the next one already in the buffer is
      // tried.
      if (!message) continue;
      if (message->contains("id")) {
        answers_.push_back(std::move(*message));
      } else {
        note(*message);
      }
      // The method returns after one message, so call() can look for its answer and open() can
      // check loaded_.
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("chromium did not answer in time");
    pollfd ready{fromBrowser_, POLLIN, 0};
    // A poll that returns no data loops back to the deadline check.
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fromBrowser_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error means the browser closed its side of the pipe.
    if (n <= 0) throw std::runtime_error("chromium ended");
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void HeadlessChromium::note(const Value& event) {
  const std::string method = event.value("method", "");
  const Value params = event.value("params", Value::object());
  if (method == "Page.loadEventFired") {
    loaded_ = true;
  } else if (method == "Runtime.consoleAPICalled") {
    std::string type = params.value("type", "");
    // Only console.error and console.assert count as problems; other console types are ignored.
    if (type != "error" && type != "assert") return;
    std::string text = "console." + type + ":";
    for (const auto& argument : params.value("args", Value::array())) {
      // Each argument adds its value when it has one and its description otherwise, as in
      // "console.error: boom 42".
      text += " " + textOf(argument.contains("value") ? argument["value"] : argument.value("description", Value("")));
    }
    problems_.push_back(text);
  } else if (method == "Runtime.exceptionThrown") {
    const Value details = params.value("exceptionDetails", Value::object());
    const Value exception = details.value("exception", Value::object());
    // The exception's description is used when present, and the details' text otherwise.
    problems_.push_back("uncaught: " + textOf(exception.value("description", details.value("text", Value("")))));
  } else if (method == "Log.entryAdded") {
    const Value entry = params.value("entry", Value::object());
    if (entry.value("level", "") != "error") return;
    problems_.push_back("log " + entry.value("source", "") + ": " + entry.value("text", "") + " " +
                        entry.value("url", ""));
  } else if (method == "Inspector.targetCrashed") {
    problems_.push_back("the page crashed");
  }
}

void HeadlessChromium::open(const std::string& url) {
  // loaded_ is cleared first, so the wait below ends only on a load event read after this point.
  loaded_ = false;
  Value navigated = call("Page.navigate", Value{{"url", url}});
  if (navigated.contains("errorText")) {
    throw std::runtime_error("cannot open " + url + ": " + textOf(navigated["errorText"]));
  }
  // One deadline covers the whole load, not each message read.
  auto deadline = Clock::now() + kStepTime;
  while (!loaded_) readMessage(deadline);
}

Value HeadlessChromium::evaluate(const std::string& expression) {
  // awaitPromise makes a promise's settled value the result, and returnByValue returns that value
  // as JSON.
  Value result =
      call("Runtime.evaluate", Value{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + expression + ": " + result["exceptionDetails"].dump());
  }
  return result["result"].value("value", Value());
}

bool HeadlessChromium::waitFor(const std::string& condition, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    // Wrapping the condition in Boolean() lets any truthy value count; it is evaluated again every
    // 100 ms until the deadline.
    if (evaluate("Boolean(" + condition + ")") == true) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void HeadlessChromium::screenshot(const std::filesystem::path& file) {
  // captureBeyondViewport captures the whole page, not only the visible area, and the PNG arrives
  // base64-encoded in data.
  Value shot = call("Page.captureScreenshot", Value{{"format", "png"}, {"captureBeyondViewport", true}});
  platform::Bytes png = larkspur::LKUtils::decodeBase64(shot["data"].get<std::string>());
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace testing_support
