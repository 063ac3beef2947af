#include <quorvel/ThreadProfileTimer>

#include <chrono>
#include <thread>

#include <time.h>
#include <sstream>

#include <gtest/gtest.h>

using Quorvel::ThreadProfileTimer;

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

namespace {

std::int64_t threadCpuUsec() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

// CPU time, not wall time: a busy interval counts whole, a sleep hardly at all.
TEST(ThreadProfileTimer, MeasuresCpuTimeNotWallTime) {
  constexpr std::int64_t kBusyUsec = 20000;
  ThreadProfileTimer busy;
  busy.start();
  const std::int64_t from = threadCpuUsec();
  volatile unsigned long sink = 0;
  while (threadCpuUsec() - from < kBusyUsec) sink = sink + 1;
  busy.stop();
  EXPECT_GE(busy.usec(), kBusyUsec - 10);   // the kernel reports whole microseconds

  ThreadProfileTimer asleep;
  asleep.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asleep.stop();
  EXPECT_LT(asleep.usec(), 10000);
}
