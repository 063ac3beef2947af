/*
 * Reads and writes the two digit runs of a "t=" line, which are kept as text so that they come
 * back digit for digit. The constructor from two parts refuses blanks, while the setters store
 * what they are given. An empty half can therefore still be present later, and write refuses it.
 */
#include "KvSdpTimeField.h"

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
constexpr unsigned kMaxTimeDigits = 127;
const char* const kInvalidTime = "KvSdpTimeField::Invalid Time Field";

// The run of digits at the cursor; the byte after it stays unread.
KvString readTimeDigits(KvSdpText::Cursor& text) {
  const char* start = text.position();
  unsigned count = 0;
  for (; KvSdpText::isDigit(text.peek()); text.read()) {
    // The count is compared before it grows, so 127 digits pass and the 128th throws.
    if (count++ == kMaxTimeDigits) KvException::sThrow(kInvalidTime);
  }
  return KvSdpText::string(std::string_view(start, count));
}
}  // namespace

KvSdpTimeField::KvSdpTimeField(const char* value) : KvSdpField("t") { sParseText(*this, value); }

KvSdpTimeField::KvSdpTimeField(const char* start, const char* stop) : KvSdpField("t"), m_Start(start), m_Stop(stop) {
  if (KvSdpText::isBlank(start)) KvSdpParseError::sThrow("Attempting to create Time field with blank start time");
  if (KvSdpText::isBlank(stop)) KvSdpParseError::sThrow("Attempting to create Time field with blank stop time");
}

void KvSdpTimeField::setStartTime(const char* start) {
  m_Start = start;
  setChangedFlag();
}

void KvSdpTimeField::setStopTime(const char* stop) {
  m_Stop = stop;
  setChangedFlag();
}

void KvSdpTimeField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpTimeField::parse Incomplete Time Field");
  m_Start = readTimeDigits(text);
  // Takes exactly one blank; after a second one the stop time is an empty run and that blank stays
  // unread.
  if (text.read() != ' ') KvException::sThrow(kInvalidTime);
  m_Stop = readTimeDigits(text);
}

void KvSdpTimeField::write(KvSdpText::Writer& out) const {
  if (m_Start.empty() || m_Stop.empty()) KvException::sThrow("KvSdpTimeField::serialize() Incomplete Time Field");
  writeHead(out);
  out << m_Start << ' ' << m_Stop << KvSdpText::kCrLf;
}
