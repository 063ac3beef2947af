// A REFER request.
#pragma once

#include "KvSipMethodRequest.h"

// Ties the shared method-request template to the REFER name, inheriting its constructors.
class KvSipReferMessage : public KvSipMethodRequest<KvSipReferMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  static constexpr char sMethodName[] = "REFER";
};
