#include "KvSdpConnectionField.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSdpParseError.h"
#include "KvSdpText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(sdpConnectionLogger, "quorvel.kv.KvSdpConnectionField")

using KvSdpText::isBlank;

KvSdpConnectionField::KvSdpConnectionField(const char* value) : KvSdpField("c") {
  Quorvel::TraceScope scope(sdpConnectionLogger(), "KvSdpConnectionField::KvSdpConnectionField(const char *)");
  sParseText(*this, value);
}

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

void KvSdpConnectionField::parse(KvInputStream& stream) {
  Quorvel::TraceScope scope(sdpConnectionLogger(), "KvSdpConnectionField::parse");
  if (sIsEmptyValue(stream)) KvException::sThrow("KvSdpConnectionField::parse() Incomplete Connection Field");
  KvString line = sReadLine(stream);
  const int first = line.indexOf(" ");
  if (first < 0) KvException::sThrow("KvSdpConnectionField::parse() Incomplete AddressType Field");
  const int second = line.indexOf(" ", first + 1);
  if (second < 0) KvException::sThrow("KvSdpConnectionField::parse() Incomplete Address Field");
  m_NetworkType = KvSdpText::part(line, 0, first);
  m_AddressType = KvSdpText::part(line, first + 1, second);
  m_Address = KvSdpText::part(line, second + 1, static_cast<int>(line.length()));
  KvStreamTokenizer::sDiscardWhite(stream);
}

void KvSdpConnectionField::serialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(sdpConnectionLogger(), "KvSdpConnectionField::serialize");
  QUORVEL_DEBUG(sdpConnectionLogger(), "KvSdpConnectionField::serialize :  m_NetworkType.length(): "
                                           << m_NetworkType.length() << " m_AddressType.length(): "
                                           << m_AddressType.length() << " m_Address.length(): " << m_Address.length());
  if (m_NetworkType.empty() || m_AddressType.empty() || m_Address.empty()) {
    KvException::sThrow("KvSdpConnectionField::serialize() Incomplete Connection Field");
  }
  writeHead(stream);
  stream << m_NetworkType << " " << m_AddressType << " " << m_Address << "\r\n";
}
