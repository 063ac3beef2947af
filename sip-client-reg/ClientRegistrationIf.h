// What the registrator sees of a registration and of the factory that
// makes them.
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

class ClientRegistrationFactoryIf {
public:
  virtual ~ClientRegistrationFactoryIf() = default;
  // The caller owns the result.
  virtual ClientRegistrationIf* getRegistration() = 0;
};

}  // namespace Quorvel
