// The Organization header: the name of the sender's organisation, the whole
// rest of the line.
#pragma once

#include "KvSipHeader.h"

class KvSipOrganizationHeader : public KvSipHeader {
public:
  explicit KvSipOrganizationHeader(const char* text);

  KvObject* clone() const override { return new KvSipOrganizationHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipOrganizationHeader(nullptr); }

  const char* getOrganization() const { return m_Organization.c_str(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Organization;
};
