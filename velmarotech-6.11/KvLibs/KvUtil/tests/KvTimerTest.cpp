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

TEST(KvScheduler, TimersOfOneMicrosecondShareTheirKey) {
  KvScheduler scheduler(nullptr);
  KvHandle<KvListeningObserver> a = new KvListeningObserver;
  KvHandle<KvListeningObserver> b = new KvListeningObserver;
  long long keyA = 0;
  long long keyB = 1;
  for (int attempt = 0; attempt < 100000 && keyA != keyB; ++attempt) {
    scheduler.cancel(keyA);
    scheduler.cancel(keyB);
    keyA = scheduler.schedule(60000, a.get(), nullptr);
    keyB = scheduler.schedule(60000, b.get(), nullptr);
  }
  if (keyA != keyB) GTEST_SKIP() << "no two schedules fell in one microsecond";
  EXPECT_TRUE(scheduler.cancel(b.get(), keyA));
  EXPECT_EQ(1u, scheduler.getSize());
  EXPECT_FALSE(scheduler.cancel(b.get(), keyA));
  scheduler.schedule(60000, b.get(), nullptr);
  const long long again = scheduler.schedule(60000, b.get(), nullptr);
  EXPECT_TRUE(scheduler.cancel(keyA));
  EXPECT_EQ(scheduler.getSize(), again == keyA ? 0u : 2u);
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
