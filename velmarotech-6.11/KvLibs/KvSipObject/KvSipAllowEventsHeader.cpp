/*
 * Hands one event type to the token base, with the delimiters and the error text for an empty one;
 * the constructor itself only traces.
 */
#include "KvSipAllowEventsHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(allowEventsHeaderLogger, "quorvel.kv.KvSipAllowEventsHeader")

const char KvSipAllowEventsHeader::sToken[] = "Allow-Events";

KvSipAllowEventsHeader::KvSipAllowEventsHeader(const char* eventType)
    : KvSipTokenHeader(sTokenString<sToken>(), ALLOW_EVENTS_HEADER, eventType, sDelimeters,
                       "Empty event-type in Allow-Events header") {
  Quorvel::TraceScope scope(allowEventsHeaderLogger(), "KvSipAllowEventsHeader ctor");
}
