#pragma once
// StatlyApp: the process-wide analytics settings (crash reporting, automatic pages, scenario,
// wrapper, the current page) and the maker of session identifiers. Any thread may read and
// write them; each property is read and written whole under the instance's lock.

#include <cstdint>
#include <mutex>
#include <string>

namespace larkspur {

class StatlyApp {
 public:
  static StatlyApp& sharedInstance();

  // Mode 0: an ordinary application (scenario below 2); mode 1: a game (scenario 1 or 5).
  static bool checkScenario(int64_t mode);
  // Switches crash capture; the first switch-on installs the handlers.
  static void setCrashReportEnabled(bool enabled);
  // Whether another crash module ("LKErrorCatch") is present; it then records crashes itself.
  static bool errorCatchPresent();
  // A new session identifier: the MD5 of the time, the application key and two random numbers.
  static std::string sessionId();
  // Logs that no application key was given.
  void noAppKeyException() const;

  bool crashReportEnabled() const;
  void setCrashReportEnabledValue(bool enabled);
  bool autoPageEnabled() const;
  void setAutoPageEnabled(bool enabled);
  bool appCrashedHandlerInstalled() const;
  void setAppCrashedHandlerInstalled(bool installed);
  uint64_t scenarioType() const;
  void setScenarioType(uint64_t type);
  std::string appVersion() const;
  void setAppVersion(std::string version);
  std::string wrapperType() const;
  void setWrapperType(std::string type);
  std::string wrapperVersion() const;
  void setWrapperVersion(std::string version);
  std::string vcName() const;
  void setVcName(std::string name);
  std::string pageView() const;
  void setPageView(std::string name);
  // Clears the current page when it is `name` (a page that ended).
  void clearPageViewIf(const std::string& name);

 private:
  StatlyApp();

  mutable std::mutex mutex_;
  bool crashReportEnabled_ = true;
  bool autoPageEnabled_ = false;
  bool appCrashedHandlerInstalled_ = false;
  uint64_t scenarioType_ = 0;
  std::string appVersion_;
  std::string wrapperType_;
  std::string wrapperVersion_;
  std::string vcName_;
  std::string pageView_;
};

}  // namespace larkspur
