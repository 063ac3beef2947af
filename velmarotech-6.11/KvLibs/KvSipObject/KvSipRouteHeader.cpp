/*
 * Defines the Route name and error text and builds the header from a text.
 */
#include "KvSipRouteHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(routeHeaderLogger, "quorvel.kv.KvSipRouteHeader")

const char KvSipRouteHeader::sToken[] = "Route";
const char KvSipRouteHeader::sInvalidText[] = "Invalid Name-Address in KvSipRouteHeader";

// Delegates first, because parsing needs the error text already set.
KvSipRouteHeader::KvSipRouteHeader(const char* text) : KvSipRouteHeader() {
  Quorvel::TraceScope scope(routeHeaderLogger(), "KvSipRouteHeader ctor (1)");
  parseText(text);
}
