/*
 * Keeps timers in a ring of one-millisecond slots and posts the due ones to the timer dispatcher.
 * schedule links a recycled node into the slot of its due time and signals the monitor when that
 * time comes before the planned wake-up. processTimerEvents takes due timers out one at a time,
 * moving a cursor over past milliseconds, and returns how long to sleep. Cancelling finds the slot
 * straight from the key. One mutex guards the slots, free list, cursor and wake time, while
 * signalling and posting happen after it is released.
 */
#include "KvScheduler.h"

#include <algorithm>
#include <utility>

#include "KvMonitorThread.h"
#include "KvThread.h"
#include "KvTime.h"
#include "KvTimer.h"
#include "KvTimerDispatcher.h"
#include "KvTimerEvent.h"

KvScheduler::KvScheduler(KvMonitorThread* monitor, Clock clock)
    : m_Clock(clock), m_Slots(kSpanMs, nullptr), m_Monitor(monitor) {}

int64_t KvScheduler::sNow() { return KvTime::sGetCurrentTime().getAsLong(); }

KvScheduler::Timer* KvScheduler::newTimer() {
  if (m_Free == nullptr) {
    m_Blocks.push_back(std::make_unique<Timer[]>(kBlock));
    Timer* block = m_Blocks.back().get();
    // Chains the block into a free list, the last node ending it with null. Nodes go back to this
    // list and the blocks stay allocated as long as the scheduler.
    for (std::size_t i = 0; i < kBlock; ++i) block[i].next = i + 1 < kBlock ? &block[i + 1] : nullptr;
    m_Free = block;
  }
  Timer* timer = m_Free;
  m_Free = timer->next;
  return timer;
}

// Needs the mutex and a link to a non-null timer. The handles are moved out, so the recycled node
// keeps no reference and the caller decides when the objects are let go of.
KvScheduler::Taken KvScheduler::takeOut(Timer** link) {
  Timer* timer = *link;
  *link = timer->next;
  Taken taken{timer->due, std::move(timer->observer), std::move(timer->data)};
  timer->next = m_Free;
  m_Free = timer;
  --m_Count;
  return taken;
}

long long KvScheduler::schedule(unsigned delayMs, KvObserver* observer, KvObject* data) {
  const int64_t now = m_Clock();
  // With the clock at 5,000,300 and a delay of 20 ms the key is 5,020,300, in millisecond 5020. A
  // timer of millisecond 21404 (5020 + 16384) lands in the same slot.
  const int64_t due = now + static_cast<int64_t>(delayMs) * 1000;
  KvHandle<KvMonitorThread> monitor;
  {
    KvMutexGuard lock(m_Mutex);
    // An empty wheel, or a clock set back, moves the cursor to now: no
    // timer may sit before it.
    if (m_Count == 0 || now / 1000 < m_CursorMs) m_CursorMs = now / 1000;
    Timer* timer = newTimer();
    timer->due = due;
    timer->order = m_Order++;
    timer->observer = observer;
    timer->data = data;
    Timer*& slot = slotOf(due / 1000);
    // Linked in at the head, so a slot's list runs from newest to oldest; searches therefore
    // compare order instead of taking the first match.
    timer->next = slot;
    slot = timer;
    ++m_Count;
    if (due < m_WakeAt) {
      m_WakeAt = due;
      // Keeps a reference so that the monitor can be signalled once the lock is gone.
      monitor = m_Monitor;
    }
  }
  if (!monitor.isNil()) monitor->signal();
  return due;
}

KvScheduler::Timer** KvScheduler::find(KvObserver* observer, long long key) {
  Timer** first = nullptr;
  for (Timer** link = &slotOf(key / 1000); *link != nullptr; link = &(*link)->next) {
    const Timer* timer = *link;
    // The slot is shared with other keys, so the full due time is compared. The lowest order wins,
    // as the list is not in scheduling order.
    if (timer->due == key && (first == nullptr || timer->order < (*first)->order) &&
        (observer == nullptr || timer->observer->compareWith(observer) == 0)) {
      first = link;
    }
  }
  return first;
}

bool KvScheduler::cancelFirst(KvObserver* observer, long long key) {
  Taken gone;  // let go of outside the lock
  {
    KvMutexGuard lock(m_Mutex);
    Timer** link = find(observer, key);
    if (link == nullptr) return false;
    gone = takeOut(link);
  }
  return true;
}

bool KvScheduler::cancel(KvObserver* observer, long long key) {
  if (key == 0) return false;
  if (observer == nullptr) return cancel(key);
  return cancelFirst(observer, key);
}

