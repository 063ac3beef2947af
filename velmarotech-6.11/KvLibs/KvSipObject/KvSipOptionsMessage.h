// An OPTIONS request.
#pragma once

#include "KvSipMethodRequest.h"

// Supplies the method name alone; the sCreate that registration needs comes from the template
// base.
class KvSipOptionsMessage : public KvSipMethodRequest<KvSipOptionsMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  // Implicitly inline as a constexpr member, so no source file has to define it.
  static constexpr char sMethodName[] = "OPTIONS";
};
