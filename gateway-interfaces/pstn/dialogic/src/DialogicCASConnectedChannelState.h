// CONNECTED on a CAS channel: the generic connected call, which gives the
// pooled voice device back first (after answering-machine detection, which
// listens on it), accepts the late GCEV_CONNECTED of a DM3 call with call
// progress analysis, and leads a one-channel transfer request to
// HOOK_FLASH_TRANSFER.
#pragma once

#include "DialogicConnectedState.h"

namespace Quorvel::Dialogic {

class CASChannel;

class CASConnectedChannelState : public DialogicConnectedState {
public:
  explicit CASConnectedChannelState(CASChannel& channel);

  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;
  // Then gives back the pooled device detection kept.
  void onEAMDCompletion(const char* result) override;

private:
  CASChannel& m_cas;
  // A pooled voice device held for answering-machine detection only.
  bool m_bDeviceKeptForDetection = false;
};

}  // namespace Quorvel::Dialogic
