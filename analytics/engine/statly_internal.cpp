#include "analytics/engine/statly_internal.h"

#include "analytics/api/lk_log_bridge.h"
#include "analytics/api/statly_app.h"
#include "analytics/config/lk_configure_cache.h"

namespace larkspur {

using platform::Value;

StatlyInternal& StatlyInternal::sharedInstance() {
  // Lives for the process: the dispatcher and queued work refer to it.
  static StatlyInternal* instance = new StatlyInternal;
  return *instance;
}

StatlyInternal::StatlyInternal() : sessionID_(StatlyApp::sessionId()) {
  Value stored = LKConfigureCache::objectWithKey("dplusFirstEvent");
  if (stored.is_object() && !stored.empty()) track_list_ = stored;
}

std::string StatlyInternal::sessionID() const {
  std::lock_guard lock(mutex_);
  return sessionID_;
}

void StatlyInternal::setSessionID(std::string sessionID) {
  std::lock_guard lock(mutex_);
  sessionID_ = std::move(sessionID);
}

std::function<void()> StatlyInternal::cbBlock() const {
  std::lock_guard lock(mutex_);
  return cbBlock_;
}

void StatlyInternal::setCbBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  cbBlock_ = std::move(block);
}

bool StatlyInternal::isFiterEventID(const std::string& eventId) {
  (void)eventId;
  return false;
}

bool StatlyInternal::isFiterPageName(const std::string& pageName) {
  (void)pageName;
  return false;
}

void StatlyInternal::workEvent(const LKDispatchEvent& event) {
  if (LKConfigureCache::sharedInstance().aEnabled()) {
    LK_LOG(kLKLogFlagWarning, "analytics_init_warn23");
    return;
  }
  (void)event;
}

void StatlyInternal::doMakeSessionStartEnvelopeForZero(const Value& header, const std::string& version, int32_t defcon,
                                                       bool isProFile) {
  (void)header;
  (void)version;
  (void)defcon;
  (void)isProFile;
}

void StatlyInternal::stopSessionNow(const Value& stop) { (void)stop; }

Value StatlyInternal::setupReportData(int64_t maxSize) {
  (void)maxSize;
  return Value::object();
}

void StatlyInternal::removeCacheData(const Value& result) { (void)result; }

}  // namespace larkspur
