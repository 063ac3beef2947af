/*
 * Reads and writes a URI with its parameters for the info headers. The constructors make both
 * objects, so the parse and write steps use them without a null test.
 */
#include "KvSipInfoHeader.h"

#include "KvSipText.h"
#include "KvStreamTokenizer.h"

KvSipInfoHeader::KvSipInfoHeader(const KvString& token, HeaderID id)
    : KvSipHeader(token), m_URI(new KvURI(nullptr)), m_Parameters(new KvParameters) {
  setHeaderID(id);
}

KvSipInfoHeader::KvSipInfoHeader(const KvString& token, HeaderID id, const KvHandle<KvURI>& uri)
    : KvSipHeader(token),
      m_URI(uri.isNil() ? new KvURI(nullptr) : static_cast<KvURI*>(uri->clone())),
      m_Parameters(new KvParameters) {
  setHeaderID(id);
}

KvSipInfoHeader::KvSipInfoHeader(const KvSipInfoHeader& other)
    : KvSipHeader(other),
      m_URI(static_cast<KvURI*>(other.m_URI->clone())),
      m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())) {}

void KvSipInfoHeader::parseURIAndParameters(KvInputStream& stream) {
  if (KvStreamTokenizer::sDiscardWhite(stream) == '"') {
    const KvString quoted = KvStreamTokenizer::sGetQuote(stream);
    // Empty quotes leave the URI as it was.
    if (quoted.length() > 2) {
      // The quote comes back with its marks, which are cut off here: "sip:x" is 7 characters with
      // them and 5 without.
      const KvString inner(quoted.c_str() + 1, quoted.length() - 2);
      m_URI = KvURI::sConstructFrom(*kvSipTextStream(inner.c_str()), true);
    }
  } else {
    m_URI = KvURI::sConstructFrom(stream, false);
  }
  KvStreamTokenizer::sDiscardWhite(stream);
  stream.mark(1);
  const int next = stream.read();
  // The end of the input or a control character up to the carriage return closes the value,
  // without parameters.
  if (next == -1 || next <= '\r') return;
  // A semicolon stays consumed; any other character is put back for the parameter parser.
  if (next != ';') stream.reset();
  m_Parameters->parse(stream);
}

void KvSipInfoHeader::writeURIAndParameters(KvOutputStream& stream) const {
  m_URI->serialize(stream << "\"");
  stream << "\"";
  if (!m_Parameters->empty()) m_Parameters->serialize(stream << ";");
}
