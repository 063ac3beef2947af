// The Call-ID header. The value runs to white space, so a comma inside it
// stays in the value.
#pragma once

#include "KvConstString.h"
#include "KvSipHeader.h"

class KvSipCallIdHeader : public KvSipHeader {
public:
  // Null gives an empty value.
  explicit KvSipCallIdHeader(const char* callId);
  KvSipCallIdHeader(const KvSipCallIdHeader& other) = default;

  KvObject* clone() const override { return new KvSipCallIdHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipCallIdHeader(); }

  const char* getCallId() const { return m_CallId; }

  static const char sToken[];
  static const char sCompactToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // A parse's header: the text starts empty, without a traced copy.
  KvSipCallIdHeader() : KvSipHeader(sTokenString<sToken>()) { setHeaderID(CALL_ID_HEADER); }
  // The usual value, a run of bytes above the space ended by white space,
  // where the stream shows its bytes: what the token scan gives for it.
  // False, with nothing read, otherwise.
  bool parseUsualInPlace(KvInputStream& stream);

  KvConstString m_CallId;
};
