/*
 * Holds the shared transition rules of the inbound leg's states. A rule receives an event, acts on
 * the SIP leg and where needed on the call engine's interface, then writes the name of the next
 * state and returns true; false means that the event was not its own, and the next state is left
 * as it was. The rules use the leg without a null check, so internal_assert must have passed
 * before they run.
 */
#include "VoipInNamedState.h"

#include <quorvel/CPDResult>

#include "InSipLeg.h"
#include "InStateMachine.h"
#include "sip/Sip.h"

namespace Quorvel {

VoipInNamedState::VoipInNamedState(const ObjectWithLogger<CallLogger>& owner, InStateMachine* machine)
    : VoipNamedState<InCallIfPtr>(owner, machine), m_pInSM(machine) {}

bool VoipInNamedState::internal_assert(const char* file, int line) {
  if (m_pInSM == nullptr) {
    Assertion::report("m_pSM != 0", getStateLogger(), file, line);
    return false;
  }
  if (inLeg() == nullptr) {
    Assertion::report("pRealPtr != 0", getStateLogger(), file, line);
    return false;
  }
  return true;
}

// Gives null both without a machine and when the machine's leg is not an InSipLeg, which is how
// internal_assert detects either case.
InSipLeg* VoipInNamedState::inLeg() const {
  return m_pInSM == nullptr ? nullptr : dynamic_cast<InSipLeg*>(m_pInSM->getSipLeg());
}

void VoipInNamedState::reject(ConnectionFailureEnum failure) const {
  inLeg()->rejectIncomingCall(ConnectionFailureType(failure));
}

void VoipInNamedState::reject(unsigned code, const char* cpdText) const {
  inLeg()->rejectIncomingCall(code, InSipLeg::newCPDResultHeader(cpdText));
}

void VoipInNamedState::rejectHangup() const { reject(403, Call::getCPDResultString(Call::UNKNOWN_CONNECT)); }

void VoipInNamedState::remoteHungUp() const {
  // The call engine's interface may be null, in which case there is nobody to tell and the rule
  // goes on.
  if (!m_pInSM->getCallIf().isNull()) m_pInSM->getCallIf()->remoteHungUp();
}

void VoipInNamedState::answerNotConfirmed() const {
  if (!m_pInSM->getCallIf().isNull()) m_pInSM->getCallIf()->answerNotConfirmed();
}

bool VoipInNamedState::remoteConnectedRule(const VoipEvent& event, std::string& next) const {
  const auto* connected = dynamic_cast<const RemoteConnEvent*>(&event);
  if (connected == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const unsigned code = Sip::getResponseCode(connected->getConnType());
  // Integer division keeps the class of the code: 200 / 100 is 2 and leads to ANSWERING, while 403
  // / 100 is 4, so the INVITE is refused with 403 and the state becomes IDLE.
  if (code / 100 == 2) {
    m_pInSM->setRemoteConnectionType(connected->getConnType());
    next = "ANSWERING";
  } else {
    reject(code, Call::getCPDResultString(connected->getConnType()));
    next = "IDLE";
  }
  return true;
}

bool VoipInNamedState::failureReportRule(const VoipEvent& event, std::string& next) const {
  ConnectionFailureType failure;
  // Two event classes carry a failure, each with its own getter, so the class is tested rather
  // than the type value.
  if (const auto* rejected = dynamic_cast<const InviteRejectedEvent*>(&event)) {
    failure = rejected->getInvFailType();
  } else if (const auto* failed = dynamic_cast<const RemoteConnFailedEvent*>(&event)) {
    failure = failed->getConnFailType();
  } else {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  inLeg()->rejectIncomingCall(failure);
  next = "IDLE";
  return true;
}

void VoipInNamedState::mediaOpRule(const VoipEvent& event, const char* prefix, std::string& next) {
  CallbackHelper helper;
  // A relayed result leaves `next` untouched, so the state stays; only a false result ends the
  // call on both sides.
  if (helper.relayMediaOpEvent(event, inLeg())) return;
  QUORVEL_ERROR(getStateLogger(), prefix << event << " in state " << getName());
  inLeg()->hangup();
  remoteHungUp();
  next = "IDLE";
}

bool VoipInNamedState::endBeforeFinalResponse(const VoipEvent& event, std::string& next) const {
  switch (event.getType()) {
    case EventType::eAPI_STOP: reject(SERVER_SHUTTING_DOWN_CONN_FAILURE); break;
    case EventType::eAPI_HANGUP: rejectHangup(); break;
    case EventType::eAPI_KILL: inLeg()->hangup(); break;
    // No refusal is sent from here for a CANCEL; the rule just informs the call engine.
    case EventType::eCANCEL: remoteHungUp(); break;
    case EventType::eBYE:
      ByeHelper::respondToBye(event, inLeg());
      remoteHungUp();
      break;
    default: return false;
  }
  next = "IDLE";
  return true;
}

bool VoipInNamedState::refuseOnEngineEnd(const VoipEvent& event, std::string& next) const {
  switch (event.getType()) {
    case EventType::eAPI_STOP:
    // Unlike endBeforeFinalResponse, a kill here sends the same refusal as a stop instead of
    // hanging up.
    case EventType::eAPI_KILL: reject(SERVER_SHUTTING_DOWN_CONN_FAILURE); break;
    case EventType::eAPI_HANGUP: rejectHangup(); break;
    default: return false;
  }
  next = "IDLE";
  return true;
}

bool VoipInNamedState::endByCaller(const VoipEvent& event, std::string& next) const {
  switch (event.getType()) {
    case EventType::eCANCEL: break;
    case EventType::eBYE: ByeHelper::respondToBye(event, inLeg()); break;
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_INFO(getStateLogger(),
                   "SIP server transaction timed out in state " << getName() << ": inbound SIP call rejected.");
      break;
    default: return false;
  }
  // The three accepted cases meet here, so the call engine hears of the end once whichever of them
  // came.
  remoteHungUp();
  next = "IDLE";
  return true;
}

}  // namespace Quorvel
