#include "KvSipUserAgentHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(userAgentHeaderLogger, "quorvel.kv.KvSipUserAgentHeader")

const char KvSipUserAgentHeader::sToken[] = "User-Agent";

KvSipUserAgentHeader::KvSipUserAgentHeader(const char* productName, const char* productVersion)
    : KvSipProductHeader(sTokenString<sToken>(), USER_AGENT_HEADER, productName, productVersion) {}

void KvSipUserAgentHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(userAgentHeaderLogger(), "KvSipUserAgentHeader::doParse");
  setProductName(KvStreamTokenizer::sGetToken(stream, "/,\r\n"));
  KvStreamTokenizer::sDiscardWhite(stream);
  stream.mark(1);
  if (stream.read() != '/') {
    stream.reset();
    return;
  }
  setProductVersion(KvStreamTokenizer::sGetToken(stream, ",\r\n"));
}

void KvSipUserAgentHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(userAgentHeaderLogger(), "KvSipUserAgentHeader::doSerialize");
  writeProduct(stream);
}
