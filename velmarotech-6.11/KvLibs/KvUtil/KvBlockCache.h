// Small blocks kept on a per-thread list by size after their release, so that
// the next one of that size costs no trip to the heap. Parsing one message
// makes and frees more than a hundred small objects in a burst.
#pragma once

#include <cstddef>
#include <new>

class KvBlockCache {
public:
  static constexpr std::size_t kGrain = 16;
  // Larger blocks go to the heap and back at once.
  static constexpr std::size_t kLargest = 512;
  static constexpr unsigned kClasses = kLargest / kGrain;
  // Per size and thread; a release beyond it goes back to the heap.
  static constexpr unsigned kKept = 128;

  // Through this thread's lists; straight to the heap in builds for heap
  // checkers, and once the thread's lists are gone. A block the lists hold
  // is taken, and one they have room for kept, inline: each counted object
  // comes and goes this way.
  static void* sAllocate(std::size_t size) {
    KvBlockCache* cache = t_Lists.m_pCache;
    if (cache != nullptr && inClasses(size)) {
      if (void* block = cache->take(sizeClass(size))) return block;
    }
    return sAllocateOtherwise(size);
  }
  // `size` as given at allocation.
  static void sRelease(void* block, std::size_t size) noexcept {
    KvBlockCache* cache = t_Lists.m_pCache;
    if (cache != nullptr && block != nullptr && inClasses(size) && cache->keep(block, sizeClass(size))) return;
    sReleaseOtherwise(block, size);
  }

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
  // The thread's lists, made on first use; null again once the thread's
  // exit has freed them: blocks released later go to the heap.
  struct ThreadLists {
    KvBlockCache* m_pCache;
    bool m_bEnded;
  };
  class ThreadListsOwner;

  static bool inClasses(std::size_t size) { return size != 0 && size <= kLargest; }
  static unsigned sizeClass(std::size_t size) { return static_cast<unsigned>((size - 1) / kGrain); }
  static void* heapBlock(std::size_t size);
  static KvBlockCache* sThreadCache();
  [[gnu::noinline]] static KvBlockCache* sMakeThreadLists();
  static void* sAllocateOtherwise(std::size_t size);
  static void sReleaseOtherwise(void* block, std::size_t size) noexcept;

  // The class's first kept block; null when it has none.
  void* take(unsigned index) {
    Free* block = m_pHeads[index];
    if (block == nullptr) return nullptr;
    m_pHeads[index] = block->m_pNext;
    --m_Counts[index];
    return block;
  }
  // False, keeping nothing, when the class has its share.
  bool keep(void* block, unsigned index) {
    if (m_Counts[index] >= kKept) return false;
    m_pHeads[index] = new (block) Free{m_pHeads[index]};
    ++m_Counts[index];
    return true;
  }

  // Initial-exec: a fixed offset from the thread pointer, read inline in
  // every library that makes counted objects. Sixteen bytes fit the room the
  // loader keeps for libraries opened later (the SIP plug-in's).
  [[gnu::tls_model("initial-exec")]] static constinit thread_local ThreadLists t_Lists;

  Free* m_pHeads[kClasses] = {};
  unsigned m_Counts[kClasses] = {};
};
