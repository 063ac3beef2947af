// The states of a channel's call machine. Each handler first names its own
// state as the next one; a deferred event waits in the machine's queues.
#pragma once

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
  // requests, alarms, stop and kill; false for any other event.
  bool processRestingEvent(const PSTNEvent& event, std::string& nextStateName);
  // What INITIALIZING and ALARMED both do: the end of the channel, and
  // service requests held until the channel is ready; false for any other.
  bool processNotReadyEvent(const PSTNEvent& event, std::string& nextStateName);
  // During a call: service requests and alarms wait for the state after
  // it, anything else is unexpected.
  void deferOrUnexpected(const PSTNEvent& event);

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

// Stands for a call state until its own logic is in: it holds the service
// requests, releases the call when either side ends it and carries a
// one-channel transfer request for the connected call.
class PSTNBidirStateMachine::CallPlaceholder : public PSTNBidirState, public NoTimeoutState<PSTNEvent> {
public:
  CallPlaceholder(PSTNBidirStateMachine& machine, const char* name) : PSTNBidirState(machine), m_strName(name) {}
  const char* getName() const override { return m_strName.c_str(); }
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;

private:
  std::string m_strName;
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
