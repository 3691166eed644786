// Recording from many threads at once: every accepted record reaches the work queue once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "analytics/api/statly.h"
#include "tests/analytics/engine/front_end_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {
class RecordingThreads : public library_testing::FrontEndTest {};
}  // namespace

// 8 threads of 1500 calls each should give 12000 records, each tagged with a distinct thread and
// counter pair.
TEST_F(RecordingThreads, EightThreadsLoseNothing) {
  constexpr int kThreads = 8, kEach = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        Statly::eventAttributes("tap", Value{{"thread", t}, {"n", i}});
        // Every hundredth call also sets a first-launch list, so recording runs alongside changes
        // to that list.
        if (i % 100 == 0) Statly::setFirstLaunchEvent(Value::array({"tap"}));  // touches the engine's list
      }
    });
  }
  // All threads are joined before records() drains the queues, so no call is still on its way.
  for (auto& thread : threads) thread.join();
  std::set<std::pair<int, int>> seen;
  for (const auto& record : records()) {
    seen.insert({record->values["thread"].get<int>(), record->values["n"].get<int>()});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}
