/*
 * Reads and writes the Alert-Info value through the base's methods for a URI and its parameters.
 * The parse and the writing add only a trace scope to them.
 */
#include "KvSipAlertInfoHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(alertInfoHeaderLogger, "quorvel.kv.KvSipAlertInfoHeader")

const char KvSipAlertInfoHeader::sToken[] = "Alert-Info";

KvSipAlertInfoHeader::KvSipAlertInfoHeader() : KvSipInfoHeader(sTokenString<sToken>(), ALERT_INFO_HEADER) {}

KvSipAlertInfoHeader::KvSipAlertInfoHeader(const KvHandle<KvURI>& uri) : KvSipInfoHeader(sTokenString<sToken>(), ALERT_INFO_HEADER, uri) {}

// The delegated constructor sets token and header ID first; the text is then wrapped in a stream
// and takes the same path through the base as doParse.
KvSipAlertInfoHeader::KvSipAlertInfoHeader(const char* text) : KvSipAlertInfoHeader() {
  Quorvel::TraceScope scope(alertInfoHeaderLogger(), "KvSipAlertInfoHeader ctor");
  parseURIAndParameters(*kvSipTextStream(text));
}

void KvSipAlertInfoHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(alertInfoHeaderLogger(), "KvSipAlertInfoHeader::doParse");
  parseURIAndParameters(stream);
}

void KvSipAlertInfoHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(alertInfoHeaderLogger(), "KvSipAlertInfoHeader::doSerialize");
  writeURIAndParameters(stream);
}
