// A WAIT step: the transfer pauses for the step's duration; a far-end
// hang-up meanwhile ends it at once.
#pragma once

#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class WaitProgrammableTransferState : public ProgrammableTransferSubState {
public:
  WaitProgrammableTransferState(ProgrammableTransferChannelState& transfer, const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_WAIT"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
