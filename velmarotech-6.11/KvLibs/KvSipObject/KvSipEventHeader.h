// The Event header: the event package and its parameters (id among them).
// A copy shares the parameter list with the header copied from.
#pragma once

#include "KvSipParameterHeader.h"

class KvSipEventHeader : public KvSipParameterHeader {
public:
  explicit KvSipEventHeader(const char* eventPackage);
  KvSipEventHeader(const KvSipEventHeader& other) : KvSipParameterHeader(other, true), m_Event(other.m_Event) {}

  KvObject* clone() const override { return new KvSipEventHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipEventHeader(); }

  KvString getEvent() const { return KvString(m_Event.c_str()); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipEventHeader() : KvSipEventHeader(nullptr) {}

  KvString m_Event;
};
