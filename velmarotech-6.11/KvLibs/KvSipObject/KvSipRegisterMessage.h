// A REGISTER request.
#pragma once

#include "KvSipMethodRequest.h"

// Ties the shared method-request template to the REGISTER name and inherits its constructors.
class KvSipRegisterMessage : public KvSipMethodRequest<KvSipRegisterMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  static constexpr char sMethodName[] = "REGISTER";
};
