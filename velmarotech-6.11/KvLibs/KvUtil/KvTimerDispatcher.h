// Delivers due timers: each goes to the observer's onNotification on a
// worker (or on this thread when all 10 are busy).
#pragma once

#include "KvDispatcherThread.h"

class KvTimerDispatcher : public KvDispatcherThread {
public:
  KvTimerDispatcher();

  static KvTimerDispatcher* getInstance();
  // Null while there is no instance.
  static KvEventQueue* getTimerEventQueue();

protected:
  void process(KvBaseEvent* event) override;
  void atExit() override;
};
