#include "DialogicISDNSingleStepCallTransferChannelState.h"

#include <algorithm>

#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "DialogicEvent.h"
#include "DialogicISDNChannel.h"
#include "DialogicInboundCallState.h"
#include "DialogicSSCTFacility.h"
#include "PSTNBoardChannel.h"

namespace Quorvel::Dialogic {

ISDNSingleStepCallTransferChannelState::ISDNSingleStepCallTransferChannelState(ISDNChannel& channel)
    : ChannelState(channel), m_isdnChannel(channel) {}

void ISDNSingleStepCallTransferChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_isdnChannel.getLogger(), "ISDNSingleStepCallTransferChannelState::entryAction_i");
  m_transferFailure.reset();
  nextStateName = kConnectedStateName;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const PSTNBoardChannelImpl::OneChannelTransferEvent, &in_event);
  if (request != nullptr && m_isdnChannel.ssctTransfer(*request)) {
    setTimeout(request->getTimeout());
    nextStateName = getName();
    return;
  }
  m_transferFailure = ConnectionFailureType(PHYSICAL_LINK_CONN_FAILURE);
}

bool ISDNSingleStepCallTransferChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                         std::string& nextStateName) {
  TraceScope scope(m_isdnChannel.getLogger(), "ISDNSingleStepCallTransferChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_DISCONNECTED: {
      // A clearing whose elements cannot be read still ends the call: it
      // counts as one without a Facility element.
      const auto* withIEs = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(&in_event);
      const bool facility =
          withIEs != nullptr &&
          std::any_of(withIEs->getISDNInformationElements().begin(), withIEs->getISDNInformationElements().end(),
                      [](const PSTNISDNInformationElement::Ptr& e) {
                        return !e.isNull() && e->getID() == SSCTFacility::kFacilityIE;
                      });
      if (facility) {
        QUORVEL_DEBUG(m_isdnChannel.getLogger(), "Detected an ISDN Facility IE in DISCONNECT msg");
        QUORVEL_INFO(m_isdnChannel.getLogger(), "Q.SIG Single Step Call Transfer success");
      } else {
        QUORVEL_DEBUG(m_isdnChannel.getLogger(), "No ISDN Facility IE found in DISCONNECT msg");
        QUORVEL_INFO(m_isdnChannel.getLogger(), "Q.SIG Single Step Call Transfer failure: caller has hung-up");
        m_transferFailure = ConnectionFailureType(REJECT_CONN_FAILURE);
      }
      report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
      nextStateName = kDisconnectedStateName;
      return true;
    }
    case GCEV_FACILITY: {
      ConnectionFailureType failure;
      m_isdnChannel.ssctActOnSSCTReturnErrorFacilityMsg(in_event, failure);
      m_transferFailure = failure;
      nextStateName = kConnectedStateName;
      return true;
    }
    case TDX_CST: {
      const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
      if (tone == nullptr || tone->getToneType() != ToneDetector::DISCONNECT_TONE) break;
      report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
      nextStateName = kDisconnectedStateName;
      return true;
    }
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
      return true;
    default:
      break;
  }
  logUnexpectedEvent(in_event);
  return true;
}

bool ISDNSingleStepCallTransferChannelState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                                     std::string& nextStateName) {
  TraceScope scope(m_isdnChannel.getLogger(), "ISDNSingleStepCallTransferChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_DROP_CALL)
    return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  // The caller went away before the far PINX answered: as with a hook-flash
  // transfer, the transfer did not happen.
  m_transferFailure = ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  nextStateName = kDroppingCallStateName;
  return true;
}

bool ISDNSingleStepCallTransferChannelState::processTimeout_i(const TimeoutEvent* /*event*/,
                                                              std::string& nextStateName) {
  QUORVEL_INFO(m_isdnChannel.getLogger(), "Single Step Call Transfer attempt timed out");
  m_transferFailure = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
  nextStateName = kConnectedStateName;
  return true;
}

void ISDNSingleStepCallTransferChannelState::onStateExit(const PSTNEvent& /*in_event*/,
                                                         const std::string& /*nextStateName*/) {
  if (m_transferFailure) {
    m_isdnChannel.getNetIf().processBoardEvent(
        PSTNBoardChannel::PSTN1ChannelXferFailureEvent(m_isdnChannel.getName(), *m_transferFailure));
  } else {
    report(PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
  }
}

}  // namespace Quorvel::Dialogic
