/*
 * Exercises an allocator that keeps a byte balance and a peak for each named account. Each block
 * carries a two-word header in front of its address, holding the account id and a check token;
 * release finds the account there, and the name passed to deallocate only serves as a cross-check.
 * The fixture gives each test a fresh allocator and a capture on its logger, and the tests compare
 * the balances and the logged lines. The last two tests cover the text forms of the account
 * records, without an allocator.
 */
#include <quorvel/AccountMemAllocator>
#include <quorvel/MemAccountInfo>

#include <barrier>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

const char* const kLogger = "quorvel.test.AccountMemAllocator";

std::string pointerText(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

MemAccountInfo infoOf(const AccountMemAllocator& allocator, const char* name) {
  MemAccountInfo info;
  EXPECT_TRUE(allocator.getMemAccountInfo(name, info)) << name;
  return info;
}

// An account allocator of its own, so accounting is tested whatever
// QUORVEL_MEM_ACCOUNTING says for the process.
class AccountMemAllocatorTest : public ::testing::Test {
protected:
  // Must stay declared before allocator: members are destroyed in reverse order, and the allocator
  // writes its exit report while being destroyed, when the capture still has to exist.
  LogCapture capture{kLogger};
  std::unique_ptr<AccountMemAllocator> allocator = std::make_unique<AccountMemAllocator>(Logger(kLogger));
};

}  // namespace

TEST_F(AccountMemAllocatorTest, BooksAllocationsAndKeepsTheMaximum) {
  void* ten = allocator->allocate(10, "Calls");
  void* twenty = allocator->allocate(20, "Calls");
  allocator->deallocate(ten, 10, "Calls");
  const MemAccountInfo info = infoOf(*allocator, "Calls");
  EXPECT_EQ(info.m_uiAccountId, 0u);
  // 10 + 20 gives the peak of 30, and releasing the 10 leaves 20; a release lowers the balance but
  // not the peak.
  EXPECT_EQ(info.m_iBytesAllocated, 20);
  EXPECT_EQ(info.m_iMaxBytesAllocated, 30);
  // The header is the two 32-bit words just before the block: the account id, then the token that
  // deallocate checks. It has to be read before the block is released.
  const auto* header = static_cast<const uint32_t*>(twenty) - 2;
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 23164u);
  allocator->deallocate(twenty, 20, "Calls");
  EXPECT_EQ(infoOf(*allocator, "Calls").m_iBytesAllocated, 0);
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST_F(AccountMemAllocatorTest, AccountIdsFollowFirstUse) {
  void* a = allocator->allocate(4, "First");
  void* b = allocator->allocate(4, "Second");
  void* c = allocator->allocate(4, "First");
  // Ids count up from 0 in order of first use, so the second allocation under First adds no id.
  EXPECT_EQ(infoOf(*allocator, "First").m_uiAccountId, 0u);
  EXPECT_EQ(infoOf(*allocator, "Second").m_uiAccountId, 1u);
  for (void* p : {a, b, c}) allocator->deallocate(p, 4, nullptr);   // no name: no check
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST_F(AccountMemAllocatorTest, ReleaseUnderAnotherNameIsBookedToTheBlocksAccount) {
  void* p = allocator->allocate(16, "Owner");
  allocator->deallocate(p, 16, "Stranger");
  EXPECT_EQ(capture.messages(ERROR),
            std::vector<std::string>{"inconsistent account : memory at " + pointerText(p) +
                                     " is from account Owner while the call to deallocate was passed Stranger"});
  EXPECT_EQ(infoOf(*allocator, "Owner").m_iBytesAllocated, 0);
  MemAccountInfo none;
  EXPECT_FALSE(allocator->getMemAccountInfo("Stranger", none));
}

TEST_F(AccountMemAllocatorTest, NullAccountIsReportedAndBookedAsDefault) {
  void* p = allocator->allocate(12, nullptr);
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // leaves the file and line after the condition open.
  EXPECT_EQ(capture.messages(ERROR)[0].rfind("Assertion failed (in_szAccountName != 0)", 0), 0u);
  EXPECT_EQ(infoOf(*allocator, "DEFAULT").m_iBytesAllocated, 12);
  allocator->deallocate(p, 12, "DEFAULT");
}

TEST_F(AccountMemAllocatorTest, ForeignHeadersAreReportedAndTheBlockLeftAlone) {
  void* live = allocator->allocate(8, "Live");
  // Imitates a block: words 0 and 1 are the header, and + 2 is the address a caller would hold.
  // Only Live exists, with id 0, so 99 is beyond the account list.
  alignas(8) uint32_t unknownId[4] = {99, 23164, 0, 0};
  allocator->deallocate(unknownId + 2, 8, "Live");
  alignas(8) uint32_t badMagic[4] = {0, 4242, 0, 0};
  allocator->deallocate(badMagic + 2, 8, "Live");
  const auto errors = capture.messages(ERROR);
  // The unknown id accounts for two lines, the bad token for one.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "deallocating memory at " + pointerText(unknownId + 2) +
                           " that has an invalid memory account id : 99");
  EXPECT_EQ(errors[1].rfind("Assertion failed (uiMemAccountId < m_memAccountVector.size())", 0), 0u);
  EXPECT_EQ(errors[2].rfind("Assertion failed (*(pSizeT+1) == getMagicToken())", 0), 0u);
  EXPECT_EQ(badMagic[1], 4242u);
  EXPECT_EQ(infoOf(*allocator, "Live").m_iBytesAllocated, 8);
  allocator->deallocate(live, 8, "Live");
}

