/*
 * Checks a registration record before it is used and prints records as one line of text. The check
 * goes through address of record, registrar, contact URI and q value in that order and stops at
 * the first failure, so a record with several faults reports just one. The printing operators
 * nest: the record's operator calls those of its contact and its registrar, and optional values
 * appear only when they are set.
 */
#include "ClientRegistrationData.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include <net/Uri.h>

#include "MySipUtils.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistrationDataLogger, "quorvel.voip.clientReg.ClientRegistrationData")

ClientRegistrationData::ClientRegistrationData() {
  TraceScope trace(clientRegistrationDataLogger(), "ClientRegistrationData ctor");
}

// A new field has to be added to this list by hand, since one left out would be default-built in
// the copy. The assignment is defaulted and picks up new fields by itself.
ClientRegistrationData::ClientRegistrationData(const ClientRegistrationData& other)
    : m_strAddressOfRecord(other.m_strAddressOfRecord),
      m_expirationTime(other.m_expirationTime),
      m_contact(other.m_contact),
      m_registrar(other.m_registrar) {
  TraceScope trace(clientRegistrationDataLogger(), "ClientRegistrationData copy ctor");
}

ClientRegistrationData::~ClientRegistrationData() {
  TraceScope trace(clientRegistrationDataLogger(), "ClientRegistrationData dtor");
}

bool ClientRegistrationData::isValid() const {
  const Logger& logger = clientRegistrationDataLogger();
  TraceScope trace(logger, "ClientRegistrationData::isValid");
  if (!MySipUtils::sIsValidSipUrl(m_strAddressOfRecord.c_str())) {
    QUORVEL_ERROR(logger, "Invalid sip registration data, address-of-record " << m_strAddressOfRecord
                                                                             << " is not a valid SIP URI.");
    return false;
  }
  // The registrar gets a stricter rule than the address of record: it names a server, so a user
  // part with "@" is refused.
  if (!MySipUtils::sIsValidServerURI(m_registrar.getLocationURI().c_str())) {
    QUORVEL_ERROR(logger, "Invalid sip registration data, registrar "
                              << m_registrar.getLocationURI()
                              << " is not a valid server URI. Use a valid SIP URI and ensure that the \"userinfo\" "
                                 "and \"@\" components of the SIP URI are not present.");
    return false;
  }
  // Serves only as a parse target: whether parsing succeeds decides, and the parsed value is
  // dropped.
  Net::Uri contactUri;
  if (!contactUri.initFrom(m_contact.getContactURI().c_str())) {
    QUORVEL_ERROR(logger, "Invalid sip registration data, contact URI " << m_contact.getContactURI()
                                                                       << " is not a valid URI.");
    return false;
  }
  const Fallible<float>& q = m_contact.getQValue();
  // An unset q value is accepted, and valid() must be asked before the value is read. Both bounds
  // are included: 0.0 and 1.0 pass, 1.5 is refused.
  if (q.valid() && (q.getValue() < 0.0F || q.getValue() > 1.0F)) {
    QUORVEL_ERROR(logger, "Invalid sip registration data, contact URI " << m_contact.getContactURI()
                                                                       << " q value is not not in [0.0,1.0].");
    return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const ClientRegistrarData& registrar) {
  return os << "registrar URI = " << registrar.getLocationURI() << ", retry interval = " << registrar.getRetryInterval();
}

std::ostream& operator<<(std::ostream& os, const ClientRegistrationData::Contact& contact) {
  os << "contact URI = " << contact.getContactURI();
  if (contact.getExpirationTime().valid()) os << ", expiration time = " << contact.getExpirationTime().getValue();
  if (contact.getQValue().valid()) os << ", q value = " << contact.getQValue().getValue();
  return os;
}

// Two expiration times can appear in one line: the one before the contact URI is the record's, the
// one after it the contact's.
std::ostream& operator<<(std::ostream& os, const ClientRegistrationData& data) {
  os << "address-of-record = " << data.getAddressOfRecord();
  if (data.getExpirationTime().valid()) os << ", expiration time = " << data.getExpirationTime().getValue();
  return os << ", " << data.getContact() << ", " << data.getRegistrar();
}

}  // namespace Quorvel
