/*
 * Fills and writes an Error-Info value by handing the work to the URI and parameter steps of the
 * base class. When a whole header line is read or written, KvSipHeader deals with the name, the
 * colon and the line end, so doParse and doSerialize see the value alone.
 */
#include "KvSipErrorInfoHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(errorInfoHeaderLogger, "quorvel.kv.KvSipErrorInfoHeader")

const char KvSipErrorInfoHeader::sToken[] = "Error-Info";

KvSipErrorInfoHeader::KvSipErrorInfoHeader() : KvSipInfoHeader(sTokenString<sToken>(), ERROR_INFO_HEADER) {}

KvSipErrorInfoHeader::KvSipErrorInfoHeader(const KvHandle<KvURI>& uri) : KvSipInfoHeader(sTokenString<sToken>(), ERROR_INFO_HEADER, uri) {}

// The text is the value without a header name; the default constructor runs first, to set the
// token and header ID.
KvSipErrorInfoHeader::KvSipErrorInfoHeader(const char* text) : KvSipErrorInfoHeader() {
  Quorvel::TraceScope scope(errorInfoHeaderLogger(), "KvSipErrorInfoHeader ctor");
  parseURIAndParameters(*kvSipTextStream(text));
}

void KvSipErrorInfoHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(errorInfoHeaderLogger(), "KvSipErrorInfoHeader::doParse");
  parseURIAndParameters(stream);
}

void KvSipErrorInfoHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(errorInfoHeaderLogger(), "KvSipErrorInfoHeader::doSerialize");
  writeURIAndParameters(stream);
}
