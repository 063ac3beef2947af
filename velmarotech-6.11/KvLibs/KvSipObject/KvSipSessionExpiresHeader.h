// The Session-Expires header of the session timer: the session interval
// in seconds and its parameters, the refresher ("uac" or "uas") among
// them. A header parsed without parameters has no parameter set.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"

class KvSipSessionExpiresHeader : public KvSipHeader {
public:
  explicit KvSipSessionExpiresHeader(unsigned int seconds);
  // The refresher is stored unchecked.
  KvSipSessionExpiresHeader(unsigned int seconds, const char* refresher);
  // Parses the text as a header value.
  explicit KvSipSessionExpiresHeader(const char* text);
  KvSipSessionExpiresHeader(const KvSipSessionExpiresHeader& other);

  KvObject* clone() const override { return new KvSipSessionExpiresHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  const KvString& getCompactToken() const override { return sTokenString<sCompactToken>(); }
  static KvSipHeader* sCreate() { return new KvSipSessionExpiresHeader(); }

  unsigned long getDeltaSeconds() const { return m_DeltaSeconds; }
  bool isRefresherPresent() const { return !m_Parameters.isNil() && m_Parameters->isPresent(sRefresher); }
  // Null when absent.
  KvString getRefresher() const;

  static const char sToken[];
  static const char sCompactToken[];
  static const char sRefresher[];
  static const char uacRefresher[];
  static const char uasRefresher[];

protected:
  void setDeltaSeconds(unsigned long seconds) { m_DeltaSeconds = seconds; }
  void setRefresher(const char* refresher);
  // A refresher, when present, is "uac" or "uas" in any letter case; a
  // header without one is valid.
  void checkValidity() const;

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipSessionExpiresHeader();

  unsigned long m_DeltaSeconds = 0;
  KvHandle<KvParameters> m_Parameters;
};
