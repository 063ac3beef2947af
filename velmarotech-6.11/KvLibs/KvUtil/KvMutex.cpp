#include "KvMutex.h"

#include <unistd.h>

#include <array>

namespace {
constexpr int kMutexTries = 4000;
constexpr unsigned kMutexPoolSize = 256;
}  // namespace

std::atomic<uint32_t> KvMutex::m_tryLockCount{0};
std::atomic<uint32_t> KvMutex::m_lockCount{0};

void KvMutex::lock() {
  ++m_tryLockCount;
  // The stack's regions are short: spinning on tries usually beats sleeping.
  for (int i = 0; i < kMutexTries; ++i) {
    if (m_Mutex.try_lock()) return;
  }
  ++m_lockCount;
  m_Mutex.lock();
}

KvMutex* KvMutex::sAllocateFromPool() {
  static std::array<KvMutex, kMutexPoolSize> pool;
  return &pool[static_cast<unsigned>(gettid()) % kMutexPoolSize];
}
