// The RSeq header: the number of a reliable provisional response.
#pragma once

#include "KvSipUnsignedHeader.h"

// Passes a response number to the base class as its single unsigned value and casts it back in
// getResponseNumber().
class KvSipRSeqHeader : public KvSipUnsignedHeader {
public:
  explicit KvSipRSeqHeader(unsigned int responseNumber = 0)
      : KvSipUnsignedHeader(sTokenString<sToken>(), RSEQ_HEADER, responseNumber) {}

  KvObject* clone() const override { return new KvSipRSeqHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // Uses the constructor's default argument, so the new header holds 0 until a value is parsed.
  static KvSipHeader* sCreate() { return new KvSipRSeqHeader(); }

  unsigned int getResponseNumber() const { return static_cast<unsigned int>(getValue()); }

  static const char sToken[];

private:
};
