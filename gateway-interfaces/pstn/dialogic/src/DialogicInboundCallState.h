// The states that carry an inbound call from its first signal on the line to
// its answer. Each leaves for DISCONNECTED when the far end hangs up first
// and for DROPPING_CALL when the PSTN layer drops.
#pragma once

#include "DialogicServiceState.h"

namespace Quorvel::Dialogic {

inline constexpr char kAcceptingCallStateName[] = "ACCEPTING_CALL";
inline constexpr char kCallAcceptedStateName[] = "CALL_ACCEPTED";
inline constexpr char kToneGenerationStateName[] = "TONE_GENERATION";
inline constexpr char kConnectedStateName[] = "CONNECTED";

// A state with a timer; its duration is fixed when it is built.
class TimedCallChannelState : public ChannelState, public TimeoutState<PSTNEvent> {
public:
  TimedCallChannelState(ChannelImplBase& channel, const ACE_Time_Value& timeout)
      : ChannelState(channel), TimeoutState<PSTNEvent>(timeout) {}
};

class CallDetectedChannelState : public TimedCallChannelState {
public:
  using TimedCallChannelState::TimedCallChannelState;
  const char* getName() const override { return kCallDetectedStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class CallOfferedChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kCallOfferedStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

class AcceptingCallChannelState : public TimedCallChannelState {
public:
  explicit AcceptingCallChannelState(ChannelImplBase& channel) : TimedCallChannelState(channel, ACE_Time_Value(10)) {}
  const char* getName() const override { return kAcceptingCallStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class CallAcceptedChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kCallAcceptedStateName; }
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

// Only the kinds that generate tones in band give it a behaviour.
class ToneGenerationChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kToneGenerationStateName; }
};

class AnsweringCallChannelState : public TimedCallChannelState {
public:
  explicit AnsweringCallChannelState(ChannelImplBase& channel) : TimedCallChannelState(channel, ACE_Time_Value(10)) {}
  const char* getName() const override { return kAnsweringCallStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// Registers the inbound states; the detected call waits `detectedTimeout`.
void addInboundCallStates(ChannelImplBase& channel, const ACE_Time_Value& detectedTimeout);

}  // namespace Quorvel::Dialogic
