// A registration as the registrator sees it.
#pragma once

namespace Quorvel {

class ClientRegistrationData;

class ClientRegistrationIf {
public:
  virtual ~ClientRegistrationIf() = default;
  // Takes ownership of the record.
  virtual bool registerUser(ClientRegistrationData* data) = 0;
  virtual bool unregisterUser() = 0;
};

}  // namespace Quorvel
