/*
 * Checks the allocator that finds a block's size in a header in front of it, next to the one whose
 * callers pass the size back. The first tests read that header directly and capture assertion
 * lines to see how bad blocks are refused. The last ones let a child process exit with a block
 * held or released, since the leak reports appear only at exit, and search the child's output for
 * them.
 */
#include <quorvel/NoSizeMemAllocator>
#include <quorvel/StaticMemAllocator>

#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

const char* const kAccount = "NoSizeMemAllocatorTest";

// The header is two 32-bit words, 8 bytes, right before the block: [0] holds the token, [1] the
// size including the header.
const uint32_t* headerOf(const void* p) { return static_cast<const uint32_t*>(p) - 2; }

// Assertion lines written while it lives, without their place.
class AssertionCapture {
public:
  // Cutting at " file=" keeps the expected texts independent of the source place; a line without
  // it stays whole, as substr then runs to the end.
  std::vector<std::string> conditions() const {
    std::vector<std::string> out;
    for (const auto& line : m_capture.messages(ERROR)) out.push_back(line.substr(0, line.find(" file=")));
    return out;
  }

private:
  // Captures from construction on, so the object must exist before the calls whose assertions it
  // should see.
  LogCapture m_capture{"quorvel.infra.Assertion"};
};

}  // namespace

TEST(NoSizeMemAllocator, ZeroBytesGiveAValidBlockWithAHeader) {
  void* p = NoSizeMemAllocator::allocate(0, kAccount);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(headerOf(p)[0], 42439u);
  // 0 bytes asked for plus the 8 of the header.
  EXPECT_EQ(headerOf(p)[1], 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  NoSizeMemAllocator::deallocate(p, kAccount);
  // The sized allocator has no header to hand out and answers null for the same request.
  EXPECT_EQ(StaticMemAllocator::allocate(0, kAccount), nullptr);
}

TEST(NoSizeMemAllocator, NullReleasesDoNothing) {
  AssertionCapture assertions;
  NoSizeMemAllocator::deallocate(nullptr, kAccount);
  StaticMemAllocator::deallocate(nullptr, 16, kAccount);
  EXPECT_TRUE(assertions.conditions().empty());
}

TEST(NoSizeMemAllocator, BlocksWithoutAValidHeaderAreReportedAndLeftAlone) {
  AssertionCapture assertions;
  // Passing foreign + 2 makes foreign[0] the token word, and 1234 is not the token.
  alignas(8) uint32_t foreign[4] = {1234, 16, 0, 0};
  NoSizeMemAllocator::deallocate(foreign + 2, kAccount);
  EXPECT_EQ(NoSizeMemAllocator::reallocate(foreign + 2, 64, kAccount), nullptr);
  // The token is right here, so the check gets as far as the size: 4 is less than the header alone
  // takes.
  alignas(8) uint32_t tooSmall[4] = {42439, 4, 0, 0};
  NoSizeMemAllocator::deallocate(tooSmall + 2, kAccount);
  EXPECT_EQ(assertions.conditions(),
            (std::vector<std::string>{"Assertion failed (*pMem == s_uiMagicToken)",
                                      "Assertion failed (*pMem == s_uiMagicToken)",
                                      "Assertion failed (uiAugmentedSize >= (2 * sizeof(size_t)))"}));
  // A refused block is not written to either.
  EXPECT_EQ(foreign[0], 1234u);
  EXPECT_EQ(tooSmall[0], 42439u);
}

TEST(NoSizeMemAllocator, ReallocateGrowsButNeverShrinks) {
  // With a null block reallocate acts as allocate: 20 + 8 = 28 in the header.
  char* p = static_cast<char*>(NoSizeMemAllocator::reallocate(nullptr, 20, kAccount));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(headerOf(p)[1], 28u);
  // 19 characters and the terminator fill the 20 bytes exactly.
  std::memcpy(p, "0123456789abcdefghi", 20);
  // A request that fits gives back the same pointer, so the caller's old pointer stays good only
  // in this case.
  EXPECT_EQ(NoSizeMemAllocator::reallocate(p, 20, kAccount), p);
  EXPECT_EQ(NoSizeMemAllocator::reallocate(p, 5, kAccount), p);
  // Growing carries the contents over; from here on only the new pointer may be used.
  char* grown = static_cast<char*>(NoSizeMemAllocator::reallocate(p, 300, kAccount));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "0123456789abcdefghi");
  EXPECT_EQ(headerOf(grown)[1], 308u);
  // Size 0 releases the block, unlike allocate(0), so no deallocate follows.
  EXPECT_EQ(NoSizeMemAllocator::reallocate(grown, 0, kAccount), nullptr);   // released
}

