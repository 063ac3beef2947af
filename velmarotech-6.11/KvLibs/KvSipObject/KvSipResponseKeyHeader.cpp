/*
 * Reads and writes a key scheme followed by a parameter list. doParse() cuts the scheme off at the
 * first space or line end and hands the trimmed rest to the parameter object; doSerialize() joins
 * the two again with one space.
 */
#include "KvSipResponseKeyHeader.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(responseKeyHeaderLogger, "quorvel.kv.KvSipResponseKeyHeader")

const char KvSipResponseKeyHeader::sToken[] = "Response-Key";

KvSipResponseKeyHeader::KvSipResponseKeyHeader(const char* scheme)
    : KvSipHeader(sTokenString<sToken>()), m_Scheme(scheme), m_Parameters(new KvParameters) {
  Quorvel::TraceScope scope(responseKeyHeaderLogger(), "KvSipResponseKeyHeader ctor");
  setHeaderID(RESPONSE_KEY_HEADER);
}

// Cloning keeps a later setParameter() on the copy from changing the original.
KvSipResponseKeyHeader::KvSipResponseKeyHeader(const KvSipResponseKeyHeader& other)
    : KvSipHeader(other),
      m_Scheme(other.m_Scheme),
      m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())) {}

void KvSipResponseKeyHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(responseKeyHeaderLogger(), "KvSipResponseKeyHeader::doParse");
  m_Scheme = KvStreamTokenizer::sGetToken(stream, " \r\n");
  std::string rest;
  // Reads to the end of the stream, so the stream must hold this header's value alone.
  for (int c = stream.read(); c != -1; c = stream.read()) rest.push_back(static_cast<char>(c));
  rest = kvSipTrimmed(rest);
  // Has to be set before parse(), which splits the text by it.
  m_Parameters->setSeparator(",");
  // An empty text would add a parameter without name.
  if (!rest.empty()) m_Parameters->parse(rest.c_str());
}

void KvSipResponseKeyHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(responseKeyHeaderLogger(), "KvSipResponseKeyHeader::doSerialize");
  stream << m_Scheme.c_str();
  // The space is written only with parameters, so a lone scheme has no trailing blank.
  if (!m_Parameters->empty()) m_Parameters->serialize(stream << " ");
}
