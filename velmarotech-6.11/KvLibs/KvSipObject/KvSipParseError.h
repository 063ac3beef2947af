// Raised when the input is no well-formed SIP message, header, URI or start
// line. Travels as a KvHandle<KvException> like every stack exception.
#pragma once

#include "KvException.h"

class KvSipParseError : public KvException {
public:
  KvSipParseError() = default;
  explicit KvSipParseError(const char* message) : KvException(message) {}

  [[noreturn]] static void sThrow(const char* message);
};
