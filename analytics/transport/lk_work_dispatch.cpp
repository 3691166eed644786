/*
 * Events sent from any thread go into an inbox under a lock. The first send after a drain ends
 * queues a drainInbox block on the serial work queue. drainInbox takes the inbox in batches and
 * hands each event to handleEvent. handleEvent shows it to the tap, registers its component, and
 * sends types 1 to 6 to the dispatcher's own handlers and every other type to the component. The
 * own handlers ask components for report data and turn it into envelopes through LKEnvelopeBuild,
 * handing the result back so components drop what was sent. The shared instance installs the
 * upward hooks once, on first use.
 */
#include "analytics/transport/lk_work_dispatch.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_work_queue.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_helper.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/store/lk_uc_db.h"
#include "analytics/transport/lk_network_work.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// Function-local statics rather than members, so a tap can be set before the shared instance
// exists.
std::mutex& tapMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const LKDispatchEvent&)>& tapSlot() {
  static platform::NoDestructor<std::function<void(const LKDispatchEvent&)>> tap;
  return *tap;
}

// Codes 1 to 6 are the kLKType constants of the header; any other code belongs to a component.
bool isBuiltInType(LKDispatchType type) { return typeCode(type) >= 1 && typeCode(type) <= 6; }

// A hint that this thread is spinning, so the processor does not race through the loop.
inline void pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  // On other processors the function is empty and the spin loop below runs without a pause.
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

LKWorkDispatch& LKWorkDispatch::sharedInstance() {
  // Lives for the process: queued blocks and components refer to it.
  static platform::NoDestructor<LKWorkDispatch> instance([] { return LKWorkDispatch(); });
  // Once the instance exists: a waiting idle point is handed over at once and must find it.
  static const bool hooked = (instance->installLowerLayerHooks(), true);
  (void)hooked;
  return *instance;
}

void LKWorkDispatch::installLowerLayerHooks() {
  // Posts on this instance directly: the shared instance is still being set up.
  LKConfigureCache::setIdlePointHandler([this](const std::string& idleFrom) {
    // An idle point becomes a kLKTypeCollect event whose object is {"lkIdleFrom": idleFrom}, with
    // no component and no record.
    dispatchEvent(LKDispatchEvent{kLKTypeCollect, Value{{"lkIdleFrom", idleFrom}}, nullptr,
                                  platform::Clock::millisecondsSince1970()},
                  nullptr);
  });
  // Each upload the builder asks for becomes an LKNetworkWork operation that carries the given
  // envelope files.
  LKEnvelopeBuild::setUploadOperationMaker([](std::vector<std::filesystem::path> files) {
    auto work = std::make_shared<LKNetworkWork>();
    work->setEnvelopeFilePaths(std::move(files));
    return std::static_pointer_cast<platform::Operation>(work);
  });
}

void LKWorkDispatch::setZeroSessionStartSource(LKZeroSessionStartSource* source) {
  sharedInstance().zeroSessionStartSource_ = source;
}

// The reserve only sets starting capacity; the registry grows past four as needed.
LKWorkDispatch::LKWorkDispatch() : workQueue_(platform::DispatchQueue::serial(kLKWorkQueueLabel)) {
  components_.reserve(4);
  // The queue-specific value is this instance, which isInWorkQueue compares against.
  workQueue_->setSpecific(&kLKWorkQueueKey, this);
}

std::shared_ptr<platform::DispatchQueue> LKWorkDispatch::getWorkQueue() { return sharedInstance().workQueue_; }

bool LKWorkDispatch::isInWorkQueue() {
  return platform::DispatchQueue::currentSpecific(&kLKWorkQueueKey) == &sharedInstance();
}

void LKWorkDispatch::sendEvent(platform::Value object, LKDispatchType type, LKLogDataProtocol* component,
                               std::shared_ptr<LKDispatchRecord> record) {
  // The timestamp is taken at send time, not when the work queue reaches the event.
  sharedInstance().dispatchEvent(
      LKDispatchEvent{type, std::move(object), std::move(record), platform::Clock::millisecondsSince1970()}, component);
}

void LKWorkDispatch::dispatchEvent(LKDispatchEvent event, LKLogDataProtocol* component) {
  bool startDrain;
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back({std::move(event), component});
    // Counts events for the lingering drain, which polls this without taking the lock.
    waiting_.fetch_add(1, std::memory_order_relaxed);
    // Only a send that finds no drain running queues one: three sends during a running drain queue
    // no block, and the running drain takes all three. draining_ is cleared only under this lock
    // while the inbox is empty, so no event is left without a drain.
    startDrain = !draining_;
    draining_ = true;
  }
  if (startDrain) workQueue_->async([this] { drainInbox(); });
}

