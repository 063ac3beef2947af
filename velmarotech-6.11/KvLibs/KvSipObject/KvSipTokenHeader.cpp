#include "KvSipTokenHeader.h"

#include <cstring>

#include "KvSipToken.h"

const char KvSipOptionTagHeader::sTagDelimiters[] = ", \t\r\n";

KvSipTokenHeader::KvSipTokenHeader(const KvString& token, HeaderID id, const char* value, const char* delimiters,
                                   const char* emptyText)
    : KvSipHeader(token),
      m_pDelimiters(delimiters),
      m_pEmptyText(emptyText),
      m_Value(value, value != nullptr ? static_cast<unsigned>(std::strlen(value)) : 0, KvConstString::Untraced{}) {
  setHeaderID(id);
}

void KvSipTokenHeader::doParse(KvInputStream& stream) {
  kvSipTokenInto(m_Value, stream, m_pDelimiters, m_pEmptyText);
  m_ParsedEmpty = m_Value.empty();
}

void KvSipTokenHeader::doSerialize(KvOutputStream& stream) const { stream << m_Value.c_str(); }
