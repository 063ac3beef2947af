// A WFV step: dials the digits before it (possibly none) with call progress
// analysis and goes on when the analysis finds the far end connected; busy,
// reorder, no answer, no ringback, no dial tone, fax and SIT tones fail the
// transfer. The step ends only on the analysis's own end, also after a
// time-out or a hang-up has stopped it.
#pragma once

#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class WaitForVoiceProgrammableTransferState : public ProgrammableTransferSubState {
public:
  WaitForVoiceProgrammableTransferState(ProgrammableTransferChannelState& transfer, const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_WFV"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;

protected:
  // Stops the analysis with the failure; the step ends on its end.
  bool processTimeoutImpl(const ConnectionFailureType& failure, std::string& nextStateName);
};

}  // namespace Quorvel::Dialogic
