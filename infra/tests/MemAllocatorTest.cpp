#include <quorvel/ChunkAllocator>
#include <quorvel/MemAllocator>

#include <ace/Thread_Mutex.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

const char* const kLogger = "quorvel.test.MemAllocator";

// A size-class allocator of its own (real chunks, never pass-through),
// whose reports the test captures.
class MemAllocatorTest : public ::testing::Test {
protected:
  LogCapture capture{kLogger};
  static std::unique_ptr<MemAllocator<ACE_Thread_Mutex>> makeAllocator() {
    return std::make_unique<MemAllocator<ACE_Thread_Mutex>>(Logger(kLogger), 32, true);
  }

  std::unique_ptr<MemAllocator<ACE_Thread_Mutex>> allocator = makeAllocator();

  // The size class (bytes) that served a block: the one whose leak the
  // allocator reports when it is destroyed with the block still out.
  std::vector<std::string> leakLinesAfterDestruction() {
    allocator.reset();
    return capture.messages(WARN);
  }
};

// The statistics a size class reports at DEBUG when its allocator goes.
std::string statsText(uint32_t objectSize, uint32_t blocks, uint32_t handedOut, uint32_t takenBack) {
  return "Allocation stats for " + std::to_string(objectSize) + " bytes ChunkAllocator\n\nNum malloc        = " +
         std::to_string(blocks) + "\nNum chunk alloc   = " + std::to_string(handedOut) +
         "\nNum chunk dealloc = " + std::to_string(takenBack) + "\n";
}

}  // namespace

TEST_F(MemAllocatorTest, SizesMapToTheirEightByteClass) {
  const struct {
    uint32_t size;
    const char* leak;
  } cases[] = {{1, "Memory leak in 8 bytes ChunkAllocator"},    {8, "Memory leak in 8 bytes ChunkAllocator"},
               {9, "Memory leak in 16 bytes ChunkAllocator"},   {17, "Memory leak in 24 bytes ChunkAllocator"},
               {255, "Memory leak in 256 bytes ChunkAllocator"}, {256, "Memory leak in 256 bytes ChunkAllocator"}};
  for (const auto& c : cases) {
    allocator = makeAllocator();
    capture.clear();
    ASSERT_NE(allocator->allocate(c.size), nullptr);
    EXPECT_EQ(leakLinesAfterDestruction(), std::vector<std::string>{c.leak}) << c.size;
  }
}

TEST_F(MemAllocatorTest, LargerBlocksComeFromTheSystemHeap) {
  void* large = allocator->allocate(257);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xAB, 257);
  allocator->deallocate(large, 257);   // free(): a heap checker sees a mismatch otherwise
  EXPECT_TRUE(leakLinesAfterDestruction().empty());
}

TEST_F(MemAllocatorTest, ZeroSizesAndNullPointersDoNothing) {
  EXPECT_EQ(allocator->allocate(0), nullptr);
  void* p = allocator->allocate(8);
  allocator->deallocate(p, 0);          // size 0: not released
  allocator->deallocate(nullptr, 8);
  EXPECT_EQ(leakLinesAfterDestruction(), std::vector<std::string>{"Memory leak in 8 bytes ChunkAllocator"});
}

TEST_F(MemAllocatorTest, ReleaseIntoAClassNeverMadeIsReportedAndIgnored) {
  void* notOurs = std::malloc(16);
  allocator->deallocate(notOurs, 16);
  std::free(notOurs);
  const auto errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Assertion failed (*chunkAllocIter != 0) file=MemAllocator.cpp line=", 0), 0u) << errors[0];
}

TEST_F(MemAllocatorTest, DestructionReportsStatisticsAtDebug) {
  std::vector<void*> objects;
  for (int i = 0; i < 129; ++i) objects.push_back(allocator->allocate(8));   // one more than a block holds
  for (void* p : objects) allocator->deallocate(p, 8);
  allocator->deallocate(allocator->allocate(200), 200);
  allocator.reset();
  EXPECT_TRUE(capture.messages(WARN).empty());
  const auto debug = capture.messages(DEBUG);
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "Allocation stats for 8 bytes ChunkAllocator\n\nNum malloc        = 2\n"
                       "Num chunk alloc   = 129\nNum chunk dealloc = 129\n",
                       "Allocation stats for 200 bytes ChunkAllocator\n\nNum malloc        = 1\n"
                       "Num chunk alloc   = 1\nNum chunk dealloc = 1\n"}));
  EXPECT_TRUE(capture.contains(TRACE, "ChunkAllocator::ChunkAllocator : 8 bytes"));
  EXPECT_TRUE(capture.contains(TRACE, "exiting MemAllocatorNoT::~MemAllocatorNoT"));
}

