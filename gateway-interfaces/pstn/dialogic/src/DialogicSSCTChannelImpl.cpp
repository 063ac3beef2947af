/*
 * Sends a single-step transfer as a FACILITY message carrying an ssctInitiate, turns the far end's
 * Return Error into a connection failure, and in a test mode answers an ssctInitiate that arrives.
 * SSCTFacility builds and reads the octets, while the channel's virtual methods put them on the
 * wire and pass events to the PSTN layer. Each message is composed in a local buffer, header first
 * and component after it, and goes out only when both were encoded. The one state kept is the
 * emulation mode, which decides how an incoming FACILITY is answered.
 */
#include "DialogicSSCTChannelImpl.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicEvent.h"
#include "DialogicSSCTFacility.h"
#include "PSTNChannelEvent.h"
#include "PSTNTransfer.h"

namespace Quorvel::Dialogic {

namespace {

// A code without a case of its own counts as a rejection, so that each refusal that can be read
// gives a definite failure: 1004 gives INVALID_NUMBER_CONN_FAILURE, 1006 falls to the default and
// gives REJECT_CONN_FAILURE.
ConnectionFailureEnum ssctFailureOf(long errorCode) {
  switch (errorCode) {
    case 3:
    case 7:
    case 10:
      return PHYSICAL_LINK_CONN_FAILURE;
    case 1004:
      return INVALID_NUMBER_CONN_FAILURE;
    default:
      return REJECT_CONN_FAILURE;
  }
}

}  // namespace

void SSCTChannelImpl::configureSSCT(UserBEmulationMode mode) {
  m_eSSCTUserBEmulationMode = mode;
  if (mode != OFF)
    QUORVEL_WARN(getLogger(), "SSCT user B emulation mode " << static_cast<int>(mode)
                                  << " is on: the gateway answers the single-step transfers offered to it "
                                     "itself. This is a test mode");
}

bool SSCTChannelImpl::addECMA165HeaderToIEContent(std::vector<unsigned char>& contents) {
  return SSCTFacility::appendHeader(contents, getLogger());
}

// True says that the request was handed to the line, not that the transfer succeeded. A refusal
// comes later, in a FACILITY read by ssctActOnSSCTReturnErrorFacilityMsg.
bool SSCTChannelImpl::ssctTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request) {
  TraceScope scope(getLogger(), "SSCTChannelImpl::ssctTransfer");
  const PSTN::TransferSupervision supervision = request.getSupervision();
  // The request can express just these two levels, since supervision travels as the single flag
  // awaitConnect: connect sets it, alert clears it.
  if (supervision != PSTN::ALERT_SUPERVISION && supervision != PSTN::CONNECT_SUPERVISION) {
    QUORVEL_ERROR(getLogger(), "Only \"alert\" and \"connect\" supervision levels are supported with Single Step Call "
                               "Transfers (SSCT). Supervision level is controlled by the "
                               "\"pstn.out.transfer.supervision\" out leg parameter in the routing rules");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Triggering a Q.SIQ Single Step Call Transfer to phone number "
                                 << request.getNumber() << " using " << PSTN::getTransferSupervision(supervision)
                                 << " supervision");
  std::vector<unsigned char> contents;
  // The header has to go into the still empty buffer, because a reader expects the protocol
  // profile in the first octet of the element.
  if (!addECMA165HeaderToIEContent(contents)) {
    Assertion::report("addECMA165HeaderToIEContent(ie_contents)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!SSCTFacility::appendInitiate(contents, request.getNumber(), request.getANI(),
                                    supervision == PSTN::CONNECT_SUPERVISION, getLogger()))
    return false;
  return sendFacilityISDNMessage(contents);
}

