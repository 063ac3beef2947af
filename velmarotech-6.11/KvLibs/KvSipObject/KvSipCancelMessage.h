// A CANCEL request; built from the request that it cancels, with that
// request's top Via.
#pragma once

#include "KvSipMethodRequest.h"

class KvSipCancelMessage : public KvSipMethodRequest<KvSipCancelMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;
  // The empty request that the parser fills.
  KvSipCancelMessage() = default;
  explicit KvSipCancelMessage(KvHandle<KvSipRequest> request);

  static constexpr char sMethodName[] = "CANCEL";
};
