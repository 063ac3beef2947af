// The states of the endpoint's direction machines. A handler first names
// its own state as the next one; an event a state does not name is queued
// and offered again after the next event the machine processed.
#pragma once

#include <string>

#include <quorvel/EptConfigMediaEvent>

#include "PSTNMediaEptSM.h"

namespace Quorvel {

// A state without a timer.
class PSTNMediaEptSMUntimedState : public PSTNMediaEptSM::State, public NoTimeoutState<CloneableEvent> {
public:
  using PSTNMediaEptSM::State::State;
};

class PSTNMediaEptSM::InitialState : public PSTNMediaEptSMUntimedState {
public:
  using PSTNMediaEptSMUntimedState::PSTNMediaEptSMUntimedState;
  const char* getName() const override { return "INITIAL"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

private:
  bool configure(const EptConfigMediaEvent& event, std::string& nextStateName);
};

// Both direction machines register this class as their final state. It derives from the untimed
// base and not from RxState, so it inherits no tone relay.
class PSTNMediaEptSM::OutOfServiceState : public PSTNMediaEptSMUntimedState {
public:
  using PSTNMediaEptSMUntimedState::PSTNMediaEptSMUntimedState;
  const char* getName() const override { return "OUT_OF_SERVICE"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The base of the receive states: a detected tone is relayed in every one
// of them, without a change of state.
class PSTNMediaEptSM::RxState : public PSTNMediaEptSMUntimedState {
public:
  // The same machine is kept under two types: the base uses it as a DirSM, while m_rxSM gives
  // access to startRecord and the tone relay.
  RxState(RxSM& rxSM) : PSTNMediaEptSMUntimedState(rxSM), m_rxSM(rxSM) {}
  // The receive states leave this method alone and override processNonToneEvent_i; a state that
  // overrode it would lose the relay of tones.
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
  // Called with nextStateName already holding the state's own name, and never with a
  // ToneDetectedEvent. Leaving nextStateName untouched therefore means staying.
  virtual bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) = 0;

protected:
  // Not owned. The machine creates its states in its own constructor and passes itself, so the
  // reference is bound while that constructor is still running.
  RxSM& m_rxSM;
};

// Entry stops tone detection; a start of the endpoint or a release leads out.
class PSTNMediaEptSM::RxStoppedState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "STOPPED"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The endpoint is started but no recording has begun. Entry starts the tone relay if the
// configuration asks for it.
class PSTNMediaEptSM::RxEptStartedState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "EPT_STARTED"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// Needs no entry action: startRecord has the device recording before this state is named as the
// next one.
class PSTNMediaEptSM::RxStreamingState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "STREAMING"; }
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

private:
  // True means that the device accepted the request, not that recording has ended.
  bool stopRecording();
};

// Waits for the device's status after a requested stop of streaming, and moves on to
// STREAMING_STOPPED only if it reports success.
class PSTNMediaEptSM::RxStreamingStoppingState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "STREAMING_STOPPING"; }
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// Waits for the same status on the way out of service, where a failed one also ends the wait.
class PSTNMediaEptSM::RxStreamingStoppingOOSState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "STREAMING_STOPPING_OOS"; }
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The counterpart of EPT_STARTED after a recording: same ways out, but no entry action, as the
// tone relay was not stopped in between.
class PSTNMediaEptSM::RxStreamingStoppedState : public PSTNMediaEptSM::RxState {
public:
  using RxState::RxState;
  const char* getName() const override { return "STREAMING_STOPPED"; }
  bool processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The base of the transmit states.
class PSTNMediaEptSMTxState : public PSTNMediaEptSMUntimedState {
public:
  // Unlike RxState, this base has no shared event filter, so each transmit state must itself set
  // nextStateName to its own name first.
  PSTNMediaEptSMTxState(PSTNMediaEptSM::TxSM& txSM) : PSTNMediaEptSMUntimedState(txSM), m_txSM(txSM) {}

protected:
  PSTNMediaEptSM::TxSM& m_txSM;
};

// Which request comes first decides the path: a start of the endpoint leads to the CT bus, a start
// of streaming to in-memory playback.
class PSTNMediaEptSM::TxStoppedState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "STOPPED"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

private:
  bool startListening(const CloneableEvent& event, std::string& nextStateName);
};

// The endpoint is started and its CT bus device listens to the peer's timeslot; no in-memory
// device is involved.
class PSTNMediaEptSM::TxListeningCTBusState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "LISTENING_CTBUS"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// Streaming has been confirmed to its requester, yet nothing plays: the audio waits for the
// endpoint to start.
class PSTNMediaEptSM::TxFakeStreamingStartedState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "FAKE_STREAMING_STARTED"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

private:
  bool startPlayback(std::string& nextStateName);
};

// The endpoint is started and the in-memory device is playing. Which of the two is stopped first
// selects the waiting state that follows.
class PSTNMediaEptSM::TxStreamingEptStartedState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "STREAMING_EPT_STARTED"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The endpoint was told to stop during playback; its stop status is owed until the device has
// answered.
class PSTNMediaEptSM::TxStreamingStoppingEptStoppingState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "STREAMING_STOPPING_EPT_STOPPING"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The stream was told to stop while the endpoint stays started; here the stream's requester is
// owed the answer.
class PSTNMediaEptSM::TxStreamingStoppingEptStartedState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "STREAMING_STOPPING_EPT_STARTED"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// The reverse of FAKE_STREAMING_STARTED: the endpoint counts as started, but there is no stream to
// play.
class PSTNMediaEptSM::TxFakeEptStartedState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "FAKE_EPT_STARTED"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

private:
  // Takes the audio from the event itself, where startPlayback uses audio stored earlier.
  bool restartPlayback(const CloneableEvent& event, std::string& nextStateName);
};

// Playback was told to stop because of a release; the device's answer or a kill leads to
// OUT_OF_SERVICE.
class PSTNMediaEptSM::TxStreamingStoppingOOSState : public PSTNMediaEptSMTxState {
public:
  using PSTNMediaEptSMTxState::PSTNMediaEptSMTxState;
  const char* getName() const override { return "STREAMING_STOPPING_OOS"; }
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
