/*
 * Sets up and parses one content coding and remembers whether it is the wildcard. The text
 * constructor and the parse both work the flag out from the base's value text, so it has to be
 * worked out again wherever that text changes.
 */
#include "KvSipAcceptEncodingHeader.h"

#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(acceptEncodingHeaderLogger, "quorvel.kv.KvSipAcceptEncodingHeader")

const char KvSipAcceptEncodingHeader::sToken[] = "Accept-Encoding";

namespace {
bool isCodingWildCard(const char* coding) { return coding != nullptr && std::strcmp(coding, "*") == 0; }
}  // namespace

KvSipAcceptEncodingHeader::KvSipAcceptEncodingHeader()
    : KvSipTokenHeader(sTokenString<sToken>(), ACCEPT_ENCODING_HEADER, nullptr, sDelimeters, nullptr),
      m_WildCard(false) {}

KvSipAcceptEncodingHeader::KvSipAcceptEncodingHeader(const char* coding)
    : KvSipTokenHeader(sTokenString<sToken>(), ACCEPT_ENCODING_HEADER, coding, sDelimeters, nullptr) {
  Quorvel::TraceScope scope(acceptEncodingHeaderLogger(), "KvSipAcceptEncodingHeader ctor");
  m_WildCard = isCodingWildCard(getValueText());
}

void KvSipAcceptEncodingHeader::doParse(KvInputStream& stream) {
  KvSipTokenHeader::doParse(stream);
  // Has to follow the base parse, which sets the text tested here: "*" sets the flag, "gzip"
  // clears it.
  m_WildCard = isCodingWildCard(getValueText());
}
