// SINGLE_STEP_CALL_TRANSFER of an ISDN channel on a QSIG link: the call's
// transfer was asked of the far PINX, which either clears the call (done)
// or refuses with a Return Error (the call stays). The state waits for the
// outcome within the request's time-out and reports it to the PSTN layer
// when it is left, after any disconnection report of the same event.
#pragma once

#include <optional>
#include <string>

#include <quorvel/ConnectionFailureType>

#include "DialogicChannelState.h"

namespace Quorvel::Dialogic {

class ISDNChannel;

inline constexpr char kSingleStepCallTransferStateName[] = "SINGLE_STEP_CALL_TRANSFER";

class ISDNSingleStepCallTransferChannelState : public ChannelState, public TimeoutState<PSTNEvent> {
public:
  explicit ISDNSingleStepCallTransferChannelState(ISDNChannel& channel);

  const char* getName() const override { return kSingleStepCallTransferStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;

private:
  ISDNChannel& m_isdnChannel;
  // Empty while the transfer has not failed.
  std::optional<ConnectionFailureType> m_transferFailure;
};

}  // namespace Quorvel::Dialogic
