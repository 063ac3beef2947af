// The trace lines that the calls write on the stack's default error stream
// when its level is above 4: "<class>::<operation>()" and free texts.
#pragma once

#include "KvErrorStream.h"

class KvSipCallTrace {
public:
  KvSipCallTrace() = delete;

  static bool sOn() { return KvErrorStream::sGetDefault().getDebugLevel() > 4; }
  // `suffix` follows the parentheses (the outgoing call puts a blank there
  // for two of its handlers).
  static void sOperation(const char* className, const char* operation, const char* suffix = "") {
    if (sOn()) KvErrorStream::sGetDefault() << className << "::" << operation << "()" << suffix << endl;
  }
  static void sText(const char* text) {
    if (sOn()) KvErrorStream::sGetDefault() << text << endl;
  }
};
