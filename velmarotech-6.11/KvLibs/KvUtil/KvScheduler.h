// The timer table of the monitor thread. A timer's key is its due time in
// microseconds; timers with equal due times keep the order in which they
// were scheduled.
//
// Nearly every SIP message schedules or cancels a timer, with a hundred
// thousand pending under load: the table is a wheel of one-millisecond
// slots, each a short list, so that both touch one slot rather than a tree
// of every pending timer, and the timers are recycled rather than
// allocated. A timer due beyond the wheel's span waits in its slot until
// the wheel comes round to its millisecond.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KvHandle.h"
#include "KvMutex.h"
#include "KvObserver.h"

class KvMonitorThread;

class KvScheduler {
public:
  // Microseconds on the clock keys are read from.
  using Clock = int64_t (*)();
  // The wheel's span: one slot per millisecond.
  static constexpr int64_t kSpanMs = 16384;

  explicit KvScheduler(KvMonitorThread* monitor, Clock clock = &sNow);
  KvScheduler(const KvScheduler&) = delete;
  KvScheduler& operator=(const KvScheduler&) = delete;

  // The key; a timer due before the monitor thread would wake wakes it.
  long long schedule(unsigned delayMs, KvObserver* observer, KvObject* data);
  // Key 0: false. A null observer removes every timer of the key;
  // otherwise the first scheduled whose observer compares equal.
  bool cancel(KvObserver* observer, long long key);
  bool cancel(long long key);
  // Posts every due timer (due within 1 ms counts) to the timer dispatcher;
  // the microseconds to sleep before the next timer may be due (never past
  // it), or 0 when none is left.
  int64_t processTimerEvents();
  // Null drops every timer.
  void setMonitorThread(KvMonitorThread* monitor);
  unsigned getSize();
  // The timers pending for the observer (a walk of the whole wheel).
  unsigned getSizeFor(const KvObserver* observer);

private:
  struct Timer {
    int64_t due = 0;
    uint64_t order = 0;  // ties of one due time fire in this order
    KvHandle<KvObserver> observer;
    KvHandle<KvObject> data;
    Timer* next = nullptr;
  };
  // What a timer leaves to let go of once the lock is released.
  struct Taken {
    int64_t due = 0;
    KvHandle<KvObserver> observer;
    KvHandle<KvObject> data;
  };

  static constexpr std::size_t kBlock = 512;  // timers allocated at once
  static int64_t sNow();

  Timer*& slotOf(int64_t millisecond) { return m_Slots[static_cast<std::size_t>(millisecond & (kSpanMs - 1))]; }
  // The link to the first timer of the slot due in its millisecond by the
  // limit; null when none.
  Timer** earliestIn(int64_t millisecond, int64_t limit);
  // The same over the milliseconds from the cursor to the limit's; moves
  // the cursor past those wholly before now.
  Timer** earliestDueBy(int64_t now, int64_t limit);
  int64_t earliestMillisecond();
  // Called with the cursor at now's millisecond: more than a millisecond.
  int64_t untilNextDue(int64_t now);
  // The first scheduled timer of the key (of the observer when not null).
  Timer** find(KvObserver* observer, long long key);
  bool cancelFirst(KvObserver* observer, long long key);
  Timer* newTimer();
  Taken takeOut(Timer** link);

  Clock m_Clock;
  std::vector<Timer*> m_Slots;
  Timer* m_Free = nullptr;
  std::vector<std::unique_ptr<Timer[]>> m_Blocks;
  // No timer is due in a millisecond before the cursor.
  int64_t m_CursorMs = 0;
  // What the monitor thread sleeps towards; a timer due before it wakes it.
  int64_t m_WakeAt = INT64_MAX;
  uint64_t m_Order = 0;
  std::size_t m_Count = 0;
  KvHandle<KvMonitorThread> m_Monitor;
  KvMutex m_Mutex;
};
