/*
 * Builds a Referred-By header from text, a name-address or a SIP URL, each time starting from an
 * empty header. The URL form wraps the URL in a new name-address and goes on through the
 * name-address form. Parsing is done by the base class, with this header's error text.
 */
#include "KvSipReferredByHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(referredByHeaderLogger, "quorvel.kv.KvSipReferredByHeader")

const char KvSipReferredByHeader::sToken[] = "Referred-By";

KvSipReferredByHeader::KvSipReferredByHeader() : KvSipAddressHeader(sTokenString<sToken>(), REFERRED_BY_HEADER, nullptr) {}

KvSipReferredByHeader::KvSipReferredByHeader(const KvHandle<KvSipNameAddress>& nameAddress, const KvHandle<KvParameters>& parameters)
    : KvSipReferredByHeader() {
  setNameAddress(nameAddress);
  // Cloned, so later changes to the caller's parameters do not reach this header; a null handle
  // skips the call.
  if (!parameters.isNil()) setParameters(static_cast<KvParameters*>(parameters->clone()));
}

KvSipReferredByHeader::KvSipReferredByHeader(const KvHandle<KvSipURL>& url, const KvHandle<KvParameters>& parameters)
    : KvSipReferredByHeader(KvHandle<KvSipNameAddress>(new KvSipNameAddress("", KvHandle<KvURI>(url))), parameters) {}

void KvSipReferredByHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(referredByHeaderLogger(), "KvSipReferredByHeader::doParse");
  parseAddressAndParameters(stream, "Invalid Referred-By header");
}

KvSipReferredByHeader::KvSipReferredByHeader(const char* text) : KvSipReferredByHeader() {
  Quorvel::TraceScope scope(referredByHeaderLogger(), "KvSipReferredByHeader ctor (1)");
  doParse(*kvSipTextStream(text));
}
