#include "IdleHeapTrimmer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace Quorvel {
namespace {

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

}  // namespace
}  // namespace Quorvel
