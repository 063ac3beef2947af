// The SIP stack's callback object of one incoming call: built on the stack
// thread that received the INVITE, it posts the acquisition of an inbound
// machine, then turns every callback into a method object for that
// machine on the call thread, and posts the release when the stack drops
// it.
#pragma once

#include <string>

#include <ace/Method_Request.h>

#include <quorvel/IDGenerator>
#include <quorvel/TaskObjectProxy>

#include "InStateMachine.h"
#include "KvSipIncomingCallinterface.h"

namespace Quorvel {

class SipCallTask;

class InSipLegInterfaceProxy : public KvSipIncomingCallinterface, public TaskObjectProxy<InStateMachine> {
public:
  InSipLegInterfaceProxy(SipCallTask& calls, IDGenerator& generator, ActivationQueue& queue,
                         TaskObjectContainer<InStateMachine>& container, const std::string& callId);
  ~InSipLegInterfaceProxy() override;

  void called(Call call, KvHandle<KvSipInviteMessage> invite) override;
  void prack(Call call, KvHandle<KvSipPrackMessage> prack) override;
  void callConfirmed(Call call, KvHandle<KvSipAckMessage> ack) override;
  void terminated(Call call, KvHandle<KvSipMessage> message) override;
  void unknownRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                      KvHandle<KvSipRequest> request) override;
  void notifyResponse(Call call, KvHandle<KvSipResponse> response) override;
  void referRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                    KvHandle<KvSipReferMessage> refer) override;
  void reinviteRequest(Call call, KvHandle<KvSipInviteMessage> invite) override;
  void reinviteCancel(Call call, KvHandle<KvSipRequest> cancel) override;
  void reinviteResponse(Call call, KvHandle<KvSipResponse> response) override;
  void reinviteAck(Call call, KvHandle<KvSipAckMessage> ack) override;
  void reinviteTimeOut(Call call, KvHandle<KvSipInviteMessage> invite) override;
  void onSessionTimeOut(Call call) override;
  void onSessionRefreshTime(Call call) override;
  void replacesDialog(Call call, KvHandle<KvSipDialog> replacing, KvHandle<KvSipDialog> replaced,
                      KvHandle<KvSipInviteMessage> invite) override;

  // Takes the method object; after the release it is dropped with a WARN.
  void enqueue(ACE_Method_Request* request);
  void enqueueReleaseObject();

private:
  // Takes the event; its method object traces the name unless it is null.
  void post(VoipEvent* event, const char* name);

  SipCallTask& m_calls;
  bool m_bReleased = false;
};

}  // namespace Quorvel
