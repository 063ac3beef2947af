// A MESSAGE request.
#pragma once

#include "KvSipMethodRequest.h"

// Gives the shared request template its method name; the bases do the rest.
class KvSipMessageMessage : public KvSipMethodRequest<KvSipMessageMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  // Needs static storage because the base passes it as a template argument.
  static constexpr char sMethodName[] = "MESSAGE";
};
