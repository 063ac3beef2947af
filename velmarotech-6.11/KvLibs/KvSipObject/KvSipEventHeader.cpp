/*
 * Reads and writes an Event value as one token, the event, followed by optional parameters. The
 * token is read first because the parameters start at the semicolon after it.
 */
#include "KvSipEventHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipToken.h"

QUORVEL_FILE_LOGGER(eventHeaderLogger, "quorvel.kv.KvSipEventHeader")

const char KvSipEventHeader::sToken[] = "Event";

KvSipEventHeader::KvSipEventHeader(const char* eventPackage)
    : KvSipParameterHeader(sTokenString<sToken>(), EVENT_HEADER), m_Event(eventPackage) {}

void KvSipEventHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(eventHeaderLogger(), "KvSipEventHeader::doParse");
  m_Event = kvSipToken(stream, sDelimeters, "Empty value in Event header");
  // Without a semicolon after the event the parameter step is not run at all.
  if (kvSipSkipToSemicolon(stream)) kvSipParametersUpToComma(*getParameters(), stream);
}

void KvSipEventHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(eventHeaderLogger(), "KvSipEventHeader::doSerialize");
  stream << m_Event;
  writeParameters(stream);
}
