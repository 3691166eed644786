/*
 * Decides when recorded analytics data may be sent. The manager derives a policy code from the
 * imprint and the experiment, builds the matching policy object and gives it the engine delegate.
 * Each policy turns the time since the last post into a verdict, which
 * finalConditionWithReportPolicy then combines with the delegate's additional and alternative
 * conditions. Imprint changes reach an observer that recomputes the policy on the work queue. Only
 * the real-time policy may answer later, from a named timer, and it schedules no second timer
 * while one is pending.
 */
#include "analytics/transport/lk_com_report_policy.h"

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/config/lk_imprint_observer_manager.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_timer_manager.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

constexpr const char* kRealTimeTimer = "KLKRealTimerForBegonia";

std::optional<int64_t> imprintInteger(const std::string& key) { return imprintIntegerProperty(key); }

// With no delegate, the app counts as being in the foreground.
bool appInBackground() {
  auto* delegate = LKComReportPolicyManager::sharedInstance().delegate();
  return delegate && delegate->appInBackGround();
}
// A context that is the number 0, together with a background app, is the case that sends at once
// in Interval and RealTime.
bool isNumberZero(const Value& context) { return context.is_number() && context.get<double>() == 0; }

// "report_interval_change" says the intervals must be computed again; it is cleared once read.
bool takeIntervalChange() {
  // Whichever policy reads the flag first recomputes only its own interval.
  if (!platform::boolOf(LKConfigureCache::objectWithKey("report_interval_change")).value_or(false)) return false;
  LKConfigureCache::setObject(Value(false), "report_interval_change");
  return true;
}

// The interval source: the experiment's test interval, else "report_interval"; nothing when empty.
std::optional<double> intervalSource() {
  // Decimal seconds only: anything else falls back as an out-of-range value does.
  constexpr double kNotDecimal = -1;
  // The test interval applies only outside integration testing and when the experiment value is 6.
  // An empty test text falls through to report_interval.
  if (!LKComReportPolicyManager::checkLocalIntegration() &&
      platform::integerOf(LKConfigureCache::objectWithKey("lkExperimentRPT")) == 6) {
    auto test = LKEnvelopeBuild::imprintProperty("test_report_interval");
    if (test && !test->empty()) return imprintDecimalProperty("test_report_interval").value_or(kNotDecimal);
  }
  auto text = LKEnvelopeBuild::imprintProperty("report_interval");
  if (!text || text->empty()) return std::nullopt;
  // Example: a non-decimal text gives -1, which both calculators reject, so the log interval
  // becomes 90 and the real-time one 15.
  return imprintDecimalProperty("report_interval").value_or(kNotDecimal);
}

// The range is checked again on read, so the real-time timer never waits under 3 or over 90
// seconds: 2 gives 15, and 30 stays 30.
double verifyTimeInterval(double seconds) { return seconds >= 3 && seconds <= 90 ? seconds : 15; }

class RealTimeForIntegration : public LKComReportPolicy {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  bool doShouldCommitJobwithContext(const Value& context) override {
    double elapsed = LKComReportPolicyManager::elapsedTimeFromPost();
    // Sends when more than 15 seconds have passed since the last post, or when the elapsed time is
    // negative, as it is with no recorded post.
    return finalConditionWithReportPolicy(elapsed > 15 || elapsed < 0, context);
  }
};

class Batch : public LKComReportPolicy {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  bool doShouldCommitJobwithContext(const Value& context) override {
    // The time rule always says yes, so whether data is sent rests on the delegate's conditions
    // alone.
    return finalConditionWithReportPolicy(true, context);
  }
};

class Interval : public LKComReportPolicy {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  bool doShouldCommitJobwithContext(const Value& context) override {
    auto& manager = LKComReportPolicyManager::sharedInstance();
    // Recomputes the interval first, so a changed report_interval applies to this very decision.
    if (takeIntervalChange()) manager.calculateLogSendInterval();
    double elapsed = LKComReportPolicyManager::elapsedTimeFromPost();
    // Example: with a 120-second interval, 100 seconds since the last post gives no, and 130 gives
    // yes.
    bool verdict = elapsed < 0 || elapsed > manager.logSendInterval() || (isNumberZero(context) && appInBackground());
    return finalConditionWithReportPolicy(verdict, context);
  }
};

class Smart : public LKComReportPolicy {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  bool doShouldCommitJobwithContext(const Value& context) override {
    double elapsed = LKComReportPolicyManager::elapsedTimeFromPost();
    // 93600 seconds is 26 hours. A background app sends regardless of time.
    return finalConditionWithReportPolicy(appInBackground() || elapsed > 93600 || elapsed < 0, context);
  }
};

