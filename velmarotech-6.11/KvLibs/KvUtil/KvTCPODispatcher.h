// The TCP output dispatcher: sends each posted byte array on its client
// socket, in queue order. A send that fails drops the rest of the array,
// with a WARN.
#pragma once

#include "KvSingletonDispatcher.h"

class KvTCPODispatcher : public KvSingletonDispatcher<KvTCPODispatcher> {
public:
  KvTCPODispatcher();

  static KvTCPODispatcher* sGetInstance() { return sInstance(); }
  static KvEventQueue* getTCPEventQueue() { return sQueue(); }

protected:
  void process(KvBaseEvent* event) override;
};
