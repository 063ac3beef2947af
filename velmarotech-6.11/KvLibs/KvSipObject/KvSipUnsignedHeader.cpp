#include "KvSipUnsignedHeader.h"

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

KvSipUnsignedHeader::KvSipUnsignedHeader(const KvString& token, HeaderID id, unsigned long value,
                                         const char* notDigitText)
    : KvSipHeader(token), m_Value(value), m_pNotDigitText(notDigitText) {
  setHeaderID(id);
}

void KvSipUnsignedHeader::doParse(KvInputStream& stream) {
  if (m_pNotDigitText != nullptr) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    if (next < '0' || next > '9') KvSipParseError::sThrow(m_pNotDigitText);
  }
  m_Value = KvStreamTokenizer::sGetUnsigned(stream);
}

void KvSipUnsignedHeader::doSerialize(KvOutputStream& stream) const { stream << m_Value; }