TEST_F(AccountMemAllocatorTest, QueriesAnswerFalseForWhatDoesNotExist) {
  MemAccountInfo info;
  EXPECT_FALSE(allocator->getMemAccountInfo("Never", info));
  MemAccountInfoHash all;
  // The query empties the hash even when it answers false, so old entries do not survive a call.
  all["stale"] = MemAccountInfo(7);
  EXPECT_FALSE(allocator->getMemAccountInfo(all));
  EXPECT_TRUE(all.empty());
  EXPECT_FALSE(allocator->getMemAccountInfo(nullptr, info));
  void* p = allocator->allocate(3, "Now");
  EXPECT_TRUE(allocator->getMemAccountInfo(all));
  ASSERT_EQ(all.count("Now"), 1u);
  EXPECT_EQ(all["Now"].m_iBytesAllocated, 3);
  allocator->deallocate(p, 3, "Now");
}

TEST_F(AccountMemAllocatorTest, StatsWarnOnlyAboutNonZeroBalances) {
  void* kept = allocator->allocate(40, "Kept");
  allocator->deallocate(allocator->allocate(24, "Balanced"), 24, "Balanced");
  // Released with a larger size in the same size class: a negative balance.
  allocator->deallocate(allocator->allocate(1, "Overdrawn"), 8, "Overdrawn");
  capture.clear();
  allocator->logMemAccountingStats();
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{"Memory Account Kept : max_bytes = 40",
                                      "Memory Account Balanced : max_bytes = 24",
                                      "Memory Account Overdrawn : max_bytes = 1"}));
  // Overdrawn stands at 1 - 8 = -7; Balanced ends at 0 and gets no warning.
  EXPECT_EQ(capture.messages(WARN), (std::vector<std::string>{"Memory Account Kept : balance = 40 byte(s)",
                                                              "Memory Account Overdrawn : balance = -7 byte(s)"}));
  capture.clear();
  allocator.reset();   // the exit report: balances first, then the size classes
  const auto warnings = capture.messages(WARN);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Memory Account Kept : balance = 40 byte(s)");
  // The 40 bytes of Kept plus the 8-byte header make 48.
  EXPECT_EQ(warnings[2], "Memory leak in 48 bytes ChunkAllocator");
  (void)kept;
}