TEST(NoSizeMemAllocator, StrdupAndCallocate) {
  EXPECT_EQ(NoSizeMemAllocator::strdup(nullptr, kAccount), nullptr);
  char* empty = NoSizeMemAllocator::strdup("", kAccount);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  // 8 for the header and 1 for the terminator.
  EXPECT_EQ(headerOf(empty)[1], 9u);
  char* text = NoSizeMemAllocator::strdup("quorvel", kAccount);
  EXPECT_STREQ(text, "quorvel");
  auto* zeros = static_cast<unsigned char*>(NoSizeMemAllocator::callocate(3, 5, kAccount));
  ASSERT_NE(zeros, nullptr);
  // 3 * 5 + 8 = 23: the header keeps the exact total, not one rounded up to a multiple of 8.
  EXPECT_EQ(headerOf(zeros)[1], 23u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(zeros[i], 0) << i;
  for (void* p : {static_cast<void*>(empty), static_cast<void*>(text), static_cast<void*>(zeros)}) {
    NoSizeMemAllocator::deallocate(p, kAccount);
  }
}

TEST(NoSizeMemAllocator, TotalsBeyond32BitsAreRefused) {
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  // The smallest size that overflows: max - 7 plus the 8-byte header is 2^32, which would wrap to
  // 0.
  EXPECT_EQ(NoSizeMemAllocator::allocate(max - 7, kAccount), nullptr);
  // The product is 2^32 and would wrap to 0, a size that gets a valid block; null shows the
  // overflow was noticed.
  EXPECT_EQ(NoSizeMemAllocator::callocate(65536, 65536, kAccount), nullptr);
  EXPECT_THROW(NoSizeMemAllocator::allocateForNew(max, kAccount), std::bad_alloc);
}

TEST(StaticMemAllocator, AccountingSwitchValues) {
  // Only unset, empty and "false" in any letter case mean off. "0" and "no" therefore switch
  // accounting on, and "falsey" shows that the whole word must match.
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"false", false}, {"FALSE", false}, {"fAlSe", false},
               {"1", true},      {"0", true},  {"no", true},     {"true", true},   {"falsey", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(StaticMemAllocator::parseMemAccountingSwitch(c.value), c.on) << (c.value ? c.value : "unset");
  }
}

namespace {

// A global keeps the block reachable, so the leak checker leaves it to our report.
void* volatile g_pKeptAtExit = nullptr;

struct ExitCase {
  const char* name;
  bool keep;          // the child exits with the block still allocated
  bool accounting;    // QUORVEL_MEM_ACCOUNTING in the child
  const char* leak;   // the size-class report expected at exit, or null
  bool balance;       // the account balance report expected at exit
  bool onThread;      // taken (and released) on a thread that ends before the exit
};

class ExitReport : public ::testing::TestWithParam<ExitCase> {};

// With accounting the same 8-byte request lands in the 16-byte class, while the account balance
// still counts the 8 bytes asked for.
const ExitCase kExitCases[] = {
    {"Released", false, false, nullptr, false, false},
    {"Kept", true, false, "Memory leak in 8 bytes ChunkAllocator", false, false},
    {"ReleasedWithAccounting", false, true, nullptr, false, false},
    {"KeptWithAccounting", true, true, "Memory leak in 16 bytes ChunkAllocator", true, false},
    {"ReleasedOnAThread", false, false, nullptr, false, true},
    {"KeptOnAThread", true, false, "Memory leak in 8 bytes ChunkAllocator", false, true},
    {"KeptOnAThreadWithAccounting", true, true, "Memory leak in 16 bytes ChunkAllocator", true, true},
};

}  // namespace

// The reports come from the ACE object manager at exit, after logging has
// been shut down: they go to standard error.
TEST_P(ExitReport, BlocksStillAllocatedAreReportedAtExit) {
  const ExitCase& c = GetParam();
  const auto child = Testing::runInChild(
      [&c] {
        // Blocks released before stay in the thread's cache: not leaks.
        auto probe = [&c] {
          // These leave released objects behind, which the report must not count as leaks.
          for (int i = 0; i < 10; ++i) {
            StaticMemAllocator::deallocate(StaticMemAllocator::allocate(8, "LeakProbe"), 8, "LeakProbe");
          }
          void* p = StaticMemAllocator::allocate(8, "LeakProbe");
          if (c.keep) {
            g_pKeptAtExit = p;
          } else {
            StaticMemAllocator::deallocate(p, 8, "LeakProbe");
          }
        };
        if (c.onThread) {
          // Joined inside the child, so the thread has ended before the process exits.
          std::thread(probe).join();
        } else {
          probe();
        }
      },
      {{"QUORVEL_MEM_ACCOUNTING", c.accounting ? "1" : ""}});
  // A leak is only reported: the child still exits with 0.
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  const std::string prefix = "WARN quorvel.infra.MemAllocator - ";
  // Compares found with expected, so a report in a case that released its block fails too.
  EXPECT_EQ(child.output.find(prefix + "Memory leak in ") != std::string::npos, c.leak != nullptr) << child.output;
  if (c.leak != nullptr) {
    EXPECT_NE(child.output.find(prefix + c.leak), std::string::npos) << child.output;
  }
  EXPECT_EQ(child.output.find(prefix + "Memory Account LeakProbe : balance = 8 byte(s)") != std::string::npos,
            c.balance)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(StaticMemAllocator, ExitReport, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });
