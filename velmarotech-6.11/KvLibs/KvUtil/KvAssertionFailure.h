// A broken invariant: reported through the infrastructure's assertion first,
// then thrown like every stack exception.
#pragma once

#include "KvException.h"

class KvAssertionFailure : public KvException {
public:
  // file and compilation are static texts of the thrower and are kept as pointers.
  KvAssertionFailure(const char* message, const char* file, unsigned line, const char* compilation);

  void display(KvOutputStream& stream) const override;

  [[noreturn]] static void sThrow(const char* message, const char* file, unsigned line, const char* compilation);

  const char* getFile() const { return m_pFile; }
  unsigned getLine() const { return m_Line; }

private:
  const char* m_pFile;
  unsigned m_Line;
  const char* m_pCompilation;
};

#define KV_ASSERTION_FAILURE(message) \
  KvAssertionFailure::sThrow((message), __FILE_NAME__, __LINE__, __DATE__ " " __TIME__)
