// After a CAS transfer failed with the first call on hold: retrieves it,
// then always goes on to the failure end, the flash count made even.
#pragma once

#include "CASProgrammableTransferFailureFinalSubState.h"
#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class CASRetrieveCallOnFailureProgrammableTransferState : public ProgrammableTransferSubState {
public:
  explicit CASRetrieveCallOnFailureProgrammableTransferState(ProgrammableTransferChannelState& transfer);

  // Never given a unique name: the failure end names it.
  const char* getKindName() const override { return "UNUSED"; }
  const char* getName() const override { return kProgrammableTransferRetrieveCallOnFailureStateName; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;

private:
  // The retrieve was refused because the far end had already gone.
  bool m_bRemoteLegHungUp = false;
};

}  // namespace Quorvel::Dialogic
