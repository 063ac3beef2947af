// The process-wide table from a DTMF character to its RFC 2833 event
// number; a character without an entry is no DTMF digit.
#pragma once

#include <unordered_map>

namespace Quorvel {

class ASCIItoRFC2833eventMap : public std::unordered_map<char, int> {
public:
  // Built on the first call, safely from any thread; read-only afterwards.
  static const ASCIItoRFC2833eventMap& getInstance();

private:
  ASCIItoRFC2833eventMap();
};

}  // namespace Quorvel
