/*
 * Reads and writes a disposition type followed by its parameters. The type is taken as a token
 * first, and the parameter parse runs only if a semicolon is found after it.
 */
#include "KvSipContentDispositionHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipToken.h"

QUORVEL_FILE_LOGGER(contentDispositionHeaderLogger, "quorvel.kv.KvSipContentDispositionHeader")

const char KvSipContentDispositionHeader::sToken[] = "Content-Disposition";

// A null type comes from the protected default constructor, for a header that a parse is to fill.
KvSipContentDispositionHeader::KvSipContentDispositionHeader(const char* dispositionType)
    : KvSipParameterHeader(sTokenString<sToken>(), CONTENT_DISPOSITION_HEADER), m_Disposition(dispositionType) {}

void KvSipContentDispositionHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(contentDispositionHeaderLogger(), "KvSipContentDispositionHeader::doParse");
  // In "session;handling=optional" the type is session, and handling=optional goes to the
  // parameters.
  m_Disposition = kvSipToken(stream, sDelimeters, "Invalid Content-Disposition header");
  // Straight from the stream, so that a quoted comma stays in its value.
  if (kvSipSkipToSemicolon(stream)) getParameters()->parse(stream);
}

void KvSipContentDispositionHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(contentDispositionHeaderLogger(), "KvSipContentDispositionHeader::doSerialize");
  stream << m_Disposition;
  writeParameters(stream);
}
