// The call state machine of one PSTN channel, as the network interface and
// the channel operations drive it: it processes the channel's events on the
// network-interface task and drives its board channel. The states and the
// call logic belong to the machine's implementation; this class fixes what
// the network interface relies on.
//
// A machine that accepts an eQUIESCE_CHANNEL, ePUT_CHANNEL_OUT_OF_SERVICE
// or ePUT_CHANNEL_IN_SERVICE event carrying a channel operation reports the
// outcome once, with channelOpCompletion: an idle channel in service answers
// a put-in-service, and an out-of-service channel a quiesce or a
// put-out-of-service, at once from inside processEvent; a channel that has
// to change state reports when it leaves the state of going out of (or
// into) service. A machine that reaches its final out-of-service state
// tells the network interface with channelOutOfServiceFinal.
//
// Calls: an inbound call presents itself through the network interface's
// getCallInInterface and enters its channel with newCallChannel (left with
// callChannelDone). An outbound call or the second channel of a two-channel
// transfer is handed over bound to its out-leg with initOutCall or
// init2ChannelTransfer; a machine that answers true owns the call-out
// interface, one that answers false leaves it with the caller.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectProxyData>
#include <quorvel/TimeoutProcessor>
#include <quorvel/UnprocessedEventNotifiable>

#include "PSTNBoardChannel.h"
#include "PSTNEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;
class PSTNTaskChannel;

class PSTNBidirStateMachine : public virtual EventProcessor<PSTNEvent>,
                              public TimeoutProcessor,
                              public UnprocessedEventNotifiable {
public:
  using BoardChannelPtr = CountedObjPtr<PSTNBoardChannel, ReferenceCount>;
  using ProxyData = TaskObjectProxyData<PSTNTaskChannel>;
  using TaskChannelPtr = CountedObjPtr<PSTNTaskChannel, ReferenceCount>;

  PSTNBidirStateMachine(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel);
  ~PSTNBidirStateMachine() override;

  PSTNBidirStateMachine(const PSTNBidirStateMachine&) = delete;
  PSTNBidirStateMachine& operator=(const PSTNBidirStateMachine&) = delete;

  // Whether the event was accepted.
  bool processEvent(const PSTNEvent& event) override = 0;
  // Drops the queued events, cancels the current state's timer and enters
  // the initial state with the event as its trigger.
  virtual bool goToInitialState(const PSTNEvent& event) = 0;
  // Whether the channel can take an outgoing call now; without call logic,
  // never.
  virtual bool availableForOutCall() const { return false; }
  // An outgoing call of the out-leg bound under proxyData; without call
  // logic, refused.
  virtual bool initOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData);
  // This channel as the second channel of a transfer of the primary's
  // call; without call logic, refused.
  virtual bool init2ChannelTransfer(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData,
                                    PSTN::TransferType type, PSTN::TransferSupervision supervision,
                                    const TaskChannelPtr& primary);
  // What operators see of the current state: INITIALIZING, ALARMED, IDLE,
  // ANSWERING, CONNECTED, DIALING, RINGING, HANGING-UP,
  // GOING-OUT-OF-SERVICE, OUT-OF-SERVICE or OUT-OF-SERVICE(FINAL).
  virtual const char* getOAMChannelStateName() const { return "INITIALIZING"; }

  // The board channel's.
  virtual const char* getName() const { return m_pBoardChannel->getName(); }
  virtual const char* getDisplayName() const { return m_pBoardChannel->getDisplayName(); }
  virtual PSTNChannel::Direction getDirection() const { return m_pBoardChannel->getDirection(); }
  virtual void setName(const char* name) { m_pBoardChannel->setName(name); }
  virtual void setDirection(PSTNChannel::Direction direction) { m_pBoardChannel->setDirection(direction); }

  // Drops the binding of a proxy of this channel.
  virtual void releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId);

  // The number of live channel machines.
  static unsigned getClassCount();

protected:
  // Reports the outcome of a channel operation the event carries (nothing
  // when it carries none) under the channel's name.
  void channelOpCompletion(const PSTNEvent& event, bool success);

  PSTNGatewayNetIfImpl& getNetIf() const { return m_netIf; }
  const BoardChannelPtr& getBoardChannel() const { return m_pBoardChannel; }

private:
  PSTNGatewayNetIfImpl& m_netIf;
  BoardChannelPtr m_pBoardChannel;
};

}  // namespace Quorvel
