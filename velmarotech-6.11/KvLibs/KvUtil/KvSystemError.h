// An operating-system failure with its error number (errno).
#pragma once

#include "KvException.h"

class KvSystemError : public KvException {
public:
  KvSystemError() = default;
  KvSystemError(const char* message, int errorNumber);

  void display(KvOutputStream& stream) const override;
  int getErrNo() const { return m_ErrNo; }

  // An error number of 0 takes the calling thread's errno.
  [[noreturn]] static void sThrow(const char* message, int errorNumber);

private:
  int m_ErrNo = 0;
};
