/*
 * Turns an "m=" line into media type, port, optional port count, transport and a list of formats,
 * and writes the line back from them. Parsing goes from left to right through one cursor, so its
 * steps must keep the order of the parts. Formats stay as text in their order and are compared by
 * number when looked up, added or removed.
 */
#include "KvSdpMediaField.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
// Limit in characters for the port part and for the format list, each checked on its own.
constexpr unsigned kMaxMediaText = 255;
const char* const kIncompleteMedia = "KvSdpMediaField::parse Incomplete Media Field";
const char* const kMediaParseError = "Parse error in KvSdpMediaField::parse()";

// Consumes the blank after a part; a second blank means a missing part.
void skipSingleBlank(KvSdpText::Cursor& text) {
  text.read();
  if (text.peek() == ' ') KvException::sThrow(kIncompleteMedia);
}
}  // namespace

KvSdpMediaField::KvSdpMediaField(const char* value) : KvSdpField("m") { sParseText(*this, value); }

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
  // The old list goes first, so a null text leaves the field without formats.
  m_Formats.clear();
  sSplit(m_Formats, formats);
  setChangedFlag();
}

bool KvSdpMediaField::isMediaFormatPresent(unsigned format) const {
  return std::any_of(m_Formats.begin(), m_Formats.end(),
                     [format](const KvString& f) { return KvSdpText::leadingNumber(f) == format; });
}

void KvSdpMediaField::addMediaFormat(unsigned format) {
  // Compared by value: with "08" listed, adding 8 changes nothing and leaves the changed flag
  // alone.
  if (isMediaFormatPresent(format)) return;
  m_Formats.emplace_back(std::to_string(format).c_str());
  setChangedFlag();
}

void KvSdpMediaField::removeMediaFormat(unsigned format) {
  // One match is taken out per call: removing 0 from "0 8 0" leaves "8 0".
  auto found = std::find_if(m_Formats.begin(), m_Formats.end(),
                            [format](const KvString& f) { return KvSdpText::leadingNumber(f) == format; });
  if (found == m_Formats.end()) return;
  m_Formats.erase(found);
  setChangedFlag();
}

void KvSdpMediaField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow(kIncompleteMedia);
  m_MediaType = KvSdpText::string(text.word());
  skipSingleBlank(text);

  const std::string_view port = text.tokenBefore(' ');
  if (port.size() > kMaxMediaText) KvSdpParseError::sThrow(kMediaParseError);
  const size_t slash = KvSdpText::find(port, '/');
  // "49170/2" gives port 49170 and two ports; without a slash the whole part is the port.
  if (slash != std::string_view::npos) {
    m_Port = KvSdpText::leadingNumber(port.substr(0, slash));
    m_NumberOfPorts = KvSdpText::leadingNumber(port.substr(slash + 1));
    // A side without leading digits counts as 0, so "49170/" is refused here. A plain port of 0,
    // with no slash, is accepted below.
    if (m_Port == 0 || m_NumberOfPorts == 0) KvSdpParseError::sThrow(kMediaParseError);
  } else {
    m_Port = KvSdpText::leadingNumber(port);
  }
  skipSingleBlank(text);

  m_Transport = KvSdpText::string(text.word());
  // At least one format must follow the transport, so a line that ends here is incomplete.
  if (sIsEmptyValue(text)) KvException::sThrow(kIncompleteMedia);
  const std::string_view formats = text.line();
  if (formats.size() > kMaxMediaText) KvSdpParseError::sThrow(kMediaParseError);
  m_Formats.clear();
  sSplit(m_Formats, formats);
  setChangedFlag();
}

void KvSdpMediaField::write(KvSdpText::Writer& out) const {
  if (m_MediaType.empty() || m_Transport.empty()) {
    KvException::sThrow("KvSdpMediaField::serialize() Incomplete Media Field");
  }
  writeHead(out);
  out << m_MediaType << ' ' << m_Port;
  // Zero means that no count was given. It must not be written, as parse refuses "/0".
  if (m_NumberOfPorts != 0) out << '/' << m_NumberOfPorts;
  out << ' ' << m_Transport;
  // The blank goes before each format, so an empty list leaves none at the line end.
  for (const KvString& format : m_Formats) out << ' ' << format;
  out << KvSdpText::kCrLf;
}