bool SSCTChannelImpl::ssctActOnSSCTReturnErrorFacilityMsg(const DialogicEvent& event, ConnectionFailureType& out) {
  TraceScope scope(getLogger(), "SSCTChannelImpl::ssctActOnSSCTReturnErrorFacilityMsg");
  // Set before the first check, so that an early return never leaves the caller with the value of
  // an earlier failure.
  out = ConnectionFailureType(UNDEF_CONN_FAILURE);
  const auto* withIEs = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(&event);
  if (withIEs == nullptr) {
    QUORVEL_ERROR(getLogger(), "Unexpected error: Could not retrieve Information Elements from FACILITY ISDN msg");
    return false;
  }
  long errorCode = 0;
  // A component that decodes but is no Return Error, such as a Return Result, also ends here with
  // false.
  if (!SSCTFacility::readReturnError(withIEs->getISDNInformationElements(), errorCode, getLogger())) return false;
  QUORVEL_INFO(getLogger(), "Q.SIG Single Step Transfer failed with error code " << errorCode);
  out = ConnectionFailureType(ssctFailureOf(errorCode));
  return true;
}

// True means that the event is dealt with, which includes ignoring it; false means that the
// emulation could not answer. `nextState` is written on the successful transfer alone.
bool SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg(const DialogicEvent& event, std::string& nextState) {
  TraceScope scope(getLogger(), "SSCTChannelImpl::ssctActOnSSCTInvokeFacilityMsg");
  if (m_eSSCTUserBEmulationMode == OFF) {
    QUORVEL_INFO(getLogger(), "Ignoring incoming FACILITY message");
    return true;
  }
  // The emulation answers transfers only, never another service's FACILITY.
  const auto* withIEs = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(&event);
  // An element that cannot be decoded also counts as no ssctInitiate, so it is ignored and the
  // call goes on.
  if (withIEs == nullptr || !SSCTFacility::carriesInitiate(withIEs->getISDNInformationElements(), getLogger())) {
    QUORVEL_INFO(getLogger(), "Ignoring incoming FACILITY message: it carries no ssctInitiate invoke");
    return true;
  }
  if (m_eSSCTUserBEmulationMode == DELAYED_FAILURE) {
    Assertion::report("Not implemented : SSCT user B emulation of delayed failure (ex. ECMA-300 T2 timeout)",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Past this check the mode is SUCCESS or IMMEDIATE_FAILURE, which the two-way choices below rely
  // on.
  if (m_eSSCTUserBEmulationMode != SUCCESS && m_eSSCTUserBEmulationMode != IMMEDIATE_FAILURE) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_eSSCTUserBEmulationMode == SUCCESS) {
    QUORVEL_INFO(getLogger(), "SSCT User B Emulation mode: simulating a successful transfer.");
  } else {
    QUORVEL_INFO(getLogger(), "SSCT User B Emulation mode: simulating immediate  using error code 1006");
  }
  std::vector<unsigned char> contents;
  if (!addECMA165HeaderToIEContent(contents)) {
    Assertion::report("addECMA165HeaderToIEContent(fac_ie_contents)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A refusal goes out at once in a FACILITY of its own and leaves the call and its state as they
  // are. A success travels with the clearing of the call instead.
  if (m_eSSCTUserBEmulationMode == IMMEDIATE_FAILURE) {
    return SSCTFacility::appendReturnError(contents, SSCTFacility::kUserBErrorCode, getLogger()) &&
           sendFacilityISDNMessage(contents);
  }
  if (!SSCTFacility::appendReturnResult(contents, getLogger())) return false;
  // This must come before the event is forwarded: the drop that follows sends the next message,
  // and an element set later would miss it.
  if (!setIEInNextISDNMessage(PSTNISDNInformationElement(SSCTFacility::kFacilityIE, contents.size(), contents.data(), 0))) {
    Assertion::report("setIEInNextISDNMessage(facilityIE)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The element leaves with the DISCONNECT of the PSTN layer's drop.
  forwardToPSTNLayer(PSTNChannelEvent(PSTNEvent::eBOARD_CALL_DISCONNECTED, getName()));
  nextState = "DISCONNECTED";
  return true;
}

}  // namespace Quorvel::Dialogic
