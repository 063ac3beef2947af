// libFuzzer target: the framing of SIP messages on a TCP stream. The first
// four bytes choose where the stream is cut into refills; the messages (and a
// refusal) must be the same as when the stream comes in one piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/Logger>

#include "KvFramingSupport.h"

namespace {

const bool s_bQuiet = (Quorvel::Logger().setLogLevel(Quorvel::FATAL), true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t state = static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const std::string stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<size_t> cuts;
  for (size_t at = 0; at < stream.size(); at += cuts.back()) {
    state = state * 1664525u + 1013904223u;
    cuts.push_back(1 + (state >> 24) % 64);
  }
  if (!(kvFrame(stream, cuts) == kvFrame(stream, {}))) __builtin_trap();
  return 0;
}
