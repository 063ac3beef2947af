// Keeps finished transactions in the manager's tables for a while, so that
// retransmissions still find them, then removes them: a wheel of 17 slots
// turned once a tick (one second) on a thread of its own. A transaction that
// only absorbs retransmissions for T4 (a client non-INVITE, a server INVITE
// after its ACK) leaves after SHORT_HOLD ticks; the others after a turn.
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
  // How many ticks a transaction stays at most (it may go up to a tick
  // sooner, depending on where the wheel stands).
  static constexpr unsigned FULL_TURN = SLOTS;
  // At least T4's 5 s at the default tick.
  static constexpr unsigned SHORT_HOLD = 6;

  KvTimerThread();
  ~KvTimerThread() override;

  // Onto the shared wheel, made and started on first use; once the stack
  // is stopping, out of the manager at once.
  static void sMonitorTimer(KvHandle<KvSipTransaction> transaction, unsigned ticks = FULL_TURN);
  // Makes and starts the shared wheel unless it turns already, as the stack
  // starts: a wheel first made while the stack stops (a stop with calls up
  // ends many transactions at once) would race the shutdown, which no
  // thread may start under, and keep what it holds for good.
  static void sStart();
  // Tests turn the wheel faster; read at each tick.
  static void sSetTickMilliseconds(unsigned ms) { fs_tickMs = ms; }

  // `ticks` from 1 to FULL_TURN.
  void push(KvHandle<KvSipTransaction> transaction, unsigned ticks = FULL_TURN);
  // Removes every transaction of the slot from the manager, outside the
  // wheel's lock: a slot may hold thousands, and the stack's threads push
  // finished transactions meanwhile.
  void empty(unsigned slot);
  // What the wheel holds, counting a slot until its transactions are out.
  unsigned getSize();
  // The shared wheel's size; 0 when there is none.
  static unsigned sGetSharedSize();

  void run() override;

private:
  using Slot = std::vector<KvHandle<KvSipTransaction>>;

  // No longer handed out as the shared wheel.
  void stopBeingShared();
  static KvTimerThread* sSharedWheel();

  Slot m_Slots[SLOTS];
  // The emptied slot's vector, swapped back in so that a steady load
  // allocates nothing.
  Slot m_Spare;
  unsigned m_Emptying = 0;  // the slot taken out, until it is emptied
  unsigned m_Current = 0;
  KvMutex* m_pMutex;

  static std::atomic<KvTimerThread*> fsp_timerThread;
  static std::atomic<unsigned> fs_tickMs;
};
