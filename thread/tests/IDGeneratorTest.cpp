/*
 * Checks three identifier generators through their shared getID and takeBack calls: numbers count
 * up from zero, and returned ones are handed out again before a new one is made. Typed suites run
 * the common rules on all three and the stack order on two. Separate tests cover the hash
 * generator's duplicate report and growth, and the locking variant under eight threads.
 */
#include <quorvel/HashIDGenerator>
#include <quorvel/StackIDGenerator>
#include <quorvel/TSStackIDGenerator>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Takes the base by reference, so the caller's generator advances; some tests drop the result and
// draw only to move the sequence on.
std::vector<unsigned> draw(IDGenerator& generator, int count) {
  std::vector<unsigned> ids;
  for (int i = 0; i < count; ++i) ids.push_back(generator.getID());
  return ids;
}

template <class G>
class IDGeneratorTest : public ::testing::Test {};

using Generators = ::testing::Types<StackIDGenerator, TSStackIDGenerator, HashIDGenerator>;
TYPED_TEST_SUITE(IDGeneratorTest, Generators);

// HashIDGenerator stays out of this suite: it reuses in bucket order and reports a second return
// of the same identifier.
template <class G>
class StackGeneratorTest : public ::testing::Test {};

using StackGenerators = ::testing::Types<StackIDGenerator, TSStackIDGenerator>;
TYPED_TEST_SUITE(StackGeneratorTest, StackGenerators);

}  // namespace

TYPED_TEST(IDGeneratorTest, NewIdentifiersCountUpFromZero) {
  TypeParam generator;
  EXPECT_EQ(draw(generator, 3), (std::vector<unsigned>{0, 1, 2}));
}

TYPED_TEST(IDGeneratorTest, GivenBackIdentifiersComeFirst) {
  TypeParam generator;
  draw(generator, 2);
  generator.takeBack(0);
  EXPECT_EQ(draw(generator, 2), (std::vector<unsigned>{0, 2}));
}

TYPED_TEST(IDGeneratorTest, CopyContinuesTheSameSequence) {
  TypeParam generator;
  draw(generator, 10);
  for (unsigned id : {3u, 7u, 5u, 104u}) generator.takeBack(id);
  TypeParam copy(generator);
  TypeParam assigned;
  assigned = generator;
  // Both copies exist before the original draws, so state shared with it would show as a different
  // sequence. The four returned identifiers come first, then 10 and 11.
  const auto expected = draw(generator, 6);
  EXPECT_EQ(draw(copy, 6), expected);
  EXPECT_EQ(draw(assigned, 6), expected);
}

TYPED_TEST(StackGeneratorTest, ReuseIsLastInFirstOut) {
  TypeParam generator;
  draw(generator, 8);
  generator.takeBack(3);
  generator.takeBack(7);
  generator.takeBack(5);
  EXPECT_EQ(draw(generator, 4), (std::vector<unsigned>{5, 7, 3, 8}));
}

TYPED_TEST(StackGeneratorTest, NothingIsChecked) {
  TypeParam generator;
  generator.takeBack(40);   // never handed out
  generator.takeBack(40);   // and twice
  // Returned values leave the counter alone: after both 40s are used up, the first new identifier
  // is still 0.
  EXPECT_EQ(draw(generator, 3), (std::vector<unsigned>{40, 40, 0}));
}

TEST(HashIDGenerator, DoubleTakeBackIsReportedAndStoredOnce) {
  HashIDGenerator generator;
  draw(generator, 3);
  LogCapture capture("quorvel.thread.IDGenerator", ERROR);
  generator.takeBack(1);
  EXPECT_TRUE(capture.messages(ERROR).empty());
  generator.takeBack(1);
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  // The match is on the text of the checked expression, so rewording that expression in the
  // generator breaks this test.
  EXPECT_NE(capture.messages(ERROR)[0].find("m_unusedIDHash.insert(id).second == true"), std::string::npos);
  // Had the duplicate been stored, the second draw would give 1 again instead of 3.
  EXPECT_EQ(draw(generator, 2), (std::vector<unsigned>{1, 3}));
}

TEST(HashIDGenerator, ReusesInBucketOrderAndGrowsPastItsBuckets) {
  HashIDGenerator generator;
  draw(generator, 300);
  // More than the 100 initial buckets wait at once.
  for (unsigned id = 299;; --id) {
    generator.takeBack(id);
    // The counter is unsigned and would wrap below 0, so the exit comes after 0 has been returned.
    if (id == 0) break;
  }
  const auto reused = draw(generator, 300);
  // 300 distinct values with a maximum of 299 can only be 0 to 299, so growth lost and repeated
  // none.
  EXPECT_EQ(std::set<unsigned>(reused.begin(), reused.end()).size(), 300u);
  EXPECT_EQ(*std::max_element(reused.begin(), reused.end()), 299u);
  EXPECT_EQ(reused.front(), 0u);   // bucket 0 first
  EXPECT_EQ(generator.getID(), 300u);
}

TEST(TSStackIDGenerator, ThreadsNeverShareALiveIdentifier) {
  TSStackIDGenerator generator;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::vector<unsigned>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread touches only its own element of the presized vector, which leaves the generator
    // as the only shared state.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        held[t].push_back(generator.getID());
        if (round % 3 == 2) {
          generator.takeBack(held[t].back());
          held[t].pop_back();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<unsigned> live;
  size_t total = 0;
  for (const auto& ids : held) {
    live.insert(ids.begin(), ids.end());
    total += ids.size();
  }
  EXPECT_EQ(live.size(), total);
  // Identifiers stay dense: a thread holds at most one more than it ends
  // with, so no more were made than that.
  EXPECT_LT(*live.rbegin(), static_cast<unsigned>(total + kThreads));
}
