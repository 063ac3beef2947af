// The word task queues sleep on: a notification between taking the key and
// sleeping is never lost, a time-out ends a wait, and a notifier wakes every
// sleeper it is asked to.
#include <quorvel/EventCount>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

TEST(EventCount, NotificationAfterTheKeyEndsTheWaitAtOnce) {
  EventCount word;
  const uint32_t key = word.key();
  word.notifyOne();
  // Without a bound: a missed notification would hang here (and the run's
  // time-out would report it).
  EXPECT_TRUE(word.wait(key, nullptr));
  EXPECT_NE(word.key(), key);
}

TEST(EventCount, WaitWithoutNotificationEndsAtItsDeadline) {
  EventCount word;
  const ACE_Time_Value deadline = ACE_OS::gettimeofday() + msec(30);
  // An early return is allowed: the caller looks again, as here.
  bool woken = true;
  while (woken && ACE_OS::gettimeofday() < deadline) woken = word.wait(word.key(), &deadline);
  EXPECT_FALSE(woken);
  EXPECT_GE(ACE_OS::gettimeofday(), deadline);
}

TEST(EventCount, NotifyAllWakesEverySleeper) {
  EventCount word;
  const uint32_t key = word.key();
  std::atomic<int> through{0};
  std::vector<std::future<void>> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.push_back(std::async(std::launch::async, [&] {
      while (word.key() == key) word.wait(key, nullptr);
      ++through;
    }));
  }
  word.notifyAll();
  for (auto& sleeper : sleepers) ASSERT_EQ(sleeper.wait_for(kWaitBound), std::future_status::ready);
  EXPECT_EQ(through, 4);
}
