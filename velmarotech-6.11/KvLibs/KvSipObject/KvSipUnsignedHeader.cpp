/*
 * Reads and writes a header value that is one decimal number. Parsing first tries the buffered
 * bytes and falls back to the tokenizer.
 */
#include "KvSipUnsignedHeader.h"

#include "KvSipParseError.h"
#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

// The error text is kept as a pointer, not copied, so it must outlive the header and its copies.
KvSipUnsignedHeader::KvSipUnsignedHeader(const KvString& token, HeaderID id, unsigned long value,
                                         const char* notDigitText)
    : KvSipHeader(token), m_Value(value), m_pNotDigitText(notDigitText) {
  setHeaderID(id);
}

void KvSipUnsignedHeader::doParse(KvInputStream& stream) {
  // The usual short number, read straight from the bytes.
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (stream.peekBuffer(data, length)) {
    const unsigned start = kvSipBytes::whiteLength(data, 0, length);
    unsigned value = 0;
    // Zero digits means the short form does not apply. Nothing has been skipped by then, so the
    // general path starts at the same byte. For "  70" start is 2 and digits is 2, so four bytes
    // are skipped.
    if (const unsigned digits = kvSipBytes::shortNumber(data, start, length, value)) {
      m_Value = value;
      stream.skip(start + digits);
      return;
    }
  }
  if (m_pNotDigitText != nullptr) {
    const int next = KvStreamTokenizer::sDiscardWhite(stream);
    if (next < '0' || next > '9') KvSipParseError::sThrow(m_pNotDigitText);
  }
  m_Value = KvStreamTokenizer::sGetUnsigned(stream);
}

void KvSipUnsignedHeader::doSerialize(KvOutputStream& stream) const { stream << m_Value; }
