/*
 * Carries an errno value inside an exception and adds the system's text for it when displayed.
 */
#include "KvSystemError.h"

#include <cerrno>
#include <cstring>

#include "KvOutputStream.h"

KvSystemError::KvSystemError(const char* message, int errorNumber) : KvException(message), m_ErrNo(errorNumber) {}

void KvSystemError::display(KvOutputStream& stream) const {
  KvException::display(stream);
  char text[256] = "";
  // The GNU strerror_r may return a static text instead of filling ours.
  const char* reason = strerror_r(m_ErrNo, text, sizeof text);
  // Error 2 typically adds ": No such file or directory (2)".
  stream << ": " << reason << " (" << m_ErrNo << ")";
}

void KvSystemError::sThrow(const char* message, int errorNumber) {
  // Read before the allocation below, which could change errno.
  if (errorNumber == 0) errorNumber = errno;
  KvException::sThrow(new KvSystemError(message, errorNumber));
}
