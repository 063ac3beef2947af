/*
 * Builds a Record-Route header from text by making an empty one and then parsing into it.
 */
#include "KvSipRecordRouteHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(recordRouteHeaderLogger, "quorvel.kv.KvSipRecordRouteHeader")

const char KvSipRecordRouteHeader::sToken[] = "Record-Route";
const char KvSipRecordRouteHeader::sInvalidText[] = "Invalid Name-Address in KvSipRecordRouteHeader";

KvSipRecordRouteHeader::KvSipRecordRouteHeader(const char* text) : KvSipRecordRouteHeader() {
  Quorvel::TraceScope scope(recordRouteHeaderLogger(), "KvSipRecordRouteHeader ctor (1)");
  // The delegated constructor has already set the token, ID and error text.
  parseText(text);
}
