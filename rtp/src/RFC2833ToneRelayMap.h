// The custom tone-relay table: a tone identifier to the DTMF characters to
// relay for it, read from a text file of whitespace-separated pairs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Quorvel {

class RFC2833ToneRelayMap : public std::unordered_map<std::uint32_t, std::string> {
public:
  RFC2833ToneRelayMap() : unordered_map(100) {}

  // Adds the file's pairs to the map; false on an unreadable file, a pair
  // that does not parse or a duplicate identifier. What was added before a
  // failure stays.
  bool load(const char* path);
};

}  // namespace Quorvel