void LKWorkDispatch::drainInbox() {
  // After the last event, the drain stays a moment on the processor (no system call, no giving
  // the processor away) in case the host is in the middle of a burst.
  constexpr auto kLinger = std::chrono::microseconds(100);
  auto idleSince = std::chrono::steady_clock::now();
  // The batch and the inbox trade their storage back and forth, so that handing events over
  // allocates nothing once both have grown to a burst's size.
  std::vector<Pending> batch;
  for (;;) {
    // clear keeps the capacity, which the swap then hands to the inbox.
    batch.clear();
    {
      std::lock_guard lock(mutex_);
      batch.swap(inbox_);
      // The drain ends only when the inbox has been empty for more than 100 µs since the last
      // batch. It clears draining_ under the same lock as that check, so a concurrent send either
      // lands in the inbox before the check or sees draining_ false and queues a new drain.
      if (batch.empty() && std::chrono::steady_clock::now() - idleSince > kLinger) {
        draining_ = false;
        return;
      }
    }
    if (batch.empty()) {
      // Up to 64 pauses while no event has arrived, then back to the lock to check again.
      for (int i = 0; i < 64 && waiting_.load(std::memory_order_relaxed) == 0; ++i) pauseProcessor();
      continue;
    }
    waiting_.fetch_sub(batch.size(), std::memory_order_relaxed);
    for (auto& pending : batch) {
      handleEvent(pending.event, pending.component);
      // The component keeps what it needs of the record; this reference goes at once, so the
      // component decides where the record is freed.
      pending.event.record.reset();
    }
    // The 100 µs are counted from the end of the last batch handled, not from the drain's start.
    idleSince = std::chrono::steady_clock::now();
  }
}

void LKWorkDispatch::handleEvent(const LKDispatchEvent& event, LKLogDataProtocol* component) {
  LK_ASSERT_ON_WORK_QUEUE();
  {
    // Copied under the lock and called outside it, so a tap may itself call setEventTap without
    // deadlock.
    std::function<void(const LKDispatchEvent&)> tap;
    {
      std::lock_guard lock(tapMutex());
      tap = tapSlot();
    }
    if (tap) tap(event);
  }
  // Registration compares pointers only and happens once per component, in order of first
  // appearance.
  if (component && std::find(components_.begin(), components_.end(), component) == components_.end()) {
    components_.push_back(component);
  }
  // Types 1 to 6 go to the dispatcher even when a component is given; that component is passed
  // along to the handler.
  if (isBuiltInType(event.eEventType)) {
    handleBuiltInEvent(event, component);
  } else if (component) {
    component->workEvent(event);
  } else {
    // An unknown type with no component is logged and dropped.
    LK_LOG(kLKLogFlagDebug, "ERROR, no match event type:%d", typeCode(event.eEventType));
  }
}

void LKWorkDispatch::handleBuiltInEvent(const LKDispatchEvent& event, LKLogDataProtocol* component) {
  switch (event.eEventType) {
    case kLKTypeComponentReport:
      buildComponentReport(component);
      break;
    case kLKTypeCollect:
      collectFromComponents(event.object);
      break;
    case kLKTypeInternalData:
      buildInternalDataOnce();
      break;
    case kLKTypeZeroEnvelope:
      buildZeroEnvelopeOnce();
      break;
    case kLKTypeOutboxEmptied:
      LKEnvelopeBuild::sharedInstance().loadCacheData();
      break;
    case kLKTypeZeroSessionStart:
      parkZeroSessionStart();
      break;
    default:
      break;
  }
}

void LKWorkDispatch::buildComponentReport(LKLogDataProtocol* component) {
  auto& builder = LKEnvelopeBuild::sharedInstance();
  // An event arriving before the builder is ready is dropped, not kept for later.
  if (!component || !builder.isReadyBuild()) return;
  Value report = component->setupReportData(builder.maxDataSpace());
  if (!report.is_object() || report.empty()) return;
  // The report's "header" becomes the extension header and its "content" is moved out as the
  // envelope body.
  Value result = builder.buildEnvelopeWithExtHeader(platform::memberOf(report, "header"), std::move(report["content"]));
  component->removeCacheData(result);
}

void LKWorkDispatch::collectFromComponents(const Value& context) {
  auto& builder = LKEnvelopeBuild::sharedInstance();
  if (!builder.isReadyBuild()) {
    LK_LOG(kLKLogFlagDebug, "E_LK_C_NET_IDLE and no ready status.");
    return;
  }
  // Each component gets what earlier reports left: with 1000 to start and a first report that
  // serialises to 300 characters, the second is offered 700.
  int64_t budget = builder.maxDataSpace();
  Value header = Value::object(), content = Value::object();
  std::vector<LKLogDataProtocol*> contributors;
  for (auto* component : components_) {
    // The idle point's context lets a component decline this round.
    if (!component->shoudleSetupReportDataWithContext(context)) continue;
    Value report = component->setupReportData(budget);
    if (!report.is_object() || report.empty()) continue;
    contributors.push_back(component);
    for (const char* part : {"header", "content"}) {
      const Value& entries = platform::memberOf(report, part);
      if (!entries.is_object()) continue;
      Value& target = std::string(part) == "header" ? header : content;
      // A key set by a later component overwrites the same key from an earlier one.
      for (const auto& [key, value] : entries.items()) target[key] = value;
    }
    // A report that cannot be serialised costs nothing from the budget.
    budget -= static_cast<int64_t>(LKUtils::JSONFragment(report).value_or("").size());
  }
  // Without content, or before the zero state has ended, nothing is built and removeCacheData is
  // not called, so every component keeps its data for the next idle point.
  if (!content.empty() && zeroStateEnded()) {
    Value result = builder.buildEnvelopeWithExtHeader(header, std::move(content));
    for (auto* contributor : contributors) contributor->removeCacheData(result);
  } else {
    LK_LOG(kLKLogFlagDebug, "E_LK_C_NET_IDLE and no data to send.");
  }
}

