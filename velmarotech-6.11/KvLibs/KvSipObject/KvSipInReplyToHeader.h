// The In-Reply-To header: the Call-ID of the call this one answers, read up
// to white space, so a comma after it stays in the value.
#pragma once

#include "KvConstString.h"
#include "KvSipHeader.h"

class KvSipInReplyToHeader : public KvSipHeader {
public:
  explicit KvSipInReplyToHeader(const char* callId);

  KvObject* clone() const override { return new KvSipInReplyToHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipInReplyToHeader(nullptr); }

  const char* getCallId() const { return m_CallId.c_str(); }

  static const char sToken[];

protected:
  bool isList() const override { return true; }
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvConstString m_CallId;
};
