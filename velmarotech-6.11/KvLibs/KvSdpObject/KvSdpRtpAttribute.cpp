#include "KvSdpRtpAttribute.h"

#include <string>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvStreamTokenizer.h"

using KvSdpText::leadingNumber;
using KvSdpText::part;

KvSdpRtpAttribute::KvSdpRtpAttribute(const char* value) : KvSdpAttribute(value) {
  if (value != nullptr && *value != '\0') parse(*KvSdpText::streamOf(value));
}

void KvSdpRtpAttribute::setPayloadType(unsigned type) {
  m_PayloadType = type;
  setChangedFlag(true);
}

void KvSdpRtpAttribute::setEncodingName(const char* name) {
  m_EncodingName = name;
  setChangedFlag(true);
}

void KvSdpRtpAttribute::setClockRate(unsigned rate) {
  m_ClockRate = rate;
  setChangedFlag(true);
}

void KvSdpRtpAttribute::setNumberOfChannels(unsigned count) {
  m_Channels = count;
  setChangedFlag(true);
}

void KvSdpRtpAttribute::setEncodingParameters(const char* parameters) {
  m_EncodingParameters = parameters;
  setChangedFlag(true);
}

void KvSdpRtpAttribute::parse(KvInputStream& stream) {
  KvString line = KvStreamTokenizer::sGetLine(stream);
  const int blank = line.indexOf(" ");
  if (blank < 1) KvSdpParseError::sThrow("RTP attribute payload type: Space not found or misplaced");
  setPayloadType(leadingNumber(part(line, 0, blank)));
  const int slash = line.indexOf("/", blank);
  if (slash < 0) KvSdpParseError::sThrow("RTP attribute encoding name: Slash not found or misplaced");
  setEncodingName(part(line, blank + 1, slash));
  const int end = static_cast<int>(line.length());
  const int second = line.indexOf("/", slash + 1);
  if (second < 0) {
    setClockRate(leadingNumber(part(line, slash + 1, end)));
    setEncodingParameters(nullptr);
    return;
  }
  setClockRate(leadingNumber(part(line, slash + 1, second)));
  KvString third = part(line, second + 1, end);
  // "/2" counts channels; anything else is kept as encoding parameters.
  const unsigned channels = leadingNumber(third);
  if (channels != 0) {
    setNumberOfChannels(channels);
  } else {
    setEncodingParameters(third);
  }
}

KvString KvSdpRtpAttribute::text() const {
  std::string text = std::to_string(m_PayloadType) + " ";
  if (!m_EncodingName.empty()) text += m_EncodingName.c_str();
  text += "/" + std::to_string(m_ClockRate);
  if (m_Channels != 0) {
    text += "/" + std::to_string(m_Channels);
  } else if (!m_EncodingParameters.empty()) {
    text += "/";
    text += m_EncodingParameters.c_str();
  }
  return KvString(text.c_str());
}

void KvSdpRtpAttribute::buildValue() const { setValueText(text()); }

void KvSdpRtpAttribute::serialize(KvOutputStream& stream) const {
  if (m_EncodingName.empty()) KvException::sThrow("KvSdpRtpAttribute::serialize() Incomplete Rtp Attribute Field");
  stream << text();
}
