#include "KvBlockCache.h"

namespace {

#ifdef QUORVEL_ALLOCATOR_PASSTHROUGH
// Every object its own heap block, so that the sanitizers see each one.
constexpr bool kPassThrough = true;
#else
constexpr bool kPassThrough = false;
#endif

}  // namespace

constinit thread_local KvBlockCache::ThreadLists KvBlockCache::t_Lists{nullptr, false};

class KvBlockCache::ThreadListsOwner {
public:
  ~ThreadListsOwner() {
    KvBlockCache* cache = t_Lists.m_pCache;
    t_Lists = ThreadLists{nullptr, true};
    delete cache;
  }
};

KvBlockCache* KvBlockCache::sMakeThreadLists() {
  if (t_Lists.m_bEnded) return nullptr;
  thread_local ThreadListsOwner owner;
  t_Lists.m_pCache = new KvBlockCache;
  return t_Lists.m_pCache;
}

KvBlockCache* KvBlockCache::sThreadCache() {
  if (kPassThrough) return nullptr;
  KvBlockCache* cache = t_Lists.m_pCache;
  return cache != nullptr ? cache : sMakeThreadLists();
}

void* KvBlockCache::sAllocateOtherwise(std::size_t size) {
  if (kPassThrough) return ::operator new(size);
  KvBlockCache* cache = sThreadCache();
  // Whole class sizes even past the thread's end: another thread may keep
  // the block.
  return cache != nullptr ? cache->allocate(size) : heapBlock(size);
}

void KvBlockCache::sReleaseOtherwise(void* block, std::size_t size) noexcept {
  KvBlockCache* cache = sThreadCache();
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
  if (!inClasses(size)) return heapBlock(size);
  void* block = take(sizeClass(size));
  return block != nullptr ? block : heapBlock(size);
}

void* KvBlockCache::heapBlock(std::size_t size) {
  // Whole class sizes, so that a block serves any size of its class.
  return ::operator new(inClasses(size) ? (sizeClass(size) + 1) * kGrain : size);
}

void KvBlockCache::release(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (!inClasses(size) || !keep(block, sizeClass(size))) ::operator delete(block);
}

unsigned KvBlockCache::kept(std::size_t size) const { return inClasses(size) ? m_Counts[sizeClass(size)] : 0; }