class Defcon : public LKComReportPolicy {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  bool doShouldCommitJobwithContext(const Value& context) override {
    const Value& sessionBegin = platform::memberOf(context, "LKComSBDefconLastPost");
    bool fromSessionBegin = context.is_object() && context.contains("LKComSBDefconLastPost");
    // A context carrying LKComSBDefconLastPost measures from that time instead of from the stored
    // last post.
    double elapsed = fromSessionBegin ? LKComReportPolicyManager::elapsedTimeFromLastPost(sessionBegin)
                                      : LKComReportPolicyManager::elapsedTimeFromPost();
    bool verdict = true;
    // A zero or negative elapsed time, including never having posted, leaves the verdict yes. So
    // does a defcon level outside 1 to 3. The levels wait 4, 8 and 24 hours.
    if (elapsed > 0) {
      switch (LKEnvelopeBuild::sharedInstance().defcon()) {
        case 1:
          verdict = elapsed >= 14400;
          break;
        case 2:
          verdict = elapsed >= 28800;
          break;
        case 3:
          verdict = elapsed >= 86400;
          break;
        default:
          break;
      }
    }
    return finalConditionWithReportPolicy(verdict, context);
  }
};

class RealTime : public LKComReportPolicy, public std::enable_shared_from_this<RealTime> {
 public:
  using LKComReportPolicy::LKComReportPolicy;
  // Cancels the pending timer by name when the policy object goes away, such as when another code
  // replaces it.
  ~RealTime() override { LKTimerManager::sharedInstance().cancelTimerWithName(kRealTimeTimer); }

  bool doShouldCommitJobwithContext(const Value& context) override {
    if (isNumberZero(context) && appInBackground()) return finalConditionWithReportPolicy(true, context);
    // While a timer is pending, the synchronous question answers no, and the timer's firing
    // delivers the yes.
    if (LKTimerManager::sharedInstance().existTimer(kRealTimeTimer)) return false;
    double interval = currentInterval();
    double elapsed = LKComReportPolicyManager::elapsedTimeFromPost();
    // Answers yes only once a post is recorded and at least the real-time interval has passed.
    // Unlike the other policies, a negative elapsed time answers no here.
    return finalConditionWithReportPolicy(elapsed >= 0 && interval <= elapsed, context);
  }

  void shouldCommitJobWithHandle(const LKCommitHandler& handler, const Value& context) override {
    if (!handler) return;
    if (delegate) delegate->willShouldCommitJobWithReportPolicyType(reportPolicyType, context);
    // A background session start answers at once with yes, skipping the delegate's conditions. A
    // pending timer answers at once with no.
    if ((isNumberZero(context) && appInBackground()) || LKTimerManager::sharedInstance().existTimer(kRealTimeTimer)) {
      handler(isNumberZero(context) && appInBackground(), reportPolicyType, context, Value());
      if (delegate) delegate->didShouldCommitJobWithReportPolicyType(reportPolicyType, context);
      return;
    }
    // The timer keeps only a weak reference: if the policy is destroyed before the timer fires,
    // the handler is never called.
    std::weak_ptr<RealTime> self = shared_from_this();
    // After the current interval, on the work queue, the delegate's conditions decide with a time
    // verdict of yes.
    LKTimerManager::sharedInstance().scheduledDispatchTimerWithName(
        kRealTimeTimer, currentInterval(), LKWorkDispatch::getWorkQueue(), false, [self, handler, context] {
          auto policy = self.lock();
          if (!policy) return;
          handler(policy->finalConditionWithReportPolicy(true, context), policy->reportPolicyType, context, Value());
          if (policy->delegate)
            policy->delegate->didShouldCommitJobWithReportPolicyType(policy->reportPolicyType, context);
        });
  }

 private:
  static double currentInterval() {
    auto& manager = LKComReportPolicyManager::sharedInstance();
    // Recomputes from the imprint only when report_interval_change was set.
    if (takeIntervalChange()) manager.calculateRealTimeSendInterval();
    return verifyTimeInterval(manager.realTimeSendInterval());
  }
};

