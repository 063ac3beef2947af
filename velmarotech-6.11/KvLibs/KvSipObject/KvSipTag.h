// A new From or To tag: the prefix, "-", 32 unpredictable bits and "-",
// the low 32 bits of the clock, both in lower-case hexadecimal.
#pragma once

#include "KvObject.h"
#include "KvString.h"

class KvSipTag : public KvObject {
public:
  // A null prefix is taken as empty.
  explicit KvSipTag(const char* prefix);

  // Null when empty.
  const char* getValue() const { return m_Value.c_str(); }
  operator const char*() const { return getValue(); }  // NOLINT: read as a text everywhere

private:
  KvSipTag() = default;

  KvString m_Value;
};
