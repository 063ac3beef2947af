#include "KvTimerThread.h"

#include "KvSipTransactionManager.h"
#include "KvTime.h"

std::atomic<KvTimerThread*> KvTimerThread::fsp_timerThread{nullptr};
std::atomic<unsigned> KvTimerThread::fs_tickMs{KvTimerThread::DEFAULT_TICK_MS};

KvTimerThread::KvTimerThread() : m_pMutex(KvMutex::sAllocate()) {}

KvTimerThread::~KvTimerThread() { KvMutex::sRecycle(m_pMutex); }

KvTimerThread* KvTimerThread::sGetInstance() {
  KvTimerThread* instance = fsp_timerThread.load();
  if (instance != nullptr) return instance;
  instance = new KvTimerThread;
  KvTimerThread* none = nullptr;
  if (!fsp_timerThread.compare_exchange_strong(none, instance)) {
    delete instance;
    return none;
  }
  instance->fork();
  return instance;
}

void KvTimerThread::sMonitorTimer(KvHandle<KvSipTransaction> transaction) { sGetInstance()->push(transaction); }

void KvTimerThread::push(KvHandle<KvSipTransaction> transaction) {
  KvMutexGuard guard(*m_pMutex);
  m_Slots[m_Current].push_back(transaction);
}

void KvTimerThread::empty(unsigned slotIndex) {
  KvMutexGuard guard(*m_pMutex);
  Slot& slot = m_Slots[slotIndex];
  for (KvHandle<KvSipTransaction>& transaction : slot) {
    KvSipTransactionLock locked(*transaction);
    KvSipTransactionManager::sRemoveTransaction(transaction);
  }
  slot.clear();
}

unsigned KvTimerThread::getSize() {
  KvMutexGuard guard(*m_pMutex);
  unsigned size = 0;
  for (const Slot& slot : m_Slots) size += slot.size();
  return size;
}

void KvTimerThread::run() {
  int64_t remembered = KvTime::sGetCurrentTime().getAsLong();
  while (getState() != EXITING) {
    const int64_t elapsed = (KvTime::sGetCurrentTime().getAsLong() - remembered) / 1000;
    const int64_t rest = static_cast<int64_t>(fs_tickMs.load()) - elapsed;
    if (rest > 0) wait(static_cast<unsigned>(rest));
    if (getState() == EXITING) break;
    remembered = KvTime::sGetCurrentTime().getAsLong();
    const unsigned next = (m_Current + 1) % SLOTS;
    empty(next);
    KvMutexGuard guard(*m_pMutex);
    m_Current = next;
  }
  {
    KvMutexGuard guard(*m_pMutex);
    for (Slot& slot : m_Slots) slot.clear();
  }
  KvTimerThread* self = this;
  fsp_timerThread.compare_exchange_strong(self, nullptr);
}
