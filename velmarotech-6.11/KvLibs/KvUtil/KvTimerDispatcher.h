// Delivers due timers: each goes to the observer's onNotification on a
// worker (or on this thread when all 10 are busy).
#pragma once

#include "KvSingletonDispatcher.h"

class KvTimerDispatcher : public KvSingletonDispatcher<KvTimerDispatcher> {
public:
  KvTimerDispatcher();

  static KvTimerDispatcher* getInstance() { return sInstance(); }
  // Null while there is no instance.
  static KvEventQueue* getTimerEventQueue() { return sQueue(); }

protected:
  void process(KvBaseEvent* event) override;
};
