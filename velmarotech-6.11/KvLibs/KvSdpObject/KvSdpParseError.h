// The failure of the SDP readers where the text itself is malformed.
#pragma once

#include "KvException.h"

class KvSdpParseError : public KvException {
public:
  KvSdpParseError() = default;
  explicit KvSdpParseError(const char* message) : KvException(message) {}

  [[noreturn]] static void sThrow(const char* message);
};