// Any unlisted code gets the Batch object. The code passed in is kept as reportPolicyType even in
// the default case.
std::shared_ptr<LKComReportPolicy> makePolicy(int64_t code) {
  switch (code) {
    case kLKPolicyRealTimeForIntegration:
      return std::make_shared<RealTimeForIntegration>(code);
    case kLKPolicyInterval:
      return std::make_shared<Interval>(code);
    case kLKPolicySmart:
      return std::make_shared<Smart>(code);
    case kLKPolicyDefcon:
      return std::make_shared<Defcon>(code);
    case kLKPolicyRealTime:
      return std::make_shared<RealTime>(code);
    default:
      return std::make_shared<Batch>(code);
  }
}

// The manager's ear for imprint changes.
class PolicyImprintObserver : public LKImprintObserverProtocol {
 public:
  void imprintObserveValueForImprintKey(const std::string&, const std::optional<std::string>&,
                                        const std::optional<std::string>&) override {
    // Ignores which key changed and its values: any change to the four registered keys recomputes
    // the whole policy.
    auto work = [] { LKComReportPolicyManager::sharedInstance().imprintChanged(); };
    if (LKWorkDispatch::isInWorkQueue()) {
      work();
    } else {
      // Queued asynchronously, so the notifying thread does not wait on the work queue.
      LKWorkDispatch::getWorkQueue()->async(work);
    }
  }
};

}  // namespace

// ---- policies ----

void LKComReportPolicy::shouldCommitJobWithHandle(const LKCommitHandler& handler, const Value& context) {
  // Without a handler nothing runs, not even the delegate's will and did notifications.
  if (!handler) return;
  if (delegate) delegate->willShouldCommitJobWithReportPolicyType(reportPolicyType, context);
  // The fourth argument is always null.
  handler(doShouldCommitJobwithContext(context), reportPolicyType, context, Value());
  if (delegate) delegate->didShouldCommitJobWithReportPolicyType(reportPolicyType, context);
}

bool LKComReportPolicy::doShouldCommitJobwithContext(const Value& context) {
  (void)context;
  return true;
}

bool LKComReportPolicy::finalConditionWithReportPolicy(bool verdict, const Value& context) {
  // The delegate's condition is asked only for a YES: it may cost a look into the store.
  if (verdict &&
      (!delegate || delegate->additionalConditionFromDelegateWithReportPolicyType(reportPolicyType, context))) {
    return true;
  }
  // Reached for a no verdict or a refused additional condition. With no delegate, the answer is
  // no.
  return delegate && delegate->orConditionFromDelegateWithReportPolicyType(reportPolicyType, context);
}

// ---- manager ----

LKComReportPolicyManager& LKComReportPolicyManager::sharedInstance() {
  // Lives for the process: timers and the imprint observer refer to it.
  static platform::NoDestructor<LKComReportPolicyManager> instance([] { return LKComReportPolicyManager(); });
  return *instance;
}

// Runs before any delegate is set, so the first policy has a null delegate until setDelegate.
LKComReportPolicyManager::LKComReportPolicyManager() {
  changeCurReportPolicy(curReportPolicyType());
  calculateLogSendInterval();
  calculateRealTimeSendInterval();
  registerImprintValues();
}

void LKComReportPolicyManager::registerImprintValues() {
  // One observer for the whole process, kept alive by this static and registered for each of the
  // four keys.
  static platform::NoDestructor<std::shared_ptr<PolicyImprintObserver>> observer(
      std::make_shared<PolicyImprintObserver>());
  for (const char* key : {"defcon", "integrated_test", "client_test", "report_policy"}) {
    LKImprintObserverManager::sharedInstance().registerImprintKey(key, *observer);
  }
}

bool LKComReportPolicyManager::checkLocalDefcon() {
  auto level = imprintInteger("defcon");
  // Only levels 1 to 3 select the defcon policy, so 0 or 4 does not.
  return level && *level >= 1 && *level <= 3;
}

bool LKComReportPolicyManager::checkLocalIntegration() { return imprintInteger("integrated_test") == 1; }

int64_t LKComReportPolicyManager::normalised(int64_t candidate) {
  switch (candidate) {
    case kLKPolicyBatch:
    case kLKPolicyInterval:
    case kLKPolicySmart:
    case kLKPolicyDefcon:
    case kLKPolicyRealTime:
      return candidate;
    case kLKPolicyRealTimeForIntegration:
      // Code 0 survives only during integration testing. Otherwise it, and any unknown code such
      // as 7, becomes Batch.
      return checkLocalIntegration() ? kLKPolicyRealTimeForIntegration : kLKPolicyBatch;
    default:
      return kLKPolicyBatch;
  }
}

