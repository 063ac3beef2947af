// The integer resource pools: the order values come out in, the refusals,
// and a shared pool under several threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CTBusPortPool>
#include <quorvel/IntPoolImpl>

#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

// One step on a pool: "fill a b", "get" (expects the value, or -1 for
// none), "put v", "clear".
struct PoolStep {
  // An op other than fill, clear or get runs as a release of a, so a misspelt one acts as a put.
  std::string op;
  // Lower bound for fill, expected value for get, returned value for put. It is signed and wider
  // than the pool's 32 bits, so -1 can mean a refusal.
  std::int64_t a = 0;
  std::int64_t b = 0;
};

struct PoolCase {
  const char* name;
  std::vector<PoolStep> steps;
  std::vector<std::string> errors;   // the ERROR lines, in order
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class IntPoolCases : public ::testing::TestWithParam<PoolCase> {};

TEST_P(IntPoolCases, HandOutAndRefuseAsExpected) {
  const LogCapture capture("quorvel.media.pool");
  IntPoolImpl pool;
  for (const PoolStep& step : GetParam().steps) {
    if (step.op == "fill") {
      // The bounds are inclusive: 5, 5 is a valid range of one value, while 10, 3 has to be
      // refused.
      EXPECT_EQ(pool.initialize(static_cast<std::uint32_t>(step.a), static_cast<std::uint32_t>(step.b)), step.b >= step.a);
    } else if (step.op == "clear") {
      pool.clear();
    } else if (step.op == "get") {
      // No row hands out 77, so finding it again after a refused get shows that acquire left its
      // argument alone.
      std::uint32_t out = 77;
      const bool got = pool.acquire(out);
      EXPECT_EQ(got, step.a >= 0) << "expected " << step.a;
      EXPECT_EQ(static_cast<std::int64_t>(out), got ? step.a : 77);
    } else {
      pool.release(static_cast<std::uint32_t>(step.a));
    }
  }
  std::vector<std::string> errors = capture.messages(ERROR);
  // Cuts from the last " line=" on, so moving code in the pool does not break the rows. A message
  // without it stays whole, because rfind then gives npos.
  for (std::string& error : errors) error = error.substr(0, error.rfind(" line="));
  EXPECT_EQ(errors, GetParam().errors);
}

// Released and newly filled values go ahead of those still waiting. In
// AValueOfAnEarlierRangeIsTakenBack, 1 is taken from 1 to 2, then 10 to 11 is filled; 1 is
// accepted back and comes out next, followed by 10 and not the leftover 2.
INSTANTIATE_TEST_SUITE_P(
    Pool, IntPoolCases,
    ::testing::Values(
        PoolCase{"OneValue", {{"fill", 5, 5}, {"get", 5}, {"get", -1}}, {"No more resource available"}},
        PoolCase{"BadRange", {{"fill", 10, 3}, {"get", -1}},
                 {"IntPoolImpl fill invalid arguments:  10, 3", "No more resource available"}},
        PoolCase{"LastReleasedFirst", {{"fill", 1, 3}, {"get", 1}, {"put", 1}, {"get", 1}, {"get", 2}, {"get", 3}}, {}},
        PoolCase{"TwoFills", {{"fill", 1, 2}, {"fill", 1, 2}, {"get", 1}, {"get", 2}, {"get", 1}, {"get", 2}}, {}},
        PoolCase{"TwoFillsLetAValueOutTwiceAndBackTwice",
                 {{"fill", 1, 2}, {"fill", 1, 2}, {"get", 1}, {"get", 2}, {"get", 1}, {"put", 1}, {"put", 1}, {"get", 1}},
                 {}},
        PoolCase{"AValueOfAnEarlierRangeIsTakenBack",
                 {{"fill", 1, 2}, {"get", 1}, {"fill", 10, 11}, {"put", 1}, {"get", 1}, {"get", 10}}, {}},
        PoolCase{"OutsideTheRange", {{"fill", 1, 3}, {"get", 1}, {"put", 0}, {"put", 4}, {"get", 2}},
                 {"Assertion failed (in_resource >= m_uiMin && in_resource <= m_uiMax) file=IntPoolImpl.cpp",
                  "Assertion failed (in_resource >= m_uiMin && in_resource <= m_uiMax) file=IntPoolImpl.cpp"}},
        PoolCase{"ReleasedTwice", {{"fill", 1, 3}, {"get", 1}, {"put", 1}, {"put", 1}, {"get", 1}, {"get", 2}},
                 {"IntPoolImpl release of a resource that is not in use: 1"}},
        PoolCase{"NeverAcquired", {{"fill", 1, 3}, {"put", 2}, {"get", 1}},
                 {"IntPoolImpl release of a resource that is not in use: 2"}},
        // A refill after a clear hands each value out once, and what was
        // out before the clear is not taken back on top of it.
        PoolCase{"ClearThenFill",
                 {{"fill", 1, 2}, {"get", 1}, {"put", 1}, {"get", 1}, {"clear"}, {"fill", 1, 2}, {"put", 1},
                  {"get", 1}, {"get", 2}, {"get", -1}},
                 {"IntPoolImpl release of a resource that is not in use: 1", "No more resource available"}}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

TEST(IntPool, ACopyKeepsTheRemainingValuesInOrder) {
  IntPoolImpl pool;
  ASSERT_TRUE(pool.initialize(1, 5));
  std::uint32_t out = 0;
  ASSERT_TRUE(pool.acquire(out));
  ASSERT_TRUE(pool.acquire(out));
  IntPoolImpl copy(pool);
  for (std::uint32_t expected : {3u, 4u, 5u}) {
    ASSERT_TRUE(copy.acquire(out));
    EXPECT_EQ(out, expected);
  }
  // The original is untouched, and the copy knows what is out.
  ASSERT_TRUE(pool.acquire(out));
  EXPECT_EQ(out, 3u);
  // 1 was acquired from the original before the copy was made. The copy has handed out 3, 4 and 5
  // and is empty by now, so the next acquire succeeds only if the copy took over the record of
  // what is out.
  copy.release(1);
  ASSERT_TRUE(copy.acquire(out));
  EXPECT_EQ(out, 1u);
}

// Eight threads take and give back slots: no value is ever held twice.
TEST(CTBusPortPool, EightThreadsNeverHoldOneValueTwice) {
  CTBusPortPool pool;
  ASSERT_TRUE(pool.initialize(0, 15));
  // Indexed by the slot value itself, which works because the range starts at 0.
  std::vector<std::atomic<int>> holders(16);
  std::atomic<int> doubleHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::uint32_t slot = 0;
        if (!pool.acquire(slot)) continue;
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // holds this slot right now.
        if (holders[slot].fetch_add(1) != 0) ++doubleHeld;
        // Must come before the release. The other way round, another thread could acquire the
        // slot, still see a count of 1 and report a double hold that never happened.
        holders[slot].fetch_sub(1);
        pool.release(slot);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(doubleHeld.load(), 0);
  // With all threads joined, draining the pool has to yield 16 different values, so none was lost
  // on the way.
  std::set<std::uint32_t> all;
  std::uint32_t slot = 0;
  while (pool.acquire(slot)) all.insert(slot);
  EXPECT_EQ(all.size(), 16u);
}

}  // namespace
