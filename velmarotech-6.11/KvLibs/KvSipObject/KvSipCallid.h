// A new Call-ID text: a new UUID, "@" and a host name (this host's unless
// another is given).
#pragma once

#include "KvInputStream.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvString.h"

class KvSipCallid : public KvObject {
public:
  KvSipCallid() : KvSipCallid(nullptr) {}
  // Null means this host's name, looked up once per process; a failed
  // look-up throws its socket error and is tried again next time.
  explicit KvSipCallid(const char* host);
  KvSipCallid(const KvSipCallid& other) = default;

  KvObject* clone() const override { return new KvSipCallid(*this); }

  // Null when empty.
  const char* getValue() const { return m_Value.c_str(); }
  operator const char*() const { return getValue(); }  // NOLINT: read as a text everywhere

private:
  friend KvInputStream& operator>>(KvInputStream& stream, KvSipCallid& callId);

  KvString m_Value;
};

KvInputStream& operator>>(KvInputStream& stream, KvSipCallid& callId);
KvOutputStream& operator<<(KvOutputStream& stream, const KvSipCallid& callId);
