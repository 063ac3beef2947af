#include "KvSipSessionExpiresHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sessionExpiresHeaderLogger, "quorvel.kv.KvSipSessionExpiresHeader")

const char KvSipSessionExpiresHeader::sToken[] = "Session-Expires";
const char KvSipSessionExpiresHeader::sCompactToken[] = "x";
const char KvSipSessionExpiresHeader::sRefresher[] = "refresher";
const char KvSipSessionExpiresHeader::uacRefresher[] = "uac";
const char KvSipSessionExpiresHeader::uasRefresher[] = "uas";

KvSipSessionExpiresHeader::KvSipSessionExpiresHeader() : KvSipHeader(sTokenString<sToken>()) {
  setHeaderID(SESSION_EXPIRES_HEADER);
}

KvSipSessionExpiresHeader::KvSipSessionExpiresHeader(unsigned int seconds) : KvSipSessionExpiresHeader() {
  m_DeltaSeconds = seconds;
  m_Parameters = new KvParameters;
}

KvSipSessionExpiresHeader::KvSipSessionExpiresHeader(unsigned int seconds, const char* refresher)
    : KvSipSessionExpiresHeader(seconds) {
  Quorvel::TraceScope scope(sessionExpiresHeaderLogger(), "KvSipSessionExpiresHeader ctor");
  setRefresher(refresher);
}

KvSipSessionExpiresHeader::KvSipSessionExpiresHeader(const char* text) : KvSipSessionExpiresHeader() {
  KvHandle<KvInputStream> stream = kvSipTextStream(text);
  doParse(*stream);
}

KvSipSessionExpiresHeader::KvSipSessionExpiresHeader(const KvSipSessionExpiresHeader& other)
    : KvSipHeader(other),
      m_DeltaSeconds(other.m_DeltaSeconds),
      m_Parameters(other.m_Parameters.isNil() ? new KvParameters
                                              : static_cast<KvParameters*>(other.m_Parameters->clone())) {}

KvString KvSipSessionExpiresHeader::getRefresher() const {
  return m_Parameters.isNil() ? KvString() : m_Parameters->getValue(sRefresher);
}

void KvSipSessionExpiresHeader::setRefresher(const char* refresher) {
  if (m_Parameters.isNil()) m_Parameters = new KvParameters;
  m_Parameters->setValue(sRefresher, refresher);
}

void KvSipSessionExpiresHeader::checkValidity() const {
  Quorvel::TraceScope scope(sessionExpiresHeaderLogger(), "KvSipSessionExpiresHeader::checkValidity");
  if (!isRefresherPresent()) return;
  const KvString refresher = getRefresher();
  if (refresher.compareNoCase(uacRefresher) != 0 && refresher.compareNoCase(uasRefresher) != 0) {
    KvSipParseError::sThrow("Invalid Refresher in Session-Expires Header");
  }
}

void KvSipSessionExpiresHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(sessionExpiresHeaderLogger(), "KvSipSessionExpiresHeader::doParse");
  m_DeltaSeconds = KvStreamTokenizer::sGetUnsigned(stream);
  if (!kvSipSkipToSemicolon(stream)) return;
  if (m_Parameters.isNil()) m_Parameters = new KvParameters;
  m_Parameters->parse(stream);
  checkValidity();
}

void KvSipSessionExpiresHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(sessionExpiresHeaderLogger(), "KvSipSessionExpiresHeader::doSerialize");
  stream << m_DeltaSeconds;
  if (!m_Parameters.isNil() && !m_Parameters->empty()) m_Parameters->serialize(stream << ";");
}
