// An INFO request.
#pragma once

#include "KvSipMethodRequest.h"

// Takes its behaviour from the base template, adding only the name.
class KvSipInfoMessage : public KvSipMethodRequest<KvSipInfoMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  static constexpr char sMethodName[] = "INFO";
};
