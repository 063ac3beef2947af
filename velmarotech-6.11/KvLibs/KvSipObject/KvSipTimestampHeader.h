// The Timestamp header: the requester's time stamp and, in a response, the
// delay before answering; both kept as the text they arrived in.
#pragma once

#include "KvSipHeader.h"

class KvSipTimestampHeader : public KvSipHeader {
public:
  KvSipTimestampHeader(const char* timestamp, const char* delay);

  KvObject* clone() const override { return new KvSipTimestampHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipTimestampHeader(nullptr, nullptr); }

  const char* getTimestamp() const { return m_Timestamp.c_str(); }
  const char* getDelay() const { return m_Delay.c_str(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Timestamp;
  KvString m_Delay;
};
