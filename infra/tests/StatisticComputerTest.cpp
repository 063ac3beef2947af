/*
 * Feeds samples to the statistics classes and checks what they report after each step. Extremes
 * cover all samples since construction, while the average covers only the latest ones that fit the
 * window. Results are optional values, valid only once a sample or a start value stands behind
 * them.
 */
#include <quorvel/MinMaxAvgComputer>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvel;

TEST(MinMaxComputer, InvalidUntilTheFirstSample) {
  MinMaxComputer computer;
  EXPECT_FALSE(computer.getMin().valid());
  EXPECT_FALSE(computer.getMax().valid());
  // NaN is skipped and doesn't count as the first sample.
  computer.addData(std::nan(""));
  EXPECT_FALSE(computer.getMin().valid());
  computer.addData(-2.5);
  EXPECT_EQ(computer.getMin().getValue(), -2.5);
  // A negative first sample is the maximum too, so the search doesn't start from 0.
  EXPECT_EQ(computer.getMax().getValue(), -2.5);
}

TEST(MinMaxComputer, ExplicitStartValuesAreValidAtOnce) {
  MinMaxComputer computer(0, 0);
  EXPECT_EQ(computer.getMin().getValue(), 0);
  EXPECT_EQ(computer.getMax().getValue(), 0);
  computer.addData(5);
  EXPECT_EQ(computer.getMin().getValue(), 0);
  EXPECT_EQ(computer.getMax().getValue(), 5);
}

TEST(SlidingWindowAvgComputer, AveragesTheWindowOnly) {
  const struct {
    uint32_t window;
    std::vector<double> samples;
    double average;
  } cases[] = {{3, {1, 2, 3, 4}, 3}, {1, {7, -1, 42}, 42}, {100, {1, 2}, 1.5}, {2, {0.5}, 0.5}};
  for (const auto& c : cases) {
    SlidingWindowAvgComputer computer(c.window);
    EXPECT_FALSE(computer.getAvg().valid());
    for (double sample : c.samples) computer.addData(sample);
    // The sum is divided by the samples held, not by the window size: window 3 keeps 2, 3, 4 and
    // gives 9 / 3 = 3, window 100 gives 3 / 2 = 1.5.
    EXPECT_DOUBLE_EQ(computer.getAvg().getValue(), c.average) << "window " << c.window;
    EXPECT_DOUBLE_EQ(computer.getAvg().getValue(), c.average);   // from the cached sum
    EXPECT_LE(computer.getSamples().size(), c.window);
  }
}

TEST(SlidingWindowAvgComputer, NewSamplesInvalidateTheCachedSum) {
  SlidingWindowAvgComputer computer(2);
  computer.addData(10);
  EXPECT_EQ(computer.getAvg().getValue(), 10);
  computer.addData(20);
  EXPECT_EQ(computer.getAvg().getValue(), 15);
  SlidingWindowAvgComputer copy(computer);
  computer.addData(40);
  // 40 pushes out 10, so (20 + 40) / 2 = 30, while the copy keeps its own 10 and 20.
  EXPECT_EQ(computer.getAvg().getValue(), 30);
  EXPECT_EQ(copy.getAvg().getValue(), 15);
  EXPECT_EQ(SlidingWindowAvgComputer().getWindowSize(), 100u);
}

TEST(SlidingWindowAvgComputer, ZeroWindowHoldsNothing) {
  SlidingWindowAvgComputer computer(0);
  computer.addData(1);
  EXPECT_FALSE(computer.getAvg().valid());
}

TEST(MinMaxAvgComputer, ExtremesCoverEverySampleTheAverageOnlyTheWindow) {
  MinMaxAvgComputer computer(3);
  for (double sample : {1, 2, 3, 4}) computer.addData(sample);
  EXPECT_EQ(computer.getAvg().getValue(), 3);
  // Sample 1 has left the window, whose average is (2 + 3 + 4) / 3, yet it remains the minimum.
  EXPECT_EQ(computer.getMin().getValue(), 1);
  EXPECT_EQ(computer.getMax().getValue(), 4);
  MinMaxAvgComputer fresh;
  EXPECT_EQ(fresh.getWindowSize(), 100u);
  EXPECT_FALSE(fresh.getMin().valid());
  EXPECT_FALSE(fresh.getAvg().valid());
}
