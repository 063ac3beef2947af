// Time-based identifiers (RFC 4122 version 1) as text, the ground of Via
// branches and Call-IDs. Safe for concurrent calls; no two calls in a
// process give the same text.
#pragma once

#include <cstdint>

class UUID {
public:
  static constexpr unsigned TEXT_LENGTH = 36;

  // Writes the 36 characters and a terminator into buffer (37 bytes or more).
  static void uuid_create_string(char* buffer);
  // The text of one identifier from its 60-bit timestamp, 14-bit clock
  // sequence and 6-byte node (version 1, RFC 4122 variant), into buffer as
  // above.
  static void uuid_format(char* buffer, uint64_t timestamp, unsigned clockSequence, const unsigned char node[6]);
};
