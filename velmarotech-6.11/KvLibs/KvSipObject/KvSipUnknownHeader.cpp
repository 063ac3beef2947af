/*
 * Keeps a header's value as raw text. Parsing drops the white space before the value and stores
 * the rest of the line; writing puts that text back unchanged. The name is set at construction and
 * parsing leaves it alone.
 */
#include "KvSipUnknownHeader.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(unknownHeaderLogger, "quorvel.kv.KvSipUnknownHeader")

KvSipUnknownHeader::KvSipUnknownHeader(const char* name, const char* value)
    : KvSipHeader(KvString(name)), m_Value(value), m_ExpandedToken(name) {
  setHeaderID(UNKNOWN_HEADER);
}

// Going through c_str() builds the name anew from its characters, while the value is copied as a
// KvString.
KvSipUnknownHeader::KvSipUnknownHeader(const KvSipUnknownHeader& other)
    : KvSipHeader(other), m_Value(other.m_Value), m_ExpandedToken(other.m_ExpandedToken.c_str()) {}

void KvSipUnknownHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(unknownHeaderLogger(), "KvSipUnknownHeader::doParse");
  KvStreamTokenizer::sDiscardWhite(stream);
  const std::string value = kvSipLine(stream);
  m_Value = KvString(value.data(), static_cast<unsigned>(value.size()));
}

void KvSipUnknownHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(unknownHeaderLogger(), "KvSipUnknownHeader::doSerialize");
  stream << m_Value.c_str();
}
