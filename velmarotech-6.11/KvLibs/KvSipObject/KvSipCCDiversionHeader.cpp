/*
 * Builds and parses a CC-Diversion value on the address base, which also writes it. The empty and
 * text constructors start with a default name-address, so one is there before the parse.
 */
#include "KvSipCCDiversionHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(cCDiversionHeaderLogger, "quorvel.kv.KvSipCCDiversionHeader")

const char KvSipCCDiversionHeader::sToken[] = "CC-Diversion";

KvSipCCDiversionHeader::KvSipCCDiversionHeader() : KvSipAddressHeader(sTokenString<sToken>(), CC_DIVERSION_HEADER, new KvSipNameAddress()) {}

KvSipCCDiversionHeader::KvSipCCDiversionHeader(const KvHandle<KvSipNameAddress>& nameAddress)
    : KvSipAddressHeader(sTokenString<sToken>(), CC_DIVERSION_HEADER, sCopyOrDefault(nameAddress)) {}

void KvSipCCDiversionHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(cCDiversionHeaderLogger(), "KvSipCCDiversionHeader::doParse");
  parseAddressAndParameters(stream, "Invalid CC-Diversion header");
}

// A virtual call inside a constructor does not reach a derived class, so this runs the doParse
// above.
KvSipCCDiversionHeader::KvSipCCDiversionHeader(const char* text) : KvSipCCDiversionHeader() {
  Quorvel::TraceScope scope(cCDiversionHeaderLogger(), "KvSipCCDiversionHeader ctor (1)");
  doParse(*kvSipTextStream(text));
}
