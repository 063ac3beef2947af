#include <gtest/gtest.h>

#include <quorvel-testing/Sanitizers.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "KvSemaphore.h"
#include "KvException.h"
#include "KvHandle.h"

namespace {

TEST(KvSemaphore, CountStaysWithinItsMaximum) {
  KvSemaphore semaphore(1, 2);
  EXPECT_TRUE(semaphore.release());
  EXPECT_FALSE(semaphore.release()) << "a release past the maximum went through";
  EXPECT_TRUE(semaphore.tryAcquire());
  EXPECT_TRUE(semaphore.acquire(0));
  EXPECT_FALSE(semaphore.tryAcquire());
  EXPECT_FALSE(semaphore.acquire(1)) << "a timed wait on an empty semaphore took a permit";
  EXPECT_THROW(KvSemaphore(0, KvSemaphore::MAXIMUM + 1), KvHandle<KvException>);
  EXPECT_THROW(KvSemaphore(3, 2), KvHandle<KvException>);
}

// Every permit released reaches a waiter, however the producers and the
// consumers (some waiting without bound, some with a bound they renew)
// meet: a lost wake-up leaves a consumer asleep with permits left.
TEST(KvSemaphore, EveryPermitReachesAWaiter) {
  constexpr int kThreads = 4;
  constexpr int kPermitsPerProducer = Quorvel::Testing::kThreadSanitizer ? 5000 : 50000;
  KvSemaphore semaphore(0, 8);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kPermitsPerProducer; ++n) {
        while (!semaphore.release()) std::this_thread::yield();   // full: the consumers catch up
      }
    });
    threads.emplace_back([&, bounded = i % 2 == 0] {
      for (int n = 0; n < kPermitsPerProducer; ++n) {
        while (!semaphore.acquire(bounded ? 1 : KvSemaphore::INFINITE)) {
        }
        ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kPermitsPerProducer, taken.load());
  EXPECT_FALSE(semaphore.tryAcquire());
}

// The waiter a release lets go destroys the semaphore at once, as a thread
// waiting for another's signal may: the release must not touch it after
// handing over the permit (the address sanitizer sees it if it does).
TEST(KvSemaphore, WaiterMayDestroyTheSemaphoreAsSoonAsItHasItsPermit) {
  for (int round = 0; round < 2000; ++round) {
    auto semaphore = std::make_unique<KvSemaphore>(0, 1);
    KvSemaphore* raw = semaphore.get();
    std::thread releaser([raw] { raw->release(); });
    ASSERT_TRUE(semaphore->acquire(KvSemaphore::INFINITE));
    semaphore.reset();
    releaser.join();
  }
}

// A wakeUp rouses a waiter whose abandon test now holds, whether it is
// already asleep or only about to wait.
TEST(KvSemaphore, WakeUpEndsAnAbandonedWait) {
  for (int round = 0; round < 200; ++round) {
    KvSemaphore semaphore(0, 1);
    std::atomic<bool> abandoned{false};
    std::thread waiter([&] { EXPECT_FALSE(semaphore.acquire(KvSemaphore::INFINITE, [&] { return abandoned.load(); })); });
    if (round % 2 == 0) std::this_thread::yield();
    abandoned = true;
    semaphore.wakeUp();
    waiter.join();
  }
}

}  // namespace
