#pragma once
// Debian's chromium without a window, driven over its DevTools protocol (on a pipe: no port
// is opened), for tests of web pages as a person sees them: open a page, run script in it, read
// what it shows, take a screenshot, and see every console message, uncaught exception and
// failed load it had. The browser is told not to reach anything on its own (no updates, sync,
// metrics). Everything is bounded in time; a step that takes too long throws
// std::runtime_error.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace testing_support {

class TempDir;

class ChromiumUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HeadlessChromium {
 public:
  // Starts the browser with one page of `width` x `height` CSS pixels. Throws
  // ChromiumUnavailable when the program is missing or ends at its start, std::runtime_error
  // when it does not get ready in time.
  HeadlessChromium(int width, int height);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Loads `url` and waits for its load event.
  void open(const std::string& url);
  // The value of a script expression (awaited when it is a promise), as JSON.
  platform::Value evaluate(const std::string& expression);
  // Evaluates `condition` until it is true; false when `seconds` pass first.
  bool waitFor(const std::string& condition, double seconds);
  // The page as a PNG file.
  void screenshot(const std::filesystem::path& file);
  // Console messages of level error or warning, uncaught exceptions, failed loads and
  // security-policy violations, each as one line.
  std::vector<std::string> problems() const { return problems_; }

 private:
  platform::Value call(const std::string& method, platform::Value params, bool onPage = true);
  void readMessage(std::chrono::steady_clock::time_point deadline);
  void note(const platform::Value& event);
  void shutDown();

  std::unique_ptr<TempDir> profile_;
  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1;
  std::string buffer_;
  int64_t nextId_ = 1;
  std::string session_;
  std::vector<platform::Value> answers_;
  std::vector<std::string> problems_;
  bool loaded_ = false;
};

}  // namespace testing_support
