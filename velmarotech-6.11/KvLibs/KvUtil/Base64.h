// Base64 of RFC 4648: "=" padding, no line breaks.
#pragma once

#include "KvString.h"

class Base64 {
public:
  static const char* const cvt;

  // The bytes of the text, without its terminator.
  static KvString encode(const char* text);
  // Stops at the first "=" in the third or fourth place of a group;
  // characters outside the alphabet are not rejected.
  static KvString decode(const char* text);
};
