#include "ClientRegistrationConfig.h"

#include <iterator>
#include <sstream>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

namespace SoapSipRegistration {
#include "SoapSipRegistration.nsmap"
}

// The gSOAP run-time library gives every new context the global table
// `namespaces`, which a program defines once. Weak, so that another
// library's table (the OAM service's) wins; this binding sets its own
// table on its contexts anyway.
__attribute__((weak)) SOAP_NMAC struct Namespace namespaces[] = {{nullptr, nullptr, nullptr, nullptr}};

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistrationConfigLogger, "quorvel.voip.clientReg.ClientRegistrationConfig")

namespace {

const char* const CLIENT_REGISTRATION_CONFIG_ROOT = "client_registration_config";

// A gSOAP context for one read or write, with the binding's namespaces.
class ClientRegistrationSoapContext {
public:
  explicit ClientRegistrationSoapContext(soap_mode mode) : m_pSoap(soap_new1(mode)) {
    soap_set_namespaces(m_pSoap, SoapSipRegistration::namespaces);
  }
  ~ClientRegistrationSoapContext() {
    soap_destroy(m_pSoap);
    soap_end(m_pSoap);
    soap_free(m_pSoap);
  }
  ClientRegistrationSoapContext(const ClientRegistrationSoapContext&) = delete;
  ClientRegistrationSoapContext& operator=(const ClientRegistrationSoapContext&) = delete;

  soap* get() const { return m_pSoap; }

private:
  soap* m_pSoap;
};

}  // namespace

bool ClientRegistrationConfig::readXML(std::istream& in) {
  if (in.fail()) return false;
  // The whole document first: gSOAP would skip a document type
  // declaration silently, and a file holding one is refused instead.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("<!DOCTYPE") != std::string::npos) return false;
  std::istringstream document(text);
  ClientRegistrationSoapContext context(SOAP_XML_STRICT | SOAP_XML_IGNORENS);
  soap* soap = context.get();
  soap->is = &document;
  // Into this object as it is: gSOAP appends to the vectors and sets only
  // the members the document holds.
  if (soap_begin_recv(soap) != SOAP_OK ||
      SoapSipRegistration::soap_in_SoapSipRegistration__clientRegistrationConfig(
          soap, CLIENT_REGISTRATION_CONFIG_ROOT, this, nullptr) == nullptr ||
      soap_end_recv(soap) != SOAP_OK) {
    if (soap->error != SOAP_EOF) return false;
  }
  in.clear();
  return true;
}

bool ClientRegistrationConfig::writeXML(std::ostream& out) const {
  ClientRegistrationSoapContext context(SOAP_XML_NOTYPE | SOAP_XML_INDENT);
  soap* soap = context.get();
  soap->os = &out;
  soap_begin_send(soap);
  soap_serialize(soap);
  soap_put(soap, CLIENT_REGISTRATION_CONFIG_ROOT, nullptr);
  soap_end_send(soap);
  return true;
}

bool ClientRegistrationConfig::getData(DataVector& data) const {
  TraceScope trace(clientRegistrationConfigLogger(), "ClientRegistrationConfig::getData");
  for (const auto& entry : registration_USCOREentry) {
    ClientRegistrationData record;
    record.setAddressOfRecord(entry.address_USCOREof_USCORErecord_USCOREuri.c_str());
    // A record holds one contact and one registrar: the last of each counts.
    if (!entry.contact.empty()) {
      ClientRegistrationData::Contact kept;
      kept.setContactURI(entry.contact.back().uri.c_str());
      record.addContact(kept);
    }
    if (!registrar.empty()) {
      ClientRegistrarData kept;
      kept.setLocationURI(registrar.back().uri.c_str());
      kept.setRetryInterval(static_cast<unsigned>(registrar.back().retry_USCOREinterval_USCOREsec));
      record.setRegistrar(kept);
    }
    record.setExpirationTime(static_cast<unsigned>(expiration_USCOREsec));
    data.push_back(std::make_unique<ClientRegistrationData>(record));
  }
  return true;
}

void ClientRegistrationConfig::addRegistrationEntry(const char* addressOfRecord, const char* contactUri) {
  SoapSipRegistration::SoapSipRegistration__registrationEntry entry;
  entry.address_USCOREof_USCORErecord_USCOREuri = addressOfRecord;
  entry.contact.emplace_back();
  entry.contact.back().uri = contactUri;
  registration_USCOREentry.push_back(entry);
}

void ClientRegistrationConfig::addRegistrar(const char* uri, int retryIntervalSec) {
  registrar.emplace_back();
  registrar.back().uri = uri;
  registrar.back().retry_USCOREinterval_USCOREsec = retryIntervalSec;
}

void ClientRegistrationConfig::clear() {
  registration_USCOREentry.clear();
  registrar.clear();
}

void ClientRegistrationConfig::write(std::ostream& os) const {
  for (const auto& kept : registrar) {
    os << "Registrar uri = " << kept.uri << ", retry interval = " << kept.retry_USCOREinterval_USCOREsec << std::endl;
  }
  for (const auto& entry : registration_USCOREentry) {
    os << "Registration entry, address_of_record_uri=" << entry.address_USCOREof_USCORErecord_USCOREuri;
    for (const auto& contact : entry.contact) os << ", contact = " << contact.uri;
    os << std::endl;
  }
  os << "Expiration = " << expiration_USCOREsec << std::endl;
}

}  // namespace Quorvel
