#include <quorvel/ThreadProfileTimer>

#include <chrono>
#include <cstdint>
#include <thread>

#include <time.h>
#include <sstream>

#include <gtest/gtest.h>

using Quorvel::ThreadProfileTimer;

namespace {

constexpr std::int64_t kBusyUsec = 20000;

std::int64_t threadCpuUsec() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Keeps the thread busy for that much CPU time.
void spinCpu(std::int64_t usec) {
  const std::int64_t from = threadCpuUsec();
  volatile unsigned long sink = 0;
  while (threadCpuUsec() - from < usec) sink = sink + 1;
}

}  // namespace

TEST(ThreadProfileTimer, MillisecondsAreRounded) {
  EXPECT_EQ(ThreadProfileTimer::msec(15000), 2);
  EXPECT_EQ(ThreadProfileTimer::msec(14999), 1);
  EXPECT_EQ(ThreadProfileTimer::msec(0), 0);
}

TEST(ThreadProfileTimer, BusyIntervalsAddUp) {
  ThreadProfileTimer timer;
  volatile unsigned long sink = 0;
  const auto spin = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) sink = sink + 1;
  };
  timer.start();
  spin();
  timer.stop();
  const auto once = timer.usec();
  EXPECT_GT(once, 0);
  timer.start();
  spin();
  timer.stop();
  EXPECT_GT(timer.usec(), once);
  timer.reset();
  EXPECT_EQ(timer.usec(), 0);
}

TEST(ThreadProfileTimer, PrintsKernelUserAndTheirSum) {
  ThreadProfileTimer timer;
  std::ostringstream text;
  text << timer;
  EXPECT_EQ(text.str(), "kernel=0.user=0.k+u=0");
}

// CPU time, not wall time: a busy interval counts whole, a sleep hardly at all.
TEST(ThreadProfileTimer, MeasuresCpuTimeNotWallTime) {
  ThreadProfileTimer busy;
  busy.start();
  spinCpu(kBusyUsec);
  busy.stop();
  EXPECT_GE(busy.usec(), kBusyUsec - 10);   // the kernel reports whole microseconds

  ThreadProfileTimer asleep;
  asleep.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asleep.stop();
  EXPECT_LT(asleep.usec(), 10000);
}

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

