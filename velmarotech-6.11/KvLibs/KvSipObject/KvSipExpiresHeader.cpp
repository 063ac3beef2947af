/*
 * Holds an expiry either as seconds or as a date, with m_IsDate telling which one counts. Parsing
 * tries the number first and falls back to a date, and both getDeltaSeconds and doSerialize follow
 * the flag.
 */
#include "KvSipExpiresHeader.h"

#include <limits>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(expiresHeaderLogger, "quorvel.kv.KvSipExpiresHeader")

const char KvSipExpiresHeader::sToken[] = "Expires";

namespace {

// The word of a number, with room for a terminator: at most 63 bytes.
constexpr unsigned kExpiresWordSize = 64;

bool isExpiresDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

KvSipExpiresHeader::KvSipExpiresHeader(unsigned int seconds)
    : KvSipHeader(sTokenString<sToken>()), m_DeltaSeconds(seconds) {
  setHeaderID(EXPIRES_HEADER);
}

KvSipExpiresHeader::KvSipExpiresHeader(const char* date) : KvSipExpiresHeader(0U) { setDate(date); }

unsigned long KvSipExpiresHeader::getDeltaSeconds() const {
  if (!m_IsDate) return m_DeltaSeconds;
  const long delta = m_Date.getDelta();
  // A past date gives a negative delta, which as an unsigned number would look like a very long
  // lifetime.
  return delta > 0 ? static_cast<unsigned long>(delta) : 0;
}

void KvSipExpiresHeader::setDate(const char* date) {
  // Converted before the flag changes, so an exception leaves the header in its former form.
  m_Date.constructKvDate(date);
  m_IsDate = true;
  m_DeltaSeconds = 0;
}

bool KvSipExpiresHeader::parseDelta(KvInputStream& stream) {
  char word[kExpiresWordSize];
  unsigned length = 0;
  for (;;) {
    const int c = stream.read();
    if (c == ' ' || c == '\r' || c == '\n') break;
    if (c != -1) word[length++] = static_cast<char>(c);
    if (c == -1 || length == kExpiresWordSize) {
      KvSipParseError::sThrow("un-expecting end of file when parsing KvSipExpiresHeader");
    }
  }
  int next = stream.read();
  while (next == ' ') next = stream.read();
  // More text after the word means it was no lone number: "12 Nov" stops at N. Nothing has been
  // stored yet, so the caller can rewind and read a date.
  if (next != '\r' && next != '\n' && next != -1) return false;
  unsigned long seconds = 0;
  for (unsigned i = 0; i < length && isExpiresDigit(word[i]); ++i) {
    seconds = seconds * 10 + static_cast<unsigned long>(word[i] - '0');
    // Clamped at each digit, so with a 64-bit unsigned long the sum never passes 42949672959,
    // however long the word.
    if (seconds > sMaxDeltaSeconds) seconds = sMaxDeltaSeconds;
  }
  m_DeltaSeconds = seconds;
  m_IsDate = false;
  return true;
}

void KvSipExpiresHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(expiresHeaderLogger(), "KvSipExpiresHeader::doParse");
  if (isExpiresDigit(KvStreamTokenizer::sDiscardWhite(stream))) {
    // parseDelta consumes the word before it can tell a number from a date, so the start must be
    // marked for the reset.
    stream.mark(std::numeric_limits<unsigned>::max());
    if (parseDelta(stream)) return;
    stream.reset();
  }
  const KvString date = kvSipToken(stream, "\r\n", "Invalid Expires header");
  setDate(date.c_str());
}

void KvSipExpiresHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(expiresHeaderLogger(), "KvSipExpiresHeader::doSerialize");
  if (m_IsDate) {
    char date[40];
    stream << m_Date.getKvDate(date);
  } else {
    stream << m_DeltaSeconds;
  }
}
