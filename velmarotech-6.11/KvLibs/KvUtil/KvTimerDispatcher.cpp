#include "KvTimerDispatcher.h"

#include "KvTimerEvent.h"

// Only the monitor thread posts timers: the queue is unlocked.
KvTimerDispatcher::KvTimerDispatcher() : KvSingletonDispatcher(10, KvEventQueue::UNLOCKED) {}

void KvTimerDispatcher::process(KvBaseEvent* event) {
  auto* due = static_cast<KvTimerEvent*>(event);
  getThreadPool()->doObserverNotifications(due->getObserver().get(), due->getEventData().get());
}