TEST(ChunkAllocator, ObjectsPerBlock) {
  const struct {
    uint32_t units;
    uint32_t perBlock;
  } cases[] = {{1, 128}, {2, 64}, {3, 42}, {25, 5}, {32, 4}, {64, 4}};
  for (const auto& c : cases) {
    ChunkAllocatorNoT chunks(Logger(kLogger), c.units, 8, false);
    EXPECT_EQ(chunks.getObjectSize(), c.units * 8);
    EXPECT_EQ(chunks.getObjectsPerBlock(), c.perBlock) << c.units;
    std::vector<void*> objects;
    for (uint32_t i = 0; i <= c.perBlock; ++i) {
      objects.push_back(chunks.allocate());
      EXPECT_EQ(chunks.getStats().m_uiNumMalloc, i < c.perBlock ? 1u : 2u) << c.units << " object " << i;
    }
    for (void* p : objects) chunks.deallocate(p);
  }
}

TEST(ChunkAllocator, HandsOutFromTheEndOfTheNewestBlockAndReusesLastReleasedFirst) {
  ChunkAllocatorNoT chunks(Logger(kLogger), 3, 8, true);
  char* first = static_cast<char*>(chunks.allocate());
  char* second = static_cast<char*>(chunks.allocate());
  EXPECT_EQ(second, first - 24);
  chunks.deallocate(first);
  EXPECT_EQ(chunks.allocate(), first);
  chunks.deallocate(second);
  chunks.deallocate(first);
  const auto stats = chunks.getStats();
  EXPECT_EQ(stats.m_uiNumAlloc, 3u);
  EXPECT_EQ(stats.m_uiNumDealloc, 3u);
}

TEST(ChunkAllocator, ReportsLeaksAndExcessReleasesWhenAsked) {
  LogCapture capture(kLogger);
  alignas(8) char spare[16];
  {
    ChunkAllocatorNoT leaking(Logger(kLogger), 2, 8, true);
    leaking.allocate();
    ChunkAllocatorNoT overReleased(Logger(kLogger), 1, 8, true);
    overReleased.deallocate(spare);   // not checked at release, only counted
    ChunkAllocatorNoT quiet(Logger(kLogger), 2, 8, false);
    quiet.allocate();
  }
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"Memory leak in 16 bytes ChunkAllocator"});
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"Deallocated too much in 8 bytes ChunkAllocator"});
}

TEST(ChunkAllocator, PassThroughGivesEachObjectItsOwnHeapBlock) {
  ChunkAllocatorNoT chunks(Logger(kLogger), 4, 8, true, true);
  void* a = chunks.allocate();
  void* b = chunks.allocate();
  std::memset(a, 1, 32);
  std::memset(b, 2, 32);
  chunks.deallocate(a);
  chunks.deallocate(b);
  EXPECT_EQ(chunks.getStats().m_uiNumMalloc, 2u);
  EXPECT_EQ(chunks.getStats().m_uiNumDealloc, 2u);
}

// Eight threads take and give back blocks of mixed sizes; each thread marks
// its blocks and checks the mark before release, so a block handed out twice
// shows up as a changed mark (and as a race under ThreadSanitizer).
TEST(MemAllocator, EightThreadsWithMixedSizes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  MemAllocator<ACE_Thread_Mutex> allocator(Logger(kLogger), 32, true);
  std::latch start(kThreads);
  std::atomic<int> corrupted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<std::pair<unsigned char*, uint32_t>> held;
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t size = 1 + static_cast<uint32_t>((i * 37 + t * 11) % 300);
        auto* p = static_cast<unsigned char*>(allocator.allocate(size));
        std::memset(p, t, size);
        held.emplace_back(p, size);
        if (i % 3 == 2) {
          for (auto [q, n] : held) {
            for (uint32_t k = 0; k < n; ++k) {
              if (q[k] != t) ++corrupted;
            }
            allocator.deallocate(q, n);
          }
          held.clear();
        }
      }
      for (auto [q, n] : held) allocator.deallocate(q, n);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(corrupted, 0);
}

