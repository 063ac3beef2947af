#include "KvOutputSink.h"

#include "KvImmortal.h"

KvOutputSink& KvOutputSink::sGetInstance() {
  // Debug output may still come while the process exits.
  static KvOutputSink* const sink = kvMakeImmortal<KvOutputSink>();
  return *sink;
}
