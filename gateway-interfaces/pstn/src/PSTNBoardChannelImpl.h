// The base of a board plug-in's lines: each board-channel operation builds
// one of the request events below and runs it through the line's own state
// machine at once.
#pragma once

#include "PSTNBoardChannel.h"

namespace Quorvel {

// Implements none of the board operations, so it stays abstract: a plug-in derives its line from
// it and gets the request types and their names from here.
class PSTNBoardChannelImpl : public PSTNBoardChannel {
public:
  enum ImplEventType : std::int32_t {
    eBOARD_CHANNEL_INITIALIZE = 0,
    eBOARD_CHANNEL_SETSERVICESTATE = 1,
    eBOARD_CHANNEL_CLOSE = 2,
    eBOARD_CHANNEL_WAIT_FOR_CALL = 3,
    eBOARD_CHANNEL_ACCEPT_CALL = 4,
    eBOARD_CHANNEL_ANSWER_CALL = 5,
    eBOARD_CHANNEL_DROP_CALL = 6,
    eBOARD_CHANNEL_MAKE_CALL = 7,
    eBOARD_CHANNEL_1CH_XFER = 8,
    eBOARD_CHANNEL_2CH_XFER = 9,
    eBOARD_CHANNEL_SIGNAL_MEDIA = 10,
  };

  class ImplEvent;
  class SetServiceStateEvent;
  class AcceptCallEvent;
  class MakeCallEvent;
  class TransferTypeEvent;
  class OneChannelTransferEvent;
  class TwoChannelTransferEvent;
  class DropCallEvent;

  // Named "undefined", direction not set: the plug-in sets both.
  PSTNBoardChannelImpl() : PSTNBoardChannel(nullptr, UNDEF_DIRECTION) {}

  // The type's name; "???" off the table.
  static const char* getImplEvtTypeString(ImplEventType type);
};

// A request of type eBOARD_IMPL; prints "eBOARD_IMPL" and the request's name.
class PSTNBoardChannelImpl::ImplEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  // Requests share the one PSTN event type eBOARD_IMPL, so a state machine tells them apart by
  // getImplEvtType and only then casts to the subclass that carries the data. A request without
  // data can be a plain ImplEvent.
  explicit ImplEvent(ImplEventType type) : PSTNEventImpl(eBOARD_IMPL), m_implEventType(type) {}

  ImplEventType getImplEvtType() const { return m_implEventType; }

  // Copies just this class's part. A subclass with fields of its own must override it, or a clone
  // taken through the base would lose them.
  ImplEvent* clone() const override { return new ImplEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  ImplEventType m_implEventType;
};

class PSTNBoardChannelImpl::SetServiceStateEvent : public ImplEvent {
public:
  explicit SetServiceStateEvent(ServiceState state) : ImplEvent(eBOARD_CHANNEL_SETSERVICESTATE), m_serviceState(state) {}

  ServiceState getServiceState() const { return m_serviceState; }
  SetServiceStateEvent* clone() const override { return new SetServiceStateEvent(*this); }

private:
  ServiceState m_serviceState;
};

class PSTNBoardChannelImpl::AcceptCallEvent : public ImplEvent {
public:
  explicit AcceptCallEvent(RingType ringType) : ImplEvent(eBOARD_CHANNEL_ACCEPT_CALL), m_ringType(ringType) {}

  RingType getRingType() const { return m_ringType; }
  AcceptCallEvent* clone() const override { return new AcceptCallEvent(*this); }

private:
  RingType m_ringType;
};

class PSTNBoardChannelImpl::MakeCallEvent : public ImplEvent {
public:
  explicit MakeCallEvent(const ParameterTrie& routingParameters)
      : ImplEvent(eBOARD_CHANNEL_MAKE_CALL), m_routingParameters(routingParameters) {}

