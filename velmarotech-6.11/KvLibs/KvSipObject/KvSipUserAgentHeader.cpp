#include "KvSipUserAgentHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(userAgentHeaderLogger, "quorvel.kv.KvSipUserAgentHeader")

const char KvSipUserAgentHeader::sToken[] = "User-Agent";

KvSipUserAgentHeader::KvSipUserAgentHeader(const char* productName, const char* productVersion)
    : KvSipHeader(sTokenString<sToken>()), m_ProductName(productName), m_ProductVersion(productVersion) {
  setHeaderID(USER_AGENT_HEADER);
}

void KvSipUserAgentHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(userAgentHeaderLogger(), "KvSipUserAgentHeader::doParse");
  m_ProductName = KvStreamTokenizer::sGetToken(stream, "/,\r\n");
  KvStreamTokenizer::sDiscardWhite(stream);
  stream.mark(1);
  if (stream.read() != '/') {
    stream.reset();
    return;
  }
  m_ProductVersion = KvStreamTokenizer::sGetToken(stream, ",\r\n");
}

void KvSipUserAgentHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(userAgentHeaderLogger(), "KvSipUserAgentHeader::doSerialize");
  stream << m_ProductName.c_str();
  if (!m_ProductVersion.empty()) stream << "/" << m_ProductVersion.c_str();
}
