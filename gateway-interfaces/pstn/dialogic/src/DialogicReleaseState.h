// The states that end a call and give the line back: the far end gone
// (DISCONNECTED), the drop, the drop held for a pause after call progress
// analysis, the release, the line reset a failed answer asks for, and the
// final state.
#pragma once

#include "DialogicInboundCallState.h"

namespace Quorvel::Dialogic {

class DisconnectedChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kDisconnectedStateName; }
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

class DroppingCallChannelState : public TimedCallChannelState {
public:
  explicit DroppingCallChannelState(ChannelImplBase& channel, const ACE_Time_Value& timeout = ACE_Time_Value(120))
      : TimedCallChannelState(channel, timeout) {}
  const char* getName() const override { return kDroppingCallStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

protected:
  // Events of the call that come late during its clearing: ignored unless
  // they are another call's. False for any other event.
  bool ignoreLateEventOfCall(const DialogicBoardSpecificEvent& in_event);
  // The rest while the call clears: a new call waits, the line's blocking
  // changes nothing, anything else is unexpected.
  void holdNewCallsDuringClearing(const DialogicBoardSpecificEvent& in_event);
};

// The drop waits the configured pause; a far-end hang-up ends it at once.
class DroppingCallDelayedChannelState : public DroppingCallChannelState {
public:
  DroppingCallDelayedChannelState(ChannelImplBase& channel, const ACE_Time_Value& delay)
      : DroppingCallChannelState(channel, delay) {}
  const char* getName() const override { return kDroppingCallDelayedStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// Ends where the channel's release outcome says, which is set back after.
class ReleasingCallChannelState : public TimedCallChannelState {
public:
  explicit ReleasingCallChannelState(ChannelImplBase& channel) : TimedCallChannelState(channel, ACE_Time_Value(120)) {}
  const char* getName() const override { return kReleasingCallStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

class ResettingLineDevOnDropCallChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kResettingLineDevOnDropCallStateName; }
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

class FinalChannelState : public UntimedChannelState {
public:
  using UntimedChannelState::UntimedChannelState;
  const char* getName() const override { return kFinalStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

// Registers the release states but FINAL; the delayed drop pauses `delay`.
void addReleaseStates(ChannelImplBase& channel, const ACE_Time_Value& delay);

}  // namespace Quorvel::Dialogic
