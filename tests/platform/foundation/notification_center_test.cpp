/*
 * Tests NotificationCenter observers that filter by name and by an optional sender, where an empty
 * name matches every notification and a null sender matches any sender. Observers run on the
 * posting thread in the order they were added, before the post returns. Observers can be removed
 * by token, by owner, or by owner and name. During a delivery, a removal takes effect at once,
 * while an observer added in that delivery first runs on the next post.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"

using platform::Notification;
using platform::NotificationCenter;
using platform::Value;

TEST(NotificationCenter, DeliversInOrderFilteredByNameAndObject) {
  NotificationCenter center;
  // The two ints serve only as distinct sender addresses.
  int senderA = 0, senderB = 0;
  std::vector<std::string> seen;
  center.addObserver("active", nullptr, [&](const Notification&) { seen.push_back("any-sender"); });
  center.addObserver("active", &senderA, [&](const Notification&) { seen.push_back("from-A"); });
  center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });
  center.addObserver("other", nullptr, [&](const Notification&) { seen.push_back("other"); });

  // A post from senderB reaches only observers with a null sender, and the "other" observer never
  // matches "active".
  center.postNotificationName("active", &senderB);
  EXPECT_EQ(seen, (std::vector<std::string>{"any-sender", "all:active"}));
  seen.clear();
  center.postNotificationName("active", &senderA, Value{{"k", 1}});
  EXPECT_EQ(seen, (std::vector<std::string>{"any-sender", "from-A", "all:active"}));
}

TEST(NotificationCenter, UserInfoAndPostingThreadReachTheObserver) {
  NotificationCenter center;
  std::thread::id deliveredOn;
  Value info;
  center.addObserver("n", nullptr, [&](const Notification& n) {
    deliveredOn = std::this_thread::get_id();
    info = n.userInfo;
  });
  // The notification is posted from a separate thread, so the recorded thread id shows where the
  // observer ran.
  std::thread poster([&] { center.postNotificationName("n", nullptr, Value{{"x", "y"}}); });
  auto posterId = poster.get_id();
  poster.join();
  // The check runs after join, so the observer finished inside the post on the poster thread.
  EXPECT_EQ(deliveredOn, posterId);
  EXPECT_EQ(info, (Value{{"x", "y"}}));
}

TEST(NotificationCenter, RemovalByTokenOwnerAndName) {
  NotificationCenter center;
  int owner = 0;
  int calls = 0;
  // The weights 1, 10 and 100 let the total show exactly which observers ran.
  auto token = center.addObserver("a", nullptr, [&](const Notification&) { calls += 1; });
  center.addObserver(&owner, "a", nullptr, [&](const Notification&) { calls += 10; });
  center.addObserver(&owner, "b", nullptr, [&](const Notification&) { calls += 100; });

  center.removeObserver(token);
  center.postNotificationName("a");
  // Removing the token drops only the first observer, so one post of "a" adds just the owner's 10.
  EXPECT_EQ(calls, 10);
  center.removeObserver(&owner, "a");
  center.postNotificationName("a");
  center.postNotificationName("b");
  // With the owner's "a" observer gone, only "b" runs, giving 10 + 100 = 110.
  EXPECT_EQ(calls, 110);
  // Removing by owner alone drops all of that owner's remaining observers.
  center.removeObserver(&owner);
  center.postNotificationName("b");
  EXPECT_EQ(calls, 110);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
  NotificationCenter center;
  std::vector<int> calls;
  // Both tokens are captured by reference and read inside the first observer, so they must be set
  // before the first post.
  NotificationCenter::Token first = 0, third = 0;
  first = center.addObserver("n", nullptr, [&](const Notification&) {
    calls.push_back(1);
    center.removeObserver(first);  // itself
    center.removeObserver(third);  // one not yet called in this delivery
  });
  center.addObserver("n", nullptr, [&](const Notification&) {
    calls.push_back(2);
    center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(4); });  // next time
  });
  third = center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back(3); });

  center.postNotificationName("n");
  // The third observer was removed before its turn and does not run, and the observer added by the
  // second does not join this delivery.
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  calls.clear();
  center.postNotificationName("n");
  // The first observer has removed itself; the second runs and adds another observer, and the one
  // it added last time now runs.
  EXPECT_EQ(calls, (std::vector<int>{2, 4}));
}
