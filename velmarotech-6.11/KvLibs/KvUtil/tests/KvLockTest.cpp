#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KvCriticalSection.h"
#include "KvMutex.h"
#include "KvRecursiveLock.h"
#include "KvRuntimeSupport.h"
#include "KvTime.h"

TEST(KvMutexTest, OwnerReentersAndOthersWait) {
  KvMutex* mutex = KvMutex::sAllocate();
  mutex->lock();
  mutex->lock();  // re-entered by its owner
  bool entered = false;
  std::thread other([&] {
    mutex->lock();
    entered = true;
    mutex->unlock();
  });
  mutex->unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);  // still held once
  mutex->unlock();
  other.join();
  EXPECT_TRUE(entered);
  KvMutex::sRecycle(mutex);
  KvMutex::sRecycle(nullptr);
}

TEST(KvMutexTest, CountsLocksAndThoseThatBlocked) {
  KvMutex mutex;
  const uint32_t tries = KvMutex::m_tryLockCount;
  mutex.lock();
  mutex.unlock();
  EXPECT_EQ(KvMutex::m_tryLockCount - tries, 1u);
  // A lock held long enough makes the other thread give up trying.
  const uint32_t blocked = KvMutex::m_lockCount;
  mutex.lock();
  std::thread other([&] {
    mutex.lock();
    mutex.unlock();
  });
  // Held until the other thread has given up trying and blocks.
  const bool gaveUp = kvEventually([&] { return KvMutex::m_lockCount - blocked >= 1u; }, std::chrono::seconds(20));
  mutex.unlock();
  other.join();
  EXPECT_TRUE(gaveUp);
}

TEST(KvMutexTest, PoolGivesEachThreadOneMutex) {
  EXPECT_EQ(KvMutex::sAllocateFromPool(), KvMutex::sAllocateFromPool());
  KvMutex* pooled = KvMutex::sAllocateFromPool();
  pooled->lock();
  pooled->unlock();
  KvMutex::sReleaseToPool(pooled);
}

// Each thread re-enters the lock and counts in the outer hold only after
// leaving the inner one: a lock let go by the inner unlock would lose counts
// (and the thread sanitizer reports the race).
TEST(KvRecursiveLockTest, ReenteredByItsOwnerExcludesOthersUntilTheLastUnlock) {
  KvRecursiveLock lock;
  unsigned counted = 0;
  constexpr unsigned kThreads = 4;
  constexpr unsigned kRounds = 5000;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (unsigned i = 0; i < kRounds; ++i) {
        lock.lock();
        lock.lock();
        lock.unlock();
        const unsigned seen = counted;
        std::this_thread::yield();
        counted = seen + 1;
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counted, kThreads * kRounds);
}

TEST(KvCriticalSectionTest, RecycledSectionsBeyondTheBoundAreDeleted) {
  std::vector<KvCriticalSection*> sections;
  for (int i = 0; i < 1024; ++i) sections.push_back(KvCriticalSection::sAllocate());
  ASSERT_GE(KvCriticalSection::sGetExistingCount(), 1024u);
  const unsigned existing = KvCriticalSection::sGetExistingCount();
  KvCriticalSection::sRecycle(sections.back());  // deleted
  sections.pop_back();
  EXPECT_EQ(KvCriticalSection::sGetExistingCount(), existing - 1);
  while (KvCriticalSection::sGetExistingCount() >= 1024) {
    KvCriticalSection::sRecycle(sections.back());
    sections.pop_back();
  }
  const unsigned kept = KvCriticalSection::sGetExistingCount();
  KvCriticalSection* last = sections.back();
  sections.pop_back();
  KvCriticalSection::sRecycle(last);  // below the bound: kept on the free list
  EXPECT_EQ(KvCriticalSection::sGetExistingCount(), kept);
  EXPECT_EQ(KvCriticalSection::sAllocate(), last);
  sections.push_back(last);
  for (KvCriticalSection* section : sections) KvCriticalSection::sRecycle(section);
  KvCriticalSection::sRecycle(nullptr);
}

TEST(KvCriticalSectionTest, ThreadsShareTheGlobalSection) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 2000; ++i) {
        KvCriticalSection::sEnter();
        KvCriticalSection::sEnter();  // re-entered
        ++counter;
        KvCriticalSection::sLeave();
        KvCriticalSection::sLeave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

TEST(KvCriticalSectionTest, InterlockedOperations) {
  long value = 5;
  EXPECT_EQ(KvCriticalSection::sIncrement(&value), 6);
  EXPECT_EQ(KvCriticalSection::sDecrement(&value), 5);
  EXPECT_EQ(KvCriticalSection::sExchange(&value, 42), 5);
  EXPECT_EQ(value, 42);
  long shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) KvCriticalSection::sIncrement(&shared);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared, 40000);
}

TEST(KvTimeTest, OrdersAsSignedSixtyFourBitNumbers) {
  const KvTime low(0x00000001FFFFFFFFLL);
  const KvTime high(0x0000000200000000LL);
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(low <= high);
  EXPECT_FALSE(high < low);
  EXPECT_TRUE(low != high);
  EXPECT_EQ(high - low, 1);
  EXPECT_TRUE(KvTime(-1) < KvTime(0));
  KvTime moved = low;
  moved += 1u;
  EXPECT_TRUE(moved == high);
  moved -= static_cast<int64_t>(0x100000000LL);
  EXPECT_EQ(moved.getAsLong(), 0x0000000100000000LL);
}

TEST(KvTimeTest, CurrentTimeCountsMicrosecondsSince1601) {
  const auto outerStart = std::chrono::steady_clock::now();
  const KvTime before = KvTime::sGetCurrentTime();
  // 2020-01-01 and 2100-01-01, in microseconds since 1601-01-01.
  EXPECT_GT(before.getAsLong(), 13222310400000000LL);
  EXPECT_LT(before.getAsLong(), 15746918400000000LL);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t elapsed = KvTime::sGetCurrentTime() - before;
  const auto outer =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - outerStart).count();
  // Microseconds: at least the pause, and no more than the span measured
  // around it (a millisecond of slack for the two clocks' steps), however
  // long a loaded machine took.
  EXPECT_GE(elapsed, 20000);
  EXPECT_LE(elapsed, outer + 1000);
}
