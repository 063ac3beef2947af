/*
 * Locks by trying a recursive mutex without blocking before waiting on it, and reuses sections
 * through a free list. sAllocate and sRecycle change that list only while holding the global
 * section, which lives in the same lazily made object. The count of existing sections covers those
 * in use as well as those kept.
 */
#include "KvCriticalSection.h"

#include <atomic>

namespace {
constexpr int kSectionTries = 100;
constexpr unsigned kMostKeptSections = 1024;
}  // namespace

// The global section and the free list, made once on first use and freed
// with every kept section at exit.
class KvCriticalSectionFreeList {
public:
  ~KvCriticalSectionFreeList() {
    while (m_pHead != nullptr) delete pop();
  }

  static KvCriticalSectionFreeList& instance() {
    static KvCriticalSectionFreeList freeList;
    return freeList;
  }

  // Outside the destructor the caller must hold the global section: load and store are separate
  // steps, and two threads could otherwise take the same section.
  KvCriticalSection* pop() {
    KvCriticalSection* head = m_pHead.load();
    if (head != nullptr) m_pHead = head->m_pNext;
    return head;
  }
  void push(KvCriticalSection* section) {
    section->m_pNext = m_pHead.load();
    m_pHead = section;
  }
  bool empty() const { return m_pHead.load() == nullptr; }

  KvCriticalSection m_Global;
  std::atomic<unsigned> m_Existing{0};

private:
  // Changed only under the global section; atomic for the unlocked peek.
  std::atomic<KvCriticalSection*> m_pHead{nullptr};
};

void KvCriticalSection::enter() {
  for (int i = 0; i < kSectionTries; ++i) {
    if (m_Mutex.try_lock()) return;
  }
  m_Mutex.lock();
}

void KvCriticalSection::sEnter() { KvCriticalSectionFreeList::instance().m_Global.enter(); }
void KvCriticalSection::sLeave() { KvCriticalSectionFreeList::instance().m_Global.leave(); }

// fetch_add returns the old value: from 5 it gives 5, and the added 1 makes the result 6.
long KvCriticalSection::sIncrement(long* value) { return std::atomic_ref<long>(*value).fetch_add(1) + 1; }
long KvCriticalSection::sDecrement(long* value) { return std::atomic_ref<long>(*value).fetch_sub(1) - 1; }
long KvCriticalSection::sExchange(long* value, long newValue) {
  return std::atomic_ref<long>(*value).exchange(newValue);
}

KvCriticalSection* KvCriticalSection::sAllocate() {
  KvCriticalSectionFreeList& freeList = KvCriticalSectionFreeList::instance();
  if (!freeList.empty()) {
    sEnter();
    KvCriticalSection* section = freeList.pop();
    sLeave();
    // The peek was unlocked, so another thread may have emptied the list before this one entered;
    // then a new section is made.
    if (section != nullptr) return section;
  }
  ++freeList.m_Existing;
  return new KvCriticalSection;
}

void KvCriticalSection::sRecycle(KvCriticalSection* section) {
  if (section == nullptr) return;
  KvCriticalSectionFreeList& freeList = KvCriticalSectionFreeList::instance();
  // Sections in use count too: with 1024 existing, this one is deleted and 1023 remain. Nobody may
  // hold the section here, as destroying a locked mutex is undefined.
  if (freeList.m_Existing >= kMostKeptSections) {
    --freeList.m_Existing;
    delete section;
    return;
  }
  sEnter();
  freeList.push(section);
  sLeave();
}

unsigned KvCriticalSection::sGetExistingCount() { return KvCriticalSectionFreeList::instance().m_Existing; }
