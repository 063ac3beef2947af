/*
 * Parses and writes the CSeq value. A parse first tries to take the number and method straight
 * from the bytes the stream can show; when they do not fit the usual form nothing has been
 * consumed, and the tokenizer reads the same bytes from the start.
 */
#include "KvSipCSeqHeader.h"

#include <quorvel/AceCleanupLogger>

#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(cseqHeaderLogger, "quorvel.kv.KvSipCSeqHeader")

const char KvSipCSeqHeader::sToken[] = "CSeq";

KvSipCSeqHeader::KvSipCSeqHeader(unsigned int seqNumber, const char* method)
    : KvSipHeader(sTokenString<sToken>()), m_SeqNumber(seqNumber), m_Method(method) {
  setHeaderID(CSEQ_HEADER);
}

void KvSipCSeqHeader::doParse(KvInputStream& stream) {
  if (parseInPlace(stream)) return;
  m_SeqNumber = KvStreamTokenizer::sGetUnsigned(stream);
  kvSipTokenInto(m_Method, stream, sDelimeters, "Invalid CSeq header");
}

bool KvSipCSeqHeader::parseInPlace(KvInputStream& stream) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  unsigned at = whiteLength(data, 0, length);
  unsigned number = 0;
  const unsigned digits = shortNumber(data, at, length, number);
  if (digits == 0) return false;
  at += digits;
  at += whiteLength(data, at, length);
  const unsigned method = at;
  const unsigned methodLength = plainLength(data, at, length);
  at += methodLength;
  // A method that reaches the end of the shown bytes has no delimiter to prove it complete, so it
  // is left to the tokenizer.
  if (methodLength == 0 || at >= length || !isDelimiter(data[at])) return false;
  // The members change only after the last check, so a refusal leaves header and stream as they
  // were.
  m_SeqNumber = number;
  m_Method.assign(reinterpret_cast<const char*>(data + method), methodLength, KvConstString::Untraced{});
  // The delimiter stays unread: for "314159 INVITE" and a delimiter, six digits, one space and six
  // letters make 13 bytes to skip.
  stream.skip(at);
  return true;
}

void KvSipCSeqHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_SeqNumber << " " << m_Method.c_str();
}
