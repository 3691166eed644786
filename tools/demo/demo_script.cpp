/*
 * Runs the demo's script language. parseScript turns lines into Commands; runCommand looks each
 * name up in the verb table, checks the argument count, runs the verb's call into the library,
 * then drains the main run loop. Verbs read their words through text, integer, real and onOff,
 * which throw std::invalid_argument; runCommand turns any std::exception into an error message
 * carrying the line number. Remote configuration is switched on by the first command that uses it,
 * and finish waits for its exposure reports only when that has happened.
 */
#include "tools/demo/demo_script.h"

#include <sys/mman.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "analytics/api/larkspur.h"
#include "analytics/remoteconfig/lk_remote_config.h"
#include "analytics/remoteconfig/lk_remote_config_ab_report.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/json.h"

namespace demo {

using larkspur::LKConfigure;
using larkspur::LKRemoteConfig;
using larkspur::Statly;
using platform::Value;

namespace {

// Splits one line into words; nothing (with `error`) for an unclosed quote or bad JSON.
std::optional<std::vector<Value>> splitWords(const std::string& line, std::string& error) {
  // Words are plain text, quoted JSON strings, or one JSON object or list.
  std::vector<Value> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == '{' || line[i] == '[') {
      auto json = platform::parseJson(line.substr(i));
      if (!json) {
        error = "not JSON: " + line.substr(i);
        return std::nullopt;
      }
      words.push_back(*json);
      break;
    } else if (line[i] == '"') {
      size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) {
        error = "a quote is not closed";
        return std::nullopt;
      }
      // Wrapping the word in brackets lets the JSON parser decode its escapes.
      auto text = platform::parseJson("[" + line.substr(i, end - i + 1) + "]");
      if (!text) {
        error = "a quoted word is not a JSON string";
        return std::nullopt;
      }
      words.push_back((*text)[0]);
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
      // A bare word stays text even when it looks like a number: 5 becomes "5".
      words.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// The allowed argument counts, without the command name, and the call that uses them.
struct Verb {
  size_t minimum, maximum;
  std::function<void(const std::vector<Value>&)> run;
};

// Strings come back as they are; objects and lists come back as their JSON text.
std::string text(const Value& word) { return word.is_string() ? word.get<std::string>() : word.dump(); }

int64_t integer(const Value& word) {
  std::string digits = text(word);
  int64_t number = 0;
  // The whole text must be digits, with an optional minus sign: "12x" stops before the x and is
  // refused, and so is "+5".
  auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (problem != std::errc() || end != digits.data() + digits.size())
    throw std::invalid_argument("not a number: " + digits);
  return number;
}

double real(const Value& word) {
  try {
    size_t used = 0;
    // stod throws when there are no digits at all; a partial read such as "1.5s" uses 3 of 4
    // characters. Both end in the same error.
    double number = std::stod(text(word), &used);
    if (used == text(word).size()) return number;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("not a number: " + text(word));
}

bool onOff(const Value& word) {
  if (text(word) == "on") return true;
  if (text(word) == "off") return false;
  throw std::invalid_argument("say on or off, not " + text(word));
}

[[noreturn]] void throwOnPurpose() { throw std::runtime_error("larkspur-demo crashed on purpose"); }
// Called through a pointer, so that the compiler does not see the throw the caller forbids.
void (*volatile thrower)() = throwOnPurpose;

// Ends the program the way a faulty host would, so that crash capture can be tried.
void crashOnPurpose(const std::string& how) {
  // Each way ends the process without returning; the throw at the end is reached for any other
  // word.
  if (how == "exception") {
    // Thrown where nothing catches it: the program ends through std::terminate.
    []() noexcept { thrower(); }();
  } else if (how == "abort") {
    // On a second thread, joined, so the fault arrives while that thread runs.
    std::thread([] { std::abort(); }).join();
  } else if (how == "segfault") {
    std::thread([] {
      // A write to a page that may not be written: a real fault, not a sent signal.
      void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // The page is mapped read-only, so the write raises SIGSEGV.
      if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
    }).join();
  }
  throw std::invalid_argument("say exception, abort or segfault, not " + how);
}

std::string optionalText(const std::vector<Value>& words, size_t index) {
  // A missing word gives empty text; start then passes an empty channel.
  return index < words.size() ? text(words[index]) : "";
}

// ---- remote configuration ----

std::atomic<bool> g_remoteConfigUsed{false};

// The remote configuration, switched on by the first command that uses it.
LKRemoteConfig& remoteConfig() {
  // exchange lets exactly one caller run the setup; finish reads the same flag.
  if (!g_remoteConfigUsed.exchange(true)) LKRemoteConfig::setupRemoteConfig(true);
  return LKRemoteConfig::remoteConfig();
}

// A JSON value (a number, true, false, null, an object or a list), else the word as a text.
Value configValue(const Value& word) {
  // A value that is already JSON (an object or a list) stays as it is. Text is parsed inside
  // brackets: "42" becomes 42 and "true" becomes true, while "hello" fails to parse and "1,2"
  // gives two items, so both stay text.
  if (!word.is_string()) return word;
  auto parsed = platform::parseJson("[" + word.get<std::string>() + "]");
  return parsed && parsed->size() == 1 ? (*parsed)[0] : word;
}

// Runs the main loop until `done` says so, at most the fetch timeout and a little more.
void waitFor(const std::function<bool()>& done) {
  // waited counts only the run time in 0.02-second steps.
  double limit = remoteConfig().configSettings().fetchTimeout() + 5;
  for (double waited = 0; !done() && waited < limit; waited += 0.02) platform::RunLoop::main().runFor(0.02);
  if (!done()) throw std::runtime_error("no answer after " + std::to_string(limit) + " seconds");
}

// Fetches (and activates when asked) and says how it went on standard output.
void configFetch(const char* name, bool activate) {
  struct Outcome {
    std::atomic<bool> done{false};
    int64_t status = 0;
    std::optional<std::string> error;
  };
  // The outcome is shared with the completion, so a completion that arrives after waitFor has
  // thrown still writes to live memory.
  auto outcome = std::make_shared<Outcome>();
  auto completion = [outcome](int64_t status, const std::optional<std::string>& error) {
    outcome->status = status;
    outcome->error = error;
    outcome->done = true;
  };
  // Called first so that the setup happens before the static fetch.
  remoteConfig();
  activate ? LKRemoteConfig::fetchAndActivateWithCompletionHandler(completion)
           : LKRemoteConfig::fetchWithCompletionHandler(completion);
  waitFor([outcome] { return outcome->done.load(); });
  // A status of 1 is printed as success; any other status is printed with the error text.
  if (outcome->status == 1) {
    std::printf("%s: %s\n", name, activate ? "fetched and activated" : "fetched, ready to activate");
  } else {
    std::printf("%s: failed: %s\n", name, outcome->error.value_or("no reason given").c_str());
  }
  std::fflush(stdout);
}

void configActivate() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto error = std::make_shared<std::optional<std::string>>();
  // Switches remote configuration on before activating.
  remoteConfig();
  LKRemoteConfig::activateWithCompletionHandler([done, error](const std::optional<std::string>& problem) {
    *error = problem;
    *done = true;
  });
  waitFor([done] { return done->load(); });
  std::printf("config-activate: %s\n", error->value_or("done").c_str());
  std::fflush(stdout);
}

// Prints the key's value and where it came from.
void configGet(const std::string& key) {
  auto& config = remoteConfig();
  // The second lookup runs only when the first gives null; their values are printed as remote and
  // as default.
  Value remote = config.configValueForKey(key, 0);
  Value fallback = remote.is_null() ? config.configValueForKey(key, 1) : Value();
  if (!remote.is_null()) {
    std::printf("%s = %s (remote)\n", key.c_str(), remote.dump().c_str());
  } else if (!fallback.is_null()) {
    std::printf("%s = %s (default)\n", key.c_str(), fallback.dump().c_str());
  } else {
    std::printf("%s: none\n", key.c_str());
  }
  std::fflush(stdout);
}

const std::map<std::string, Verb>& verbs() {
  // Built once, on first use. Each verb receives the arguments without the command name.
  static const std::map<std::string, Verb> table = {
      {"start",
       {1, 2,
        [](auto& w) {
          // Says when a crash was recorded: at this start for an earlier run's crash, or on the
          // crashing thread for an uncaught exception (one short write, no lock to wait for).
          Statly::setCrashCBBlock([] { std::fputs("larkspur-demo: the crash callback ran\n", stderr); });
          LKConfigure::initWithAppkey(text(w[0]), optionalText(w, 1));
        }}},
      {"log", {1, 1, [](auto& w) { LKConfigure::setLogEnabled(onOff(w[0])); }}},
      {"encrypt", {1, 1, [](auto& w) { LKConfigure::setEncryptEnabled(onOff(w[0])); }}},
      {"analytics", {1, 1, [](auto& w) { LKConfigure::setAnalyticsEnabled(onOff(w[0])); }}},
      {"auto-pages", {1, 1, [](auto& w) { Statly::setAutoPageEnabled(onOff(w[0])); }}},
      {"event",
       {1, 2,
        [](auto& w) {
          // One word is the id; an object second word gives attributes; anything else is a label.
          if (w.size() == 1) {
            Statly::event(text(w[0]));
          } else if (w[1].is_object()) {
            Statly::eventAttributes(text(w[0]), w[1]);
          } else {
            Statly::event(text(w[0]), text(w[1]));
          }
        }}},
      {"counted", {3, 3, [](auto& w) { Statly::eventAttributesCounter(text(w[0]), w[2], integer(w[1])); }}},
      {"timed",
       {2, 3,
        [](auto& w) {
          if (w.size() == 2) {
            Statly::eventDurations(text(w[0]), integer(w[1]));
          } else if (w[2].is_object()) {
            Statly::eventAttributesDurations(text(w[0]), w[2], integer(w[1]));
          } else {
            Statly::eventLabelDurations(text(w[0]), text(w[2]), integer(w[1]));
          }
        }}},
      {"begin",
       {1, 2,
        [](auto& w) { w.size() == 1 ? Statly::beginEvent(text(w[0])) : Statly::beginEvent(text(w[0]), text(w[1])); }}},
      {"end",
       {1, 2,
        [](auto& w) { w.size() == 1 ? Statly::endEvent(text(w[0])) : Statly::endEvent(text(w[0]), text(w[1])); }}},
      {"begin-keyed", {3, 3, [](auto& w) { Statly::beginEvent(text(w[0]), text(w[1]), w[2]); }}},
      {"end-keyed", {2, 2, [](auto& w) { Statly::endEventPrimarykey(text(w[0]), text(w[1])); }}},
      {"page", {2, 2, [](auto& w) { Statly::logPageView(text(w[0]), integer(w[1])); }}},
      {"page-begin", {1, 1, [](auto& w) { Statly::beginLogPageView(text(w[0])); }}},
      {"page-end", {1, 1, [](auto& w) { Statly::endLogPageView(text(w[0])); }}},
      {"sign-in",
       {1, 2,
        [](auto& w) {
          w.size() == 1 ? Statly::profileSignInWithPUID(text(w[0]))
                        : Statly::profileSignInWithPUID(text(w[0]), text(w[1]));
        }}},
      {"sign-off", {0, 0, [](auto&) { Statly::profileSignOff(); }}},
      {"deep-link", {1, 1, [](auto& w) { Statly::onDeepLinkReceived(text(w[0])); }}},
      {"location", {2, 2, [](auto& w) { Statly::setLatitude(real(w[0]), real(w[1])); }}},
      {"preset", {1, 1, [](auto& w) { Statly::registerPreProperties(w[0]); }}},
      {"preset-remove", {1, 1, [](auto& w) { Statly::unregisterPreProperty(text(w[0])); }}},
      {"preset-clear", {0, 0, [](auto&) { Statly::clearPreProperties(); }}},
      {"first-launch", {1, 1, [](auto& w) { Statly::setFirstLaunchEvent(w[0]); }}},
      {"activate", {0, 0, [](auto&) { larkspur::host::applicationDidBecomeActive(); }}},
      {"resign", {0, 0, [](auto&) { larkspur::host::applicationWillResignActive(); }}},
      {"terminate", {0, 0, [](auto&) { larkspur::host::applicationWillTerminate(); }}},
      {"crash", {1, 1, [](auto& w) { crashOnPurpose(text(w[0])); }}},
      {"wait", {1, 1, [](auto& w) { platform::RunLoop::main().runFor(real(w[0])); }}},
      {"config-default",
       {2, 2,
        [](auto& w) {
          // Adds one key to the current defaults, so earlier defaults stay; anything that is not
          // an object is replaced by an empty object.
          Value defaults = remoteConfig().defaultsConfigDic();
          if (!defaults.is_object()) defaults = Value::object();
          defaults[text(w[0])] = configValue(w[1]);
          LKRemoteConfig::setDefaults(defaults);
        }}},
      {"config-fetch", {0, 0, [](auto&) { configFetch("config-fetch", false); }}},
      {"config-fetch-activate", {0, 0, [](auto&) { configFetch("config-fetch-activate", true); }}},
      {"config-activate", {0, 0, [](auto&) { configActivate(); }}},
      {"config-get", {1, 1, [](auto& w) { configGet(text(w[0])); }}},
      {"send",
       {0, 1,
        [](auto& w) {
          // 30 seconds when no argument is given.
          double seconds = w.empty() ? 30 : real(w[0]);
          if (!larkspur::host::deliverEverything(seconds)) {
            throw std::runtime_error("what was recorded is not all sent after " + std::to_string(seconds) + " seconds");
          }
        }}},
  };
  return table;
}

}  // namespace

std::vector<Command> parseScript(std::istream& input, std::string& error) {
  std::vector<Command> commands;
  std::string line;
  // Every line counts toward the number, blank and comment lines included, so errors name the line
  // in the file.
  for (int number = 1; std::getline(input, line); ++number) {
    size_t first = line.find_first_not_of(" \t\r");
    // The search skips \r, so a line holding only \r counts as blank.
    if (first == std::string::npos || line[first] == '#') continue;
    // Strips the \r of a CRLF line ending before the words are split.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string problem;
    auto words = splitWords(line.substr(first), problem);
    if (!words) {
      // Stops at the first bad line: the commands before it are returned and error is set.
      error = "line " + std::to_string(number) + ": " + problem;
      return commands;
    }
    // words is never empty here, because the text starts with a character that is not blank and
    // not #.
    Command command{number, text(words->front()), {}};
    command.arguments.assign(words->begin() + 1, words->end());
    commands.push_back(std::move(command));
  }
  return commands;
}

bool runCommand(const Command& command, std::string& error) {
  auto found = verbs().find(command.name);
  std::string where = "line " + std::to_string(command.line) + ": ";
  if (found == verbs().end()) {
    error = where + "unknown command \"" + command.name + "\"";
    return false;
  }
  const Verb& verb = found->second;
  // For example, "event" takes 1 to 2 arguments, and "sign-off" takes exactly 0.
  if (command.arguments.size() < verb.minimum || command.arguments.size() > verb.maximum) {
    error = where + command.name + " takes " + std::to_string(verb.minimum) +
            (verb.maximum != verb.minimum ? " to " + std::to_string(verb.maximum) : "") + " arguments";
    return false;
  }
  try {
    verb.run(command.arguments);
  } catch (const std::exception& problem) {
    error = where + problem.what();
    return false;
  }
  // What the call posted to the main thread runs before the next line.
  platform::RunLoop::main().runUntilIdle();
  return true;
}

const char* scriptHelp() {
  return R"(commands (one per line; "#" starts a comment; quote words with spaces; JSON ends the line):
  start KEY [CHANNEL]              start the library
  log on|off, encrypt on|off       switches (before start)
  analytics on|off, auto-pages on|off
  event ID [LABEL | {ATTRIBUTES}]  an event
  counted ID COUNT {ATTRIBUTES}    an event that carries a count
  timed ID MS [LABEL | {ATTRIBUTES}]   an event that lasted MS milliseconds
  begin ID [LABEL], end ID [LABEL]     a timed event
  begin-keyed ID KEY {ATTRIBUTES}, end-keyed ID KEY
  page NAME SECONDS, page-begin NAME, page-end NAME
  sign-in USER [PROVIDER], sign-off
  deep-link URL, location LATITUDE LONGITUDE
  preset {PROPERTIES}, preset-remove KEY, preset-clear
  first-launch [IDS]
  activate, resign, terminate      the application's lifecycle
  wait SECONDS                     let the library work (the main loop runs)
  send [SECONDS]                   send everything recorded; fails when something still waits
                                   after the seconds (30 by default)
  crash exception|abort|segfault   end the program as a faulty host would: an uncaught exception,
                                   or abort or a segmentation fault on a second thread; the next
                                   start records the crash and says "the crash callback ran"
remote configuration (the first of these switches it on; the collection host serves it):
  config-default KEY VALUE         set a default (VALUE is JSON when it reads as JSON, else text)
  config-fetch                     fetch the configuration; it then waits, ready, to be activated
  config-activate                  make the ready configuration the active one
  config-fetch-activate            fetch and activate at once
  config-get KEY                   print the value and where it came from: KEY = VALUE (remote),
                                   KEY = VALUE (default) or KEY: none; reading an experiment's
                                   value reports its exposure (sent before the demo exits)
)";
}

void finish() {
  // Waits only when remote configuration was used, for at most 10 seconds.
  if (g_remoteConfigUsed && !larkspur::LKRemoteConfigABReport::waitUntilReported(10)) {
    std::fprintf(stderr, "larkspur-demo: exposure reports still unanswered after 10 seconds\n");
  }
}

}  // namespace demo
