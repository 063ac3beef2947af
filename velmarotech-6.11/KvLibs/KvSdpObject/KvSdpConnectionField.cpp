/*
 * Splits a connection line at its first two blanks into network type, address type and address,
 * and writes them back in that order. The three-part constructor rejects blank parts at once,
 * whereas the setters accept what they get and leave write to refuse an empty part.
 */
#include "KvSdpConnectionField.h"

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"

using KvSdpText::isBlank;

KvSdpConnectionField::KvSdpConnectionField(const char* value) : KvSdpField("c") { sParseText(*this, value); }

KvSdpConnectionField::KvSdpConnectionField(const char* networkType, const char* addressType, const char* address)
    : KvSdpField("c"), m_NetworkType(networkType), m_AddressType(addressType), m_Address(address) {
  if (isBlank(networkType)) KvSdpParseError::sThrow("Error creating Connection field with blank Network Type");
  if (isBlank(addressType)) KvSdpParseError::sThrow("Error creating Connection field with blank Address Type");
  if (isBlank(address)) KvSdpParseError::sThrow("Error creating Connection field with blank Address");
}

void KvSdpConnectionField::setNetworkType(const char* text) {
  m_NetworkType = text;
  setChangedFlag();
}

void KvSdpConnectionField::setAddressType(const char* text) {
  m_AddressType = text;
  setChangedFlag();
}

void KvSdpConnectionField::setAddress(const char* text) {
  m_Address = text;
  setChangedFlag();
}

void KvSdpConnectionField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpConnectionField::parse() Incomplete Connection Field");
  const std::string_view line = text.line();
  const size_t first = KvSdpText::find(line, ' ');
  if (first == std::string_view::npos) KvException::sThrow("KvSdpConnectionField::parse() Incomplete AddressType Field");
  // In "IN IP4 host/127" the blanks are at 2 and 6, so the address type is the 3 characters from
  // index 3 and the address starts at 7.
  const size_t second = KvSdpText::find(line, ' ', first + 1);
  if (second == std::string_view::npos) KvException::sThrow("KvSdpConnectionField::parse() Incomplete Address Field");
  m_NetworkType = KvSdpText::string(line.substr(0, first));
  m_AddressType = KvSdpText::string(line.substr(first + 1, second - first - 1));
  // The rest of the line stays in one piece, so "/" parts remain in the address.
  m_Address = KvSdpText::string(line.substr(second + 1));
  // Leaves the cursor at the next text that is not white space.
  text.discardWhite();
}

void KvSdpConnectionField::write(KvSdpText::Writer& out) const {
  // Tested before the head is written, so an incomplete field puts nothing into the output.
  if (m_NetworkType.empty() || m_AddressType.empty() || m_Address.empty()) {
    KvException::sThrow("KvSdpConnectionField::serialize() Incomplete Connection Field");
  }
  writeHead(out);
  out << m_NetworkType << ' ' << m_AddressType << ' ' << m_Address << KvSdpText::kCrLf;
}
