/*
 * Builds From headers out of text, a name-address or a SIP URL, and leaves parsing and checking to
 * KvSipFromToHeader. Each of these three ways ends in its validity check, which throws "Invalid
 * From header" when there is no address or URI.
 */
#include "KvSipFromHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(fromHeaderLogger, "quorvel.kv.KvSipFromHeader")

const char KvSipFromHeader::sToken[] = "From";
const char KvSipFromHeader::sCompactToken[] = "f";

KvSipFromHeader::KvSipFromHeader() : KvSipFromToHeader(sTokenString<sToken>(), FROM_HEADER, "Invalid From header") {}

KvSipFromHeader::KvSipFromHeader(const char* text) : KvSipFromHeader() {
  Quorvel::TraceScope scope(fromHeaderLogger(), "KvSipFromHeader ctor (1)");
  parseText(text);
}

KvSipFromHeader::KvSipFromHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters)
    : KvSipFromToHeader(sTokenString<sToken>(), FROM_HEADER, "Invalid From header", sCopyOrDefault(nameAddress), parameters) {}

// The URL is wrapped in a name-address with an empty display name; the check then removes
// transport, maddr, ttl and any URL headers.
KvSipFromHeader::KvSipFromHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters)
    : KvSipFromToHeader(sTokenString<sToken>(), FROM_HEADER, "Invalid From header",
                        new KvSipNameAddress("", KvHandle<KvURI>(url)), parameters) {}
