// A SUBSCRIBE request.
#pragma once

#include "KvSipMethodRequest.h"

class KvSipSubscribeMessage : public KvSipMethodRequest<KvSipSubscribeMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  static constexpr char sMethodName[] = "SUBSCRIBE";
};
