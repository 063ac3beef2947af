/*
 * Reads a product name and an optional version, in place when the bytes allow it and otherwise
 * through the tokenizer.
 */
#include "KvSipUserAgentHeader.h"

#include "KvSipText.h"
#include "KvStreamTokenizer.h"

const char KvSipUserAgentHeader::sToken[] = "User-Agent";

KvSipUserAgentHeader::KvSipUserAgentHeader(const char* productName, const char* productVersion)
    : KvSipProductHeader(sTokenString<sToken>(), USER_AGENT_HEADER, productName, productVersion) {}

void KvSipUserAgentHeader::doParse(KvInputStream& stream) {
  // User-Agent is no list: a comma, as in a comment, belongs to the value.
  if (parseNameAndVersionInPlace(stream, false)) return;
  setProductName(KvStreamTokenizer::sGetToken(stream, "/\r\n"));
  KvStreamTokenizer::sDiscardWhite(stream);
  // Marking one byte lets a byte other than "/" be put back, and the version is then not set here.
  // From "Foo/1.2 (a, b)" this path takes "1.2 (a, b)" as version.
  stream.mark(1);
  if (stream.read() != '/') {
    stream.reset();
    return;
  }
  setProductVersion(kvSipTrimmed(kvSipLine(stream)).c_str());
}

void KvSipUserAgentHeader::doSerialize(KvOutputStream& stream) const { writeProduct(stream); }
