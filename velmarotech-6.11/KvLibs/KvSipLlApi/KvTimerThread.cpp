#include "KvTimerThread.h"

#include <mutex>

#include "KvSipTransactionManager.h"
#include "KvTime.h"

std::atomic<KvTimerThread*> KvTimerThread::fsp_timerThread{nullptr};
std::atomic<unsigned> KvTimerThread::fs_tickMs{KvTimerThread::DEFAULT_TICK_MS};

namespace {

// Held while the shared wheel is made or fed, and while a wheel lets go of
// the shared pointer: a wheel may end (at a stop, or before its run when
// made after the stop began) and be freed at any time after that.
std::mutex& sharedWheelMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

KvTimerThread::KvTimerThread() : m_pMutex(KvMutex::sAllocate()) {}

KvTimerThread::~KvTimerThread() {
  stopBeingShared();
  KvMutex::sRecycle(m_pMutex);
}

void KvTimerThread::stopBeingShared() {
  std::lock_guard<std::mutex> guard(sharedWheelMutex());
  KvTimerThread* self = this;
  fsp_timerThread.compare_exchange_strong(self, nullptr);
}

// Under the shared wheel's mutex: the wheel, made and started unless the
// stack is stopping.
KvTimerThread* KvTimerThread::sSharedWheel() {
  KvTimerThread* wheel = fsp_timerThread.load();
  if (wheel == nullptr && !KvThread::sShuttingDown()) {
    wheel = new KvTimerThread;
    wheel->fork();
    fsp_timerThread = wheel;
  }
  return wheel;
}

void KvTimerThread::sStart() {
  std::lock_guard<std::mutex> guard(sharedWheelMutex());
  sSharedWheel();
}

void KvTimerThread::sMonitorTimer(KvHandle<KvSipTransaction> transaction, unsigned ticks) {
  {
    std::lock_guard<std::mutex> guard(sharedWheelMutex());
    KvTimerThread* wheel = sSharedWheel();
    if (wheel != nullptr) {
      wheel->push(transaction, ticks);
      return;
    }
  }
  // The stack is stopping and no wheel turns: the transaction leaves now.
  KvSipTransactionManager::sRemoveTransaction(transaction);
}

unsigned KvTimerThread::sGetSharedSize() {
  std::lock_guard<std::mutex> guard(sharedWheelMutex());
  KvTimerThread* wheel = fsp_timerThread.load();
  return wheel == nullptr ? 0 : wheel->getSize();
}

void KvTimerThread::push(KvHandle<KvSipTransaction> transaction, unsigned ticks) {
  if (ticks == 0 || ticks > FULL_TURN) ticks = FULL_TURN;
  KvMutexGuard guard(*m_pMutex);
  // The wheel empties a slot when it next reaches it: the current one a
  // whole turn from now, one `ticks` ahead after that many ticks.
  m_Slots[(m_Current + ticks) % SLOTS].push_back(std::move(transaction));
}

void KvTimerThread::empty(unsigned slotIndex) {
  Slot due;
  {
    KvMutexGuard guard(*m_pMutex);
    due.swap(m_Spare);
    due.swap(m_Slots[slotIndex]);
    m_Emptying = static_cast<unsigned>(due.size());
  }
  for (KvHandle<KvSipTransaction>& transaction : due) {
    KvSipTransactionLock locked(*transaction);
    KvSipTransactionManager::sRemoveTransaction(transaction);
  }
  // The last handles mostly go here, freeing the transactions' messages.
  due.clear();
  KvMutexGuard guard(*m_pMutex);
  m_Spare.swap(due);
  m_Emptying = 0;
}

unsigned KvTimerThread::getSize() {
  KvMutexGuard guard(*m_pMutex);
  unsigned size = m_Emptying;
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
  stopBeingShared();
  KvMutexGuard guard(*m_pMutex);
  for (Slot& slot : m_Slots) slot.clear();
}
