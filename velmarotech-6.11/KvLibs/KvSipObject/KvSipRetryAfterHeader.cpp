/*
 * Reads and writes a wait time given as seconds or as a date, with an optional comment and
 * duration behind it. doParse() chooses by the first character: a digit means seconds, anything
 * else a date that runs to a ';', a '(' or the line end. m_IsDate records the choice and decides
 * which of the two doSerialize() writes. The comment is looked for before the duration.
 */
#include "KvSipRetryAfterHeader.h"

#include <cstring>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>
#include <string>

#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(retryAfterHeaderLogger, "quorvel.kv.KvSipRetryAfterHeader")

const char KvSipRetryAfterHeader::sToken[] = "Retry-After";

namespace {

// The longest date, comment and parameter name read.
constexpr unsigned kRetryAfterTextSize = 256;
const char kDurationName[] = "duration";

}  // namespace

KvSipRetryAfterHeader::KvSipRetryAfterHeader(unsigned int seconds, unsigned int duration)
    : KvSipHeader(sTokenString<sToken>()) {
  setHeaderID(RETRY_AFTER_HEADER);
  setDeltaSeconds(seconds);
  // Leaves m_HasDuration false for 0, so that no duration is written.
  if (duration != 0) setDuration(duration);
}

// The delegated constructor stores 0 seconds and clears m_IsDate, so the date has to be set
// afterwards.
KvSipRetryAfterHeader::KvSipRetryAfterHeader(const KvDate& date, unsigned int duration)
    : KvSipRetryAfterHeader(0U, duration) {
  m_Date = date;
  m_IsDate = true;
}

void KvSipRetryAfterHeader::setDeltaSeconds(unsigned long seconds) {
  m_DeltaSeconds = seconds;
  m_IsDate = false;
}

// Marks even a 0 as present: a received "duration=0" is kept and written again, unlike a 0 given
// to a constructor.
void KvSipRetryAfterHeader::setDuration(unsigned long duration) {
  m_Duration = duration;
  m_HasDuration = true;
}

void KvSipRetryAfterHeader::setDate(char* date) {
  try {
    m_Date.constructKvDate(date);
  } catch (KvHandle<KvException>&) {
    KvSipParseError::sThrow("Invalid Date in Retry-After header");
  }
  // Reached only when the date was accepted.
  m_IsDate = true;
}

void KvSipRetryAfterHeader::parseComment(KvInputStream& stream) {
  // Takes the '(' that doParse() has seen but not consumed.
  stream.read();
  char comment[kRetryAfterTextSize + 1];
  // The text is kept without its parentheses, which doSerialize() puts back. A missing ')' or a
  // text too long for the buffer is an error.
  if (!KvStreamTokenizer::sGetToken(stream, ")", comment, kRetryAfterTextSize) || stream.read() != ')') {
    KvSipParseError::sThrow("Missing ')' for comment");
  }
  setComment(comment);
}

void KvSipRetryAfterHeader::parseDuration(KvInputStream& stream) {
  stream.read();
  char name[kRetryAfterTextSize + 1];
  // Only the first parameter is looked at.
  if (!KvStreamTokenizer::sGetToken(stream, "=", name, kRetryAfterTextSize)) return;
  // sizeof counts the closing zero, so eight characters are compared, letter case counting.
  // Another parameter is passed over without an error.
  if (std::strncmp(name, kDurationName, sizeof kDurationName - 1) != 0 || stream.read() != '=') return;
  setDuration(KvStreamTokenizer::sGetUnsigned(stream));
}

void KvSipRetryAfterHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(retryAfterHeaderLogger(), "KvSipRetryAfterHeader::doParse");
  const int first = KvStreamTokenizer::sDiscardWhite(stream);
  if (first >= '0' && first <= '9') {
    setDeltaSeconds(KvStreamTokenizer::sGetUnsigned(stream));
  } else {
    char date[kRetryAfterTextSize + 1];
    if (!KvStreamTokenizer::sGetToken(stream, ";(\r\n", date, kRetryAfterTextSize)) {
      KvSipParseError::sThrow("Invalid Retry-After header");
    }
    std::string trimmed = kvSipTrimmed(date);
    // setDate() takes writable text, which data() of this local string provides.
    setDate(trimmed.data());
  }
  if (KvStreamTokenizer::sDiscardWhite(stream) == '(') {
    parseComment(stream);
    KvStreamTokenizer::sDiscardWhite(stream);
  }
  if (KvStreamTokenizer::sDiscardWhite(stream) == ';') parseDuration(stream);
}

void KvSipRetryAfterHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(retryAfterHeaderLogger(), "KvSipRetryAfterHeader::doSerialize");
  if (m_IsDate) {
    char date[40];
    stream << m_Date.getKvDate(date);
  } else {
    stream << m_DeltaSeconds;
  }
  // With 120 seconds, the comment "in a meeting" and a duration of 3600 the value reads "120 (in a
  // meeting); duration=3600".
  if (!m_Comment.empty()) stream << " (" << m_Comment << ")";
  if (m_HasDuration) stream << "; duration=" << m_Duration;
}