// Every round each thread marks a batch of blocks as its own and leaves them
// to its neighbour, which checks the marks and releases them: every block is
// released on another thread than the one that took it, so the objects pass
// from one thread's cache to another's through the shared lists.
TEST_F(MemAllocatorTest, BlocksReleasedOnAnotherThreadThanTheOneThatTookThem) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  constexpr int kBatch = 150;   // more than a thread keeps, so lists overflow and refill
  const uint32_t sizes[] = {8, 24};
  std::vector<std::vector<unsigned char*>> batches(kThreads);
  std::barrier sync(kThreads);
  std::atomic<int> corrupted{0};
  auto mark = [](int thread, int round) { return static_cast<unsigned char>(thread * 31 + round); };
  // The size classes are made before the threads race to make them (a
  // losing thread's copy would report its own statistics).
  for (uint32_t size : sizes) allocator->deallocate(allocator->allocate(size), size);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int neighbour = (t + 1) % kThreads;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBatch; ++i) {
          const uint32_t size = sizes[i % 2];
          auto* p = static_cast<unsigned char*>(allocator->allocate(size));
          std::memset(p, mark(t, round), size);
          batches[t].push_back(p);
        }
        sync.arrive_and_wait();
        for (int i = 0; i < kBatch; ++i) {
          unsigned char* p = batches[neighbour][i];
          const uint32_t size = sizes[i % 2];
          for (uint32_t k = 0; k < size; ++k) {
            if (p[k] != mark(neighbour, round)) ++corrupted;
          }
          allocator->deallocate(p, size);
        }
        batches[neighbour].clear();
        sync.arrive_and_wait();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(corrupted, 0);
  allocator.reset();
  EXPECT_TRUE(capture.messages(WARN).empty());
  EXPECT_TRUE(capture.messages(ERROR).empty());
  const std::string count = std::to_string(kThreads * kRounds * kBatch / 2 + 1);
  const std::string counts = "Num chunk alloc   = " + count + "\nNum chunk dealloc = " + count + "\n";
  const auto debug = capture.messages(DEBUG);
  ASSERT_EQ(debug.size(), 2u);
  for (const auto& stats : debug) EXPECT_NE(stats.find(counts), std::string::npos) << stats;
}

// A thread ends with released objects in its cache and one object still
// taken: the cached objects go back to the shared list (the main thread then
// takes a whole block's worth without a new block), and the report counts
// exactly the one object left.
TEST_F(MemAllocatorTest, AThreadThatEndsGivesItsCachedObjectsBack) {
  constexpr int kBlockOf8 = 128;
  auto takeAndReleaseABlocksWorth = [this] {
    std::vector<void*> objects;
    for (int i = 0; i < kBlockOf8; ++i) objects.push_back(allocator->allocate(8));
    for (void* p : objects) allocator->deallocate(p, 8);
  };
  std::thread([&] {
    takeAndReleaseABlocksWorth();
    ASSERT_NE(allocator->allocate(24), nullptr);   // left allocated
  }).join();
  takeAndReleaseABlocksWorth();
  allocator.reset();
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"Memory leak in 24 bytes ChunkAllocator"});
  EXPECT_EQ(capture.messages(DEBUG),
            (std::vector<std::string>{statsText(8, 1, 2 * kBlockOf8, 2 * kBlockOf8), statsText(24, 1, 1, 0)}));
}

// The allocator goes while a thread that used it still runs: the thread's
// cache is taken back then, so the report is exact, and neither the thread's
// further work with a new allocator (which may take the old one's place in
// the thread caches) nor its end touches the old one.
TEST_F(MemAllocatorTest, AThreadMayOutliveTheAllocator) {
  std::unique_ptr<MemAllocator<ACE_Thread_Mutex>> next;
  std::latch used(1);
  std::latch replaced(1);
  std::thread worker([&] {
    allocator->deallocate(allocator->allocate(16), 16);
    used.count_down();
    replaced.wait();
    next->deallocate(next->allocate(16), 16);
  });
  used.wait();
  allocator.reset();
  next = makeAllocator();
  replaced.count_down();
  worker.join();
  next.reset();
  EXPECT_TRUE(capture.messages(WARN).empty());
  EXPECT_EQ(capture.messages(DEBUG), (std::vector<std::string>{statsText(16, 1, 1, 1), statsText(16, 1, 1, 1)}));
}

// A pass-through allocator keeps no released object for later: each object
// is a heap block of its own, freed at once.
TEST_F(MemAllocatorTest, PassThroughKeepsNothingInThreadCaches) {
  allocator = std::make_unique<MemAllocator<ACE_Thread_Mutex>>(Logger(kLogger), 32, true, true);
  for (int i = 0; i < 2; ++i) allocator->deallocate(allocator->allocate(16), 16);
  allocator.reset();
  EXPECT_EQ(capture.messages(DEBUG), std::vector<std::string>{statsText(16, 2, 2, 2)});
}
