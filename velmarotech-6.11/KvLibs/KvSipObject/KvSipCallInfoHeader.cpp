/*
 * Builds Call-Info headers that are empty, hold a URI or are parsed from a text.
 */
#include "KvSipCallInfoHeader.h"

#include "KvSipText.h"

const char KvSipCallInfoHeader::sToken[] = "Call-Info";

KvSipCallInfoHeader::KvSipCallInfoHeader() : KvSipInfoHeader(sTokenString<sToken>(), CALL_INFO_HEADER) {}

KvSipCallInfoHeader::KvSipCallInfoHeader(const KvHandle<KvURI>& uri) : KvSipInfoHeader(sTokenString<sToken>(), CALL_INFO_HEADER, uri) {}

KvSipCallInfoHeader::KvSipCallInfoHeader(const char* text) : KvSipCallInfoHeader() {
  // The delegated constructor has already set token and ID, so the parse only adds the URI and
  // parameters.
  parseURIAndParameters(*kvSipTextStream(text));
}
