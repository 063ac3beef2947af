// The word task queues sleep on: a notification between taking the key and
// sleeping is never lost, and a time-out ends a wait. Waking sleepers, one
// or all, is tested through the task queue (TaskMessageQueueTest), where a
// taker is known to be asleep.
#include <quorvel/EventCount>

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
  // An early return is allowed: the caller looks again, as here, and a wait
  // whose deadline has passed must report the time-out. (Looking at the
  // clock instead would take an early return that a loaded machine delayed
  // past the deadline for the time-out.) The bound only keeps a broken wait
  // from looping until the run's time-out.
  const ACE_Time_Value giveUp = deadline + ACE_Time_Value(60);
  bool woken = true;
  while (woken && ACE_OS::gettimeofday() < giveUp) woken = word.wait(word.key(), &deadline);
  EXPECT_FALSE(woken);
  EXPECT_GE(ACE_OS::gettimeofday(), deadline);
}
