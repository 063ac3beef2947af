// An analog line has no service state of its own: the gateway takes it out
// of service by going off hook, so that the exchange finds it busy, and puts
// it back by going on hook. Before going off hook it stays on hook a minimum
// time, so that a hang-up followed at once by the off-hook does not reach
// the far end as a hook flash.
#pragma once

#include "DialogicChannelState.h"

namespace Quorvel::Dialogic {

class SignalingDevChannelImpl;

// Waits the minimum on-hook time ("quorvel.pstn.onHookTimeMs", 3 s when
// absent or negative), holding every board event back.
class GoingOOSPreventHookFlashChannelState : public ChannelState, public TimeoutState<PSTNEvent> {
public:
  explicit GoingOOSPreventHookFlashChannelState(ChannelImplBase& channel);
  const char* getName() const override { return kGoingOutOfServiceStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
};

// Takes the line off hook and waits for the voice device to confirm it.
class GoingOOSSetOffHookChannelState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  GoingOOSSetOffHookChannelState(ChannelImplBase& channel, SignalingDevChannelImpl& signaling)
      : ChannelState(channel), m_signaling(signaling) {}
  const char* getName() const override { return kGoingOutOfServiceSetOffHookStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  SignalingDevChannelImpl& m_signaling;
};

// Puts the line back on hook and waits for the voice device to confirm it.
class GoingInServiceSetOnHookChannelState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  GoingInServiceSetOnHookChannelState(ChannelImplBase& channel, SignalingDevChannelImpl& signaling)
      : ChannelState(channel), m_signaling(signaling) {}
  const char* getName() const override { return kGoingInServiceStateName; }
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  SignalingDevChannelImpl& m_signaling;
};

// What an analog kind registers for its service changes.
void addHookStates(ChannelImplBase& channel);

}  // namespace Quorvel::Dialogic
