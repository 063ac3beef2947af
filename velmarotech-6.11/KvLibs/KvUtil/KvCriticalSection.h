// The lighter lock of the stack's own tables: a recursive mutex entered after
// a few non-blocking tries. One process-wide instance guards the socket
// table, the descriptor set of the file streams and the free list of
// recycled sections.
#pragma once

#include <mutex>

class KvCriticalSection {
public:
  KvCriticalSection() = default;
  KvCriticalSection(const KvCriticalSection&) = delete;
  KvCriticalSection& operator=(const KvCriticalSection&) = delete;

  void enter();
  void leave() { m_Mutex.unlock(); }

  // The global critical section.
  static void sEnter();
  static void sLeave();

  // Atomic on the pointed-to value: the new value, and for sExchange the old one.
  static long sIncrement(long* value);
  static long sDecrement(long* value);
  static long sExchange(long* value, long newValue);

  // From the free list when it holds one; recycled sections beyond a bound
  // are deleted instead of kept.
  static KvCriticalSection* sAllocate();
  static void sRecycle(KvCriticalSection* section);
  // Sections made by sAllocate and not deleted, on the free list or in use.
  static unsigned sGetExistingCount();

private:
  friend class KvCriticalSectionFreeList;

  std::recursive_mutex m_Mutex;
  KvCriticalSection* m_pNext = nullptr;
};

// Holds the global critical section for a scope.
class KvGlobalLock {
public:
  KvGlobalLock() { KvCriticalSection::sEnter(); }
  ~KvGlobalLock() { KvCriticalSection::sLeave(); }
  KvGlobalLock(const KvGlobalLock&) = delete;
  KvGlobalLock& operator=(const KvGlobalLock&) = delete;
};
