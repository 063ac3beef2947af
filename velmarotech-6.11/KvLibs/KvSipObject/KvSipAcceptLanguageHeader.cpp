#include "KvSipAcceptLanguageHeader.h"

#include <quorvel/AceCleanupLogger>

#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(acceptLanguageHeaderLogger, "quorvel.kv.KvSipAcceptLanguageHeader")

const char KvSipAcceptLanguageHeader::sToken[] = "Accept-Language";
const KvSipHeaderTrace KvSipAcceptLanguageHeader::sTrace = {
    acceptLanguageHeaderLogger, "KvSipAcceptLanguageHeader::doParse", "KvSipAcceptLanguageHeader::doSerialize"};

KvSipAcceptLanguageHeader::KvSipAcceptLanguageHeader(const char* languageRange, const char* qValue)
    : KvSipTokenHeader(sTokenString<sToken>(), ACCEPT_LANGUAGE_HEADER, sTrace, languageRange, sDelimeters,
                       "Invalid AcceptLanguage header"),
      m_QValue(qValue) {}

void KvSipAcceptLanguageHeader::doParse(KvInputStream& stream) {
  KvSipTokenHeader::doParse(stream);
  if (!kvSipSkipToSemicolon(stream)) return;
  // Only the first parameter is read, whatever its name.
  KvStreamTokenizer::sGetToken(stream, "=");
  stream.read();
  m_QValue = kvSipToken(stream, sDelimeters);
}

void KvSipAcceptLanguageHeader::doSerialize(KvOutputStream& stream) const {
  KvSipTokenHeader::doSerialize(stream);
  if (!m_QValue.empty()) stream << "; q=" << m_QValue;
}
