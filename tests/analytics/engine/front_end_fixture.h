#pragma once
// A library world for the recording calls: a fresh sandbox, a log manager listening at every
// level, an application key, and a tap on the work queue that keeps each dispatch event the
// calls hand over.

#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/engine/lk_com_event.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/ui/application.h"
#include "tests/analytics/fake_log_manager.h"
#include "tests/analytics/library_fixture.h"

namespace library_testing {

class FrontEndTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    log = std::make_unique<FakeLogManager>(true, true);
    larkspur::LKConfigureCache::sharedInstance().setAppkey("test-key");
    // The settings store announces the network once it exists; that is not the test's work.
    platform::RunLoop::main().runUntilIdle();
    larkspur::LKWorkDispatch::waitUntilIdle();
    larkspur::LKWorkDispatch::setEventTap([this](const larkspur::LKDispatchEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  void TearDown() override {
    // A session still running ends while the test's sandbox exists.
    platform::Application::shared().terminate();
    platform::RunLoop::main().runUntilIdle();
    larkspur::LKWorkDispatch::waitUntilIdle();
    larkspur::LKWorkDispatch::setEventTap(nullptr);
    log.reset();
    LibraryTest::TearDown();
  }

  // Everything handed over so far, once the main queue and the work queue have taken it.
  std::vector<larkspur::LKDispatchEvent> handed() {
    platform::RunLoop::main().runUntilIdle();
    larkspur::LKWorkDispatch::waitUntilIdle();
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The records among them.
  std::vector<std::shared_ptr<larkspur::LKComEvent>> records() {
    std::vector<std::shared_ptr<larkspur::LKComEvent>> found;
    for (const auto& event : handed()) {
      if (auto record = std::dynamic_pointer_cast<larkspur::LKComEvent>(event.record)) found.push_back(record);
    }
    return found;
  }
  // Runs `call` on the work queue, where the library's work-queue-only methods belong, and
  // answers what it answered.
  template <typename Call>
  static auto onWorkQueue(Call call) {
    if constexpr (std::is_void_v<decltype(call())>) {
      larkspur::LKWorkDispatch::getWorkQueue()->sync(call);
    } else {
      std::optional<decltype(call())> result;
      larkspur::LKWorkDispatch::getWorkQueue()->sync([&] { result.emplace(call()); });
      return std::move(*result);
    }
  }
  void forget() {
    handed();
    std::lock_guard lock(mutex_);
    events_.clear();
    log->clear();
  }

  std::unique_ptr<FakeLogManager> log;

 private:
  std::mutex mutex_;
  std::vector<larkspur::LKDispatchEvent> events_;
};

}  // namespace library_testing
