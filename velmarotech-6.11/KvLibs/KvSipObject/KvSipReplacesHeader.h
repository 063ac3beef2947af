// The Replaces header: the Call-ID of the dialog to replace with its
// to-tag and from-tag (and early-only or other parameters as they come).
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"

class KvSipReplacesHeader : public KvSipHeader {
public:
  // A null tag is not stored.
  KvSipReplacesHeader(const char* callId, const char* fromTag, const char* toTag);
  KvSipReplacesHeader(const KvSipReplacesHeader& other);

  KvObject* clone() const override { return new KvSipReplacesHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipReplacesHeader(); }

  const KvString& getCallID() const { return m_CallID; }
  void setCallID(const char* callId) { m_CallID = callId; }
  KvString getFromTag() const { return m_Parameters->getValue(sFromTag); }
  void setFromTag(const char* tag) { setParameter(sFromTag, tag); }
  KvString getToTag() const { return m_Parameters->getValue(sToTag); }
  void setToTag(const char* tag) { setParameter(sToTag, tag); }
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }

  static const char sToken[];
  static const char sFromTag[];
  static const char sToTag[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipReplacesHeader();

  KvString m_CallID;
  KvHandle<KvParameters> m_Parameters;
};