  const ParameterTrie& getRoutingParameters() const { return m_routingParameters; }
  // A routing parameter that must read "true" or "false", any letter case:
  // true with the value; false, the value untouched, when it is absent
  // or (logged) anything else.
  bool getBoolParameter(const char* name, bool& value) const;

  MakeCallEvent* clone() const override { return new MakeCallEvent(*this); }

private:
  // Held as a member rather than a reference, so the request does not depend on how long the
  // caller's trie object lives.
  ParameterTrie m_routingParameters;
};

// The part both transfers share. The subclass passes the request type, which says whether one or
// two channels are involved; the transfer type is a separate value beside it.
class PSTNBoardChannelImpl::TransferTypeEvent : public ImplEvent {
public:
  TransferTypeEvent(ImplEventType type, PSTN::TransferType transferType) : ImplEvent(type), m_transferType(transferType) {}

  PSTN::TransferType getTransferType() const { return m_transferType; }
  TransferTypeEvent* clone() const override { return new TransferTypeEvent(*this); }

private:
  PSTN::TransferType m_transferType;
};

class PSTNBoardChannelImpl::OneChannelTransferEvent : public TransferTypeEvent {
public:
  // A null number or ANI becomes an empty string, since a std::string cannot be built from null.
  // The getters therefore never return null, and a reader cannot tell a null argument from an
  // empty one.
  OneChannelTransferEvent(PSTN::TransferType type, const char* number, const char* ani,
                          PSTN::TransferSupervision supervision, const ACE_Time_Value& timeout)
      : TransferTypeEvent(eBOARD_CHANNEL_1CH_XFER, type),
        m_strNumber(number != nullptr ? number : ""),
        m_strAni(ani != nullptr ? ani : ""),
        m_supervision(supervision),
        m_timeout(timeout) {}

  // The pointer belongs to this event and ends with it; a clone has its own string.
  const char* getNumber() const { return m_strNumber.c_str(); }
  const char* getANI() const { return m_strAni.c_str(); }
  PSTN::TransferSupervision getSupervision() const { return m_supervision; }
  const ACE_Time_Value& getTimeout() const { return m_timeout; }
  OneChannelTransferEvent* clone() const override { return new OneChannelTransferEvent(*this); }

private:
  std::string m_strNumber;
  std::string m_strAni;
  PSTN::TransferSupervision m_supervision;
  ACE_Time_Value m_timeout;
};

// The other channel is not owned: it outlives the request.
class PSTNBoardChannelImpl::TwoChannelTransferEvent : public TransferTypeEvent {
public:
  TwoChannelTransferEvent(PSTN::TransferType type, const PSTNBoardChannel& otherChannel)
      : TransferTypeEvent(eBOARD_CHANNEL_2CH_XFER, type), m_otherChannel(otherChannel) {}

  const PSTNBoardChannel& getOtherChannel() const { return m_otherChannel; }
  // The clone refers to the same other channel, not to a copy of it, so that channel must outlive
  // the clones as well.
  TwoChannelTransferEvent* clone() const override { return new TwoChannelTransferEvent(*this); }

private:
  const PSTNBoardChannel& m_otherChannel;
};

class PSTNBoardChannelImpl::DropCallEvent : public ImplEvent {
public:
  // Without a failure m_failure is merely default-built, so call hasFailure before relying on
  // getFailure.
  DropCallEvent() : ImplEvent(eBOARD_CHANNEL_DROP_CALL) {}
  explicit DropCallEvent(const ConnectionFailureType& failure)
      : ImplEvent(eBOARD_CHANNEL_DROP_CALL), m_bHasFailure(true), m_failure(failure) {}

  bool hasFailure() const { return m_bHasFailure; }
  const ConnectionFailureType& getFailure() const { return m_failure; }
  DropCallEvent* clone() const override { return new DropCallEvent(*this); }

private:
  bool m_bHasFailure = false;
  ConnectionFailureType m_failure;
};

}  // namespace Quorvel
