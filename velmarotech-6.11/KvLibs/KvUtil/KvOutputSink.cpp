#include "KvOutputSink.h"

KvOutputSink& KvOutputSink::sGetInstance() {
  static const KvHandle<KvOutputSink> sink(new KvOutputSink);
  return *sink;
}
