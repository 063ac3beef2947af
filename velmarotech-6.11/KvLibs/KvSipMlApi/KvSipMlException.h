// The exception of the dialog and call layer; thrown, like every stack
// exception, as a KvHandle<KvException>.
#pragma once

#include "KvException.h"

class KvSipMlException : public KvException {
public:
  KvSipMlException() = default;
  explicit KvSipMlException(const char* message) : KvException(message) {}

  void display(KvOutputStream& stream) const override;

  [[noreturn]] static void sThrow(KvSipMlException* exception);
  // A null message throws "Unknown Exception"; the class and method names
  // only tell the reader of the code where it came from.
  [[noreturn]] static void sThrow(const char* message, const char* className, const char* methodName);

  static const char* const sDebugToken;
};
