// CONNECTED, the talking phase of a channel's call. A machine of its own
// carries out a transfer asked for before the call connected, starts the
// media, runs the call, performs one-channel transfers asked for during it
// and stops the media before the release. Its final states "DROP_PSTN" and
// "FINAL" become the channel machine's next state.
#pragma once

#include <string>

#include <quorvel/CallLogger>
#include <quorvel/InternalMachineStateImpl>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateMachine>

#include "PSTNBidirState.h"

namespace Quorvel {

// The base of the inner states: what the channel machine does for them.
class PSTNConnectedStateState : public PSTNBidirState {
public:
  // Events the inner states defer are kept by the channel machine.
  explicit PSTNConnectedStateState(PSTNBidirStateMachine& machine);

protected:
  // A command for the media machine on the call's endpoint.
  void mediaCommand(PSTNEvent::EventType type);
  // While the media runs or stops for a transfer: the engine hears the
  // line is gone, a stop closes the media, a kill ends the call now; false
  // for any other event.
  bool processStopOrKill(const PSTNEvent& event, std::string& nextStateName);
  // The endpoint stopped and the board call dropped now, for a kill.
  void killCall(std::string& nextStateName);
  // The transfer's out leg hears of the failure, the request is freed and
  // the call's media starts again (or the call is released when the
  // engine hung up meanwhile).
  void transferFailed(const ConnectionFailureType& failure, bool hungUp, std::string& nextStateName);
  // The pending request is let go.
  void forgetTransfer();
  CallOutInterface* transferLeg() const;
  // The engine's out-leg of the channel's own call, if any.
  CallOutInterface* callOut() const;
  void releaseEndpoint();
};

class PSTNInternalStateStateMachine : public TimeoutStateMachine<PSTNEvent, PSTNConnectedStateState, CallLogger> {
public:
  explicit PSTNInternalStateStateMachine(const CallLogger& logger) : TimeoutStateMachine(logger) {}
  // The inner states log into the call's log.
  void useLogger(const CallLogger& logger) { setLogger(logger); }
  // Never used: the inner timers expire through the channel machine.
  bool processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) override;
};

class PSTNConnectedState : public PSTNBidirState,
                           public TimeoutState<PSTNEvent>,
                           private InternalMachineStateImpl<PSTNEvent, PSTNInternalStateStateMachine, CallLogger> {
public:
  explicit PSTNConnectedState(PSTNBidirStateMachine& machine);

  const char* getName() const override { return "CONNECTED"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent(const PSTNEvent& event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& event, const std::string& nextStateName) override;
  // Hands both on to the inner states that have a timer.
  void initialize(LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor) override;

  // Never reached: the inner machine takes every event.
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

  // The inner machine's current state, for the operators and the tests.
  const char* getInnerStateName() const { return m_stateMachine.getCurrentStateName(); }

private:
  using Inner = InternalMachineStateImpl<PSTNEvent, PSTNInternalStateStateMachine, CallLogger>;
};

}  // namespace Quorvel
