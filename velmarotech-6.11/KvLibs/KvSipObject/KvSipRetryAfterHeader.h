// The Retry-After header: seconds or a SIP date, an optional comment in
// parentheses and an optional duration parameter.
#pragma once

#include "KvDate.h"
#include "KvSipHeader.h"

class KvSipRetryAfterHeader : public KvSipHeader {
public:
  // A duration of 0 means none.
  KvSipRetryAfterHeader(unsigned int seconds, unsigned int duration);
  KvSipRetryAfterHeader(const KvDate& date, unsigned int duration);
  // Shares the comment text.
  KvSipRetryAfterHeader(const KvSipRetryAfterHeader& other) = default;

  KvObject* clone() const override { return new KvSipRetryAfterHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipRetryAfterHeader(); }

  unsigned long getDeltaSeconds() const { return m_DeltaSeconds; }
  const KvDate& getDate() const { return m_Date; }
  const char* getComment() const { return m_Comment; }
  bool hasDuration() const { return m_HasDuration; }
  unsigned long getDuration() const { return m_Duration; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipRetryAfterHeader() : KvSipRetryAfterHeader(0U, 0U) {}

  void setDeltaSeconds(unsigned long seconds);
  void setDuration(unsigned long duration);
  void setComment(const char* comment) { m_Comment = comment; }
  // A refused date becomes "Invalid Date in Retry-After header".
  void setDate(char* date);
  void parseComment(KvInputStream& stream);
  void parseDuration(KvInputStream& stream);

  bool m_IsDate = false;
  KvDate m_Date;
  unsigned long m_DeltaSeconds = 0;
  KvString m_Comment;
  bool m_HasDuration = false;
  unsigned long m_Duration = 0;
};
