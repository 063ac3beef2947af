// The Allow header: one method per header object.
#pragma once

#include "KvSipTokenHeader.h"

// Keeps no state of its own: the method is the value text of the token base.
class KvSipAllowHeader : public KvSipTokenHeader {
public:
  explicit KvSipAllowHeader(const char* method);

  KvObject* clone() const override { return new KvSipAllowHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAllowHeader(); }

  const char* getMethod() const { return getValueText(); }

  static const char sToken[];

private:
  // Null stands for no method yet; sCreate starts from this.
  KvSipAllowHeader() : KvSipAllowHeader(nullptr) {}
};
