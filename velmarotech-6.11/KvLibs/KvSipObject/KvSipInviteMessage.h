// An INVITE request, with the flag that asks the transport for the local
// outbound proxy.
#pragma once

#include "KvSipMethodRequest.h"

class KvSipInviteMessage : public KvSipMethodRequest<KvSipInviteMessage> {
public:
  using KvSipMethodRequest::KvSipMethodRequest;

  // Copies keep the flag.
  bool useLocalOutboundProxy() const override { return m_bUseLocalOutboundProxy; }
  void setUseLocalOutboundProxy(bool on) { m_bUseLocalOutboundProxy = on; }

  static constexpr char sMethodName[] = "INVITE";

private:
  bool m_bUseLocalOutboundProxy = false;
};
