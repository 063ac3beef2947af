// The lock that stack objects take around short critical regions: a
// recursive mutex entered after a number of non-blocking tries.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class KvMutex {
public:
  KvMutex() = default;
  KvMutex(const KvMutex&) = delete;
  KvMutex& operator=(const KvMutex&) = delete;

  static KvMutex* sAllocate() { return new KvMutex; }
  static void sRecycle(KvMutex* mutex) { delete mutex; }
  // One of a fixed pool, chosen by the calling thread.
  static KvMutex* sAllocateFromPool();
  static void sReleaseToPool(KvMutex*) {}

  void lock();
  void unlock() { m_Mutex.unlock(); }
  void readLock() { lock(); }
  void writeLock() { lock(); }
  void readUnlock() { unlock(); }
  void writeUnlock() { unlock(); }

  // Calls of lock, and those that had to block.
  static std::atomic<uint32_t> m_tryLockCount;
  static std::atomic<uint32_t> m_lockCount;

private:
  std::recursive_mutex m_Mutex;
};

// Holds a KvMutex for a scope.
class KvMutexGuard {
public:
  explicit KvMutexGuard(KvMutex& mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
  ~KvMutexGuard() { m_Mutex.unlock(); }
  KvMutexGuard(const KvMutexGuard&) = delete;
  KvMutexGuard& operator=(const KvMutexGuard&) = delete;

private:
  KvMutex& m_Mutex;
};