void LKWorkDispatch::buildInternalDataOnce() {
  // The flag is set only once the zero state has ended, but before the network and file checks, so
  // after that point it is attempted at most once per process even when those checks stop it.
  if (!zeroStateEnded() || internalDataDone_) return;
  internalDataDone_ = true;
  if (LKConfigureCache::sharedInstance().eNetStatus() == 0) return;
  for (const auto& file : LKFileUtility::envelopeFiles()) {
    // A file name starting with 'i' is taken as an internal-data envelope already waiting.
    if (file.filename().string().rfind('i', 0) == 0) return;  // one is already waiting
  }
  auto& builder = LKEnvelopeBuild::sharedInstance();
  Value result = builder.buildEnvelopeWithHeader(Value{{"i_sdk_v", "1.2.0"}}, builder.buildInternalData());
  // LKWValue is removed only when the build result has no "exception" member.
  if (!result.contains("exception")) LKConfigureCache::removeObjectForKey("LKWValue");
}

void LKWorkDispatch::buildZeroEnvelopeOnce() {
  // Set before any check, so this runs at most once per process whatever the outcome.
  if (zeroEnvelopeDone_) return;
  zeroEnvelopeDone_ = true;
  if (zeroStateEnded()) return;
  for (const auto& file : LKFileUtility::envelopeFiles()) {
    // A file name containing "z==" is taken as a zero envelope already stored.
    if (file.filename().string().find("z==") != std::string::npos) return;
  }
  // The appkey comes from the configuration cache, falling back to LKUtils::appkey when the cache
  // has none.
  Value header{{"appkey", LKConfigureCache::sharedInstance().appkey().value_or(LKUtils::appkey())},
               {"app_version", LKUtils::appShortVersionString()},
               {"os", LKUtils::osString()}};
  LKEnvelopeBuild::sharedInstance().buildZeroEnvelopeWithExtHeader(header);
}

void LKWorkDispatch::parkZeroSessionStart() {
  auto& cache = LKConfigureCache::sharedInstance();
  int32_t network = cache.eNetStatus();
  // Goes on only with aEnabled off, network status 1 or 2, and a non-empty appkey.
  if (cache.aEnabled() || (network != 1 && network != 2) || cache.appkey().value_or("").empty()) return;
  // Read once, so a concurrent setZeroSessionStartSource cannot swap the engine partway through.
  LKZeroSessionStartSource* engine = zeroSessionStartSource_;
  if (!engine) return;
  auto& builder = LKEnvelopeBuild::sharedInstance();
  engine->doMakeSessionStartEnvelopeForZero(Value(), LKHelper::appVersionString(), builder.defcon(), false);
  Value report = engine->setupReportData(builder.maxDataSpace());
  if (!report.is_object() || !report.contains("content")) return;
  Value result = Value::object();
  // Without a row in "__ct" nothing is inserted, and the engine receives an empty object as the
  // result.
  if (LKUcDB::sharedInstance().rowCountInTable("__ct") >= 1) {
    result = builder.insertToCacheTable(platform::memberOf(report, "header"), platform::memberOf(report, "content"),
                                        std::nullopt);
  }
  engine->removeCacheData(result);
}

void LKWorkDispatch::setEventTap(std::function<void(const LKDispatchEvent&)> tap) {
  std::lock_guard lock(tapMutex());
  tapSlot() = std::move(tap);
}

void LKWorkDispatch::waitUntilIdle() {
  // An earlier send is either in a queued drain block or in the inbox of a running drain that
  // takes it before returning; this empty block queues behind both, so it runs only after they
  // finish.
  getWorkQueue()->sync([] {});
}

bool LKWorkDispatch::waitUntilIdleFor(double seconds) {
  // Shared with the block, so the block can still set it after a timed-out wait has returned.
  auto reached = std::make_shared<std::promise<void>>();
  auto future = reached->get_future();
  getWorkQueue()->async([reached] { reached->set_value(); });
  // On a timeout the answer is false, yet the empty block still runs later.
  return future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

}  // namespace larkspur
