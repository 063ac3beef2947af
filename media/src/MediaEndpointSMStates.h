// The states of the media endpoint machine. Each handler names the next
// state in its out-state name (its own to stay); an event that a state
// cannot take yet is queued and offered again after the next transition.
#pragma once

#include <string>

#include <quorvel/MediaEndpointSM>
#include <quorvel/MediaEndpointSMState>
#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>

namespace Quorvel {

class TimeoutEvent;

// Timed states start with a timeout of 300 s.
class MediaEndpointSMTimedState : public MediaEndpointSMState, public TimeoutState<MediaEvent> {
public:
  explicit MediaEndpointSMTimedState(MediaEndpointSM& sm);

protected:
  // Reads the stop timeout; keeps the current one when the parameter is
  // absent or not above 0.
  void readStopTimeout();
  void logTimeout() const;
  long timeoutMs() const;
};

class MediaEndpointSMUntimedState : public MediaEndpointSMState, public NoTimeoutState<MediaEvent> {
public:
  using MediaEndpointSMState::MediaEndpointSMState;
};

class MediaEndpointSM::NotConfigured : public MediaEndpointSMUntimedState {
public:
  using MediaEndpointSMUntimedState::MediaEndpointSMUntimedState;
  const char* getName() const override { return "NOT_CONFIGURED"; }
  void entryAction(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
};

// Hands a configuration to the engine endpoint on entry and waits for its
// status; the three configuring states differ only in where they go back.
class MediaEndpointSM::ConfiguringState : public MediaEndpointSMTimedState {
public:
  ConfiguringState(MediaEndpointSM& sm, const char* name, const char* doneState, const char* failureState);
  const char* getName() const override { return m_szName; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  // Whether the engine endpoint runs while this state configures it.
  bool engineRunning() const;

  const char* m_szName;
  const char* m_szDoneState;      // after a status OK
  const char* m_szFailureState;   // after a refusal, a failed status or the timeout
};

class MediaEndpointSM::InitialConfiguration : public MediaEndpointSM::ConfiguringState {
public:
  explicit InitialConfiguration(MediaEndpointSM& sm);
};

class MediaEndpointSM::ConfiguringStopped : public MediaEndpointSM::ConfiguringState {
public:
  explicit ConfiguringStopped(MediaEndpointSM& sm);
};

class MediaEndpointSM::ConfiguringStarted : public MediaEndpointSM::ConfiguringState {
public:
  explicit ConfiguringStarted(MediaEndpointSM& sm);
};

class MediaEndpointSM::Stopped : public MediaEndpointSMUntimedState {
public:
  using MediaEndpointSMUntimedState::MediaEndpointSMUntimedState;
  const char* getName() const override { return "STOPPED"; }
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
};

class MediaEndpointSM::Final : public MediaEndpointSMUntimedState {
public:
  using MediaEndpointSMUntimedState::MediaEndpointSMUntimedState;
  const char* getName() const override { return "FINAL"; }
  void entryAction(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
};

class MediaEndpointSM::Starting : public MediaEndpointSMTimedState {
public:
  using MediaEndpointSMTimedState::MediaEndpointSMTimedState;
  const char* getName() const override { return "STARTING"; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  void startEndpoint(std::string& nextStateName);
  // A transmit side that leaves without running tells the media call.
  void backToStopped(std::string& nextStateName);

  bool m_bDelayedStart = false;
};

class MediaEndpointSM::Started : public MediaEndpointSMUntimedState {
public:
  using MediaEndpointSMUntimedState::MediaEndpointSMUntimedState;
  const char* getName() const override { return "STARTED"; }
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
};

class MediaEndpointSM::Stopping : public MediaEndpointSMTimedState {
public:
  using MediaEndpointSMTimedState::MediaEndpointSMTimedState;
  const char* getName() const override { return "STOPPING"; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  void stopEndpoint(std::string& nextStateName);

  bool m_bDelayedStop = false;
};

class MediaEndpointSM::StoppingFinal : public MediaEndpointSMTimedState {
public:
  using MediaEndpointSMTimedState::MediaEndpointSMTimedState;
  const char* getName() const override { return "STOPPING_FINAL"; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class MediaEndpointSM::PeerStoppingTx : public MediaEndpointSMTimedState {
public:
  using MediaEndpointSMTimedState::MediaEndpointSMTimedState;
  const char* getName() const override { return "PEER_STOPPING_TX"; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class MediaEndpointSM::PeerStoppedTx : public MediaEndpointSMUntimedState {
public:
  using MediaEndpointSMUntimedState::MediaEndpointSMUntimedState;
  const char* getName() const override { return "PEER_STOPPED_TX"; }
  void entryAction(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
};

class MediaEndpointSM::PeerStartingTx : public MediaEndpointSMTimedState {
public:
  using MediaEndpointSMTimedState::MediaEndpointSMTimedState;
  const char* getName() const override { return "PEER_STARTING_TX"; }
  void entryAction_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

}  // namespace Quorvel
