// An L, I or X step of the DNI 6.0 build: the board itself waits for the
// dial tone while it dials the step's string (its digits, a blank and the
// letter) with call progress analysis, and the analysis's result is the
// step's outcome. The step ends only on the analysis's own end.
#pragma once

#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class WaitForDialToneProgrammableTransferState : public ProgrammableTransferSubState {
public:
  WaitForDialToneProgrammableTransferState(ProgrammableTransferChannelState& transfer, const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_WAIT_FOR_DIALTONE"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
