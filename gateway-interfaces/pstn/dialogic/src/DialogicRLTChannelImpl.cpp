/*
 * Encodes and decodes the ISDN Facility elements of release link trunk and keeps, for the channel,
 * whether the service is on and which call identifier the switch gave. On the user side
 * rltOperationIndication() comes first, rltRetrieveCallId() stores the identifier from the answer,
 * and rltTransfer() needs that stored value. On the network side rltRetrieveOperationIndication()
 * notes whether an offer asks for the service and rltSendRLTCallID() prepares the reply. The
 * static readers only parse; the members around them turn the results into flags and logs.
 */
#include "DialogicRLTChannelImpl.h"

#include <algorithm>
#include <cstddef>

#include <dlgsim/gc.h>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

using Element = PSTNISDNInformationElement;

// The first value that no longer fits the three octets an identifier has in the elements, so the
// highest usable one is 0x00FFFFFF.
constexpr unsigned kMaxCallId = 0x01000000;

// The element's octets, identifier and length included, in a block whose
// GlobalCall-library part stays empty.
template <std::size_t N>
IE_BLK rltBlock(const unsigned char (&octets)[N]) {
  IE_BLK block{};
  block.length = static_cast<short>(N);
  std::copy(std::begin(octets), std::end(octets), block.data);
  return block;
}

// Gives a bare pointer into the list, which stays the owner. Of several matches the first counts;
// null means there is none.
const Element* firstRLTFacility(const PSTNISDNInformationElementList& elements, Element::RLTComponentTypeTag tag) {
  const auto found = std::find_if(elements.begin(), elements.end(), Element::RLTFacilityIEPredicate(tag));
  return found == elements.end() ? nullptr : found->get();
}

const PSTNISDNInformationElementList* elementsIn(const DialogicEvent& event) {
  const auto* withIEs = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(&event);
  return withIEs == nullptr ? nullptr : &withIEs->getISDNInformationElements();
}

// The cast keeps the low eight bits of the shifted value: 0x012345 with shift 8 gives 0x0123 and
// so 0x23.
unsigned char octetOf(unsigned callId, int shift) { return static_cast<unsigned char>(callId >> shift); }

// The element rides on the next message of the channel's line; a refusal is
// logged after the failure text.
bool setForNextMessage(const RLTChannelImpl& channel, IE_BLK block, const char* what, const char* failure) {
  GC_IE_BLK ieBlock{nullptr, &block};
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_SetInfoElem(" << channel.getLineDev() << ", " << what << ")");
  if (gc_SetInfoElem(channel.getLineDev(), &ieBlock) == 0) return true;
  QUORVEL_ERROR(channel.getLogger(),
                failure << " on line device " << channel.getLineDev() << " " << getLastGlobalCallError());
  return false;
}

}  // namespace

// A Return Result wins over a Return Error when the list holds both. callId is written only for
// CALL_ID; otherwise it keeps the caller's value.
RLTChannelImpl::CallIdAnswer RLTChannelImpl::readCallId(const PSTNISDNInformationElementList& elements,
                                                       unsigned& callId) {
  const Element* result = firstRLTFacility(elements, Element::RLT_RETURN_RESULT);
  if (result == nullptr)
    return firstRLTFacility(elements, Element::RLT_RETURN_ERROR) == nullptr ? CallIdAnswer::NONE
                                                                            : CallIdAnswer::RETURN_ERROR;
  // The length is tested before the octets are read. The positions are those of the array in
  // rltSendRLTCallID() less its two leading octets: 13, 14 and 15 there hold the same 0x01, 0x80
  // and 0x03.
  if (result->getLength() != 17 || result->getOctet(11) != 0x01 || result->getOctet(12) != 0x80 ||
      result->getOctet(13) != 0x03)
    return CallIdAnswer::BAD_FORM;
  // Most significant octet first: 0x01, 0x02, 0x03 give 65536 + 512 + 3 = 66051.
  callId = result->getOctet(14) * 65536u + result->getOctet(15) * 256u + result->getOctet(16);
  return CallIdAnswer::CALL_ID;
}

