// Requests of the call engine to a PSTN channel, as the network interface
// and the leg proxies pass them on.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>
#include <quorvel/CloneableObjPtr>
#include <quorvel/ConnectionFailureType>
#include <quorvel/CountedObjPtr>

#include "PSTNEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {

// Carries its own copy of the leg information.
class PSTNLegInfoEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  PSTNLegInfoEvent(EventType type, const CallLegInfo& legInfo) : PSTNEventImpl(type), m_pLegInfo(legInfo) {}

  // Null when the copy failed.
  const CallLegInfo* getLegInfo() const { return m_pLegInfo.get(); }

  PSTNLegInfoEvent* clone() const override { return new PSTNLegInfoEvent(*this); }

private:
  CloneableObjPtr<CallLegInfo> m_pLegInfo;
};

// A one-channel transfer asked by the call engine; the copies share the
// transfer leg's interface, which the request owns.
class PSTN1ChannelXferRequest : public PSTNLegInfoEvent {
public:
  using CallOutPtr = CountedObjPtr<CallOutInterface, ReferenceCount>;

  PSTN1ChannelXferRequest(const CallLegInfo& legInfo, CallOutInterface* transferLeg, PSTN::TransferType type,
                          PSTN::TransferSupervision supervision)
      : PSTNLegInfoEvent(eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST, legInfo),
        m_pTransferLeg(transferLeg),
        m_transferType(type),
        m_supervision(supervision) {}

  const CallOutPtr& getTransferLeg() const { return m_pTransferLeg; }
  PSTN::TransferType getTransferType() const { return m_transferType; }
  PSTN::TransferSupervision getTransferSupervision() const { return m_supervision; }

  PSTN1ChannelXferRequest* clone() const override { return new PSTN1ChannelXferRequest(*this); }

private:
  CallOutPtr m_pTransferLeg;
  PSTN::TransferType m_transferType;
  PSTN::TransferSupervision m_supervision;
};

class PSTNRingTypeEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  PSTNRingTypeEvent(EventType type, RingType ringType) : PSTNEventImpl(type), m_ringType(ringType) {}

  RingType getRingType() const { return m_ringType; }

  PSTNRingTypeEvent* clone() const override { return new PSTNRingTypeEvent(*this); }

private:
  RingType m_ringType;
};

class PSTNConnFailureEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  PSTNConnFailureEvent(EventType type, const ConnectionFailureType& failure) : PSTNEventImpl(type), m_failure(failure) {}

  const ConnectionFailureType& getFailure() const { return m_failure; }

  PSTNConnFailureEvent* clone() const override { return new PSTNConnFailureEvent(*this); }
  // The type's name and the failure.
  std::ostream& write(std::ostream& os) const override;

private:
  ConnectionFailureType m_failure;
};

}  // namespace Quorvel
