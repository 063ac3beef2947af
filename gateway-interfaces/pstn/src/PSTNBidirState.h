// The states of a channel's call machine. Each handler first names its own
// state as the next one; a deferred event waits in the machine's queues.
#pragma once

#include <chrono>
#include <string>

#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TimeoutState>

#include "PSTNBidirStateMachine.h"
#include "PSTNState.h"

namespace Quorvel {

class PSTNBidirState : public PSTNState, public StateMachineWithEventQueueState {
public:
  explicit PSTNBidirState(PSTNBidirStateMachine& machine);

protected:
  // WARN, and the state stays (the caller has named itself).
  void unexpectedEvent(const PSTNEvent& event);
  // Hands the held channel operations to the state's own handler, oldest
  // first, until one leads elsewhere; that state is the entry's result.
  bool treatHeldOpEvents(std::string& nextStateName);
  // What IDLE and WAITING_FOR_PSTN_CALL both do: calls out, service
  // requests, alarms, stop and kill, late media reports of the last call;
  // false for any other event.
  bool processRestingEvent(const PSTNEvent& event, std::string& nextStateName);
  // What INITIALIZING and ALARMED both do: the end of the channel, and
  // service requests held until the channel is ready; false for any other.
  bool processNotReadyEvent(const PSTNEvent& event, std::string& nextStateName);
  // During a call: service requests and alarms wait for the state after
  // it, anything else is unexpected.
  void deferOrUnexpected(const PSTNEvent& event);
  // What the inbound states from the invitation on share: the line, a stop
  // or an out-of-service request end the call (the engine told first), a
  // kill ends it at once, other service requests and alarms wait; false
  // for any other event. `reject` gives the release REJECT as its cause.
  bool processInboundCallEnd(const PSTNEvent& event, std::string& nextStateName, bool reject);
  // processInboundCallEnd, and what the states waiting for the engine's
  // answer share: its hang-up releases the call with REJECT, a media
  // failure ends it, early media is welcome.
  bool processAnsweringEvent(const PSTNEvent& event, std::string& nextStateName, bool reject);
  // The engine told that the line hung up, the call released to IDLE.
  void hangUpAndDrop(std::string& nextStateName);
  // Released with the engine's failure cause; false when the event carries
  // none.
  bool dropWithEventCause(const PSTNEvent& event, std::string& nextStateName);
  // The 300 s wait of an answering state ran out.
  void answerTimedOut(std::string& nextStateName);
  // Logs why the board could not place the call; the failure as it came.
  ConnectionFailureType logMakeCallFailure(ConnectionFailureType failure);

  CallLogger& logger() { return m_SM.getLogger(); }
  PSTNBoardChannel& board() { return *m_SM.getBoardChannel(); }
  const char* channelName() { return m_SM.getName(); }

  PSTNBidirStateMachine& m_SM;
};

class PSTNBidirStateMachine::Initializing : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit Initializing(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "INITIALIZING"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class PSTNBidirStateMachine::Alarmed : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "ALARMED"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNBidirStateMachine::Idle : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "IDLE"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& event, const std::string& nextStateName) override;
};

class PSTNBidirStateMachine::WaitingForPSTNCall : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "WAITING_FOR_PSTN_CALL"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& event, const std::string& nextStateName) override;
};

// The inbound call from the board's first report to the board's answer.
class PSTNBidirStateMachine::DetectedPSTN : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "DETECTED_PSTN"; }
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

// Starts the call and invites the call engine; accepts the line on the
// engine's word or, when configured, on its own once the time-out expires.
class PSTNBidirStateMachine::CallEngInvited : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit CallEngInvited(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "CALLENG_INVITED"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  struct NumberKind;
  // The board's number, or the kind's unknown text when the board has none
  // or it is not all digits.
  void readNumber(const NumberKind& kind, std::string& number);
  // The board accepts the call, or the call is released.
  void accept(int ringType, const char* acceptingState, std::string& nextStateName);

  std::string m_strAni;
  std::string m_strDnis;
};

// Waits for the board to confirm the accept; the engine's news wait too.
class PSTNBidirStateMachine::AcceptingPSTN : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  AcceptingPSTN(PSTNBidirStateMachine& machine, const char* name, const char* acceptedState)
      : PSTNBidirState(machine), m_strName(name), m_strAcceptedState(acceptedState) {}
  const char* getName() const override { return m_strName.c_str(); }
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;