bool RLTChannelImpl::readOperationIndication(const PSTNISDNInformationElementList& elements, bool& invokeSeen) {
  const Element* invoke = firstRLTFacility(elements, Element::RLT_INVOKE);
  invokeSeen = invoke != nullptr;
  // invokeSeen guards the null pointer and the length guards the octets. An Invoke of another form
  // gives false with invokeSeen true, so the caller can tell it from no Invoke.
  return invokeSeen && invoke->getLength() == 10 && invoke->getOctet(7) == 0x02 && invoke->getOctet(9) == 0x01;
}

bool RLTChannelImpl::rltOperationIndication() {
  // 0x0A counts the ten octets after it and 0x06 the last six; both must follow any change to the
  // array.
  static constexpr unsigned char kOperationIndication[] = {0x1C, 0x0A, 0x11, 0xBE, 0xA1, 0x06,
                                                           0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  return setForNextMessage(*this, rltBlock(kOperationIndication), "RLT operation indication",
                           "Error calling gc_SetInfoElem()");
}

// The return value says nothing of success: isRLTActivated() and getRLTCallId() do. Without a new
// identifier the stored one is left untouched, so invalidateRLTCallId() has to come before each
// new call.
bool RLTChannelImpl::rltRetrieveCallId(const DialogicEvent& event) {
  const PSTNISDNInformationElementList* elements = elementsIn(event);
  if (elements == nullptr) {
    QUORVEL_WARN(getLogger(), "failed to retrieve RLT call-id : no IEs in event");
    m_bRLTActivated = false;
    return true;
  }
  unsigned callId = 0;
  switch (readCallId(*elements, callId)) {
    case CallIdAnswer::CALL_ID:
      QUORVEL_DEBUG(getLogger(), "Received a Return Result RLT Facility IE");
      m_uiRLTcallID = callId;
      QUORVEL_DEBUG(getLogger(), "RTL: Received Call ID " << callId);
      return true;
    case CallIdAnswer::BAD_FORM:
      QUORVEL_DEBUG(getLogger(), "Received a Return Result RLT Facility IE");
      QUORVEL_WARN(getLogger(), "RLT: Return Result Facility IE does not have expected format: disabling Release "
                                "Link Trunk feature on channel "
                                    << getName());
      break;
    case CallIdAnswer::RETURN_ERROR:
      QUORVEL_WARN(getLogger(), "Received a Return Error RLT Facility IE from the switch following Operation "
                                "Indication: make sure RLT is licensed and enabled on the remote switch. Disabling "
                                "Release Link Trunk feature on channel "
                                    << getName());
      break;
    case CallIdAnswer::NONE:
      QUORVEL_WARN(getLogger(), "Could not obtain RLT Call ID from remote switch "
                                    << "on channel " << getName() << ". Desactivating RLT feature on "
                                    << "that channel: make sure the RLT feature is licensed and datafilled on the "
                                       "DMS100 switch for the trunk connected to the gateway.");
      break;
  }
  m_bRLTActivated = false;
  return true;
}

// Called on the channel that holds the identifier, while the message goes out on the primary's
// line and call. True means only that gc_SndMsg accepted the request, not that the switch has
// joined the calls.
bool RLTChannelImpl::rltTransfer(const PSTNBoardChannel& primaryChannel) {
  const auto* primary = QUORVEL_DYNCAST_ASSERT(const RLTChannelImpl, &primaryChannel);
  if (primary == nullptr) return false;
  if (!m_bRLTActivated || !primary->m_bRLTActivated) {
    QUORVEL_ERROR(getLogger(), "Both channels involved in RLT transfers must be RLT-activated: set the \"rlt\" "
                               "attribute of their \"device_group\" element. Channels "
                                   << getName() << " (" << (m_bRLTActivated ? "on" : "off") << ") and "
                                   << primary->getName() << " (" << (primary->m_bRLTActivated ? "on" : "off")
                                   << ")");
    return false;
  }
  if (!m_uiRLTcallID.valid()) {
    Assertion::report("m_uiRLTcallID.valid() != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The caller on the primary may have hung up meanwhile, so a missing reference is an expected
  // failure, logged at debug level, whereas a missing identifier is reported as an assertion.
  const Fallible<long> primaryCall = primary->getCallReference();
  if (!primaryCall.valid()) {
    QUORVEL_DEBUG(getLogger(), "RLT transfer failed because A leg crn is no longer valid (hungup?)");
    return false;
  }
  const unsigned callId = m_uiRLTcallID.getValue();
  QUORVEL_DEBUG(getLogger(),
                "Triggering a RLT transfer on channel " << primary->getName() << " using Call ID: " << callId);
  // The lengths nest: 0x14 counts the 20 octets after it, 0x10 the last 16 and 0x08 the last
  // eight. The identifier needs no range check here, since readCallId() builds it from three
  // octets.
  const unsigned char request[] = {0x1C, 0x14, 0x11, 0xBE, 0xA1, 0x10, 0x02, 0x01, 0x02, 0x02, 0x01,
                                   0x02, 0x30, 0x08, 0x80, 0x03, octetOf(callId, 16), octetOf(callId, 8),
                                   octetOf(callId, 0), 0x81, 0x01, 0x00};
  IE_BLK block = rltBlock(request);
  GC_IE_BLK ieBlock{nullptr, &block};
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_SndMsg(" << primary->getLineDev() << ", " << primaryCall.getValue()
                                                    << ", SndMsg_Facility, RLT transfer request)");
  if (gc_SndMsg(primary->getLineDev(), primaryCall.getValue(), SndMsg_Facility, &ieBlock) == 0) return true;
  QUORVEL_ERROR(getLogger(), "Error invoking gc_SndMsg to do a RLT transfer " << getLastGlobalCallError(
                                 getCallReference()));
  return false;
}

bool RLTChannelImpl::rltRetrieveOperationIndication(const DialogicEvent& offered) {
  // Cleared before looking, so an offer without elements or without the indication leaves the
  // network side off, whatever the previous offer set.
  m_bNetworkSideRLT = false;
  const PSTNISDNInformationElementList* elements = elementsIn(offered);
  if (elements == nullptr) {
    QUORVEL_WARN(getLogger(), "failed to retrieve RLT op indication : no IEs in event");
    return true;
  }
  bool invokeSeen = false;
  const bool indication = readOperationIndication(*elements, invokeSeen);
  if (invokeSeen) QUORVEL_DEBUG(getLogger(), "Received an Invoke RLT Facility IE");
  if (indication) {
    QUORVEL_DEBUG(getLogger(), "RLT: Operation Indication received");
    m_bNetworkSideRLT = true;
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "RLT: No Operation Indication received: disabling network-side RLT");
  return true;
}

bool RLTChannelImpl::rltSendRLTCallID(const unsigned& callId) {
  // Without this test octetOf() would silently lose the upper bits: 0x01000000 would go out as
  // identifier 0.
  if (callId >= kMaxCallId) {
    Assertion::report("(uiRLTcallID < 0x01000000)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The component length counts the 13 octets that follow it.
  const unsigned char result[] = {0x1C, 0x11, 0x11, 0xBE, 0xA2, 0x0D, 0x02, 0x01, 0x01, 0x30,
                                  0x08, 0x02, 0x01, 0x01, 0x80, 0x03, octetOf(callId, 16), octetOf(callId, 8),
                                  octetOf(callId, 0)};
  return setForNextMessage(*this, rltBlock(result), "RLT call id", "Error calling gc_SetInfoElem() to set RLT Call ID");
}

}  // namespace Quorvel::Dialogic
