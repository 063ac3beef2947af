#include <quorvel/ThreadProfileTimer>

#include <chrono>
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
