// The Expires header: a number of seconds or a SIP date. The value takes
// the rest of the line, so it is never split at a comma.
#pragma once

#include "KvDate.h"
#include "KvSipHeader.h"

class KvSipExpiresHeader : public KvSipHeader {
public:
  explicit KvSipExpiresHeader(unsigned int seconds);
  // A SIP date; KvDate's exception passes through.
  explicit KvSipExpiresHeader(const char* date);
  KvSipExpiresHeader(const KvSipExpiresHeader& other) = default;

  KvObject* clone() const override { return new KvSipExpiresHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipExpiresHeader(); }

  // In the date form the seconds from now to the date, 0 once it has passed.
  unsigned long getDeltaSeconds() const;
  bool isSipDate() const { return m_IsDate; }
  const KvDate& getDate() const { return m_Date; }

  static const char sToken[];
  // Longer numbers are taken as this (RFC 3261 caps Expires at 2^32 - 1).
  static constexpr unsigned long sMaxDeltaSeconds = 4294967295UL;

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipExpiresHeader() : KvSipExpiresHeader(0U) {}

  void setDate(const char* date);
  // True when the value is one word of digits (and what follows them up
  // to white space) alone on the line; its leading digits are then read.
  bool parseDelta(KvInputStream& stream);

  bool m_IsDate = false;
  KvDate m_Date;
  unsigned long m_DeltaSeconds;
};
