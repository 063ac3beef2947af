// The Max-Forwards header: how many more hops a request may take. Any
// number is accepted; the default a request carries belongs to the
// transaction layer.
#pragma once

#include "KvSipUnsignedHeader.h"

class KvSipMaxForwardsHeader : public KvSipUnsignedHeader {
public:
  explicit KvSipMaxForwardsHeader(unsigned int count = 0)
      : KvSipUnsignedHeader(sTokenString<sToken>(), MAX_FORWARDS_HEADER, count) {}

  KvObject* clone() const override { return new KvSipMaxForwardsHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipMaxForwardsHeader(); }

  unsigned int getMaxForwards() const { return static_cast<unsigned int>(getValue()); }
  void setMaxForwards(unsigned int count) { setValue(count); }

  static const char sToken[];

private:
};
