#include "ISDNConnectedChannelState.h"

#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "DialogicEvent.h"
#include "DialogicISDNChannel.h"
#include "DialogicISDNSingleStepCallTransferChannelState.h"
#include "PSTNTransfer.h"

namespace Quorvel::Dialogic {

ISDNConnectedChannelState::ISDNConnectedChannelState(ISDNChannel& channel)
    : DialogicConnectedState(channel), m_isdnChannel(channel) {}

bool ISDNConnectedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                            std::string& nextStateName) {
  TraceScope scope(m_isdnChannel.getLogger(), "ISDNConnectedChannelState::processBoardSpecificEvent_i");
  switch (in_event.getDialogicEvtType()) {
    case GCEV_CONNECTED:
    case GCEV_MEDIADETECTED:
      // Call progress analysis goes on after the network connected the call.
      if (!m_isdnChannel.isMediaDetectionEnabled()) break;
      QUORVEL_DEBUG(m_isdnChannel.getLogger(), " Ignoring event in CONNECTED state while CPA is active: " << in_event);
      nextStateName = getName();
      return true;
    case GCEV_FACILITY:
      nextStateName = getName();
      return m_isdnChannel.ssctActOnSSCTInvokeFacilityMsg(in_event, nextStateName);
    default:
      break;
  }
  return DialogicConnectedState::processBoardSpecificEvent_i(in_event, nextStateName);
}

bool ISDNConnectedChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                        std::string& nextStateName) {
  TraceScope scope(m_isdnChannel.getLogger(), "ISDNConnectedChannelState::processBoardImplEvent_i");
  const auto type = in_event.getImplEvtType();
  if (type != PSTNBoardChannelImpl::eBOARD_CHANNEL_1CH_XFER && type != PSTNBoardChannelImpl::eBOARD_CHANNEL_2CH_XFER)
    return DialogicConnectedState::processBoardImplEvent_i(in_event, nextStateName);
  if (const auto* ssct = dynamic_cast<const PSTNBoardChannelImpl::OneChannelTransferEvent*>(&in_event);
      ssct != nullptr && ssct->getTransferType() == PSTN::SSCT_TRANSFER) {
    // The far PINX is asked in the next state, which reports the outcome.
    nextStateName = kSingleStepCallTransferStateName;
    return true;
  }
  nextStateName = getName();
  const auto* request = dynamic_cast<const PSTNBoardChannelImpl::TransferTypeEvent*>(&in_event);
  const PSTN::TransferType transferType = request == nullptr ? PSTN::UNDEF_TRANSFER : request->getTransferType();
  if (type == PSTNBoardChannelImpl::eBOARD_CHANNEL_2CH_XFER &&
      (transferType == PSTN::TBCT_TRANSFER || transferType == PSTN::RLT_TRANSFER)) {
    const auto* transfer = QUORVEL_DYNCAST_ASSERT(const PSTNBoardChannelImpl::TwoChannelTransferEvent, &in_event);
    if (transfer == nullptr) return false;
    // Both run in place; a refused request answers false so the PSTN
    // layer's refusal path runs.
    return transferType == PSTN::TBCT_TRANSFER ? m_isdnChannel.tbctTransfer(transfer->getOtherChannel())
                                               : m_isdnChannel.rltTransfer(transfer->getOtherChannel());
  }
  QUORVEL_ERROR(m_isdnChannel.getLogger(),
                "Unsupported transfer type : " << PSTN::getTransferTypeString(transferType) << ". Ignoring");
  return false;
}

}  // namespace Quorvel::Dialogic
