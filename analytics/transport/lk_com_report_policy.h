#pragma once
// Report policies: when the engine's recorded data becomes an envelope. The server picks the
// policy through the imprint ("report_policy", "defcon", "integrated_test", an experiment); each
// policy applies its time rule and then the engine's own conditions (the delegate). Decisions run
// on the work queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/value.h"

namespace larkspur {

enum LKReportPolicyCode : int64_t {
  kLKPolicyRealTimeForIntegration = 0,
  kLKPolicyBatch = 1,
  kLKPolicyInterval = 6,
  kLKPolicySmart = 8,
  kLKPolicyDefcon = 10,
  kLKPolicyRealTime = 11,
};

// What the engine adds to a policy's verdict. Every method is optional.
class LKComReportPolicyProtocol {
 public:
  virtual ~LKComReportPolicyProtocol() = default;
  virtual void willShouldCommitJobWithReportPolicyType(int64_t type, const platform::Value& context) {
    (void)type, (void)context;
  }
  virtual void didShouldCommitJobWithReportPolicyType(int64_t type, const platform::Value& context) {
    (void)type, (void)context;
  }
  virtual bool additionalConditionFromDelegateWithReportPolicyType(int64_t type, const platform::Value& context) {
    (void)type, (void)context;
    return true;
  }
  virtual bool orConditionFromDelegateWithReportPolicyType(int64_t type, const platform::Value& context) {
    (void)type, (void)context;
    return false;
  }
  virtual void reportPolicyDidChange(int64_t type) { (void)type; }
  // Whether the application runs in the background, which lets a session's start send at once.
  virtual bool appInBackGround() const { return false; }
};

// Verdict, policy code, context, and a reserved object (always null).
using LKCommitHandler = std::function<void(bool, int64_t, const platform::Value&, const platform::Value&)>;

class LKComReportPolicy {
 public:
  explicit LKComReportPolicy(int64_t type) : reportPolicyType(type) {}
  virtual ~LKComReportPolicy() = default;

  virtual void shouldCommitJobWithHandle(const LKCommitHandler& handler, const platform::Value& context);
  virtual bool doShouldCommitJobwithContext(const platform::Value& context);
  bool finalConditionWithReportPolicy(bool verdict, const platform::Value& context);

  const int64_t reportPolicyType;
  LKComReportPolicyProtocol* delegate = nullptr;  // the engine; lives for the process
};

class LKComReportPolicyManager {
 public:
  static LKComReportPolicyManager& sharedInstance();

  // Asks the current policy; runs on the work queue (inline when already there, else the caller
  // waits). The handler is called once, perhaps later for the real-time policy.
  void startCommitJobWithHandler(LKCommitHandler handler, const platform::Value& context);
  bool shoudleSetupReportDataWithContext(const platform::Value& context);

  // Computes the code from the imprint and the experiment, and stores it.
  int64_t curReportPolicyType();
  void setCurReportPolicyType(int64_t code);
  void changeCurReportPolicy(int64_t code);
  bool forceChangeReportPolicy(int64_t code);
  std::shared_ptr<LKComReportPolicy> curReportPolicy() const;
  int64_t storedReportPolicyType() const { return curType_; }

  double calculateLogSendInterval();
  double calculateRealTimeSendInterval();
  double logSendInterval() const { return logSendInterval_; }
  double realTimeSendInterval() const { return realTimeSendInterval_; }

  void setDelegate(LKComReportPolicyProtocol* delegate);
  LKComReportPolicyProtocol* delegate() const { return delegate_; }

  static bool checkLocalDefcon();
  static bool checkLocalIntegration();
  // The normalised code for a candidate.
  static int64_t normalised(int64_t candidate);
  // Seconds since the last analytics post (-1 when never); since `lastPost` (-1 when not a number).
  static double elapsedTimeFromPost();
  static double elapsedTimeFromLastPost(const platform::Value& lastPost);

  void imprintChanged();

 private:
  LKComReportPolicyManager();
  void registerImprintValues();

  mutable std::mutex mutex_;
  std::atomic<int64_t> curType_{kLKPolicyBatch};
  std::shared_ptr<LKComReportPolicy> policy_;
  std::atomic<LKComReportPolicyProtocol*> delegate_{nullptr};
  std::atomic<double> logSendInterval_{90};
  std::atomic<double> realTimeSendInterval_{15};
};

}  // namespace larkspur
