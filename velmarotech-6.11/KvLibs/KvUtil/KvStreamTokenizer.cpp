#include "KvStreamTokenizer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <typeinfo>

#include <quorvel/AceCleanupLogger>

#include "KvByteArrayInputStream.h"
#include "KvByteSet.h"
#include "KvException.h"
#include "KvWhiteSpace.h"

QUORVEL_FILE_LOGGER(tokenizerLogger, "quorvel.kv.KvStreamTokenizer")

namespace {

constexpr unsigned kUnlimited = std::numeric_limits<unsigned>::max();

// -1, the end, is none.
bool isWhite(int c) { return c >= 0 && c <= ' ' && kvIsWhiteSpace(static_cast<unsigned char>(c)); }

// Only bytes below 128 can be delimiters; the terminator never is.
bool isDelimiter(int c, const char* delimiters) {
  return c > 0 && c < 128 && delimiters != nullptr && std::strchr(delimiters, c) != nullptr;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

unsigned whiteCount(const unsigned char* data, unsigned length) {
  unsigned n = 0;
  while (n < length && kvIsWhiteSpace(data[n])) ++n;
  return n;
}

// The steps of a stream of the byte-array type itself, called directly (and
// inline) instead of through its table: the scans below take several per
// token. A subclass may change them, so it goes the general way.
class DirectBytes {
public:
  explicit DirectBytes(KvByteArrayInputStream& stream) : m_Stream(stream) {}
  bool markSupported() { return m_Stream.KvByteArrayInputStream::markSupported(); }
  bool peekBuffer(const unsigned char*& data, unsigned& length) {
    return m_Stream.KvByteArrayInputStream::peekBuffer(data, length);
  }
  unsigned skip(unsigned count) { return m_Stream.KvByteArrayInputStream::skip(count); }
  void mark(unsigned limit) { m_Stream.KvByteArrayInputStream::mark(limit); }
  int read() { return m_Stream.KvByteArrayInputStream::read(); }
  void reset() { m_Stream.KvByteArrayInputStream::reset(); }
  void passShown(unsigned before, unsigned count) { m_Stream.passShown(before, count); }

private:
  KvByteArrayInputStream& m_Stream;
};

KvByteArrayInputStream* directBytes(KvInputStream& stream) {
  return typeid(stream) == typeid(KvByteArrayInputStream) ? static_cast<KvByteArrayInputStream*>(&stream) : nullptr;
}

template <class Stream>
void requireMark(Stream& stream) {
  if (!stream.markSupported()) KvException::sThrow("Can only tokenize streams where mark supported");
}

// After peekBuffer: skips `before` of the bytes shown, marks there and skips
// `count` more. The byte-array stream does it in one step (DirectBytes).
template <class Stream>
void passShown(Stream& stream, unsigned before, unsigned count) {
  stream.skip(before);
  stream.mark(kUnlimited);
  stream.skip(count);
}
void passShown(DirectBytes& stream, unsigned before, unsigned count) { stream.passShown(before, count); }

// After a line's text: CR LF, LF, or a CR followed by another byte, which
// is consumed all the same.
void consumeLineEnd(KvInputStream& stream) {
  if (stream.read() != '\r') return;
  if (stream.read() != '\n') {
    QUORVEL_DEBUG(tokenizerLogger(), "KvStreamTokenizer::sGetLine: Missing newline character at the end of a line "
                                     "in SIP message, ignoring");
  }
}

// One look at bytes held in memory for the white space and the token after
// it: skips the white space (its length in white) and marks the token's
// start, as reading byte by byte would; the token's length. With `take`,
// the token is read too.
template <class Stream>
unsigned lookAheadInPlace(Stream& stream, const unsigned char* data, unsigned length, const KvByteSet& delimiters,
                          unsigned& white, bool take) {
  white = whiteCount(data, length);
  const unsigned token = delimiters.find(data + white, length - white);
  passShown(stream, white, take ? token : 0);
  return token;
}

// The white space skipped where the stream shows its bytes; false, with
// nothing read, where it does not.
template <class Stream>
bool discardWhiteInPlace(Stream& stream, int& next) {
  requireMark(stream);
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  const unsigned n = whiteCount(data, length);
  passShown(stream, n, 0);
  next = n < length ? data[n] : -1;
  return true;
}

template <class Stream>
bool tokenInPlace(Stream& stream, const KvByteSet& delimiters, const char*& token, unsigned& length) {
  requireMark(stream);
  const unsigned char* data = nullptr;
  unsigned available = 0;
  if (!stream.peekBuffer(data, available)) return false;
  unsigned white = 0;
  length = lookAheadInPlace(stream, data, available, delimiters, white, true);
  token = reinterpret_cast<const char*>(data + white);
  return true;
}

// A decimal number taken digit by digit. One past the largest unsigned
// stays there: a wrapped Content-Length or CSeq would be a wrong value taken
// as right.
class Decimal {
public:
  void take(int digit) { m_Value = std::min(m_Value * 10 + static_cast<unsigned>(digit - '0'), kPast); }
  bool fits() const { return m_Value != kPast; }
  unsigned value() const { return static_cast<unsigned>(m_Value); }

private:
  static constexpr uint64_t kPast = uint64_t{std::numeric_limits<unsigned>::max()} + 1;
  uint64_t m_Value = 0;
};

// After the white space, the number; the stream is left marked at its
// start. Where the stream shows its bytes, one look takes both.
template <class Stream>
unsigned unsignedAfterWhite(Stream& stream, KvInputStream& whole) {
  Decimal number;
  unsigned digits = 0;
  requireMark(stream);
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (stream.peekBuffer(data, length)) {
    const unsigned white = whiteCount(data, length);
    for (; white + digits < length && isDigit(data[white + digits]); ++digits) number.take(data[white + digits]);
    passShown(stream, white, digits == 0 || !number.fits() ? 0 : digits);
  } else {
    KvStreamTokenizer::sDiscardWhite(whole);
    stream.mark(kUnlimited);
    for (int c = stream.read(); isDigit(c); c = stream.read(), ++digits) number.take(c);
    stream.reset();
    if (digits != 0 && number.fits()) stream.skip(digits);
  }
  if (digits == 0 || !number.fits()) KvException::sThrow("unsigned number expected");
  return number.value();
}

}  // namespace

int KvStreamTokenizer::sDiscardWhite(KvInputStream& stream) {
  int next = -1;
  if (KvByteArrayInputStream* bytes = directBytes(stream)) {
    DirectBytes direct(*bytes);
    discardWhiteInPlace(direct, next);
    return next;
  }
  if (discardWhiteInPlace(stream, next)) return next;
  int c = 0;
  do {
    stream.mark(1);
    c = stream.read();
  } while (isWhite(c));
  stream.reset();
  return c;
}

unsigned KvStreamTokenizer::sLookAhead(KvInputStream& stream, const char* delimiters) {
  requireMark(stream);
  const unsigned char* data = nullptr;
  unsigned length = 0;
  unsigned white = 0;
  if (stream.peekBuffer(data, length)) {
    return lookAheadInPlace(stream, data, length, KvByteSet(delimiters), white, false);
  }
  sDiscardWhite(stream);
  stream.mark(kUnlimited);
  unsigned count = 0;
  for (int c = stream.read(); c != -1 && !isDelimiter(c, delimiters); c = stream.read()) ++count;
  stream.reset();
  return count;
}

bool KvStreamTokenizer::sGetToken(KvInputStream& stream, const char* delimiters, char* buffer, unsigned size) {
  const unsigned n = sLookAhead(stream, delimiters);
  const unsigned taken = n > size ? size : n;
  const unsigned got = taken == 0 ? 0 : stream.read(buffer, taken, 0);
  buffer[got == KvInputStream::END ? 0 : got] = '\0';
  return n <= size;
}

bool KvStreamTokenizer::sGetTokenInPlace(KvInputStream& stream, const char* delimiters, const char*& token,
                                         unsigned& length) {
  return sGetTokenInPlace(stream, KvByteSet(delimiters), token, length);
}

bool KvStreamTokenizer::sGetTokenInPlace(KvInputStream& stream, const KvByteSet& delimiters, const char*& token,
                                         unsigned& length) {
  if (KvByteArrayInputStream* bytes = directBytes(stream)) {
    DirectBytes direct(*bytes);
    return tokenInPlace(direct, delimiters, token, length);
  }
  return tokenInPlace(stream, delimiters, token, length);
}

KvString KvStreamTokenizer::sGetToken(KvInputStream& stream, const char* delimiters) {
  KvString token;
  token.parse(stream, delimiters);
  return token;
}

bool KvStreamTokenizer::sPeekToken(KvInputStream& stream, const char* delimiters, char* buffer, unsigned size) {
  requireMark(stream);
  stream.mark(kUnlimited);
  int c = stream.read();
  while (isWhite(c)) c = stream.read();
  bool ended = false;
  for (unsigned n = 0; c != -1 && n < size; c = stream.read()) {
    if (isDelimiter(c, delimiters)) {
      buffer[n] = '\0';
      ended = true;
      break;
    }
    buffer[n++] = static_cast<char>(c);
  }
  stream.reset();
  return ended;
}

bool KvStreamTokenizer::sIsEmptyLine(KvInputStream& stream) {
  requireMark(stream);
  stream.mark(kUnlimited);
  int c = stream.read();
  while (c == '\t' || c == '\r' || c == ' ') c = stream.read();
  stream.reset();
  return c == '\n';
}

bool KvStreamTokenizer::sGetLine(KvInputStream& stream, char* buffer, unsigned size) {
  if (!sGetToken(stream, "\r\n", buffer, size)) return false;
  consumeLineEnd(stream);
  return true;
}

KvString KvStreamTokenizer::sGetLine(KvInputStream& stream) {
  KvString line = sGetToken(stream, "\r\n");
  consumeLineEnd(stream);
  return line;
}

KvString KvStreamTokenizer::sGetQuote(KvInputStream& stream) {
  static const char* const kQuoteExpected = "quote ( \" ) expected";
  sDiscardWhite(stream);
  stream.mark(kUnlimited);
  if (stream.read() != '"') KvException::sThrow(kQuoteExpected);
  unsigned length = 1;
  for (;;) {
    int c = stream.read();
    if (c == -1) KvException::sThrow(kQuoteExpected);
    ++length;
    if (c == '"') break;
    if (c == '\\') {
      if (stream.read() == -1) KvException::sThrow(kQuoteExpected);
      ++length;
    }
  }
  stream.reset();
  KvString quoted;
  quoted.read(stream, length);
  return quoted;
}

unsigned KvStreamTokenizer::sGetUnsigned(KvInputStream& stream) {
  if (KvByteArrayInputStream* bytes = directBytes(stream)) {
    DirectBytes direct(*bytes);
    return unsignedAfterWhite(direct, stream);
  }
  return unsignedAfterWhite(stream, stream);
}

double KvStreamTokenizer::sGetDouble(KvInputStream& stream) {
  static const char* const kDoubleExpected = "floating-point value expected";
  sDiscardWhite(stream);
  double integer = 0;
  double fraction = 0;
  double scale = 1;
  bool inFraction = false;
  bool anyDigit = false;
  for (;;) {
    stream.mark(kUnlimited);
    const int c = stream.read();
    if (isDigit(c)) {
      anyDigit = true;
      if (inFraction) {
        scale /= 10;
        fraction += (c - '0') * scale;
      } else {
        integer = integer * 10 + (c - '0');
      }
    } else if (c == '.') {
      if (inFraction) KvException::sThrow(kDoubleExpected);
      inFraction = true;
    } else {
      stream.reset();
      break;
    }
  }
  if (!anyDigit) KvException::sThrow(kDoubleExpected);
  return integer + fraction;
}

void KvStreamTokenizer::sDiscardLine(KvInputStream& stream) {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (stream.peekBuffer(data, length)) {
    const void* end = std::memchr(data, '\n', length);
    stream.skip(end == nullptr ? length : static_cast<unsigned>(static_cast<const unsigned char*>(end) - data) + 1);
    return;
  }
  for (int c = stream.read(); c != -1 && c != '\n'; c = stream.read()) {
  }
}
