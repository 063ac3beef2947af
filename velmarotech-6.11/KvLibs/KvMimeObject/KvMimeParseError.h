// The failure of MIME reading and writing.
#pragma once

#include "KvException.h"

class KvMimeParseError : public KvException {
public:
  explicit KvMimeParseError(const char* message) : KvException(message) {}

  [[noreturn]] static void sThrow(const char* message);
};
