/*
 * Adds the place and build of a failed check to an exception's display, and reports the failure
 * before throwing it.
 */
#include "KvAssertionFailure.h"

#include <quorvel/Assertion>

#include "KvOutputStream.h"

KvAssertionFailure::KvAssertionFailure(const char* message, const char* file, unsigned line, const char* compilation)
    : KvException(message), m_pFile(file), m_Line(line), m_pCompilation(compilation) {}

void KvAssertionFailure::display(KvOutputStream& stream) const {
  // The base class's part comes first; the place and build follow on lines of their own, then the
  // flush.
  KvException::display(stream);
  stream << '\n' << m_pFile << " line " << m_Line << "\nCompilation : " << m_pCompilation << '\n';
  stream.flush();
}

void KvAssertionFailure::sThrow(const char* message, const char* file, unsigned line, const char* compilation) {
  Quorvel::Assertion(false, message, file, static_cast<int>(line));
  KvException::sThrow(new KvAssertionFailure(message, file, line, compilation));
}
