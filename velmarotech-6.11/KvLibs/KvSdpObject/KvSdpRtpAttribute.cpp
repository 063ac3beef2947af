/*
 * Splits the value text into its parts and puts the parts together again as text. The parts are
 * the source: a setter stores one and marks the change, and buildValue() renders them all into the
 * value text. It shares writeParts() with write(), so both give the same form.
 */
#include "KvSdpRtpAttribute.h"

#include "KvByteArray.h"
#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvSdpParseError.h"

using KvSdpText::leadingNumber;

KvSdpRtpAttribute::KvSdpRtpAttribute(const char* value)
    : KvSdpRtpAttribute(value == nullptr ? std::string_view() : std::string_view(value)) {}

KvSdpRtpAttribute::KvSdpRtpAttribute(std::string_view value) {
  // The parts set by the reading rebuild the value text.
  KvSdpText::Cursor text(value);
  // Inside a constructor this virtual call resolves to this class's own parse(), not to an
  // override further down.
  if (!value.empty()) parse(text);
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

void KvSdpRtpAttribute::parse(KvSdpText::Cursor& text) {
  const std::string_view line = text.line();
  const size_t blank = KvSdpText::find(line, ' ');
  // A blank at 0 would mean an empty payload type. For "96 opus/48000/2" the blank is at 2 and the
  // slashes at 7 and 13, so the name has 7 - 2 - 1 = 4 characters.
  if (blank == 0 || blank == std::string_view::npos) {
    KvSdpParseError::sThrow("RTP attribute payload type: Space not found or misplaced");
  }
  setPayloadType(leadingNumber(line.substr(0, blank)));
  const size_t slash = KvSdpText::find(line, '/', blank);
  if (slash == std::string_view::npos) {
    KvSdpParseError::sThrow("RTP attribute encoding name: Slash not found or misplaced");
  }
  // Stored without its setter, since setClockRate() on either path below marks the change anyway.
  m_EncodingName = KvSdpText::string(line.substr(blank + 1, slash - blank - 1));
  const size_t second = KvSdpText::find(line, '/', slash + 1);
  if (second == std::string_view::npos) {
    setClockRate(leadingNumber(line.substr(slash + 1)));
    // Mostly there were none: nothing to clear, and no call to do it.
    if (!m_EncodingParameters.empty()) setEncodingParameters(nullptr);
    return;
  }
  setClockRate(leadingNumber(line.substr(slash + 1, second - slash - 1)));
  const std::string_view third = line.substr(second + 1);
  // "/2" counts channels; anything else is kept as encoding parameters.
  const unsigned channels = leadingNumber(third);
  if (channels != 0) {
    setNumberOfChannels(channels);
  } else {
    m_EncodingParameters = KvSdpText::string(third);
  }
}

void KvSdpRtpAttribute::writeParts(KvSdpText::Writer& out) const {
  out << m_PayloadType << ' ' << m_EncodingName << '/' << m_ClockRate;
  // The form has one place for both, so a channel count wins over encoding parameters when both
  // are set.
  if (m_Channels != 0) {
    out << '/' << m_Channels;
  } else if (!m_EncodingParameters.empty()) {
    out << '/' << m_EncodingParameters;
  }
}

void KvSdpRtpAttribute::buildValue() const {
  KvHandle<KvByteArrayOutputStream> text(new KvByteArrayOutputStream(64));
  KvSdpText::Writer out(*text);
  writeParts(out);
  // The writer holds back up to 1 KiB, so without this the stream read on the next line would lack
  // some or all of the text.
  out.flush();
  setValueText(KvString(reinterpret_cast<const char*>(text->toByteArray()->getBytes()), text->size()));
}

void KvSdpRtpAttribute::write(KvSdpText::Writer& out) const {
  // buildValue() has no such check, so a value text can be built while the name is still unset.
  if (m_EncodingName.empty()) KvException::sThrow("KvSdpRtpAttribute::serialize() Incomplete Rtp Attribute Field");
  writeParts(out);
}
