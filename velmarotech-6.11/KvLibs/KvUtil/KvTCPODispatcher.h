// The TCP output dispatcher: sends each posted byte array on its client
// socket, in queue order.
#pragma once

#include "KvDispatcherThread.h"

class KvTCPODispatcher : public KvDispatcherThread {
public:
  KvTCPODispatcher();

  static KvTCPODispatcher* sGetInstance();
  static KvEventQueue* getTCPEventQueue();

protected:
  void process(KvBaseEvent* event) override;
  void atExit() override;
};
