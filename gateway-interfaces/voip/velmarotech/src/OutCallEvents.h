// The call engine's invite of an outbound leg, and the events of an
// outgoing call that carry its call and dialog besides what the stack
// reported: a 3xx, the request that ended a dialog (BYE),
// the ACK of a re-INVITE the far end sent.
#pragma once

#include <memory>

#include <quorvel/CallInfo>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxyData>

#include "KvSipAckMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipOutgoingCall.h"
#include "KvSipServerTransaction.h"
#include "SipCallEvents.h"
#include "VoipEvent.h"

namespace Quorvel {

class OutStateMachine;

// eAPI_INVITE: the call engine asks the machine to place the call. Its
// copies share one clone of the call information, never changed.
class InviteEvent : public VoipEvent {
public:
  InviteEvent(const TaskObjectProxyData<OutStateMachine>& proxyData, const CallInfo& callInfo)
      : VoipEvent(EventType::eAPI_INVITE), m_proxyData(proxyData), m_pCallInfo(callInfo.clone()) {}

  const CallInfo& getCallInfo() const { return *m_pCallInfo; }
  const TaskObjectProxyData<OutStateMachine>& getProxyData() const { return m_proxyData; }
  InviteEvent* clone() const override { return new InviteEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("InviteEvent")

private:
  TaskObjectProxyData<OutStateMachine> m_proxyData;
  std::shared_ptr<const CallInfo> m_pCallInfo;
};

// e3XX_REDIRECTION.
class RedirectEvent : public SipResponseEvent, public OutgoingCallData {
public:
  RedirectEvent(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                const KvHandle<KvSipResponse>& response)
      : SipResponseEvent(EventType::e3XX_REDIRECTION, response), OutgoingCallData(call, dialog) {}
  RedirectEvent* clone() const override { return new RedirectEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("RedirectEvent")
};

// eBYE (the request that ended one dialog of the call) or eNOTIFY, with
// the server transaction that answers it (none for the BYE).
class OutRequestEvent : public UnknownRequestEvent, public OutgoingCallData {
public:
  OutRequestEvent(EventType::eTYPE type, const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                  const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : UnknownRequestEvent(type, transaction, request), OutgoingCallData(call, dialog) {}
  OutRequestEvent* clone() const override { return new OutRequestEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("OutRequestEvent")
};

// eREINVITE_ACK or eREINVITE_ACK_WITH_SDP: the ACK, with the call only.
class OutAckEvent : public VoipEvent, public OutgoingCallData {
public:
  OutAckEvent(EventType::eTYPE type, const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipAckMessage>& ack)
      : VoipEvent(type), OutgoingCallData(call, KvHandle<KvSipDialog>()), m_hAck(ack) {}
  KvHandle<KvSipAckMessage> getMessage() const { return m_hAck; }
  OutAckEvent* clone() const override { return new OutAckEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("CallConfirmedEvent<CallType>")

private:
  KvHandle<KvSipAckMessage> m_hAck;
};

// eREINVITE_REQUEST of the far end, answered on its dialog.
class OutReinviteEvent : public RequestEvent, public OutgoingCallData {
public:
  OutReinviteEvent(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                   const KvHandle<KvSipInviteMessage>& invite)
      : RequestEvent(EventType::eREINVITE_REQUEST, KvHandle<KvSipRequest>(invite)),
        OutgoingCallData(call, dialog),
        m_hInvite(invite) {}
  KvHandle<KvSipInviteMessage> getInvite() const { return m_hInvite; }
  OutReinviteEvent* clone() const override { return new OutReinviteEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("OutReinviteEvent")

private:
  KvHandle<KvSipInviteMessage> m_hInvite;
};

// eREPLACES: an INVITE that replaces a dialog of the call.
using OutReplacesEvent = ReplacesEventOf<KvHandle<KvSipOutgoingCall>>;

}  // namespace Quorvel
