// The creation function of the dummy media engine's plug-in.
#include <cstdint>
#include <new>

#include "PSTNDummyMediaEngine.h"

// 0 in every case; a null engine when memory ran out. The engine needs no
// configuring.
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::MediaEngine** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  try {
    *out = new Quorvel::PSTNDummyMediaEngine(config);
  } catch (const std::bad_alloc&) {
    *out = nullptr;
  }
  return 0;
}
