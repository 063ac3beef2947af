// The UDP input dispatcher: hands each received datagram to the observer of
// its socket, on a worker.
#pragma once

#include "KvSingletonDispatcher.h"

class KvUDPIDispatcher : public KvSingletonDispatcher<KvUDPIDispatcher> {
public:
  KvUDPIDispatcher();

  static KvUDPIDispatcher* getInstance() { return sInstance(); }
  // Null while there is no instance.
  static KvEventQueue* getUDPEventQueue() { return sQueue(); }

protected:
  void process(KvBaseEvent* event) override;
};
