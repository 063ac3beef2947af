// Small blocks kept on a per-thread list by size after their release, so that
// the next one of that size costs no trip to the heap. Parsing one message
// makes and frees more than a hundred small objects in a burst.
#pragma once

#include <cstddef>

class KvBlockCache {
public:
  static constexpr std::size_t kGrain = 16;
  // Larger blocks go to the heap and back at once.
  static constexpr std::size_t kLargest = 512;
  static constexpr unsigned kClasses = kLargest / kGrain;
  // Per size and thread; a release beyond it goes back to the heap.
  static constexpr unsigned kKept = 128;

  // Through this thread's lists; straight to the heap in builds for heap
  // checkers, and once the thread's lists are gone.
  static void* sAllocate(std::size_t size);
  // `size` as given at allocation.
  static void sRelease(void* block, std::size_t size) noexcept;

  KvBlockCache() = default;
  ~KvBlockCache();
  KvBlockCache(const KvBlockCache&) = delete;
  KvBlockCache& operator=(const KvBlockCache&) = delete;

  void* allocate(std::size_t size);
  void release(void* block, std::size_t size) noexcept;
  // Blocks kept for this size.
  unsigned kept(std::size_t size) const;

private:
  struct Free {
    Free* m_pNext;
  };

  static void* heapBlock(std::size_t size);
  static unsigned sizeClass(std::size_t size) { return static_cast<unsigned>((size - 1) / kGrain); }

  Free* m_pHeads[kClasses] = {};
  unsigned m_Counts[kClasses] = {};
};
