// The Content-Disposition header: the disposition type and its parameters
// (handling among them); a quoted parameter value may hold commas.
#pragma once

#include "KvSipParameterHeader.h"

// Keeps the disposition type beside the parameters, which the base class holds. Code that knows
// the type uses the public constructor, while sCreate makes a header without one for doParse to
// fill.
class KvSipContentDispositionHeader : public KvSipParameterHeader {
public:
  explicit KvSipContentDispositionHeader(const char* dispositionType);
  // Written out because the base class's copy takes a second argument. A member added to this
  // class must be copied here by hand as well.
  KvSipContentDispositionHeader(const KvSipContentDispositionHeader& other)
      : KvSipParameterHeader(other, false), m_Disposition(other.m_Disposition) {}

  KvObject* clone() const override { return new KvSipContentDispositionHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipContentDispositionHeader(); }

  const KvString& getContentDisposition() const { return m_Disposition; }

  static const char sToken[];

protected:
  KvSipContentDispositionHeader() : KvSipContentDispositionHeader(nullptr) {}

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Disposition;
};
