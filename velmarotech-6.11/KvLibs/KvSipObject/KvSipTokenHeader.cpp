#include "KvSipTokenHeader.h"

#include <quorvel/TraceScope>

#include "KvSipToken.h"

const char KvSipOptionTagHeader::sTagDelimiters[] = ", \t\r\n";

KvSipTokenHeader::KvSipTokenHeader(const KvString& token, HeaderID id, const KvSipHeaderTrace& trace, const char* value,
                                   const char* delimiters, const char* emptyText)
    : KvSipHeader(token), m_Trace(trace), m_pDelimiters(delimiters), m_pEmptyText(emptyText), m_Value(value) {
  setHeaderID(id);
}

void KvSipTokenHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(m_Trace.logger(), m_Trace.parseScope);
  m_Value = kvSipToken(stream, m_pDelimiters, m_pEmptyText);
}

void KvSipTokenHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(m_Trace.logger(), m_Trace.serializeScope);
  stream << m_Value;
}
