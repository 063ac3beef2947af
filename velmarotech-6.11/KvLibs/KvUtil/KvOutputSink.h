// Swallows everything: the stream of debug output that is switched off.
#pragma once

#include "KvOutputStream.h"

class KvOutputSink : public KvOutputStream {
public:
  using KvOutputStream::write;
  void write(const void*, unsigned, unsigned) override {}
  void write(int) override {}

  // The one process-wide sink.
  static KvOutputSink& sGetInstance();
};
