#include <quorvel/ThreadCache>

#include <algorithm>
#include <mutex>
#include <new>

namespace Quorvel {
namespace {

// A cache holds about this many bytes per size class before it gives half
// back, within the object counts below.
constexpr uint32_t s_uiCacheBytesPerClass = 4096;
constexpr uint32_t s_uiMinCachedObjects = 8;
constexpr uint32_t s_uiMaxCachedObjects = 64;

// Set once the thread's caches have been handed back: what the thread
// allocates or releases afterwards goes through the shared lists.
constinit thread_local bool t_bEnded = false;

}  // namespace

// Which allocator owns each slot and the caches made in it. Caches, slots
// and thread entries change only under the mutex. All of it is constant
// initialised and never destroyed: threads may end, and the allocators be
// destroyed, after the library's static objects are gone.
struct ThreadCache::Registry {
  struct Slot {
    Owner* m_pOwner = nullptr;
    ThreadCache* m_pCaches = nullptr;
  };

  static void unlink(ThreadCache& cache) {
    Slot& slot = s_slots[cache.m_uiSlot];
    if (cache.m_pPrevInSlot != nullptr) {
      cache.m_pPrevInSlot->m_pNextInSlot = cache.m_pNextInSlot;
    } else {
      slot.m_pCaches = cache.m_pNextInSlot;
    }
    if (cache.m_pNextInSlot != nullptr) cache.m_pNextInSlot->m_pPrevInSlot = cache.m_pPrevInSlot;
  }

  // Gives the cache's objects and counts back to its owner and frees it.
  static void end(ThreadCache* cache) {
    s_slots[cache->m_uiSlot].m_pOwner->takeBack(*cache);
    unlink(*cache);
    *cache->m_ppThreadEntry = nullptr;
    delete cache;
  }

  // Runs endThread when the thread ends (for the main thread: at exit,
  // before the process allocators are destroyed).
  struct ThreadEnd {
    bool m_bArmed = false;
    ~ThreadEnd() {
      if (m_bArmed) endThread();
    }
  };

  static constinit std::mutex s_mutex;
  static constinit Slot s_slots[s_uiNumSlots];
  static thread_local ThreadEnd t_threadEnd;
};

constinit std::mutex ThreadCache::Registry::s_mutex;
constinit ThreadCache::Registry::Slot ThreadCache::Registry::s_slots[s_uiNumSlots];
thread_local ThreadCache::Registry::ThreadEnd ThreadCache::Registry::t_threadEnd;
constinit thread_local ThreadCache* ThreadCache::t_caches[s_uiNumSlots + 1] = {};

ThreadCache::ThreadCache(uint32_t slot, uint32_t numSizeClasses, uint32_t unitSize)
    : m_uiSlot(slot),
      m_uiNumSizeClasses(numSizeClasses),
      m_ppThreadEntry(&t_caches[slot]) {
  for (uint32_t i = 0; i < numSizeClasses; ++i) {
    const uint32_t objectSize = (i + 1) * unitSize;
    m_freeLists[i].m_uiLimit = std::clamp(s_uiCacheBytesPerClass / objectSize, s_uiMinCachedObjects,
                                          s_uiMaxCachedObjects);
  }
}

uint32_t ThreadCache::attach(Owner& owner, uint32_t numSizeClasses) {
  if (numSizeClasses > s_uiMaxSizeClasses) return s_uiNoSlot;
  std::lock_guard<std::mutex> lock(Registry::s_mutex);
  for (uint32_t slot = 0; slot < s_uiNumSlots; ++slot) {
    if (Registry::s_slots[slot].m_pOwner == nullptr) {
      Registry::s_slots[slot].m_pOwner = &owner;
      return slot;
    }
  }
  return s_uiNoSlot;
}

void ThreadCache::detach(uint32_t slot) {
  if (slot == s_uiNoSlot) return;
  std::lock_guard<std::mutex> lock(Registry::s_mutex);
  while (ThreadCache* cache = Registry::s_slots[slot].m_pCaches) Registry::end(cache);
  Registry::s_slots[slot].m_pOwner = nullptr;
}

ThreadCache* ThreadCache::create(uint32_t slot, uint32_t numSizeClasses, uint32_t unitSize) {
  if (slot == s_uiNoSlot || t_bEnded) return nullptr;
  Registry::t_threadEnd.m_bArmed = true;
  // Out of memory, the thread goes on without a cache: a release must not throw.
  auto* cache = new (std::nothrow) ThreadCache(slot, numSizeClasses, unitSize);
  if (cache == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(Registry::s_mutex);
  Registry::Slot& entry = Registry::s_slots[slot];
  cache->m_pNextInSlot = entry.m_pCaches;
  if (entry.m_pCaches != nullptr) entry.m_pCaches->m_pPrevInSlot = cache;
  entry.m_pCaches = cache;
  t_caches[slot] = cache;
  return cache;
}

void ThreadCache::endThread() {
  std::lock_guard<std::mutex> lock(Registry::s_mutex);
  t_bEnded = true;
  for (uint32_t slot = 0; slot < s_uiNumSlots; ++slot) {
    if (t_caches[slot] != nullptr) Registry::end(t_caches[slot]);
  }
}

}  // namespace Quorvel