TEST_F(AccountMemAllocatorTest, ThreadsBookTheirAccountsExactly) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  const char* const names[] = {"A", "B", "C"};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<std::pair<void*, uint32_t>> held;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes run from 1 to 64, and t shifts size and account between threads: with t = 7 and i
        // = 60, 67 % 64 gives size 4 and 67 % 3 gives B.
        const uint32_t size = 1 + static_cast<uint32_t>((i + t) % 64);
        held.emplace_back(allocator->allocate(size, names[(i + t) % 3]), size);
        // A thread holds at most ten blocks. With 500 rounds the last batch is released here; the
        // release after the loop matters once kRounds is no multiple of ten.
        if (held.size() == 10) {
          for (auto [p, n] : held) allocator->deallocate(p, n, nullptr);
          held.clear();
        }
      }
      for (auto [p, n] : held) allocator->deallocate(p, n, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* name : names) {
    const MemAccountInfo info = infoOf(*allocator, name);
    EXPECT_EQ(info.m_iBytesAllocated, 0) << name;
    EXPECT_GT(info.m_iMaxBytesAllocated, 0) << name;
  }
}

// Every round each thread takes blocks under the accounts and its neighbour
// releases them: the releases are booked to the blocks' accounts whichever
// thread makes them, and nothing is left over when the allocator goes.
TEST_F(AccountMemAllocatorTest, ReleasesOnAnotherThreadBalanceTheAccounts) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  constexpr int kBlocks = 90;
  const char* const names[] = {"A", "B", "C"};
  // Sized before the threads start and not resized afterwards; each thread changes only its own
  // element.
  std::vector<std::vector<std::pair<void*, uint32_t>>> taken(kThreads);
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBlocks; ++i) {
          const uint32_t size = 1 + static_cast<uint32_t>((i * 7 + t) % 200);
          taken[t].emplace_back(allocator->allocate(size, names[i % 3]), size);
        }
        // Waits until the neighbour's list is complete before reading it.
        sync.arrive_and_wait();
        const auto& theirs = taken[(t + 1) % kThreads];
        for (size_t i = 0; i < theirs.size(); ++i) {
          // Block i was allocated under names[i % 3] too, as each round starts with an empty list,
          // so no account mismatch is logged.
          allocator->deallocate(theirs[i].first, theirs[i].second, names[i % 3]);
        }
        // The neighbour on the other side may still be reading taken[t]; clearing it earlier would
        // be a data race.
        sync.arrive_and_wait();
        taken[t].clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* name : names) EXPECT_EQ(infoOf(*allocator, name).m_iBytesAllocated, 0) << name;
  allocator.reset();
  EXPECT_TRUE(capture.messages(WARN).empty());
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST(MemAccountInfo, TextForms) {
  MemAccountInfo info(3);
  info.m_iBytesAllocated = -5;
  info.m_iMaxBytesAllocated = 120;
  std::ostringstream plain;
  info.write(plain);
  EXPECT_EQ(plain.str(), "account-id=3 bytes-allocated=-5 max-bytes-allocated=120");
  std::ostringstream named;
  MemAccountInfoWithName(info, "Trie").write(named);
  EXPECT_EQ(named.str(), "Trie : account-id=3 bytes-allocated=-5 max-bytes-allocated=120");
}

TEST(MemAccountInfoHash, WritesTheLargestMaximumFirstWithoutATrailingLineBreak) {
  MemAccountInfoHash hash;
  std::ostringstream empty;
  hash.write(empty);
  EXPECT_EQ(empty.str(), "");
  const struct {
    const char* name;
    int32_t max;
  } accounts[] = {{"Small", 8}, {"Large", 4096}, {"Middle", 300}};
  uint32_t id = 0;
  for (const auto& a : accounts) {
    MemAccountInfo info(id++);
    // Half the maximum, so the two figures differ in the output: 4096 gives 2048. Ids follow the
    // table, not the sorted output, hence Large has 1.
    info.m_iBytesAllocated = a.max / 2;
    info.m_iMaxBytesAllocated = a.max;
    hash[a.name] = info;
  }
  std::ostringstream os;
  hash.write(os);
  EXPECT_EQ(os.str(),
            "Large : account-id=1 bytes-allocated=2048 max-bytes-allocated=4096\n"
            "Middle : account-id=2 bytes-allocated=150 max-bytes-allocated=300\n"
            "Small : account-id=0 bytes-allocated=4 max-bytes-allocated=8");
}
