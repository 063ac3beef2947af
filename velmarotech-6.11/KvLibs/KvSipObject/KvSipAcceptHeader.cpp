/*
 * Sets up the Accept header on the media-type base, which gets the error text. The public
 * constructor delegates to the empty one, then splits the given range through setMediaRange.
 */
#include "KvSipAcceptHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(acceptHeaderLogger, "quorvel.kv.KvSipAcceptHeader")

const char KvSipAcceptHeader::sToken[] = "Accept";

KvSipAcceptHeader::KvSipAcceptHeader()
    : KvSipMediaTypeHeader(sTokenString<sToken>(), ACCEPT_HEADER, "Invalid Accept header") {}

KvSipAcceptHeader::KvSipAcceptHeader(const char* mediaRange) : KvSipAcceptHeader() {
  Quorvel::TraceScope scope(acceptHeaderLogger(), "KvSipAcceptHeader ctor");
  setMediaRange(mediaRange);
}
