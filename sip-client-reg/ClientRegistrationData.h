// One binding to keep at a registrar: an address of record, the one
// contact to bind to it, the registrar, and the lifetime asked for.
#pragma once

#include <ostream>
#include <string>

#include <quorvel/Fallible>

#include "ClientRegistrarData.h"

namespace Quorvel {

class ClientRegistrationData {
public:
  class Contact {
  public:
    bool setContactURI(const char* uri) {
      m_strContactURI = uri;
      return true;
    }
    const std::string& getContactURI() const { return m_strContactURI; }
    bool setExpirationTime(unsigned seconds) {
      m_expirationTime = seconds;
      return true;
    }
    const Fallible<unsigned>& getExpirationTime() const { return m_expirationTime; }
    bool setQValue(float q) {
      m_qValue = q;
      return true;
    }
    const Fallible<float>& getQValue() const { return m_qValue; }

  private:
    std::string m_strContactURI;
    Fallible<unsigned> m_expirationTime;
    Fallible<float> m_qValue;
  };

  ClientRegistrationData();
  ClientRegistrationData(const ClientRegistrationData& other);
  ClientRegistrationData& operator=(const ClientRegistrationData& other) = default;
  ~ClientRegistrationData();

  bool setAddressOfRecord(const char* address) {
    m_strAddressOfRecord = address;
    return true;
  }
  const std::string& getAddressOfRecord() const { return m_strAddressOfRecord; }
  bool setExpirationTime(unsigned seconds) {
    m_expirationTime = seconds;
    return true;
  }
  const Fallible<unsigned>& getExpirationTime() const { return m_expirationTime; }
  // The record holds one contact: this one replaces it.
  bool addContact(const Contact& contact) {
    m_contact = contact;
    return true;
  }
  const Contact& getContact() const { return m_contact; }
  bool setRegistrar(const ClientRegistrarData& registrar) {
    m_registrar = registrar;
    return true;
  }
  const ClientRegistrarData& getRegistrar() const { return m_registrar; }

  // Whether a REGISTER can be made of it; the first broken rule is logged
  // at ERROR.
  bool isValid() const;

private:
  std::string m_strAddressOfRecord;
  Fallible<unsigned> m_expirationTime;
  Contact m_contact;
  ClientRegistrarData m_registrar;
};

// "contact URI = <uri>[, expiration time = <s>][, q value = <q>]"
std::ostream& operator<<(std::ostream& os, const ClientRegistrationData::Contact& contact);
// "address-of-record = <aor>[, expiration time = <s>], <contact>, <registrar>"
std::ostream& operator<<(std::ostream& os, const ClientRegistrationData& data);

}  // namespace Quorvel
