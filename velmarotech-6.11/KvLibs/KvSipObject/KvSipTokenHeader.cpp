#include "KvSipTokenHeader.h"

#include "KvSipToken.h"

const char KvSipOptionTagHeader::sTagDelimiters[] = ", \t\r\n";

KvSipTokenHeader::KvSipTokenHeader(const KvString& token, HeaderID id, const char* value, const char* delimiters,
                                   const char* emptyText)
    : KvSipHeader(token), m_pDelimiters(delimiters), m_pEmptyText(emptyText), m_Value(value) {
  setHeaderID(id);
}

void KvSipTokenHeader::doParse(KvInputStream& stream) { m_Value = kvSipToken(stream, m_pDelimiters, m_pEmptyText); }

void KvSipTokenHeader::doSerialize(KvOutputStream& stream) const { stream << m_Value; }
