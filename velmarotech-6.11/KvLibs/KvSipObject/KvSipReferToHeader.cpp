/*
 * Keeps one URI, parsed from text or cloned from a handle, and writes it back as it stands. The
 * copy and handle constructors both go through cloneOfURI(), so changing the source's URI later
 * does not change this header's.
 */
#include "KvSipReferToHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvSipText.h"

QUORVEL_FILE_LOGGER(referToHeaderLogger, "quorvel.kv.KvSipReferToHeader")

const char KvSipReferToHeader::sToken[] = "Refer-To";

namespace {
KvURI* cloneOfURI(const KvHandle<KvURI>& uri) { return uri.isNil() ? nullptr : static_cast<KvURI*>(uri->clone()); }
}  // namespace

KvSipReferToHeader::KvSipReferToHeader() : KvSipHeader(sTokenString<sToken>()) { setHeaderID(REFER_TO_HEADER); }

KvSipReferToHeader::KvSipReferToHeader(const char* text) : KvSipReferToHeader() {
  Quorvel::TraceScope scope(referToHeaderLogger(), "KvSipReferToHeader ctor (1)");
  // A virtual call during construction runs this class's doParse(), not that of a derived class.
  doParse(*kvSipTextStream(text));
}

KvSipReferToHeader::KvSipReferToHeader(const KvHandle<KvURI>& uri) : KvSipReferToHeader() { m_URI = cloneOfURI(uri); }

KvSipReferToHeader::KvSipReferToHeader(const KvSipReferToHeader& other)
    : KvSipHeader(other), m_URI(cloneOfURI(other.m_URI)) {}

KvHandle<KvSipURL> KvSipReferToHeader::getURL() const {
  // Tested before the handle is converted to the narrower type; a tel URI, for example, gives a
  // null handle.
  if (m_URI.isNil() || !m_URI->isSipURL()) return {};
  return KvHandle<KvSipURL>(m_URI);
}

void KvSipReferToHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(referToHeaderLogger(), "KvSipReferToHeader::doParse");
  m_URI = KvURI::sConstructFrom(stream, true);
  if (m_URI.isNil()) KvSipParseError::sThrow("Invalid URI in Refer-To header");
}

void KvSipReferToHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(referToHeaderLogger(), "KvSipReferToHeader::doSerialize");
  // A header without a URI writes an empty value.
  if (!m_URI.isNil()) stream << m_URI;
}
