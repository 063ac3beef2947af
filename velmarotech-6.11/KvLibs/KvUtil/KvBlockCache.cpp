#include "KvBlockCache.h"

#include <new>

namespace {

#ifdef QUORVEL_ALLOCATOR_PASSTHROUGH
// Every object its own heap block, so that the sanitizers see each one.
constexpr bool kPassThrough = true;
#else
constexpr bool kPassThrough = false;
#endif

// The thread's lists, made on first use; one plain thread-local word read
// on each request. Null again once the thread's exit has freed them: blocks
// released later go to the heap.
struct ThreadLists {
  KvBlockCache* m_pCache;
  bool m_bEnded;
};
// Initial-exec: a fixed offset from the thread pointer instead of a call per
// look-up. Sixteen bytes fit the room the loader keeps for libraries opened
// later (the SIP plug-in's).
[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadLists t_Lists{nullptr, false};

class ThreadListsOwner {
public:
  ~ThreadListsOwner() {
    KvBlockCache* cache = t_Lists.m_pCache;
    t_Lists = ThreadLists{nullptr, true};
    delete cache;
  }
};

[[gnu::noinline]] KvBlockCache* makeThreadLists() {
  if (t_Lists.m_bEnded) return nullptr;
  thread_local ThreadListsOwner owner;
  t_Lists.m_pCache = new KvBlockCache;
  return t_Lists.m_pCache;
}

KvBlockCache* threadBlockCache() {
  if (kPassThrough) return nullptr;
  KvBlockCache* cache = t_Lists.m_pCache;
  return cache != nullptr ? cache : makeThreadLists();
}

}  // namespace

void* KvBlockCache::sAllocate(std::size_t size) {
  if (kPassThrough) return ::operator new(size);
  KvBlockCache* cache = threadBlockCache();
  // Whole class sizes even past the thread's end: another thread may keep
  // the block.
  return cache != nullptr ? cache->allocate(size) : heapBlock(size);
}

void KvBlockCache::sRelease(void* block, std::size_t size) noexcept {
  KvBlockCache* cache = threadBlockCache();
  if (cache != nullptr) {
    cache->release(block, size);
  } else {
    ::operator delete(block);
  }
}

KvBlockCache::~KvBlockCache() {
  for (Free*& head : m_pHeads) {
    while (head != nullptr) {
      Free* next = head->m_pNext;
      ::operator delete(head);
      head = next;
    }
  }
}

void* KvBlockCache::allocate(std::size_t size) {
  if (size == 0 || size > kLargest) return heapBlock(size);
  const unsigned index = sizeClass(size);
  if (Free* block = m_pHeads[index]) {
    m_pHeads[index] = block->m_pNext;
    --m_Counts[index];
    return block;
  }
  return heapBlock(size);
}

void* KvBlockCache::heapBlock(std::size_t size) {
  // Whole class sizes, so that a block serves any size of its class.
  return ::operator new(size == 0 || size > kLargest ? size : (sizeClass(size) + 1) * kGrain);
}

void KvBlockCache::release(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  const unsigned index = sizeClass(size);
  if (size == 0 || size > kLargest || m_Counts[index] >= kKept) {
    ::operator delete(block);
    return;
  }
  m_pHeads[index] = new (block) Free{m_pHeads[index]};
  ++m_Counts[index];
}

unsigned KvBlockCache::kept(std::size_t size) const {
  return size == 0 || size > kLargest ? 0 : m_Counts[sizeClass(size)];
}
