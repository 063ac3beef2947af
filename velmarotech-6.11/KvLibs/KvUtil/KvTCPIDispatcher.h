// The TCP input dispatcher: hands each framed message (or ended connection) to the observers of its source on a worker.
#pragma once

#include "KvDispatcherThread.h"

class KvTCPIDispatcher : public KvDispatcherThread {
public:
  KvTCPIDispatcher();

  static KvTCPIDispatcher* sGetInstance();
  // Null while there is no instance.
  static KvEventQueue* getTCPEventQueue();

protected:
  void process(KvBaseEvent* event) override;
  void atExit() override;
};
