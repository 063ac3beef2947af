// HOOK_FLASH_TRANSFER on a CAS channel: a connected call handed to another
// number, by a blind transfer GlobalCall carries out or by a transfer
// program. Every failure brings the call back to CONNECTED; the far end's
// hang-up or a drop request while the transfer runs ends the transfer as a
// failure and the call as usual.
#pragma once

#include <string>

#include "DialogicServiceState.h"

namespace Quorvel::Dialogic {

class CASChannel;

class CASHookFlashTransferChannelState : public UntimedChannelState {
public:
  explicit CASHookFlashTransferChannelState(CASChannel& channel);
  const char* getName() const override { return kHookFlashTransferStateName; }

  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;

private:
  // Starts the request's transfer; the failure to report when it cannot.
  bool startTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request, ConnectionFailureType& failure,
                     std::string& nextStateName);
  void reportFailure(const ConnectionFailureType& failure);

  CASChannel& m_cas;
};

}  // namespace Quorvel::Dialogic
