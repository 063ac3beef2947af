// The states of a channel's media machine. Each handler first names its own
// state as the next one.
#pragma once

#include <string>
#include <vector>

#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>

#include "PSTNMediaStateMachine.h"
#include "PSTNState.h"

namespace Quorvel {

class PSTNMediaState : public PSTNState {
public:
  explicit PSTNMediaState(PSTNMediaStateMachine* machine) : m_pMachine(machine) {}

protected:
  // Ends the call's media: per-call log, close request, direction, endpoint.
  void resetMediaData();
  // Fire-and-forget: the channel processes it after the current event.
  void post(PSTNEvent::EventType report);
  // The call's media failed: the channel hears it, the machine goes idle.
  void failed(std::string& nextStateName);
  // The state's timer expired: logged, then failed.
  bool timedOut(const char* what, std::string& nextStateName);
  // The proxy that reports go through, made on first need; false (logged)
  // when the network interface has none for the channel.
  bool haveChannelProxy();
  // Stops the endpoint in both directions; the answer does not matter here.
  void stopBothDirections();

  void logProcessing(const PSTNEvent& event);
  // For events IDLE and CONFIGURING do not expect.
  void stateWarning(const PSTNEvent& event);
  // For events STARTSTOP and STARTEDSTOPPED do not expect.
  void mediaWarning(const PSTNEvent& event);

  CallLogger& logger() { return m_pMachine->getLogger(); }

  PSTNMediaStateMachine* m_pMachine;
  PSTNMediaStateMachine& machine() { return *m_pMachine; }
  auto& endpoint() { return m_pMachine->m_pMediaEndpoint; }
  MediaEndpoint::Direction& direction() { return m_pMachine->m_mediaDirection; }
  bool& closeRequested() { return m_pMachine->m_bCloseRequested; }
  TaskObjectProxyData<PSTNTaskChannel>& channelProxyData() { return m_pMachine->m_channelProxyData; }
};

class PSTNMediaStateMachine::Idle : public PSTNMediaState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNMediaState::PSTNMediaState;
  const char* getName() const override { return "IDLE"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNMediaStateMachine::Configuring : public PSTNMediaState, public TimeoutState<PSTNEvent> {
public:
  explicit Configuring(PSTNMediaStateMachine* machine);
  const char* getName() const override { return "CONFIGURING"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  bool m_bTxConfigured = false;
  bool m_bRxConfigured = false;
};

class PSTNMediaStateMachine::StartStop : public PSTNMediaState, public TimeoutState<PSTNEvent> {
public:
  enum Operation { START_RX = 1, START_TX = 2, STOP_RX = 4, STOP_TX = 8 };

  StartStop(PSTNMediaStateMachine* machine, int opToPerform);
  const char* getName() const override { return "STARTSTOP"; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

  static const char* getOpToPerformString(int opToPerform);

private:
  // A start or stop status for the operation's direction bit.
  bool statusReceived(const PSTNEvent& event, bool start, std::string& nextStateName);
  void operationDone_i(std::string& nextStateName);

  int m_iOpToPerform;
  std::vector<bool> m_done;   // by operation bit
};

class PSTNMediaStateMachine::StartedStopped : public PSTNMediaState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNMediaState::PSTNMediaState;
  const char* getName() const override { return "STARTEDSTOPPED"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;

private:
  bool m_bStarted = false;
};

// Passes a command that arrived during a start or stop on to a new one.
class PSTNMediaStateMachine::SwitchingOperation : public PSTNMediaState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNMediaState::PSTNMediaState;
  const char* getName() const override { return "SWITCH_OP"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

class PSTNMediaStateMachine::Final : public PSTNMediaState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNMediaState::PSTNMediaState;
  const char* getName() const override { return "FINAL"; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
