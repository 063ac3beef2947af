// The generic states of an outbound call: CALLING places the call and keeps
// what the call progress analysis needs (the kinds' calling states handle
// the line's answer), CALL_FAILED_NO_CRN holds a call that failed before the
// line gave it a reference until the PSTN layer drops it.
#pragma once

#include <string>

#include <ace/Time_Value.h>

#include "DialogicChannelState.h"
#include "DialogicReleaseState.h"

namespace Quorvel {

class ROConfiguration;

namespace Dialogic {

inline constexpr char kCancellingOutboundCallStateName[] = "CANCELLING_OUTBOUND_CALL";
inline constexpr char kCallFailedNoCRNStateName[] = "CALL_FAILED_NO_CRN";

class CallingChannelState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  // The make-call time-out is read from the network interface's configuration.
  CallingChannelState(ChannelImplBase& channel, const ROConfiguration* config);
  const char* getName() const override { return kCallingStateName; }

  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;

  // For the kinds' calling states. The analysis has its result: reports
  // the connection with its type.
  void processMediaDetectionResult();
  // The far end hung up before any result: only logged.
  void logCPACallerHungup();
  // The far end alerts: with early media "always" the PSTN layer enters
  // early media, once.
  void reportAlerting();
  // A normal disconnection while the call's analysis ran: the far end hung
  // up, reported as a discarded connection and a hang-up; false otherwise.
  bool reportHangUpDuringAnalysis(const DialogicBoardSpecificEvent& in_event);
  // The call failed before its connection: the failure the event gives.
  void reportMakeCallFailure(const DialogicBoardSpecificEvent& in_event);

private:
  // The refusal of the make-call classified and reported; the next state.
  const char* reportRefusedCall();

  ACE_Time_Value m_makeCallTimeout;
  bool m_bEAMDRequired = false;
};

// A drop the line refused is retried through DROPPING_CALL on the call's next
// event; otherwise it is a DROPPING_CALL.
class CancellingOutboundCallChannelState : public DroppingCallChannelState {
public:
  using DroppingCallChannelState::DroppingCallChannelState;
  const char* getName() const override { return kCancellingOutboundCallStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  bool m_bDropFailed = false;
};

class CallFailedNoCRNChannelState : public ChannelState, public NoTimeoutState<PSTNEvent> {
public:
  using ChannelState::ChannelState;
  const char* getName() const override { return kCallFailedNoCRNStateName; }
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
};

// What every kind registers for outbound calls.
void addOutboundCallStates(ChannelImplBase& channel, const ROConfiguration* config);

}  // namespace Dialogic
}  // namespace Quorvel
