// Time-based identifiers (RFC 4122 version 1) as text, the ground of Via
// branches and Call-IDs. Safe for concurrent calls; no two calls in a
// process give the same text.
#pragma once

class UUID {
public:
  static constexpr unsigned TEXT_LENGTH = 36;

  // Writes the 36 characters and a terminator into buffer (37 bytes or more).
  static void uuid_create_string(char* buffer);
};
