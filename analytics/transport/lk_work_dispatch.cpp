#include "analytics/transport/lk_work_dispatch.h"

#include <algorithm>

#include "analytics/api/lk_log_bridge.h"

namespace larkspur {
namespace {

// The queue-specific key under which the work queue holds its dispatcher.
const int kWorkQueueKey = 0;

std::mutex& tapMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const LKDispatchEvent&)>& tapSlot() {
  static auto* tap = new std::function<void(const LKDispatchEvent&)>;
  return *tap;
}

bool isBuiltInType(int32_t type) { return type >= 1 && type <= 6; }

}  // namespace

LKWorkDispatch& LKWorkDispatch::sharedInstance() {
  // Lives for the process: queued blocks and components refer to it.
  static LKWorkDispatch* instance = new LKWorkDispatch;
  return *instance;
}

LKWorkDispatch::LKWorkDispatch() : workQueue_(platform::DispatchQueue::serial(kLKWorkQueueLabel)) {
  components_.reserve(4);
  workQueue_->setSpecific(&kWorkQueueKey, this);
}

std::shared_ptr<platform::DispatchQueue> LKWorkDispatch::getWorkQueue() { return sharedInstance().workQueue_; }

bool LKWorkDispatch::isInWorkQueue() {
  return platform::DispatchQueue::currentSpecific(&kWorkQueueKey) == &sharedInstance();
}

void LKWorkDispatch::sendEvent(platform::Value object, int32_t type, LKLogDataProtocol* component,
                               std::shared_ptr<LKDispatchRecord> record) {
  auto& dispatcher = sharedInstance();
  std::lock_guard lock(dispatcher.mutex_);
  dispatcher.dispatchEvent(LKDispatchEvent{type, std::move(object), std::move(record)}, component);
}

void LKWorkDispatch::dispatchEvent(LKDispatchEvent event, LKLogDataProtocol* component) {
  workQueue_->async([this, event = std::move(event), component] { handleEvent(event, component); });
}

void LKWorkDispatch::handleEvent(const LKDispatchEvent& event, LKLogDataProtocol* component) {
  {
    std::function<void(const LKDispatchEvent&)> tap;
    {
      std::lock_guard lock(tapMutex());
      tap = tapSlot();
    }
    if (tap) tap(event);
  }
  if (component && std::find(components_.begin(), components_.end(), component) == components_.end()) {
    components_.push_back(component);
  }
  if (isBuiltInType(event.eEventType)) {
    handleBuiltInEvent(event, component);
  } else if (component) {
    component->workEvent(event);
  } else {
    LK_LOG(kLKLogFlagDebug, "ERROR, no match event type:%d", event.eEventType);
  }
}

void LKWorkDispatch::handleBuiltInEvent(const LKDispatchEvent& event, LKLogDataProtocol* component) {
  // Envelope building and uploading answer these.
  (void)event;
  (void)component;
}

void LKWorkDispatch::setEventTap(std::function<void(const LKDispatchEvent&)> tap) {
  std::lock_guard lock(tapMutex());
  tapSlot() = std::move(tap);
}

void LKWorkDispatch::waitUntilIdle() {
  getWorkQueue()->sync([] {});
}

}  // namespace larkspur
