// "c=": network type, address type and address (which may carry "/" parts).
#pragma once

#include "KvSdpField.h"

class KvSdpConnectionField : public KvSdpField {
public:
  // Starts with all three parts empty; fill them by parse or the setters before writing, as write
  // throws while one is empty.
  KvSdpConnectionField() : KvSdpField("c") {}
  explicit KvSdpConnectionField(const char* value);
  // Throws when one of the parts is blank.
  KvSdpConnectionField(const char* networkType, const char* addressType, const char* address);

  const char* getNetworkType() const { return m_NetworkType.c_str(); }
  void setNetworkType(const char* text);
  const char* getAddressType() const { return m_AddressType.c_str(); }
  void setAddressType(const char* text);
  // Null when empty, which lets a caller fall back on another field's address.
  const char* getAddress() const { return m_Address.c_str(); }
  void setAddress(const char* text);

  void parse(KvSdpText::Cursor& text) override;
  void write(KvSdpText::Writer& out) const override;

private:
  KvString m_NetworkType;
  KvString m_AddressType;
  KvString m_Address;
};
