#include "KvSipServerHeader.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(serverHeaderLogger, "quorvel.kv.KvSipServerHeader")

const char KvSipServerHeader::sToken[] = "Server";

namespace {

// From the "(" already read up to and including the ")" or the line end.
std::string serverComment(KvInputStream& stream) {
  std::string comment = "(";
  for (int c = stream.read(); c != -1 && c != '\r' && c != '\n'; c = stream.read()) {
    comment.push_back(static_cast<char>(c));
    if (c == ')') break;
  }
  return comment;
}

}  // namespace

KvSipServerHeader::KvSipServerHeader(const char* productName, const char* productVersion, const char* comment)
    : KvSipProductHeader(sTokenString<sToken>(), SERVER_HEADER, productName, productVersion), m_Comment(comment) {}

void KvSipServerHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(serverHeaderLogger(), "KvSipServerHeader::doParse");
  if (parseNameAndVersionInPlace(stream, true)) return;
  KvString name = KvStreamTokenizer::sGetToken(stream, " /(\r\n\t");
  setProductName(name.trim());
  stream.mark(1);
  const int next = stream.read();
  if (next == '/') {
    setProductVersion(kvSipTrimmed(kvSipLine(stream)).c_str());
  } else if (next == '(') {
    m_Comment = serverComment(stream).c_str();
  } else {
    // A further product or comment after a space is not kept.
    stream.reset();
  }
  // What could not be written again is refused as it is read.
  if (m_Comment.empty() && !hasProductName()) KvSipParseError::sThrow("Invalid Server header");
}

void KvSipServerHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(serverHeaderLogger(), "KvSipServerHeader::doSerialize");
  if (!m_Comment.empty()) {
    stream << m_Comment.c_str();
    return;
  }
  if (!hasProductName()) KvException::sThrow("Error serializing KvSipServerHeader");
  writeProduct(stream);
}