int64_t LKComReportPolicyManager::curReportPolicyType() {
  int64_t code;
  // Precedence is a valid defcon level, then integration testing, then the experiment value if it
  // is a number, else report_policy. A missing value becomes -1, which normalises to Batch.
  if (checkLocalDefcon()) {
    code = kLKPolicyDefcon;
  } else if (checkLocalIntegration()) {
    code = kLKPolicyRealTimeForIntegration;
  } else {
    Value experiment = LKConfigureCache::objectWithKey("lkExperimentRPT");
    int64_t candidate = experiment.is_number() ? platform::integerOf(experiment).value_or(-1)
                                               : imprintInteger("report_policy").value_or(-1);
    code = normalised(candidate);
  }
  // Only records the code; changeCurReportPolicy builds the object.
  curType_ = code;
  return code;
}

void LKComReportPolicyManager::setCurReportPolicyType(int64_t code) { changeCurReportPolicy(normalised(code)); }

void LKComReportPolicyManager::changeCurReportPolicy(int64_t code) {
  std::lock_guard lock(mutex_);
  curType_ = code;
  // The same code keeps the existing object, so a pending real-time timer survives a recomputation
  // that changes nothing.
  if (policy_ && policy_->reportPolicyType == code) return;
  policy_ = makePolicy(code);
  // The new policy takes the manager's current delegate.
  policy_->delegate = delegate_;
}

bool LKComReportPolicyManager::forceChangeReportPolicy(int64_t code) {
  // Skips normalisation, so any code is taken as given, and an unknown one gets the Batch object.
  changeCurReportPolicy(code);
  return true;
}

std::shared_ptr<LKComReportPolicy> LKComReportPolicyManager::curReportPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void LKComReportPolicyManager::setDelegate(LKComReportPolicyProtocol* delegate) {
  // Stored before taking the lock: a policy built after this point copies it, and one built
  // earlier is updated below.
  delegate_ = delegate;
  std::lock_guard lock(mutex_);
  if (policy_) policy_->delegate = delegate;
}

double LKComReportPolicyManager::calculateLogSendInterval() {
  double value = intervalSource().value_or(90);
  // With no source the value is 90, and values outside 90 to 86400 seconds fall back to 90.
  // Example: 60 becomes 90, while 3600 stays 3600.
  logSendInterval_ = value >= 90 && value <= 86400 ? value : 90;
  return logSendInterval_;
}

double LKComReportPolicyManager::calculateRealTimeSendInterval() {
  double value = intervalSource().value_or(15);
  // The range is 3 to 90 seconds with a default of 15, so 100 becomes 15.
  realTimeSendInterval_ = value >= 3 && value <= 90 ? value : 15;
  return realTimeSendInterval_;
}

double LKComReportPolicyManager::elapsedTimeFromPost() {
  return elapsedTimeFromLastPost(LKConfigureCache::objectWithKey("lastPostInterval"));
}

double LKComReportPolicyManager::elapsedTimeFromLastPost(const Value& lastPost) {
  if (!lastPost.is_number()) return -1;
  // Example: a stored 1000 with the clock at 1090 gives 90. A stored time ahead of the clock gives
  // a negative value, which RealTimeForIntegration, Interval, Smart and Defcon treat as a reason
  // to send.
  return platform::Clock::secondsSince1970() - lastPost.get<double>();
}

void LKComReportPolicyManager::startCommitJobWithHandler(LKCommitHandler handler, const Value& context) {
  if (!handler) return;
  // Captures by reference, which holds because the caller waits for decide to finish. RealTime
  // copies the handler for a later answer.
  auto decide = [this, &handler, &context] {
    if (auto policy = curReportPolicy()) policy->shouldCommitJobWithHandle(handler, context);
  };
  if (LKWorkDispatch::isInWorkQueue()) {
    decide();
  } else {
    // Otherwise the caller blocks until the decision is made.
    LKWorkDispatch::getWorkQueue()->sync(decide);
  }
}

bool LKComReportPolicyManager::shoudleSetupReportDataWithContext(const Value& context) {
  auto policy = curReportPolicy();
  // Applies the time rule and the delegate's conditions only, without a handler or the will and
  // did notifications. RealTime answers no here while its timer is pending, and with no policy the
  // answer is yes.
  return policy ? policy->doShouldCommitJobwithContext(context) : true;
}

void LKComReportPolicyManager::imprintChanged() {
  int64_t code = curReportPolicyType();
  changeCurReportPolicy(code);
  // The delegate hears the code even when it is unchanged.
  if (auto* delegate = delegate_.load()) delegate->reportPolicyDidChange(code);
}

}  // namespace larkspur
