#include "KvSipTokenHeader.h"

#include <cstring>

#include "KvSipToken.h"

KvSipTokenHeader::KvSipTokenHeader(const KvString& token, HeaderID id, const char* value, const char* delimiters,
                                   const char* emptyText)
    : KvSipHeader(token),
      m_pDelimiters(delimiters),
      m_pEmptyText(emptyText),
      m_Value(value, value != nullptr ? static_cast<unsigned>(std::strlen(value)) : 0, KvConstString::Untraced{}) {
  setHeaderID(id);
}

void KvSipTokenHeader::doParse(KvInputStream& stream) {
  if (parsePlainInPlace(stream)) return;
  kvSipTokenInto(m_Value, stream, m_pDelimiters, m_pEmptyText);
  m_ParsedEmpty = m_Value.empty();
}

bool KvSipTokenHeader::parsePlainInPlace(KvInputStream& stream) {
  using namespace kvSipBytes;
  if (m_pDelimiters != sDelimeters && m_pDelimiters != sTagDelimiters) return false;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  const unsigned start = whiteLength(data, 0, length);
  const unsigned size = plainLength(data, start, length);
  const unsigned end = start + size;
  if (size == 0 || end >= length || !(isWhite(data[end]) || data[end] == ',')) return false;
  m_Value.assign(reinterpret_cast<const char*>(data + start), size, KvConstString::Untraced{});
  m_ParsedEmpty = false;
  stream.skip(end);
  return true;
}

void KvSipTokenHeader::doSerialize(KvOutputStream& stream) const { stream << m_Value.c_str(); }
