#include "KvSemaphore.h"

#include <cerrno>
#include <ctime>

#include "KvSystemError.h"

namespace {

void check(int result, const char* text) {
  if (result != 0) KvSystemError::sThrow(text, result);
}

timespec deadlineAfter(unsigned ms) {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    ++at.tv_sec;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

class SemaphoreLock {
public:
  explicit SemaphoreLock(pthread_mutex_t& mutex) : m_Mutex(mutex) { pthread_mutex_lock(&m_Mutex); }
  ~SemaphoreLock() { pthread_mutex_unlock(&m_Mutex); }
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;

private:
  pthread_mutex_t& m_Mutex;
};

}  // namespace

KvSemaphore::KvSemaphore(unsigned initial, unsigned maximum, const char* createText, const char* releaseText)
    : m_Count(initial), m_Maximum(maximum), m_pReleaseText(releaseText) {
  check(pthread_mutex_init(&m_Mutex, nullptr), createText);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int made = pthread_cond_init(&m_Condition, &attributes);
  pthread_condattr_destroy(&attributes);
  if (made != 0) {
    pthread_mutex_destroy(&m_Mutex);
    check(made, createText);
  }
}

KvSemaphore::~KvSemaphore() {
  pthread_cond_destroy(&m_Condition);
  pthread_mutex_destroy(&m_Mutex);
}

bool KvSemaphore::tryAcquire() {
  SemaphoreLock lock(m_Mutex);
  if (m_Count == 0) return false;
  --m_Count;
  return true;
}

bool KvSemaphore::acquire(unsigned ms, const std::function<bool()>& abandon) {
  const timespec deadline = deadlineAfter(ms == INFINITE ? 0 : ms);
  SemaphoreLock lock(m_Mutex);
  while (m_Count == 0) {
    if (abandon && abandon()) return false;
    const int result = ms == INFINITE ? pthread_cond_wait(&m_Condition, &m_Mutex)
                                      : pthread_cond_timedwait(&m_Condition, &m_Mutex, &deadline);
    if (result == ETIMEDOUT) {
      if (m_Count == 0) return false;
      break;
    }
    check(result, "WaitForSingleObject");
  }
  --m_Count;
  return true;
}

bool KvSemaphore::release() {
  SemaphoreLock lock(m_Mutex);
  if (m_Count >= m_Maximum) return false;
  ++m_Count;
  check(pthread_cond_signal(&m_Condition), m_pReleaseText);
  return true;
}

void KvSemaphore::wakeUp() {
  SemaphoreLock lock(m_Mutex);
  pthread_cond_broadcast(&m_Condition);
}
