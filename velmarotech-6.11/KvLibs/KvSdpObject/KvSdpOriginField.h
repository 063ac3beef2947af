// "o=": user name, session id, session version, network type, address type
// and address.
#pragma once

#include "KvSdpField.h"

// Holds the six parts as text without checking their form. The getters point into the field's own
// strings, so take the pointer again after a setter or parse.
class KvSdpOriginField : public KvSdpField {
public:
  KvSdpOriginField() : KvSdpField("o") {}
  explicit KvSdpOriginField(const char* value);

  const char* getUsername() const { return m_Parts[kUsername].c_str(); }
  void setUsername(const char* text) { set(kUsername, text); }
  const char* getSessionId() const { return m_Parts[kSessionId].c_str(); }
  void setSessionId(const char* text) { set(kSessionId, text); }
  const char* getSessionVersion() const { return m_Parts[kSessionVersion].c_str(); }
  void setSessionVersion(const char* text) { set(kSessionVersion, text); }
  const char* getNetworkType() const { return m_Parts[kNetworkType].c_str(); }
  void setNetworkType(const char* text) { set(kNetworkType, text); }
  const char* getAddressType() const { return m_Parts[kAddressType].c_str(); }
  void setAddressType(const char* text) { set(kAddressType, text); }
  const char* getAddress() const { return m_Parts[kAddress].c_str(); }
  void setAddress(const char* text) { set(kAddress, text); }

  // Six words; missing ones are taken from the lines that follow.
  void parse(KvSdpText::Cursor& text) override;
  // Throws while any part is empty, so a default-made field needs all six set first.
  void write(KvSdpText::Writer& out) const override;

private:
  // The order is that of the words in the line, as parse and write count through it. kPartCount
  // must stay last, since it sizes the array.
  enum Part { kUsername, kSessionId, kSessionVersion, kNetworkType, kAddressType, kAddress, kPartCount };
  // Stores one part and marks the field as changed, which parse does not do.
  void set(Part part, const char* text);

  KvString m_Parts[kPartCount];
};
