#include "KvTimerDispatcher.h"

#include "KvThreadSingleton.h"
#include "KvTimerEvent.h"

namespace {
KvThreadSingleton<KvTimerDispatcher>& timerDispatcher() {
  static KvThreadSingleton<KvTimerDispatcher> instance;
  return instance;
}
}  // namespace

// Only the monitor thread posts timers: the queue is unlocked.
KvTimerDispatcher::KvTimerDispatcher() : KvDispatcherThread(this, 10, KvEventQueue::UNLOCKED) {}

KvTimerDispatcher* KvTimerDispatcher::getInstance() { return timerDispatcher().get(); }

KvEventQueue* KvTimerDispatcher::getTimerEventQueue() {
  KvTimerDispatcher* instance = timerDispatcher().peek();
  return instance != nullptr ? instance->getEventQueue() : nullptr;
}

void KvTimerDispatcher::process(KvBaseEvent* event) {
  auto* due = static_cast<KvTimerEvent*>(event);
  getThreadPool()->doObserverNotifications(due->getObserver().get(), due->getEventData().get());
}

void KvTimerDispatcher::atExit() { timerDispatcher().forget(this); }
