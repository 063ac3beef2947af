// The events that the SIP stack's callbacks of a call bring to its machine.
#pragma once

#include "KvSipAckMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipPrackMessage.h"
#include "VoipEvent.h"

namespace Quorvel {

template <class T>
class TaskObjectContainer;
class InStateMachine;

using IncomingCallData = CallData<KvHandle<KvSipIncomingCall>>;

// The INVITE of a new incoming call, with the adapter that posted it.
class CalledEvent : public RequestEvent, public IncomingCallData {
public:
  CalledEvent(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite,
              TaskObjectContainer<InStateMachine>* container, unsigned proxyId)
      : RequestEvent(EventType::eINVITE, invite),
        IncomingCallData(call, call.isNil() ? KvHandle<KvSipDialog>() : call->getDialog()),
        m_hInvite(invite),
        m_pContainer(container),
        m_uiProxyId(proxyId) {}

  KvHandle<KvSipInviteMessage> getInvite() const { return m_hInvite; }
  TaskObjectContainer<InStateMachine>* getContainer() const { return m_pContainer; }
  unsigned getProxyId() const { return m_uiProxyId; }
  CalledEvent* clone() const override { return new CalledEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("CalledEvent")

private:
  KvHandle<KvSipInviteMessage> m_hInvite;
  TaskObjectContainer<InStateMachine>* m_pContainer;
  unsigned m_uiProxyId;
};

// A message of the call with no further data: the ACK of the answer
// (eACK), a PRACK (ePRACK) or a re-INVITE's ACK with SDP
// (eREINVITE_ACK_WITH_SDP).
template <class M>
class CallMessageEvent : public VoipEvent, public IncomingCallData {
public:
  CallMessageEvent(EventType::eTYPE type, const KvHandle<KvSipIncomingCall>& call, const KvHandle<M>& message)
      : VoipEvent(type), IncomingCallData(call, KvHandle<KvSipDialog>()), m_hMessage(message) {}

  KvHandle<M> getMessage() const { return m_hMessage; }
  CallMessageEvent* clone() const override { return new CallMessageEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("CallMessageEvent<CallType>")

private:
  KvHandle<M> m_hMessage;
};

using CallConfirmedEvent = CallMessageEvent<KvSipAckMessage>;
using PrackEvent = CallMessageEvent<KvSipPrackMessage>;
using ReinviteAckWithSDPEvent = CallMessageEvent<KvSipAckMessage>;

// A request of the call (BYE, NOTIFY) with the call it belongs to; a
// NOTIFY also carries its server transaction.
class CallRequestEvent : public UnknownRequestEvent, public IncomingCallData {
public:
  CallRequestEvent(EventType::eTYPE type, const KvHandle<KvSipIncomingCall>& call,
                   const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : UnknownRequestEvent(type, transaction, request), IncomingCallData(call, KvHandle<KvSipDialog>()) {}
  CallRequestEvent* clone() const override { return new CallRequestEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("CallRequestEvent<CallType>")
};

using BYERequestEvent = CallRequestEvent;
using NotifyEvent = CallRequestEvent;

}  // namespace Quorvel
