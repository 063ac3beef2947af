// Raised when a received datagram is a keep-alive and no message at all; the
// transport drops such input quietly. Travels as a KvHandle<KvException>.
#pragma once

#include "KvException.h"

class KvSipParseKeepAliveException : public KvException {
public:
  KvSipParseKeepAliveException() = default;
  explicit KvSipParseKeepAliveException(const char* message) : KvException(message) {}

  [[noreturn]] static void sThrow(const char* message);
};
