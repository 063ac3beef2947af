// A socket failure with its Winsock error number: the system's errno is
// mapped to the Winsock numbers, and the display gives the Winsock text
// (the system's text for numbers without one).
#pragma once

#include "KvSystemError.h"

class KvSocketError : public KvSystemError {
public:
  KvSocketError() = default;
  KvSocketError(const char* message, int code);

  void display(KvOutputStream& stream) const override;

  // A code of 0 takes the calling thread's errno, mapped.
  [[noreturn]] static void sThrow(const char* message, int code);
  // The Winsock number of an errno value; the value itself when none fits.
  static int sFromErrno(int error);
  // The Winsock text of a code, or null.
  static const char* sText(int code);
};
