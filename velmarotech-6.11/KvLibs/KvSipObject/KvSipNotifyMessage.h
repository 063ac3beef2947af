// A NOTIFY request.
#pragma once

#include "KvSipMethodRequest.h"

// Supplies the method name alone; the sCreate that registration needs comes from the template
// base.
class KvSipNotifyMessage : public KvSipMethodRequest<KvSipNotifyMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  // Implicitly inline as a constexpr member, so no source file has to define it.
  static constexpr char sMethodName[] = "NOTIFY";
};
