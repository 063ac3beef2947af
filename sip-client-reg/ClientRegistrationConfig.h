// The client-registration file in memory: the generated record of its
// root element with reading, writing and the records made of it.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "ClientRegistrationData.h"
#include "SoapSipRegistrationH.h"

namespace Quorvel {

class ClientRegistrationConfig : public SoapSipRegistration::SoapSipRegistration__clientRegistrationConfig {
public:
  using DataVector = std::vector<std::unique_ptr<ClientRegistrationData>>;

  // Reads one document and adds it to what is held: entries and registrars
  // are appended, the expiration replaced. True for a document read whole
  // and for one cut short by the end of input (what was read stays), the
  // stream's error state then cleared; false for anything else, a
  // document type declaration included.
  bool readXML(std::istream& in);
  // The entries, then the registrars, then the expiration.
  bool writeXML(std::ostream& out) const;
  // Appends one record per entry, each with the entry's last contact, the
  // last registrar and the expiration.
  bool getData(DataVector& data) const;

  void addRegistrationEntry(const char* addressOfRecord, const char* contactUri);
  void addRegistrar(const char* uri, int retryIntervalSec);
  void setExpiration(int seconds) { expiration_USCOREsec = seconds; }
  // Entries and registrars go; the expiration stays.
  void clear();

  // One line per registrar, per entry, then the expiration.
  virtual void write(std::ostream& os) const;
};

}  // namespace Quorvel
