// The TCP input dispatcher: hands each framed message (or ended connection)
// to the observers of its source, on a worker.
#pragma once

#include "KvSingletonDispatcher.h"

class KvTCPIDispatcher : public KvSingletonDispatcher<KvTCPIDispatcher> {
public:
  KvTCPIDispatcher();

  static KvTCPIDispatcher* sGetInstance() { return sInstance(); }
  // Null while there is no instance.
  static KvEventQueue* getTCPEventQueue() { return sQueue(); }

protected:
  void process(KvBaseEvent* event) override;
};
