#include "IdleHeapTrimmer.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRIMMER_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRIMMER_TEST_SANITIZED 1
#endif
#endif

namespace Quorvel {
namespace {

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct PolicyCase {
  const char* what;
  std::vector<unsigned> counts;  // calls started so far, at each check
  std::vector<bool> trims;
};

TEST(IdleHeapTrimmerPolicy, TrimsAFewTimesOnceCallsStopAndNeverWhileTheyCome) {
  const PolicyCase cases[] = {
      {"idle from the start", {0, 0, 0, 0}, {false, false, false, false}},
      {"busy", {1, 5, 9, 20}, {false, false, false, false}},
      {"calls stop", {4, 4, 4, 4, 4, 4}, {false, true, true, true, false, false}},
      {"calls come back", {4, 4, 4, 7, 7, 7, 7, 7}, {false, true, true, false, true, true, true, false}},
      {"the counter wraps", {4294967295u, 0, 0}, {false, false, true}},
  };
  for (const PolicyCase& c : cases) {
    IdleHeapTrimmer::Policy policy;
    std::vector<bool> trims;
    for (const unsigned count : c.counts) trims.push_back(policy.trimAt(count));
    EXPECT_EQ(c.trims, trims) << c.what;
  }
}

TEST(IdleHeapTrimmer, TrimsOnItsThreadOnceCallsStopAndJoinsWhenDestroyed) {
  std::atomic<unsigned> started{0};
  std::mutex mutex;
  std::condition_variable trimmed;
  unsigned trims = 0;
  {
    IdleHeapTrimmer trimmer([&started] { return started.load(); }, std::chrono::milliseconds(2), [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      ++trims;
      trimmed.notify_all();
    });
    started = 12;
    std::unique_lock<std::mutex> lock(mutex);
    // Far beyond any scheduling delay: only a trimmer that never trims
    // reaches it.
    EXPECT_TRUE(trimmed.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return trims == IdleHeapTrimmer::Policy::QUIET_TRIMS; }));
  }
  EXPECT_EQ(IdleHeapTrimmer::Policy::QUIET_TRIMS, trims);
}

// The trim must be the one of the allocator the program runs on: the other
// one's finds nothing to give back. A block left after the freed ones keeps
// them from being given back at the end of the heap as they are freed.
TEST(IdleHeapTrimmer, ReturnFreePagesGivesFreedBlocksBack) {
#ifdef TRIMMER_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks in quarantine";
#endif
  constexpr size_t kBlocks = 16384;
  constexpr size_t kBlockSize = 4000;
  constexpr long kFreedKiB = kBlocks * kBlockSize / 1024;
  std::vector<void*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::malloc(kBlockSize));
    std::memset(blocks.back(), 1, kBlockSize);
  }
  void* const pin = std::malloc(kBlockSize);
  std::memset(pin, 1, kBlockSize);
  const long held = residentKiB();
  for (void* block : blocks) std::free(block);
  IdleHeapTrimmer::returnFreePages();
  EXPECT_LT(residentKiB(), held - kFreedKiB / 2) << "held " << held << " KiB with the blocks";
  std::free(pin);
}

}  // namespace
}  // namespace Quorvel
