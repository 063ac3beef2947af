// What makes registrations, as the registrator sees it.
#pragma once

#include "ClientRegistrationIf.h"

namespace Quorvel {

class ClientRegistrationFactoryIf {
public:
  virtual ~ClientRegistrationFactoryIf() = default;
  // The caller owns the result.
  virtual ClientRegistrationIf* getRegistration() = 0;
};

}  // namespace Quorvel
