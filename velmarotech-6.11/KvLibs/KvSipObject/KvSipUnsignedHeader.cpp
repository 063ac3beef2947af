#include "KvSipUnsignedHeader.h"

#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

KvSipUnsignedHeader::KvSipUnsignedHeader(const KvString& token, HeaderID id, const KvSipHeaderTrace& trace,
                                         unsigned long value, const char* notDigitText)
    : KvSipHeader(token), m_Trace(trace), m_Value(value), m_pNotDigitText(notDigitText) {
  setHeaderID(id);
}

void KvSipUnsignedHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(m_Trace.logger(), m_Trace.parseScope);
  if (m_pNotDigitText != nullptr) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    if (next < '0' || next > '9') KvSipParseError::sThrow(m_pNotDigitText);
  }
  m_Value = KvStreamTokenizer::sGetUnsigned(stream);
}

void KvSipUnsignedHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(m_Trace.logger(), m_Trace.serializeScope);
  stream << m_Value;
}
