// CONNECTED, the talking phase of every Dialogic channel. An internal
// machine decides what each event means: "CONNECTED::INIT" arms disconnect
// tone detection, "CONNECTED::MAIN" runs the call, and the final states
// "DISCONNECTED" and "DROPPING_CALL" name the channel state that follows.
// After an answering machine answered an outbound call that asked for it,
// enhanced answering-machine detection runs in the states from
// "CONNECTED::EAMD" on (DialogicEAMDStates.h) over the operations marked
// below, and reports "Tone", "Silence" or "Timeout" to the PSTN layer.
#pragma once

#include <memory>
#include <string>

#include <ace/Time_Value.h>

#include <quorvel/CallLogger>
#include <quorvel/InternalMachineStateImpl>
#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateMachine>

#include "DialogicChannelState.h"
#include "DialogicDeviceHandleDefs.h"

namespace Quorvel::Dialogic {

class DialogicConnectedState;
class DialogicEAMDEvent;
class DialogicEAMDWaitingForEndOfBeep;
class SilenceDebouncer;

inline constexpr char kConnectedInitStateName[] = "CONNECTED::INIT";
inline constexpr char kConnectedMainStateName[] = "CONNECTED::MAIN";
inline constexpr char kConnectedEAMDStateName[] = "CONNECTED::EAMD";
inline constexpr char kEAMDWaitForEndOfBeepStateName[] = "CONNECTED::EAMD_WAIT_FOR_END_OF_BEEP";
inline constexpr char kEAMDWaitingForTrailingSilenceStateName[] = "CONNECTED::EAMD_WAITING_FOR_TRAILING_SILENCE";
inline constexpr char kConnectedDummyFinalStateName[] = "CONNECTED::DUMMY_FINAL";

// The base of the internal states: the channel's handling of the far end's
// hang-up, of the call engine's hang-up request and of the state's own
// events, shared by every internal state after its own.
class DialogicConnectedInternalStateBase : public ChannelState {
public:
  DialogicConnectedInternalStateBase(ChannelImplBase& channel, DialogicConnectedState& connectedState);

  bool processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  virtual bool processInternalEvent_i(const DialogicEAMDEvent& in_event, std::string& nextStateName);

protected:
  DialogicConnectedState& m_connectedState;
};

class DialgogicInternalStateMachine
    : public TimeoutStateMachine<PSTNEvent, DialogicConnectedInternalStateBase, CallLogger> {
public:
  explicit DialgogicInternalStateMachine(const CallLogger& logger) : TimeoutStateMachine(logger) {}
  // Never used: the internal timers expire through the outer state.
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;
};

class DialogicConnectedInit : public DialogicConnectedInternalStateBase, public NoTimeoutState<PSTNEvent> {
public:
  using DialogicConnectedInternalStateBase::DialogicConnectedInternalStateBase;
  const char* getName() const override { return kConnectedInitStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
};

class DialogicConnectedMain : public DialogicConnectedInternalStateBase, public NoTimeoutState<PSTNEvent> {
public:
  using DialogicConnectedInternalStateBase::DialogicConnectedInternalStateBase;
  const char* getName() const override { return kConnectedMainStateName; }
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processInternalEvent_i(const DialogicEAMDEvent& in_event, std::string& nextStateName) override;
};

class DialogicConnectedState
    : public ChannelState,
      public TimeoutState<PSTNEvent>,
      private InternalMachineStateImpl<PSTNEvent, DialgogicInternalStateMachine, CallLogger> {
public:
  explicit DialogicConnectedState(ChannelImplBase& channel);
  ~DialogicConnectedState() override;

  const char* getName() const override;
  void initialize(LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor) override;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processEvent(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processOtherTimeout_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processOtherEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;

  // Answering-machine detection. Silence reports of the signalling voice
  // device feed the debouncer while enabled; the post-greeting tone
  // detector reports each beep's start and end. A completion ends
  // detection; with a result ("Tone", "Silence", "Timeout") it reports it,
  // with null (the call left CONNECTED) it reports nothing.
  virtual void enableSilenceDetection();
  virtual void disableSilenceDetection();
  virtual void enableToneDetection();
  virtual void disableToneDetection();
  virtual void onEAMDCompletion(const char* result);
  // Reads the durations and the report's form for the call about to start.
  virtual void extractConfigParameters();

  bool isSilenceDetectionEnabled() const { return m_bSilenceDetectionEnabled; }
  bool isToneDetectionRunning() const { return !m_hEAMDToneDetector.isNull(); }
  SilenceDebouncer& getSilenceDebouncer() { return *m_pSilenceDebouncer; }
  const CallLogger& getEAMDLogger() const { return m_eamdLogger; }
  const CallLogger& getEAMDSummaryLogger() const { return m_eamdSummaryLogger; }
  // ACE_Time_Value::max_time: disabled.
  const ACE_Time_Value& getSilenceMinDuration() const { return m_silenceMinDuration; }
  const ACE_Time_Value& getToneTrailingSilenceMinDuration() const { return m_toneTrailingSilenceMinDuration; }
  const ACE_Time_Value& getToneTrailingSilenceTimeoutBuffer() const { return m_toneTrailingSilenceTimeoutBuffer; }
  // The internal machine's current state, for the operators and the tests.
  const char* getInnerStateName() const { return m_stateMachine.getCurrentStateName(); }

protected:
  using Inner = InternalMachineStateImpl<PSTNEvent, DialgogicInternalStateMachine, CallLogger>;

private:
  // The durations back to disabled.
  void resetDurations();

  DialogicToneDetectorHandle m_hEAMDToneDetector;
  bool m_bSilenceDetectionEnabled = false;
  std::unique_ptr<SilenceDebouncer> m_pSilenceDebouncer;
  CallLogger m_eamdSummaryLogger;
  CallLogger m_eamdLogger;
  ACE_Time_Value m_silenceMinDuration = ACE_Time_Value::max_time;
  ACE_Time_Value m_toneTrailingSilenceMinDuration = ACE_Time_Value::max_time;
  ACE_Time_Value m_eamdTimeout = ACE_Time_Value::max_time;
  ACE_Time_Value m_toneTrailingSilenceTimeoutBuffer = ACE_Time_Value::max_time;
  bool m_bAddEventToInfoBody = false;
  // Owned by the internal machine; its table of beeps is emptied when
  // detection ends.
  DialogicEAMDWaitingForEndOfBeep* m_pWaitingForEndOfBeep = nullptr;
};

}  // namespace Quorvel::Dialogic
