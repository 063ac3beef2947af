// The events that the SIP stack's callbacks of a call bring to its machine.
#pragma once

#include "KvSipAckMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "VoipEvent.h"

namespace Quorvel {

template <class T>
class TaskObjectContainer;
class InStateMachine;

using IncomingCallData = CallData<KvHandle<KvSipIncomingCall>>;

// An INVITE of an incoming call with the adapter that posted it.
class InviteRequestEvent : public RequestEvent, public IncomingCallData {
public:
  KvHandle<KvSipInviteMessage> getInvite() const { return m_hInvite; }
  TaskObjectContainer<InStateMachine>* getContainer() const { return m_pContainer; }
  unsigned getProxyId() const { return m_uiProxyId; }

protected:
  InviteRequestEvent(EventType::eTYPE type, const KvHandle<KvSipIncomingCall>& call,
                     const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipInviteMessage>& invite,
                     TaskObjectContainer<InStateMachine>* container, unsigned proxyId)
      : RequestEvent(type, invite),
        IncomingCallData(call, dialog),
        m_hInvite(invite),
        m_pContainer(container),
        m_uiProxyId(proxyId) {}

private:
  KvHandle<KvSipInviteMessage> m_hInvite;
  TaskObjectContainer<InStateMachine>* m_pContainer;
  unsigned m_uiProxyId;
};

// The INVITE of a new incoming call, with the call's dialog.
class CalledEvent : public InviteRequestEvent {
public:
  CalledEvent(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite,
              TaskObjectContainer<InStateMachine>* container, unsigned proxyId)
      : InviteRequestEvent(EventType::eINVITE, call, call.isNil() ? KvHandle<KvSipDialog>() : call->getDialog(),
                           invite, container, proxyId) {}
  CalledEvent* clone() const override { return new CalledEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("CalledEvent")
};

// A re-INVITE the peer sent within the call.
class ReinviteReqEvent : public InviteRequestEvent {
public:
  ReinviteReqEvent(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite,
                   TaskObjectContainer<InStateMachine>* container, unsigned proxyId)
      : InviteRequestEvent(EventType::eREINVITE_REQUEST, call, KvHandle<KvSipDialog>(), invite, container, proxyId) {}
  ReinviteReqEvent* clone() const override { return new ReinviteReqEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("ReinviteReqEvent")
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

// A request of the call (BYE, NOTIFY, the CANCEL of a re-INVITE) with
// the call it belongs to; a NOTIFY also carries its server transaction.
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
using ReinviteCancelEvent = CallRequestEvent;

// A REFER, which only its server transaction can answer.
class ReferEvent : public CallRequestEvent {
public:
  ReferEvent(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipServerTransaction>& transaction,
             const KvHandle<KvSipReferMessage>& refer)
      : CallRequestEvent(EventType::eREFER, call, transaction, refer), m_hRefer(refer) {}

  KvHandle<KvSipReferMessage> getRefer() const { return m_hRefer; }
  ReferEvent* clone() const override { return new ReferEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("ReferEvent<CallType>")

private:
  KvHandle<KvSipReferMessage> m_hRefer;
};

// The peer's answer to a re-INVITE of ours.
class ReinviteResponseEvent : public SipResponseEvent, public IncomingCallData {
public:
  ReinviteResponseEvent(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipResponse>& response)
      : SipResponseEvent(EventType::eREINVITE_RESPONSE, response), IncomingCallData(call, KvHandle<KvSipDialog>()) {}
  ReinviteResponseEvent* clone() const override { return new ReinviteResponseEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("ReinviteResponseEvent<CallType>")
};

// A timer of the call's session (eSESSION_TIMED_OUT,
// eSESSION_REFRESH_TIME): only the call.
class SessionTimerEvent : public VoipEvent, public IncomingCallData {
public:
  SessionTimerEvent(EventType::eTYPE type, const KvHandle<KvSipIncomingCall>& call)
      : VoipEvent(type), IncomingCallData(call, KvHandle<KvSipDialog>()) {}
  SessionTimerEvent* clone() const override { return new SessionTimerEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("SessionTimerEvent<CallType>")
};

using SessionTimeOutEvent = SessionTimerEvent;
using SessionRefreshEvent = SessionTimerEvent;

// An INVITE with Replaces: the dialog it replaces and the one it makes; H
// is the incoming or the outgoing call's handle.
template <class H>
class ReplacesEventOf : public VoipEvent, public CallData<H> {
public:
  ReplacesEventOf(const H& call, const KvHandle<KvSipInviteMessage>& invite, const KvHandle<KvSipDialog>& replaced,
                  const KvHandle<KvSipDialog>& replacing)
      : VoipEvent(EventType::eREPLACES),
        CallData<H>(call, KvHandle<KvSipDialog>()),
        m_hInvite(invite),
        m_hReplaced(replaced),
        m_hReplacing(replacing) {}

  KvHandle<KvSipInviteMessage> getInvite() const { return m_hInvite; }
  KvHandle<KvSipDialog> getReplacedDialog() const { return m_hReplaced; }
  KvHandle<KvSipDialog> getReplacingDialog() const { return m_hReplacing; }
  ReplacesEventOf* clone() const override { return new ReplacesEventOf(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("ReplacesEvent<CallType>")

private:
  KvHandle<KvSipInviteMessage> m_hInvite;
  KvHandle<KvSipDialog> m_hReplaced;
  KvHandle<KvSipDialog> m_hReplacing;
};

using ReplacesEvent = ReplacesEventOf<KvHandle<KvSipIncomingCall>>;

}  // namespace Quorvel
