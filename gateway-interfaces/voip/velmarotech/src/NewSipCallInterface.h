// The SIP stack's new-call callback: on a stack thread, names each new
// incoming call with a UUID and gives it its callback adapter, which posts
// the acquisition of an inbound machine to the call thread the UUID hashes
// to. While that thread's queue is past its mark, a new call it would get
// is refused at once with 503 and Retry-After: the calls already taken
// come first.
// Beside it, the answer to OPTIONS outside any call, with which carriers
// and proxies ask whether the gateway takes calls.
#pragma once

#include <atomic>

#include "KvSipIncomingCall.h"
#include "KvSipNewCallinterface.h"
#include "KvSipTransactionInterface.h"

namespace Quorvel {

class KvVoipGatewayNetIf;
class SipCallTask;

class NewSipCallInterface : public KvSipNewCallinterface {
public:
  // The interface outlives the stack's hold on this object: its stop ends
  // the SIP stack first.
  explicit NewSipCallInterface(KvVoipGatewayNetIf& netIf);
  ~NewSipCallInterface() override;

  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override;

private:
  KvHandle<KvSipIncomingCall> refuse(KvHandle<KvSipInviteMessage> invite, SipCallTask& task);

  KvVoipGatewayNetIf& m_netIf;
  std::atomic<bool> m_bRefusing{false};   // for one WARN a stretch of refusals
};

// On a stack thread: OPTIONS outside any dialog gets the gateway's
// capabilities (the answer OPTIONS gets inside a call) while the gateway
// takes new calls, and 503 while it stops or any call thread's queue is
// past its mark. No call is made for it.
class OutOfDialogOptions : public KvSipServerTransactionInterface {
public:
  explicit OutOfDialogOptions(KvVoipGatewayNetIf& netIf) : m_netIf(netIf) {}

  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void request(KvHandle<KvSipServerTransaction> transaction, KvHandle<KvSipRequest> request) override;

private:
  KvVoipGatewayNetIf& m_netIf;
};

}  // namespace Quorvel
