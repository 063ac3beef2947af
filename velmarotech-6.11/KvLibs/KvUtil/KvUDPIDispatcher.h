// The UDP input dispatcher: hands each received datagram to the observer of its socket on a worker.
#pragma once

#include "KvDispatcherThread.h"

class KvUDPIDispatcher : public KvDispatcherThread {
public:
  KvUDPIDispatcher();

  static KvUDPIDispatcher* getInstance();
  // Null while there is no instance.
  static KvEventQueue* getUDPEventQueue();

protected:
  void process(KvBaseEvent* event) override;
  void atExit() override;
};
