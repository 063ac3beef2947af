// The client-registration file, for soapcpp2, which writes its reader and
// writer into the build tree at build time. The elements carry no
// namespace. A name's "_USCORE" is an underscore on the wire; a member
// declared "1:1" occurs exactly once, and the reader (strict) refuses a
// missing one, a second one and any element not declared here.

//gsoap SoapSipRegistration schema namespace: urn:SoapSipRegistration
//gsoap SoapSipRegistration schema form: unqualified

#import "stlvector.h"

class SoapSipRegistration__contact {
public:
  std::string uri 1:1;
};

class SoapSipRegistration__registrationEntry {
public:
  std::string address_USCOREof_USCORErecord_USCOREuri 1:1;
  std::vector<SoapSipRegistration__contact> contact 0;
};

class SoapSipRegistration__registrar {
public:
  std::string uri 1:1;
  int retry_USCOREinterval_USCOREsec 1:1;
};

class SoapSipRegistration__clientRegistrationConfig {
public:
  std::vector<SoapSipRegistration__registrationEntry> registration_USCOREentry 0;
  std::vector<SoapSipRegistration__registrar> registrar 0;
  int expiration_USCOREsec 1:1;
};
