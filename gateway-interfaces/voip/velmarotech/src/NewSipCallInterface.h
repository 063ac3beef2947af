// The SIP stack's new-call callback: on a stack thread, names each new
// incoming call with a UUID and gives it its callback adapter, which posts
// the acquisition of an inbound machine to the call thread the UUID hashes
// to. While that thread's queue is past its mark, a new call it would get
// is refused at once with 503: the calls already taken come first.
#pragma once

#include <atomic>

#include "KvSipIncomingCall.h"
#include "KvSipNewCallinterface.h"

namespace Quorvel {

class KvVoipGatewayNetIf;

class NewSipCallInterface : public KvSipNewCallinterface {
public:
  // The interface outlives the stack's hold on this object: its stop ends
  // the SIP stack first.
  explicit NewSipCallInterface(KvVoipGatewayNetIf& netIf);
  ~NewSipCallInterface() override;

  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override;

private:
  KvHandle<KvSipIncomingCall> refuse(KvHandle<KvSipInviteMessage> invite);

  KvVoipGatewayNetIf& m_netIf;
  std::atomic<bool> m_bRefusing{false};   // for one WARN a stretch of refusals
};

}  // namespace Quorvel
