#include "KvSipToHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(toHeaderLogger, "quorvel.kv.KvSipToHeader")

const char KvSipToHeader::sToken[] = "To";
const char KvSipToHeader::sCompactToken[] = "t";

KvSipToHeader::KvSipToHeader() : KvSipFromToHeader(sTokenString<sToken>(), TO_HEADER, "Invalid To header") {}

KvSipToHeader::KvSipToHeader(const char* text) : KvSipToHeader() {
  Quorvel::TraceScope scope(toHeaderLogger(), "KvSipToHeader ctor (1)");
  parseText(text);
}

KvSipToHeader::KvSipToHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters)
    : KvSipFromToHeader(sTokenString<sToken>(), TO_HEADER, "Invalid To header", sCopyOrDefault(nameAddress), parameters) {}

KvSipToHeader::KvSipToHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters)
    : KvSipFromToHeader(sTokenString<sToken>(), TO_HEADER, "Invalid To header",
                        new KvSipNameAddress("", KvHandle<KvURI>(url)), parameters) {}
