// The call state machine of one PSTN channel: initialisation of its board
// channel, alarms, idle, the OAM service operations, inbound and outbound
// calls, transfers, the connected call with its media, the release of the
// call and the final state in which the board channel is closed. Every
// event of the channel (board reports, call-engine requests, channel
// operations, timer expiries) reaches it on the network-interface task.
//
// Channel operations (quiesce, out of service, in service) that the
// current state cannot take are held, in order, until IDLE or
// OUT_OF_SERVICE take them; each channel reports its outcome once through
// the operation's callback.
//
// Calls: an outbound call or the second channel of a two-channel transfer
// is handed over bound to its out-leg with initOutCall or
// init2ChannelTransfer; a machine that answers true owns the call-out
// interface, one that answers false leaves it with the caller.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <quorvel/CallInterface>
#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/CountedClass>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/TaskObjectContainer>

#include "PSTNBidirStateMachineNetIf.h"
#include "PSTNChannelOpNetIfImpl.h"
#include "PSTNEvent.h"
#include "PSTNStateMachine.h"
#include "PSTNTransfer.h"

namespace Quorvel {

class PSTN1ChannelXferRequest;
class PSTNBidirState;
class PSTNMediaStateMachine;

class PSTNBidirStateMachine
    : public StateMachineWithEventQueue<PSTNEvent, PSTNBidirState, CallLogger,
                                        TimeoutStateMachine<PSTNEvent, PSTNBidirState, CallLogger>>,
      public PSTNStateMachine,
      private CountedClass<PSTNBidirStateMachine> {
public:
  using EventPtr = CountedObjPtr<PSTNEvent, ReferenceCount>;
  using TaskChannelPtr = CountedObjPtr<PSTNTaskChannel, ReferenceCount>;
  using CallInPtr = CountedObjPtr<CallInInterface, ReferenceCount>;
  using CallOutPtr = CountedObjPtr<CallOutInterface, ReferenceCount>;

  class Initializing;
  class Alarmed;
  class Idle;
  class WaitingForPSTNCall;
  class DetectedPSTN;
  class CallEngInvited;
  class AcceptingPSTN;
  class AcceptedPSTN;
  class CallEngAccepted;
  class CallEngConnected;
  class OutboundCallState;
  class CallingPSTN;
  class PSTNRinging;
  class DropPSTN;
  class ServiceChange;
  class GoingOutOfService;
  class OutOfService;
  class GoingInService;
  class Final;

  PSTNBidirStateMachine(PSTNBidirStateMachineNetIf& netIf, const BoardChannelPtr& boardChannel);
  ~PSTNBidirStateMachine() override;

  // One event of the channel: board-specific and signalling events go to
  // the board channel and the call engine, media results and commands to
  // the media machine, everything else to the current state.
  bool processEvent(const PSTNEvent& event) override;
  // Drops the held events and enters INITIALIZING, which initialises the
  // board channel; virtual for the test lines of the network interface.
  virtual bool goToInitialState(const PSTNEvent& event);
  bool processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) override;
  // Held channel operations go to their own queue.
  bool queueEvent(const PSTNEvent& event) override;

  // IN never; OUT while it rests in IDLE, BIDIR while it rests in
  // WAITING_FOR_PSTN_CALL, and only when the board channel agrees.
  bool availableForOutCall() const override;
  virtual bool initOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData);
  // This channel as the second one of a transfer of the primary's call.
  virtual bool init2ChannelTransfer(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData,
                                    PSTN::TransferType type, PSTN::TransferSupervision supervision,
                                    const TaskChannelPtr& primary);
  // What operators see of that state; "*" while a quiesce or an
  // out-of-service request is held, "?" for a name outside the table.
  virtual void getOAMChannelStateName(const char* stateName, std::string& status) const;
  bool isFinalReached() const { return m_bFinalReached; }
  // Drops the binding of a proxy of this channel.
  virtual void releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId);

  // The number of live channel machines.
  static unsigned getClassCount() { return CountedClass<PSTNBidirStateMachine>::getClassCount(); }

  // For the states.
  EventPtr dequeueOpEvent();
  bool storeOpCallback(const PSTNEvent& event);
  // Reports the operation the event carries at once.
  bool channelOpCompletion(const PSTNEvent& event, bool success);
  // Reports the stored operation, if any.
  bool channelOpCompletion(bool success);
  void callStart(const char* callId);
  void callEnd();
  void resetStateData();
  // Makes sure the call has its media endpoint.
  bool getMediaEndoint();
  bool dropBoardCall();
  bool dropBoardCall(const ConnectionFailureType& failure);
  void goToDropPSTN(const char* successState, const char* failureState, std::string& nextStateName);
  void goToDropPSTN(const ConnectionFailureType& failure, const char* successState, const char* failureState,
                    std::string& nextStateName);
  void notifyRemoteHungUp();
  // Keeps a one-channel transfer request for the connected call.
  void setPending1ChannelXfer(const PSTNEvent& event);
  // A signalling event of the board outside the call flow, for the call
  // engine; always true.
  virtual bool processOtherSignalingEvent(const PSTNEvent& event);

  PSTNMediaStateMachine& getMediaStateMachine() { return *m_pMediaStateMachine; }
  const PSTN1ChannelXferRequest* getPending1ChannelXfer() const { return m_pPending1ChannelXfer.get(); }
  PSTN::TransferType getTransferType() const { return m_eTransferType; }
  PSTN::TransferSupervision getTransferSupervision() const { return m_eTransferSupervision; }
  const BoardChannelPtr& getPrimaryBoardChannel() const { return m_pPrimaryBoardChannel; }
  bool isCallOngoing() const { return m_bCallOngoing; }
  unsigned getNumQuiesceOOSQueued() const { return m_uiNumQuiesceOOSQueued; }

private:
  friend class PSTNBidirState;
  friend class PSTNConnectedStateState;

  bool routeMediaCommand(const PSTNEvent& event);
  // The state of that name in the table of states.
  StatePtr newState(const std::string& name);
  // Available, and no call engine bound yet.
  bool canTakeOutCall();
  void bindOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData);
  // The pending transfer, the transfer data and the call engine's sides.
  void forgetCallParties();

  PSTNBidirStateMachineNetIf& m_rNetIf;
  bool m_bInIdle = false;
  bool m_bInWaitingForPSTNCall = false;
  bool m_bFinalReached = false;
  Fallible<ConnectionFailureType> m_dropFailureType;
  std::string m_strDropSuccessState;
  std::string m_strDropFailureState;
  std::unique_ptr<PSTN1ChannelXferRequest> m_pPending1ChannelXfer;
  PSTN::TransferType m_eTransferType = PSTN::UNDEF_TRANSFER;
  PSTN::TransferSupervision m_eTransferSupervision = PSTN::UNDEF_SUPERVISION;
  BoardChannelPtr m_pPrimaryBoardChannel;
  CallInPtr m_pCallInInterface;
  CallOutPtr m_pCallOutInterface;
  CallLogger m_cdrLogger;
  bool m_bCallOngoing = false;
  std::uint32_t m_uiNumQuiesceOOSQueued = 0;
  std::deque<EventPtr> m_opEventQueue;
  PSTNChannelOpNetIfImpl::ChannelOpCallbackPtr m_pOpCallback;
  std::unique_ptr<PSTNMediaStateMachine> m_pMediaStateMachine;
};

}  // namespace Quorvel
