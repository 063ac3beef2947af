/*
 * Reads and writes a language range with one parameter value; the base handles the range, and this
 * code adds what follows the semicolon.
 */
#include "KvSipAcceptLanguageHeader.h"

#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

const char KvSipAcceptLanguageHeader::sToken[] = "Accept-Language";

KvSipAcceptLanguageHeader::KvSipAcceptLanguageHeader(const char* languageRange, const char* qValue)
    : KvSipTokenHeader(sTokenString<sToken>(), ACCEPT_LANGUAGE_HEADER, languageRange, sDelimeters,
                       "Invalid AcceptLanguage header"),
      m_QValue(qValue) {}

void KvSipAcceptLanguageHeader::doParse(KvInputStream& stream) {
  KvSipTokenHeader::doParse(stream);
  // Without a semicolon m_QValue keeps what it held.
  if (!kvSipSkipToSemicolon(stream)) return;
  // Only the first parameter is read, whatever its name.
  KvStreamTokenizer::sGetToken(stream, "=");
  // Steps over the "=" after the name, so that "en;q=0.7" leaves "0.7" for the value.
  stream.read();
  m_QValue = kvSipToken(stream, sDelimeters);
}

void KvSipAcceptLanguageHeader::doSerialize(KvOutputStream& stream) const {
  KvSipTokenHeader::doSerialize(stream);
  if (!m_QValue.empty()) stream << "; q=" << m_QValue;
}
