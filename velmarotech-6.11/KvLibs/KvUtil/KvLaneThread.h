// A worker of an input dispatcher with a queue of its own: it runs the
// notification events given to it one after the other, in the order given,
// so that messages of one call or one connection never pass each other.
#pragma once

#include "KvDispatcherThread.h"

class KvLaneThread : public KvDispatcherThread {
public:
  KvLaneThread();

  // Also rouses the queue, which no shutdown step knows of.
  void terminate() override;

  // Runs the event on the calling thread, as a lane would.
  static void sProcess(KvBaseEvent* event);

protected:
  // A KvUDPEvent notifies its observer, a KvTCPEvent its source.
  void process(KvBaseEvent* event) override;
};
