#include "KvSdpTimeField.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

QUORVEL_FILE_LOGGER(sdpTimeLogger, "quorvel.kv.KvSdpTimeField")

namespace {
constexpr unsigned kMaxTimeDigits = 127;
const char* const kInvalidTime = "KvSdpTimeField::Invalid Time Field";

// The run of digits at the stream's position; the byte after it stays unread.
KvString readTimeDigits(KvInputStream& stream) {
  std::string digits;
  for (;;) {
    stream.mark(1);
    const int c = stream.read();
    if (!KvSdpText::isDigit(c)) break;
    if (digits.size() == kMaxTimeDigits) KvException::sThrow(kInvalidTime);
    digits += static_cast<char>(c);
  }
  stream.reset();
  return KvString(digits.c_str());
}
}  // namespace

KvSdpTimeField::KvSdpTimeField(const char* value) : KvSdpField("t") {
  Quorvel::TraceScope scope(sdpTimeLogger(), "KvSdpTimeField::KvSdpTimeField(const char *)");
  sParseText(*this, value);
}

KvSdpTimeField::KvSdpTimeField(const char* start, const char* stop) : KvSdpField("t"), m_Start(start), m_Stop(stop) {
  Quorvel::TraceScope scope(sdpTimeLogger(), "KvSdpTimeField::KvSdpTimeField(const char *, const char *)");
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

void KvSdpTimeField::parse(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpTimeLogger(), "KvSdpTimeField::parse");
  if (sIsEmptyValue(stream)) KvException::sThrow("KvSdpTimeField::parse Incomplete Time Field");
  m_Start = readTimeDigits(stream);
  if (stream.read() != ' ') KvException::sThrow(kInvalidTime);
  m_Stop = readTimeDigits(stream);
}

void KvSdpTimeField::serialize(KvOutputStream& stream) const {
  if (m_Start.empty() || m_Stop.empty()) KvException::sThrow("KvSdpTimeField::serialize() Incomplete Time Field");
  writeHead(stream);
  stream << m_Start << " " << m_Stop << "\r\n";
}
