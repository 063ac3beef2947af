#include "KvSdpMediaField.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sdpMediaLogger, "quorvel.kv.KvSdpMediaField")

namespace {
constexpr unsigned kMaxMediaText = 255;
const char* const kIncompleteMedia = "KvSdpMediaField::parse Incomplete Media Field";
const char* const kMediaParseError = "Parse error in KvSdpMediaField::parse()";

// Consumes the blank after a part; a second blank means a missing part.
void skipSingleBlank(KvInputStream& stream) {
  stream.read();
  stream.mark(1);
  const int next = stream.read();
  stream.reset();
  if (next == ' ') KvException::sThrow(kIncompleteMedia);
}
}  // namespace

KvSdpMediaField::KvSdpMediaField(const char* value) : KvSdpField("m") {
  Quorvel::TraceScope scope(sdpMediaLogger(), "KvSdpMediaField::KvSdpMediaField");
  sParseText(*this, value);
}

void KvSdpMediaField::setMediaType(const char* type) {
  m_MediaType = type;
  setChangedFlag();
}

void KvSdpMediaField::setPort(unsigned port) {
  m_Port = port;
  setChangedFlag();
}

void KvSdpMediaField::setPort(const char* port) {
  if (port != nullptr) setPort(KvSdpText::leadingNumber(port));
}

void KvSdpMediaField::setNumberOfPorts(unsigned count) {
  m_NumberOfPorts = count;
  setChangedFlag();
}

void KvSdpMediaField::setNumberOfPorts(const char* count) { setNumberOfPorts(KvSdpText::leadingNumber(count)); }

void KvSdpMediaField::setTransport(const char* transport) {
  m_Transport = transport;
  setChangedFlag();
}

void KvSdpMediaField::setMediaFormats(const char* formats) {
  m_Formats.clear();
  sSplit(m_Formats, formats);
  setChangedFlag();
}

bool KvSdpMediaField::isMediaFormatPresent(unsigned format) const {
  return std::any_of(m_Formats.begin(), m_Formats.end(),
                     [format](const KvString& f) { return KvSdpText::leadingNumber(f) == format; });
}

void KvSdpMediaField::addMediaFormat(unsigned format) {
  if (isMediaFormatPresent(format)) return;
  m_Formats.emplace_back(std::to_string(format).c_str());
  setChangedFlag();
}

void KvSdpMediaField::removeMediaFormat(unsigned format) {
  auto found = std::find_if(m_Formats.begin(), m_Formats.end(),
                            [format](const KvString& f) { return KvSdpText::leadingNumber(f) == format; });
  if (found == m_Formats.end()) return;
  m_Formats.erase(found);
  setChangedFlag();
}

void KvSdpMediaField::parse(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpMediaLogger(), "KvSdpMediaField::parse");
  if (sIsEmptyValue(stream)) KvException::sThrow(kIncompleteMedia);
  m_MediaType = sReadWord(stream);
  skipSingleBlank(stream);

  char port[kMaxMediaText + 1];
  if (!KvStreamTokenizer::sGetToken(stream, " ", port, kMaxMediaText)) KvSdpParseError::sThrow(kMediaParseError);
  char* slash = strchr(port, '/');
  if (slash != nullptr) {
    *slash = '\0';
    m_Port = KvSdpText::leadingNumber(port);
    m_NumberOfPorts = KvSdpText::leadingNumber(slash + 1);
    if (m_Port == 0 || m_NumberOfPorts == 0) KvSdpParseError::sThrow(kMediaParseError);
  } else {
    m_Port = KvSdpText::leadingNumber(port);
  }
  skipSingleBlank(stream);

  m_Transport = sReadWord(stream);
  if (sIsEmptyValue(stream)) KvException::sThrow(kIncompleteMedia);
  char formats[kMaxMediaText + 1];
  if (!KvStreamTokenizer::sGetLine(stream, formats, kMaxMediaText)) KvSdpParseError::sThrow(kMediaParseError);
  setMediaFormats(formats);
}

void KvSdpMediaField::serialize(KvOutputStream& stream) const {
  if (m_MediaType.empty() || m_Transport.empty()) {
    KvException::sThrow("KvSdpMediaField::serialize() Incomplete Media Field");
  }
  writeHead(stream);
  stream << m_MediaType << " " << m_Port;
  if (m_NumberOfPorts != 0) stream << "/" << m_NumberOfPorts;
  stream << " " << m_Transport;
  for (const KvString& format : m_Formats) stream << " " << format;
  stream << "\r\n";
}
