/*
 * Parses and writes a Contact value in its two forms, told apart by the first character after any
 * white space. A star sets the wildcard flag, and anything else goes to the base class as an
 * address; writing follows the same flag.
 */
#include "KvSipContactHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(contactHeaderLogger, "quorvel.kv.KvSipContactHeader")

const char KvSipContactHeader::sToken[] = "Contact";
const char KvSipContactHeader::sCompactToken[] = "m";

KvSipContactHeader::KvSipContactHeader() : KvSipAddressHeader(sTokenString<sToken>(), CONTACT_HEADER, nullptr) {}

KvSipContactHeader::KvSipContactHeader(const char* text) : KvSipContactHeader() {
  Quorvel::TraceScope scope(contactHeaderLogger(), "KvSipContactHeader ctor (1)");
  // The text takes the same path as a received value, so "*" makes a wildcard here too.
  doParse(*kvSipTextStream(text));
}

KvSipContactHeader::KvSipContactHeader(const KvHandle<KvSipNameAddress>& nameAddress)
    : KvSipAddressHeader(sTokenString<sToken>(), CONTACT_HEADER, sCopyOrDefault(nameAddress)) {}

void KvSipContactHeader::doParse(KvInputStream& stream) {
  KvStreamTokenizer::sDiscardWhite(stream);
  // One byte of look-ahead is enough. The reset below gives back a character that was not a star,
  // since it is the first of the address.
  stream.mark(1);
  if (stream.read() == '*') {
    m_bWildCard = true;
    // No address read: the empty one a wildcard has always had.
    if (heldNameAddress().isNil()) setNameAddress(KvHandle<KvSipNameAddress>(new KvSipNameAddress()));
    return;
  }
  stream.reset();
  parseAddressAndParameters(stream, "Invalid Contact header");
}

void KvSipContactHeader::doSerialize(KvOutputStream& stream) const {
  if (!m_bWildCard) {
    KvSipAddressHeader::doSerialize(stream);
    return;
  }
  stream << "*";
  // Parameters held by the header are written after the star as well.
  writeParameters(stream);
}
