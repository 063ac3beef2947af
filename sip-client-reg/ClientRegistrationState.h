// The six states of a client registration state machine. Each writes the
// name of the state that follows (its own to stay); a state that is busy
// with a REGISTER defers the user's requests and the task's stop until
// the REGISTER's outcome is known.
#pragma once

#include <string>

#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateInterface>

#include "ClientRegistrationEvent.h"

class KvSipResponse;

namespace Quorvel {

class ClientRegistrationSM;
class Logger;

class ClientRegistrationState : public StateMachineWithEventQueueState,
                                public virtual TimeoutStateInterface<ClientRegistrationEvent> {
public:
  explicit ClientRegistrationState(ClientRegistrationSM& machine) : m_machine(machine) {}

protected:
  const Logger& logger() const;
  bool stay(std::string& nextStateName) const;
  static bool goTo(const char* state, std::string& nextStateName);
  // Keeps the event for later.
  bool defer(std::string& nextStateName);
  bool unexpected(const ClientRegistrationEvent& event, const char* where, std::string& nextStateName) const;
  // Sets the machine's state timeout on the state's timer part.
  void setStateTimeout(TimeoutStateNoT& timer) const;
  // Whether a timer handler was given the machine's own time-out event;
  // the assertion when not.
  bool isStateTimeout(const TimeoutEvent* event) const;
  // After a failed or unsent REGISTER: the registrar's retry interval,
  // then this state again.
  bool tryAgainLater(std::string& nextStateName);
  // The REGISTER of this state, binding or unbinding; one that cannot be
  // sent is tried again later.
  void sendOrTryAgainLater(bool bind, std::string& nextStateName);
  // The REGISTER's transaction ended unanswered; `action` names it.
  bool transactionTimedOut(const char* action, std::string& nextStateName);

  ClientRegistrationSM& m_machine;
};

class RegInitialState : public ClientRegistrationState, public NoTimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "RegInitialState"; }
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
};

class RegisteringState : public ClientRegistrationState, public NoTimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "Registering"; }
  void entryAction(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;

  // The seconds to wait before refreshing a binding that a 2xx confirmed:
  // half its expiry, a quarter below 60 s, at least 1; 1800 when the
  // answer gives no usable expiry.
  static unsigned evaluateTimeout(const KvSipResponse& response, const Logger& logger);

private:
  bool processFinalResponse(const ClientRegistrationEvent& event, std::string& nextStateName);
  // 423: again at once, asking for the registrar's minimum plus one.
  bool intervalTooBrief(const KvSipResponse& response, std::string& nextStateName);
};

class WaitingToRefreshState : public ClientRegistrationState, public TimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "WaitingToRefreshState"; }
  void entryAction_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class UnregisteringState : public ClientRegistrationState, public NoTimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "UnregisteringState"; }
  void entryAction(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
};

class WaitingToRetryState : public ClientRegistrationState, public TimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "WaitingToRetryState"; }
  void entryAction_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class RegIdleState : public ClientRegistrationState, public NoTimeoutState<ClientRegistrationEvent> {
public:
  using ClientRegistrationState::ClientRegistrationState;
  const char* getName() const override { return "RegIdle"; }
  void entryAction(const ClientRegistrationEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const ClientRegistrationEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