bool KvScheduler::cancel(long long key) {
  if (key == 0) return false;
  bool any = false;
  while (cancelFirst(nullptr, key)) any = true;
  return any;
}

KvScheduler::Timer** KvScheduler::earliestIn(int64_t millisecond, int64_t limit) {
  Timer** earliest = nullptr;
  for (Timer** link = &slotOf(millisecond); *link != nullptr; link = &(*link)->next) {
    const Timer* timer = *link;
    // Timers of later turns of the wheel share the slot.
    if (timer->due / 1000 != millisecond || timer->due > limit) continue;
    if (earliest == nullptr || timer->due < (*earliest)->due ||
        (timer->due == (*earliest)->due && timer->order < (*earliest)->order)) {
      earliest = link;
    }
  }
  return earliest;
}

KvScheduler::Timer** KvScheduler::earliestDueBy(int64_t now, int64_t limit) {
  for (int64_t millisecond = m_CursorMs; millisecond <= limit / 1000; ++millisecond) {
    if (Timer** link = earliestIn(millisecond, limit)) return link;
    // A millisecond wholly past holds no timer any more, nor will it.
    if ((millisecond + 1) * 1000 <= now && millisecond == m_CursorMs) ++m_CursorMs;
  }
  return nullptr;
}

int64_t KvScheduler::earliestMillisecond() {
  int64_t earliest = INT64_MAX;
  for (const Timer* slot : m_Slots)
    for (const Timer* timer = slot; timer != nullptr; timer = timer->next) earliest = std::min(earliest, timer->due / 1000);
  return earliest;
}

int64_t KvScheduler::untilNextDue(int64_t now) {
  for (int64_t millisecond = m_CursorMs; millisecond < m_CursorMs + kSpanMs; ++millisecond) {
    if (Timer** link = earliestIn(millisecond, INT64_MAX)) return (*link)->due - now;
  }
  // Every timer left is due beyond the span: look again at its end.
  return (m_CursorMs + kSpanMs) * 1000 - now;
}

int64_t KvScheduler::processTimerEvents() {
  for (;;) {
    Taken due;
    {
      KvMutexGuard lock(m_Mutex);
      if (m_Count == 0) {
        m_WakeAt = INT64_MAX;
        return 0;
      }
      const int64_t now = m_Clock();
      if (now / 1000 < m_CursorMs) m_CursorMs = now / 1000;  // the clock was set back
      // After a long stall or a clock set forward, the walk starts at the
      // earliest timer rather than at every millisecond since the last.
      if (now / 1000 - m_CursorMs > kSpanMs) m_CursorMs = earliestMillisecond();
      // Looking a millisecond ahead posts a timer due at now + 800 in this pass instead of
      // returning a sleep of 800 microseconds.
      Timer** next = earliestDueBy(now, now + 1000);
      if (next == nullptr) {
        const int64_t wait = untilNextDue(now);
        // From here on, schedule signals the monitor just for timers due before this moment.
        m_WakeAt = now + wait;
        return wait;
      }
      due = takeOut(next);
    }
    // Shutdown drops pending timers; no dispatcher is made any more.
    if (KvThread::sShuttingDown()) continue;
    if (due.data.isNil()) due.data = new KvTimer(due.due);
    KvTimerDispatcher::getInstance()->addEvent(new KvTimerEvent(due.observer.get(), due.data.get()));
  }
}

void KvScheduler::setMonitorThread(KvMonitorThread* monitor) {
  // Declared before the guard, so it is destroyed after the guard has unlocked.
  std::vector<Taken> dropped;  // let go of outside the lock
  KvMutexGuard lock(m_Mutex);
  if (monitor == nullptr) {
    // takeOut lowers m_Count as the loop runs, so the room is reserved while it still gives the
    // full number.
    dropped.reserve(m_Count);
    for (Timer*& slot : m_Slots)
      while (slot != nullptr) dropped.push_back(takeOut(&slot));
  }
  m_Monitor = monitor;
}

unsigned KvScheduler::getSize() {
  KvMutexGuard lock(m_Mutex);
  return static_cast<unsigned>(m_Count);
}

unsigned KvScheduler::getSizeFor(const KvObserver* observer) {
  KvMutexGuard lock(m_Mutex);
  unsigned count = 0;
  for (const Timer* slot : m_Slots) {
    for (const Timer* timer = slot; timer != nullptr; timer = timer->next) count += timer->observer.get() == observer;
  }
  return count;
}
