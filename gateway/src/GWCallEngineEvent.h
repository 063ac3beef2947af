// The events of the state machines of a call: the per-call machine, its
// call-leg wrappers and its out-leg establishments. Inputs from the legs,
// the routing engine, the timers and the engine itself become these records
// on the call engine task's thread; a receiver that keeps one keeps a clone.
//
// Most events carry a destination: the proxy data of the proxy they came
// through, by which the call machine finds the leg or establishment the
// event is for.
#pragma once

#include <utility>

#include <ace/Time_Value.h>

#include <quorvel/CallLegInfo>
#include <quorvel/Cloneable>
#include <quorvel/CloneableObjPtr>
#include <quorvel/Fallible>
#include <quorvel/Object>
#include <quorvel/RoutedLegInfo>
#include <quorvel/TaskObjectProxyData>
#include <quorvel/TimeoutEvent>

namespace Quorvel::GW {

class CallSMInterface;

using CallSMProxyData = TaskObjectProxyData<CallSMInterface>;

class CallEngineEvent : public virtual Cloneable, public virtual Object {
public:
  // ce...: for the call-leg wrappers; re...: answers of the routing engine;
  // out...: callbacks of an outbound leg.
  enum EventType : int {
    UNDEF = 0,
    TIMEOUT = 1,
    STOP = 2,
    INVITE = 3,
    TRANSFER = 4,
    HUNGUP = 5,
    TRANSFER_LEG_A_HUNGUP = 6,
    MEDIA_AVAILABLE = 7,
    RECEIVED_INFO_MSG = 8,
    OTHER_SIGNALING_EVENT = 9,
    ceHANGUP = 10,
    cePROXY_DISABLED = 11,
    ceTRANSFER_ACCEPTED = 12,
    ceTRANSFER_SUCCESS = 13,
    ceTRANSFER_FAILURE = 14,
    reGET_ROUTING_RESULT_SUCCESS = 15,
    reGET_ROUTING_RESULT_FAILURE = 16,
    outREDIRECTION_REQUESTED = 17,
    outPROCEEDING = 18,
    outINVITE_ACCEPTED = 19,
    outINVITE_REJECTED = 20,
    outCONNECTED = 21,
    outCONNECTION_FAILED = 22,
  };

  // Every record copies itself; this one reports that it cannot, and gives null.
  CallEngineEvent* clone() const override;
  virtual EventType getType() const { return UNDEF; }

  const char* getTypeString() const { return getTypeString(getType()); }
  // The value's name; "???" outside the enumeration.
  static const char* getTypeString(EventType type);
};

class ProxyDataCallEngineEvent : public CallEngineEvent {
public:
  // Invalid when the event has no destination.
  virtual Fallible<CallSMProxyData> getProxyData() const = 0;
};

// The event of every type that carries no data of its own.
class EventImpl : public ProxyDataCallEngineEvent {
public:
  explicit EventImpl(EventType type, const Fallible<CallSMProxyData>& destination = {})
      : m_type(type), m_destination(destination) {}

  EventImpl* clone() const override { return new EventImpl(*this); }
  EventType getType() const override { return m_type; }
  Fallible<CallSMProxyData> getProxyData() const override { return m_destination; }

private:
  EventType m_type;
  Fallible<CallSMProxyData> m_destination;
};

// The HUNGUP of an inbound leg whose caller never confirmed the answer: the
// legs take it as any hang-up, the call's record as a call never connected.
class AnswerNotConfirmedEvent : public EventImpl {
public:
  explicit AnswerNotConfirmedEvent(const CallSMProxyData& destination) : EventImpl(HUNGUP, destination) {}

  AnswerNotConfirmedEvent* clone() const override { return new AnswerNotConfirmedEvent(*this); }
};

// INVITE or TRANSFER with its own copy of the leg information.
class LegInfoEvent : public EventImpl {
public:
  // Without leg information (reported) when the clone is not a CallLegInfo.
  LegInfoEvent(EventType type, const CallSMProxyData& destination, const CallLegInfo& legInfo)
      : EventImpl(type, destination), m_pLegInfo(legInfo) {}
  // Takes a copy already made, when the poster made one of its own.
  LegInfoEvent(EventType type, const CallSMProxyData& destination, CloneableObjPtr<CallLegInfo>&& legInfo)
      : EventImpl(type, destination), m_pLegInfo(std::move(legInfo)) {}

  LegInfoEvent* clone() const override { return new LegInfoEvent(*this); }
  // Null when the clone failed.
  const CallLegInfo* getLegInfo() const { return m_pLegInfo.get(); }

private:
  CloneableObjPtr<CallLegInfo> m_pLegInfo;
};

// A state timeout of an establishment.
class TmoutEvent : public ProxyDataCallEngineEvent, public TimeoutEvent {
public:
  TmoutEvent(const ACE_Time_Value& time, const TimeoutData* data, const Fallible<CallSMProxyData>& destination)
      : TimeoutEvent(time, data), m_destination(destination) {}

  TmoutEvent* clone() const override { return new TmoutEvent(*this); }
  EventType getType() const override { return TIMEOUT; }
  Fallible<CallSMProxyData> getProxyData() const override { return m_destination; }

private:
  Fallible<CallSMProxyData> m_destination;
};

// The next routed leg of a multi-leg routing rule, for its initiator.
class RoutedLegInfoEvent : public EventImpl {
public:
  RoutedLegInfoEvent(EventType type, const CallSMProxyData& destination, const RoutedLegInfo& routedLegInfo)
      : EventImpl(type, destination), m_routedLegInfo(routedLegInfo) {}

  RoutedLegInfoEvent* clone() const override { return new RoutedLegInfoEvent(*this); }
  const RoutedLegInfo& getRoutedLegInfo() const { return m_routedLegInfo; }

private:
  RoutedLegInfo m_routedLegInfo;
};

// Tells a leg or an establishment that its proxy is gone; addressed to that proxy.
class ProxyDisabledEvent : public EventImpl {
public:
  explicit ProxyDisabledEvent(const CallSMProxyData& disabledProxyData)
      : EventImpl(cePROXY_DISABLED, disabledProxyData) {}

  ProxyDisabledEvent* clone() const override { return new ProxyDisabledEvent(*this); }
};

// The transferred call's first leg hung up; given straight to the transfer
// establishment, so it needs no destination.
class TransferLegAHungupCallEngineEvent : public CallEngineEvent {
public:
  TransferLegAHungupCallEngineEvent* clone() const override { return new TransferLegAHungupCallEngineEvent(*this); }
  EventType getType() const override { return TRANSFER_LEG_A_HUNGUP; }
};

}  // namespace Quorvel::GW
