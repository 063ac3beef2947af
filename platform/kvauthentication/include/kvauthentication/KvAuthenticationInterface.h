// The hook through which an outside authentication component takes part in
// SIP calls. None is installed by the system; whoever provides one sets the
// pointer before the stack is set up, since the call manager reads it once.
#pragma once

#include "KvHandle.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"

class KvAuthenticationInterface {
public:
  virtual ~KvAuthenticationInterface() = default;

  // A new request outside any dialog: a response to send instead of
  // handling the request (a refusal or a challenge), or nil to let it pass.
  virtual KvHandle<KvSipResponse> request(KvHandle<KvSipRequest> request) = 0;
  // A final response to a request this side sent: true when the request
  // was prepared (credentials added) and must be sent again.
  virtual bool response(KvHandle<KvSipResponse> response, KvHandle<KvSipRequest> request) = 0;

  // The installed component; null when there is none.
  static KvAuthenticationInterface* sm_AuthenticationInterface;
};
