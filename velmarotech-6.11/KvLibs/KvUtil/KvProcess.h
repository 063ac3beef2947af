// Stands for the process's first thread: the thread that waits for the
// others at shutdown and that ending threads signal. Made once, never
// forked, never deleted.
#pragma once

#include "KvThread.h"

class KvProcess : public KvThread {
public:
  static KvProcess* sGetCurrent();
  // Sets up the network library, waits until signalled, closes it.
  void run() override;

private:
  KvProcess();
};
