// Handing over from one thread profile timer to the next: each counts its
// own span, from one reading of the thread's times.
#include <quorvel/ThreadProfileTimer>

#include <cstdint>

#include <time.h>

#include <gtest/gtest.h>

using Quorvel::ThreadProfileTimer;

namespace {

constexpr std::int64_t kBusyUsec = 20000;

std::int64_t threadCpuUsec() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void spinCpu(std::int64_t usec) {
  const std::int64_t from = threadCpuUsec();
  volatile unsigned long sink = 0;
  while (threadCpuUsec() - from < usec) sink = sink + 1;
}

}  // namespace

// Two busy spans timed one after the other, around them one timer for the
// whole: neither span counts the other's time, and together they are the
// whole (the kernel reports whole microseconds).
TEST(ThreadProfileTimerHandOver, EachTimerCountsOnlyItsOwnSpan) {
  ThreadProfileTimer whole;
  ThreadProfileTimer first;
  ThreadProfileTimer second;
  whole.start();
  first.start();
  spinCpu(kBusyUsec);
  first.handOver(second);
  spinCpu(kBusyUsec);
  second.stop();
  whole.stop();

  EXPECT_GE(first.usec(), kBusyUsec - 10);
  EXPECT_GE(second.usec(), kBusyUsec - 10);
  EXPECT_LT(second.usec(), 2 * kBusyUsec - 10);
  EXPECT_LE(first.usec() + second.usec(), whole.usec() + 1);
}

// Handing over adds to what the timer already had, as a stop does.
TEST(ThreadProfileTimerHandOver, SpansAddUpAcrossHandOvers) {
  ThreadProfileTimer calls;
  ThreadProfileTimer waits;
  waits.start();
  for (int i = 0; i < 2; ++i) {
    waits.handOver(calls);
    spinCpu(kBusyUsec);
    calls.handOver(waits);
  }
  waits.stop();
  EXPECT_GE(calls.usec(), 2 * kBusyUsec - 20);
  EXPECT_LT(waits.usec(), kBusyUsec);
}
