/*
 * Fills the map from a text file pair by pair until the input runs out, and stops at the first
 * pair it cannot take.
 */
#include "RFC2833ToneRelayMap.h"

#include <fstream>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(toneRelayMapLogger, "quorvel.rtp.RFC2833ToneRelayMap")

namespace Quorvel {

bool RFC2833ToneRelayMap::load(const char* path) {
  std::ifstream file(path);
  if (!file) {
    QUORVEL_ERROR(toneRelayMapLogger(), "failed to open RFC2833ToneRelayMap file " << path << " for reading");
    return false;
  }
  for (;;) {
    std::uint32_t toneId = 0;
    std::string digits;
    if (!(file >> toneId >> digits)) {
      // A read that fails at the end of the file is the normal way out of the loop.
      if (file.eof()) return true;
      QUORVEL_ERROR(toneRelayMapLogger(), "failed to parse RFC2833ToneRelayMap file " << path);
      return false;
    }
    // emplace keeps an existing entry, so an identifier from an earlier load counts as a duplicate
    // too.
    if (!emplace(toneId, digits).second) {
      QUORVEL_ERROR(toneRelayMapLogger(),
                    "duplicate tone id " << toneId << " in RFC2833ToneRelayMap file " << path);
      return false;
    }
  }
}

}  // namespace Quorvel
