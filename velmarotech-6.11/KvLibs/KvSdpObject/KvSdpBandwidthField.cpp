/*
 * Reads and writes a bandwidth line as a type, a colon and an amount. Parsing and the text form of
 * setAmount share one check of the digits, and the numeric setAmount stores the result and marks
 * the field as changed.
 */
#include "KvSdpBandwidthField.h"

#include <cstring>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

namespace {
const char* const kInvalidBandwidth = "KvSdpBandwidthField::parse() Invalid Bandwidth Field";
}

KvSdpBandwidthField::KvSdpBandwidthField(const char* value) : KvSdpField("b") { sParseText(*this, value); }

KvSdpBandwidthField::KvSdpBandwidthField(const char* type, unsigned amount)
    : KvSdpField("b"), m_Type(type), m_Amount(amount) {
  if (KvSdpText::isBlank(type)) KvSdpParseError::sThrow("Trying to create Bandwidth field with blank type field");
}

void KvSdpBandwidthField::setType(const char* type) {
  m_Type = type;
  setChangedFlag();
}

void KvSdpBandwidthField::setAmount(unsigned amount) {
  m_Amount = amount;
  setChangedFlag();
}

void KvSdpBandwidthField::setAmount(const char* amount) {
  const unsigned value = KvSdpText::leadingNumber(amount);
  // A result of 0 may mean a real zero or a text without digits, so the text itself decides: "0"
  // passes, while "abc", "00" and null throw. "128x" passes as 128.
  if (value == 0 && (amount == nullptr || strcmp(amount, "0") != 0)) {
    KvException::sThrow("Invalid value for Amount in Bandwidth field");
  }
  setAmount(value);
}

void KvSdpBandwidthField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow(kInvalidBandwidth);
  const std::string_view line = text.line();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) KvSdpParseError::sThrow(kInvalidBandwidth);
  m_Type = KvSdpText::string(line.substr(0, colon));
  // The text overload applies the zero check here too, so "AS:0" is accepted and "AS:" throws.
  setAmount(KvSdpText::string(line.substr(colon + 1)));
}

void KvSdpBandwidthField::write(KvSdpText::Writer& out) const {
  // Only the type is required; an amount of 0 is written as it is.
  if (m_Type.empty()) KvException::sThrow("KvSdpBandwidthField::serialize() Incomplete Bandwidth Field");
  writeHead(out);
  out << m_Type << ':' << m_Amount << KvSdpText::kCrLf;
}