private:
  std::string m_strName;
  std::string m_strAcceptedState;
};

// Accepted on the line; waits for the engine's answer.
class PSTNBidirStateMachine::AcceptedPSTN : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit AcceptedPSTN(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "ACCEPTED_PSTN"; }
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// Accepted by the engine and on the line; waits for the engine's connect.
class PSTNBidirStateMachine::CallEngAccepted : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit CallEngAccepted(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "CALLENG_ACCEPTED"; }
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// The engine's other leg is connected: the board answers the call.
class PSTNBidirStateMachine::CallEngConnected : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit CallEngConnected(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "CALLENG_CONNECTED"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  std::chrono::steady_clock::time_point m_answerAsked;
};

// What the two states of an outbound call before its answer share; they
// differ in how the engine hears of a failure: a rejected invite before
// the far end alerts, a failed connection after.
class PSTNBidirStateMachine::OutboundCallState : public PSTNBidirState, public TimeoutState<PSTNEvent> {
public:
  explicit OutboundCallState(PSTNBidirStateMachine& machine);

protected:
  virtual void tellFailure(const ConnectionFailureType& failure) = 0;
  // The answer, the board's failure, the ends of the call and early media;
  // false for any other event.
  bool processCallEvent(const PSTNEvent& event, std::string& nextStateName, bool& processed);
  // The second channel hands the primary's call over to the board and
  // releases its own.
  void transferTwoChannels(std::string& nextStateName);
  // The attempt failed with the board's reason (REJECT when it gave none).
  void boardFailed(const PSTNEvent& event, std::string& nextStateName);
};

// Places the call on the board channel and waits for its first progress.
class PSTNBidirStateMachine::CallingPSTN : public OutboundCallState {
public:
  explicit CallingPSTN(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "CALLING_PSTN"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

protected:
  void tellFailure(const ConnectionFailureType& failure) override;

private:
  // The incoming call wins the line; the event goes on to that state.
  void glare(const char* inboundState, std::string& nextStateName);

  std::string m_strPhoneNumber;
  std::string m_strAni;
};

// The far end alerts; waits for the answer.
class PSTNBidirStateMachine::PSTNRinging : public OutboundCallState {
public:
  using OutboundCallState::OutboundCallState;
  const char* getName() const override { return "PSTN_RINGING"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

protected:
  void tellFailure(const ConnectionFailureType& failure) override;
};

class PSTNBidirStateMachine::DropPSTN : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  explicit DropPSTN(PSTNBidirStateMachine& machine);
  const char* getName() const override { return "DROP_PSTN"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& event, const std::string& nextStateName) override;

private:
  bool m_bCallDropped = false;
};

// A change of the board channel's service state: asked at entry, it ends
// in the target state when the board confirms it and in the fallback state
// otherwise, and the stored channel operation hears which on the way out.
class PSTNBidirStateMachine::ServiceChange : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  struct Change {
    const char* name;             // the state's
    const char* traceName;        // the class's, for the trace scopes
    PSTNBoardChannel::ServiceState request;
    PSTNEvent::EventType confirmation;
    PSTNEvent::EventType refusal;   // the board stays where it was
    const char* target;
    const char* fallback;
    const char* failure;            // " out-of-service" or " back in service"
  };

  ServiceChange(PSTNBidirStateMachine& machine, const Change& change);
  const char* getName() const override { return m_change.name; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& event, const std::string& nextStateName) override;

protected:
  // The events the change itself does not settle.
  virtual void processOther(const PSTNEvent& event, std::string& nextStateName) = 0;

private:
  void failed(std::string& nextStateName);

  Change m_change;
  std::string m_strEntryScope;
  std::string m_strEventScope;
};

class PSTNBidirStateMachine::GoingOutOfService : public ServiceChange {
public:
  explicit GoingOutOfService(PSTNBidirStateMachine& machine);

protected:
  void processOther(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNBidirStateMachine::OutOfService : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "OUT_OF_SERVICE"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNBidirStateMachine::GoingInService : public ServiceChange {
public:
  explicit GoingInService(PSTNBidirStateMachine& machine);

protected:
  void processOther(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNBidirStateMachine::Final : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNBidirState::PSTNBidirState;
  const char* getName() const override { return "FINAL"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
