// The SIP stack's callback object of one outgoing call: built on the
// call thread when the outbound leg sends its INVITE, bound there to the
// leg's machine; every answer the stack reports becomes a method object
// that hands the machine an event on the call thread, several of them
// classified by status code. When the stack drops it, it posts the release
// of its binding, which also gives its identifier back.
#pragma once

#include <ace/Method_Request.h>

#include <quorvel/IDGenerator>
#include <quorvel/TaskObjectProxy>

#include "KvSipOutgoingCallinterface.h"
#include "OutStateMachine.h"
#include "VoipEvent.h"

namespace Quorvel {

class SipCallTask;

class OutSipLegInterfaceProxy : public KvSipOutgoingCallinterface, public TaskObjectProxy<OutStateMachine> {
public:
  OutSipLegInterfaceProxy(SipCallTask& calls, IDGenerator& generator, ActivationQueue& queue,
                          TaskObjectContainer<OutStateMachine>& container);
  ~OutSipLegInterfaceProxy() override;

  void reliableProvisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void provisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void failedToConnect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void redirect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void succeeded(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void dialogTerminated(Call call, Dialog dialog, KvHandle<KvSipMessage> message) override;
  void terminated(Call call, KvHandle<KvSipMessage> message) override;
  void unknownRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                      KvHandle<KvSipRequest> request) override;
  // The far end's requests in the dialog go to the machine's CONNECTED.
  void referRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                    KvHandle<KvSipReferMessage> refer) override;
  void reinviteRequest(Call call, Dialog dialog, KvHandle<KvSipInviteMessage> invite) override;
  void reinviteCancel(Call call, Dialog dialog, KvHandle<KvSipRequest> cancel) override;
  void replacesDialog(Call call, Dialog replacing, Dialog replaced, KvHandle<KvSipInviteMessage> invite) override;
  void referResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void notifyRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                     KvHandle<KvSipNotifyMessage> notify) override;
  void notifyResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;
  void reinviteAck(Call call, Dialog dialog, KvHandle<KvSipAckMessage> ack) override;
  void reinviteTimeOut(Call call, Dialog dialog, KvHandle<KvSipInviteMessage> invite) override;
  void multipleResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override;

  // The event type of a provisional response and of a failure response.
  static EventType::eTYPE provisionalType(unsigned statusCode);
  // False for a code off the table: the caller logs it.
  static bool failureType(unsigned statusCode, EventType::eTYPE& type);

  // Takes the method object; after the release it is dropped with a WARN.
  void enqueue(ACE_Method_Request* request);
  void enqueueReleaseObject();

private:
  // Posts the method object of a response under the trace scope.
  template <class MO>
  void postResponse(const char* scope, const Call& call, const Dialog& dialog, const KvHandle<KvSipResponse>& response);
  // The event to the machine, as the method object named `name`.
  void postEvent(const char* scope, VoipEvent* event, const char* name);

  SipCallTask& m_calls;
  IDGenerator& m_generator;
  bool m_bReleased = false;
};

}  // namespace Quorvel
