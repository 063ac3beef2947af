// A header of a name that no class models: the name and the raw text after
// the colon, commas included.
#pragma once

#include "KvSipHeader.h"

class KvSipUnknownHeader : public KvSipHeader {
public:
  // Either text may be null.
  KvSipUnknownHeader(const char* name, const char* value);
  // Shares the value; the name is copied.
  KvSipUnknownHeader(const KvSipUnknownHeader& other);

  KvObject* clone() const override { return new KvSipUnknownHeader(*this); }
  const KvString& getExpandedToken() const override { return m_ExpandedToken; }
  const char* getValue() const { return m_Value.c_str(); }

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Value;
  KvString m_ExpandedToken;
};
