#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvScheduler.h"
#include "KvTime.h"
#include "KvTimer.h"

namespace {

TEST(KvTimers, ZeroDelayFiresWithItsKeyAsData) {
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  const long long key = KvMonitorThread::sMonitorTime(0, observer.get(), nullptr);
  ASSERT_TRUE(observer->waitForCount(1));
  const auto heard = observer->heard().front();
  EXPECT_TRUE(heard.source.isNil());
  KvHandle<KvTimer> timer(heard.data);
  EXPECT_EQ(key, static_cast<long long>(*timer));
}

TEST(KvTimers, EarlierTimerWakesTheMonitorAtOnce) {
  KvHandle<KvListeningObserver> late = new KvListeningObserver;
  KvHandle<KvListeningObserver> soon = new KvListeningObserver;
  const long long lateKey = KvMonitorThread::sMonitorTime(60000, late.get(), nullptr);
  KvHandle<KvTestProbe> data = new KvTestProbe;
  const auto start = std::chrono::steady_clock::now();
  KvMonitorThread::sMonitorTime(20, soon.get(), data.get());
  ASSERT_TRUE(soon->waitForCount(1, std::chrono::seconds(2)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  EXPECT_EQ(data.get(), soon->heard().front().data.get());
  EXPECT_TRUE(KvMonitorThread::sCancelTime(lateKey));
  EXPECT_EQ(0u, late->count());
}

TEST(KvScheduler, CancelByObserverAndByKey) {
  KvScheduler scheduler(nullptr);
  KvHandle<KvListeningObserver> a = new KvListeningObserver;
  KvHandle<KvListeningObserver> b = new KvListeningObserver;
  const long long key = scheduler.schedule(60000, a.get(), nullptr);
  EXPECT_FALSE(scheduler.cancel(b.get(), key));
  EXPECT_FALSE(scheduler.cancel(a.get(), 0));
  EXPECT_FALSE(scheduler.cancel(0));
  EXPECT_EQ(1u, scheduler.getSize());
  EXPECT_TRUE(scheduler.cancel(a.get(), key));
  EXPECT_FALSE(scheduler.cancel(key));
  EXPECT_EQ(0u, scheduler.getSize());
}

// A clock the test sets, for the wheel's edges without waiting: a start
// off a millisecond boundary, in microseconds since 1601 as the real one.
std::atomic<int64_t> fakeNow{0};
int64_t fakeClock() { return fakeNow.load(); }
constexpr int64_t kStart = 13'400'000'000'000'123;

TEST(KvScheduler, TimersOfOneMicrosecondShareTheirKey) {
  fakeNow = kStart;
  KvScheduler scheduler(nullptr, &fakeClock);
  KvHandle<KvListeningObserver> a = new KvListeningObserver;
  KvHandle<KvListeningObserver> b = new KvListeningObserver;
  const long long keyA = scheduler.schedule(60000, a.get(), nullptr);
  const long long keyB = scheduler.schedule(60000, b.get(), nullptr);
  ASSERT_EQ(keyA, keyB);
  EXPECT_TRUE(scheduler.cancel(b.get(), keyA));
  EXPECT_EQ(1u, scheduler.getSize());
  EXPECT_FALSE(scheduler.cancel(b.get(), keyA));
  scheduler.schedule(60000, b.get(), nullptr);
  scheduler.schedule(60001, b.get(), nullptr);
  EXPECT_TRUE(scheduler.cancel(keyA));
  EXPECT_EQ(1u, scheduler.getSize()) << "only the timers of the key go";
}

// Keys a whole number of wheel turns apart share a slot: each is its own.
TEST(KvScheduler, TimersOfOneSlotInOtherTurnsAreApart) {
  fakeNow = kStart;
  KvScheduler scheduler(nullptr, &fakeClock);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  const long long near = scheduler.schedule(100, observer.get(), nullptr);
  const long long far = scheduler.schedule(100 + KvScheduler::kSpanMs, observer.get(), nullptr);
  const long long farther = scheduler.schedule(100 + 2 * KvScheduler::kSpanMs, observer.get(), nullptr);
  EXPECT_TRUE(scheduler.cancel(far));
  EXPECT_FALSE(scheduler.cancel(observer.get(), far));
  fakeNow = near;
  EXPECT_GT(scheduler.processTimerEvents(), 0);
  EXPECT_EQ(1u, scheduler.getSize()) << "the timer of the same slot two turns later waits";
  EXPECT_TRUE(scheduler.cancel(observer.get(), farther));
  EXPECT_EQ(0, scheduler.processTimerEvents());
  ASSERT_TRUE(observer->waitForCount(1));
  EXPECT_EQ(near, static_cast<long long>(*KvHandle<KvTimer>(observer->heard().front().data)));
}

// The monitor thread sleeps what the scheduler returns, and may oversleep
// (a loaded machine, a stall longer than the wheel's span): every timer
// fires once the clock is within a millisecond of its due time, none
// before, and the scheduler never sends the monitor to sleep past one.
TEST(KvScheduler, TimersFireWhenDueAndTheMonitorNeverSleepsPastOne) {
  fakeNow = kStart;
  KvScheduler scheduler(nullptr, &fakeClock);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  std::vector<int64_t> dues;
  for (const unsigned delay : {0u, 3u, 3u, 250u, 16383u, 16384u, 16385u, 40000u, 180000u, 180000u})
    dues.push_back(scheduler.schedule(delay, observer.get(), nullptr));
  const int64_t oversleeps[] = {0, 1, 700, 0, KvScheduler::kSpanMs * 1000 + 500'000, 0, 333};
  for (int step = 0;; ++step) {
    const int64_t wait = scheduler.processTimerEvents();
    const int64_t now = fakeNow.load();
    const auto pending = std::count_if(dues.begin(), dues.end(), [now](int64_t due) { return due > now + 1000; });
    ASSERT_EQ(static_cast<unsigned>(pending), scheduler.getSize()) << "at step " << step;
    if (pending == 0) {
      EXPECT_EQ(0, wait);
      break;
    }
    int64_t next = INT64_MAX;
    for (const int64_t due : dues)
      if (due > now + 1000) next = std::min(next, due);
    ASSERT_GT(wait, 1000) << "at step " << step;
    ASSERT_LE(now + wait, next) << "at step " << step;
    // Timers scheduled between turns, in or next to the millisecond the
    // last turn looked at.
    if (step < 30 && step % 3 == 0) {
      dues.push_back(scheduler.schedule(0, observer.get(), nullptr));
      dues.push_back(scheduler.schedule(2, observer.get(), nullptr));
    }
    fakeNow = now + wait + oversleeps[step % std::size(oversleeps)];
  }
  EXPECT_TRUE(observer->waitForCount(dues.size()));
}

// A clock set back leaves the timers already pending at their due times and
// times the new ones from the new now.
TEST(KvScheduler, AClockSetBackFiresNothingEarly) {
  fakeNow = kStart;
  KvScheduler scheduler(nullptr, &fakeClock);
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  const long long old = scheduler.schedule(60000, observer.get(), nullptr);
  fakeNow = kStart - 3'600'000'000LL;
  const long long fresh = scheduler.schedule(10, observer.get(), nullptr);
  const int64_t wait = scheduler.processTimerEvents();
  EXPECT_EQ(fresh - fakeNow.load(), wait);
  EXPECT_EQ(2u, scheduler.getSize());
  fakeNow = fresh;
  const int64_t untilOld = scheduler.processTimerEvents();
  EXPECT_GT(untilOld, 1000);
  EXPECT_LE(untilOld, old - fresh);
  EXPECT_EQ(1u, scheduler.getSize());
  EXPECT_TRUE(scheduler.cancel(old));
}

TEST(KvScheduler, NoMonitorDropsEveryTimer) {
  KvScheduler scheduler(nullptr);
  std::atomic<int> deaths{0};
  KvHandle<KvListeningObserver> a = new KvListeningObserver;
  scheduler.schedule(60000, a.get(), new KvTestProbe(&deaths));
  scheduler.setMonitorThread(nullptr);
  EXPECT_EQ(0u, scheduler.getSize());
  EXPECT_EQ(1, deaths.load());
}

}  // namespace
