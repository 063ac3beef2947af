// Keeps finished transactions in the manager's tables for a while, so that
// retransmissions still find them, then removes them: a wheel of 17 slots
// turned once a tick (one second) on a thread of its own.
#pragma once

#include <atomic>
#include <vector>

#include "KvHandle.h"
#include "KvMutex.h"
#include "KvSipTransaction.h"
#include "KvThread.h"

class KvTimerThread : public KvThread {
public:
  static constexpr unsigned SLOTS = 17;
  static constexpr unsigned DEFAULT_TICK_MS = 1000;

  KvTimerThread();
  ~KvTimerThread() override;

  // Onto the shared wheel, made and started on first use; once the stack
  // is stopping, out of the manager at once.
  static void sMonitorTimer(KvHandle<KvSipTransaction> transaction);
  // Tests turn the wheel faster; read at each tick.
  static void sSetTickMilliseconds(unsigned ms) { fs_tickMs = ms; }

  void push(KvHandle<KvSipTransaction> transaction);
  // Removes every transaction of the slot from the manager.
  void empty(unsigned slot);
  unsigned getSize();

  void run() override;

private:
  // clear() keeps a slot's capacity, so a steady load allocates nothing.
  using Slot = std::vector<KvHandle<KvSipTransaction>>;

  // No longer handed out as the shared wheel.
  void stopBeingShared();

  Slot m_Slots[SLOTS];
  unsigned m_Current = 0;
  KvMutex* m_pMutex;

  static std::atomic<KvTimerThread*> fsp_timerThread;
  static std::atomic<unsigned> fs_tickMs;
};
