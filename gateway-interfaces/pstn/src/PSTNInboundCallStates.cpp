// The inbound call: from the board's report of a call on the line through
// the call engine's invitation, the accept and the answer, to CONNECTED.
#include <exception>

#include <quorvel/Assertion>
#include <quorvel/BoostRegex>
#include <quorvel/ROConfiguration>
#include <quorvel/TraceScope>

#include "PSTNBidirState.h"
#include "PSTNChannelEvent.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaStateMachine.h"

namespace Quorvel {

namespace {

// In milliseconds. It limits how long an invited call waits for the engine before the line is
// accepted anyway.
constexpr const char* kAcceptTimeoutParam = "quorvel.pstn.acceptTimeoutMs";

// The cause for drops where the call engine has given no failure of its own.
ConnectionFailureType reject() { return ConnectionFailureType(REJECT_CONN_FAILURE); }

// Built on first use on the network-interface thread; read-only after.
const BoostRegex& digitsOnly() {
  // regex_match must match the whole text, so an empty number or one with a leading plus sign
  // fails.
  static const BoostRegex expression("\\d+");
  return expression;
}

}  // namespace

// Handles the events that end the call, or must wait until it has ended, for the states from the
// invitation to the answer. False means the event is not one of these and the calling state has to
// deal with it. With rejected set, stop, kill and out of service drop the line with the reject
// cause; only the invited state, whose line is not accepted yet, asks for that.
bool PSTNBidirState::processInboundCallEnd(const PSTNEvent& event, std::string& nextStateName, bool rejected) {
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
      hangUpAndDrop(nextStateName);
      return true;
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
    case PSTNEvent::eSTOP: {
      // Out of service is carried out once the channel is idle again.
      const bool outOfService = event.getType() == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE;
      // A channel going out of service has to pass through IDLE, where the request is carried out,
      // while a stopped one ends in FINAL.
      const char* after = outOfService ? "IDLE" : "FINAL";
      m_SM.notifyRemoteHungUp();
      if (rejected) {
        m_SM.goToDropPSTN(reject(), after, "FINAL", nextStateName);
      } else {
        m_SM.goToDropPSTN(after, "FINAL", nextStateName);
      }
      // Leaves the request for a later state. A stop needs no such step, as the drop itself leads
      // to FINAL.
      if (outOfService) unprocessedEvent();
      return true;
    }
    // A kill does not wait for the drop to finish: the board call is dropped and FINAL is entered
    // directly.
    case PSTNEvent::eKILL:
      m_SM.notifyRemoteHungUp();
      if (rejected) {
        m_SM.dropBoardCall(reject());
      } else {
        m_SM.dropBoardCall();
      }
      nextStateName = "FINAL";
      return true;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
    case PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED:
      // These concern the channel and not the call, so they are kept for later and the call goes
      // on.
      unprocessedEvent();
      return true;
    default:
      return false;
  }
}

// Adds the engine's hangup and the early media events to what processInboundCallEnd handles, for
// states where the answer has not been asked for yet. The rejected flag is only passed on; a
// hangup by the engine drops with the reject cause in any case.
bool PSTNBidirState::processAnsweringEvent(const PSTNEvent& event, std::string& nextStateName, bool rejected) {
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_HANGUP:
      // The engine hung up itself, so it is not notified, unlike in hangUpAndDrop.
      m_SM.goToDropPSTN(reject(), "IDLE", "FINAL", nextStateName);
      return true;
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      hangUpAndDrop(nextStateName);
      return true;
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      QUORVEL_DEBUG(logger(), "Early media correctly started");
      return true;
    default:
      return processInboundCallEnd(event, nextStateName, rejected);
  }
}

// For failures on the line or the board: the engine is told that the remote side is gone, then the
// line is released without a cause. goToDropPSTN fills in nextStateName.
void PSTNBidirState::hangUpAndDrop(std::string& nextStateName) {
  m_SM.notifyRemoteHungUp();
  m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
}

// For refusals that come from the engine, which therefore needs no notice. On false, nextStateName
// is left as the caller set it.
bool PSTNBidirState::dropWithEventCause(const PSTNEvent& event, std::string& nextStateName) {
  // The event type does not prove the class of the object, so the cast is checked before the
  // failure is read.
  const auto* pFailureEvent = dynamic_cast<const PSTNConnFailureEvent*>(&event);
  if (pFailureEvent == nullptr) {
    Assertion::report("pFailureEvent != 0", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_SM.goToDropPSTN(pFailureEvent->getFailure(), "IDLE", "FINAL", nextStateName);
  return true;
}

// Differs from hangUpAndDrop in giving the reject cause. The engine is told as well, since it
// still holds the leg when the wait runs out.
void PSTNBidirState::answerTimedOut(std::string& nextStateName) {
  QUORVEL_ERROR(logger(), "timeout in state " << getName());
  m_SM.notifyRemoteHungUp();
  m_SM.goToDropPSTN(reject(), "IDLE", "FINAL", nextStateName);
}

// The engine has not been asked for a leg at this point, so the line is dropped without notifying
// it.
bool PSTNBidirStateMachine::DetectedPSTN::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "DetectedPSTN::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_INCOMING_CALL:
      // The leg information is picked up by the entry action of that state, which expects it in
      // the event it is given.
      nextStateName = "CALLENG_INVITED";
      break;
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
      m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
      break;
    case PSTNEvent::eSTOP:
      m_SM.goToDropPSTN(reject(), "FINAL", "FINAL", nextStateName);
      break;
    case PSTNEvent::eKILL:
      m_SM.dropBoardCall(reject());
      nextStateName = "FINAL";
      break;
    default:
      deferOrUnexpected(event);
  }
  return true;
}

// The texts of one of the two numbers of the call.
struct PSTNBidirStateMachine::CallEngInvited::NumberKind {
  // A pointer to member lets readNumber serve both getANI and getDNIS.
  bool (PSTNBoardChannel::*get)(std::string&);
  const char* failed;
  const char* invalid;
  // Stored in place of a number that could not be read or is not made of digits.
  const char* unknown;
  const char* param;
  const char* cdr;
};

// The accept timeout is optional. Without a configuration, without the parameter or with a value
// of zero or less, none is set here and the call waits for an event.
PSTNBidirStateMachine::CallEngInvited::CallEngInvited(PSTNBidirStateMachine& machine) : PSTNBidirState(machine) {
  const TraceScope trace(logger(), "CallEngInvited ctor");
  const ROConfiguration* config = m_SM.m_rNetIf.getChannelConfiguration();
  if (config == nullptr) return;
  int timeoutMs = 0;
  if (!config->getIntParameter(kAcceptTimeoutParam, timeoutMs)) {
    QUORVEL_DEBUG(logger(), "Not setting auto-accept timeout");
  } else if (timeoutMs > 0) {
    QUORVEL_DEBUG(logger(), "Setting auto-accept timeout to: " << timeoutMs << " ms");
    // ACE_Time_Value takes seconds and microseconds: 2500 ms becomes 2 and 500 * 1000 = 500000.
    setTimeout(ACE_Time_Value(timeoutMs / 1000, (timeoutMs % 1000) * 1000));
  } else {
    QUORVEL_ERROR(logger(), timeoutMs << " : invalid value for " << kAcceptTimeoutParam);
  }
}

// Opens the call, obtains a leg from the engine, completes the leg information and invites. Each
// step that fails drops the line with the reject cause and replaces the next state set at the
// start.
void PSTNBidirStateMachine::CallEngInvited::entryAction_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngInvited::entryAction_i");
  nextStateName = getName();
  std::string callId;
  m_SM.m_rNetIf.newCallId(callId);
  // Has to precede getCallInInterface below, which is given the call identifier of the state
  // machine.
  m_SM.callStart(callId.c_str());
  // Checked before the engine is asked, so that it never holds a leg that
  // is not invited.
  const auto* pLegInfoEvent = dynamic_cast<const PSTNChannelWithLegInfoEvent*>(&event);
  if (pLegInfoEvent == nullptr || pLegInfoEvent->getLegInfo().isNull()) {
    QUORVEL_ERROR(logger(), "incoming call without leg information: " << event);
    m_SM.goToDropPSTN(reject(), "IDLE", "FINAL", nextStateName);
    return;
  }
  m_SM.m_pCallInInterface =
      CallInPtr(m_SM.m_rNetIf.getCallInInterface(channelName(), m_SM.getCallId(), m_SM.getCallEngProxyData()));
  // Without a leg there is nobody to notify, so only the line is dropped.
  if (m_SM.m_pCallInInterface.isNull()) {
    m_SM.goToDropPSTN(reject(), "IDLE", "FINAL", nextStateName);
    return;
  }
  // A reference, so the parameters set below go into the object the event points to, and the same
  // object is passed to invite.
  CallLegInfo& legInfo = *pLegInfoEvent->getLegInfo();
  QUORVEL_DEBUG(logger(), "Adding to leg info protocol specific information");
  legInfo.setStringParameter("pstn.in.channelName", channelName());
  static const NumberKind kAni{&PSTNBoardChannel::getANI, "boardChannel->getANI() failed",
                               "boardChannel->getANI() returned an invalid ANI : ", "unknown-ani", "pstn.in.ani",
                               "Incoming Leg ANI = "};
  static const NumberKind kDnis{&PSTNBoardChannel::getDNIS, "boardChannel->getDNIS() failed",
                                "boardChannel->getDNIS() returned an invalid DNIS : ", "unknown-dnis", "pstn.in.dnis",
                                "Incoming Leg DNIS = "};
  // After readNumber each number is either all digits or its placeholder, so the engine and the
  // call record get a usable text in both cases. This must be done before invite, which hands the
  // leg information over.
  for (const auto& [kind, number] : {std::pair{&kAni, &m_strAni}, std::pair{&kDnis, &m_strDnis}}) {
    readNumber(*kind, *number);
    legInfo.setStringParameter(kind->param, number->c_str());
    QUORVEL_INFO(m_SM.m_cdrLogger, kind->cdr << *number);
  }
  QUORVEL_DEBUG(logger(), "LegInfo before inviting : " << legInfo);
  if (!m_SM.m_pCallInInterface->invite(legInfo)) {
    // Nobody would handle the offered line otherwise.
    QUORVEL_ERROR(logger(), "the call engine refused the invite of the incoming call");
    m_SM.goToDropPSTN(reject(), "IDLE", "FINAL", nextStateName);
  }
}

// Three things lead to the placeholder: the board call fails, the text is not all digits, or the
// match throws. For the ANI, "5551234" is kept while "anonymous" or an empty text becomes
// "unknown-ani".
void PSTNBidirStateMachine::CallEngInvited::readNumber(const NumberKind& kind, std::string& number) {
  if (!(board().*kind.get)(number)) {
    QUORVEL_DEBUG(logger(), kind.failed);
    number = kind.unknown;
    return;
  }
  try {
    if (BoostRegex::regex_match(number, digitsOnly())) return;
    QUORVEL_DEBUG(m_SM.m_cdrLogger, kind.invalid << number);
  } catch (const std::exception& error) {
    QUORVEL_ERROR(logger(), "regex_match failed on " << error.what() << " : " << number);
  }
  number = kind.unknown;
}

// Asks the board to accept the line. The accepting state then waits for the board's report; if the
// request itself fails, the call is ended on both sides.
void PSTNBidirStateMachine::CallEngInvited::accept(int ringType, const char* acceptingState,
                                                   std::string& nextStateName) {
  if (board().acceptCall(static_cast<RingType>(ringType))) {
    nextStateName = acceptingState;
  } else {
    hangUpAndDrop(nextStateName);
  }
}

bool PSTNBidirStateMachine::CallEngInvited::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngInvited::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_INVITE_ACCEPTED: {
      const auto* ringing = dynamic_cast<const PSTNRingTypeEvent*>(&event);
      // An event that carries no ring type is accepted with 1.
      accept(ringing != nullptr ? ringing->getRingType() : 1, "ACCEPTING_PSTN_CALLENG_ACCEPTED", nextStateName);
      break;
    }
    case PSTNEvent::eCALLENG_REMOTE_CONNECTED:
      // The engine may connect without accepting first. The line still has to be accepted before
      // it can be answered, so the accepting state remembers in its name that the engine is
      // already connected.
      accept(1, "ACCEPTING_PSTN_CALLENG_CONNECTED", nextStateName);
      break;
    case PSTNEvent::eCALLENG_INVITE_REJECTED:
    case PSTNEvent::eCALLENG_REMOTE_CONN_FAILED:
      return dropWithEventCause(event, nextStateName);
    default:
      // The line has not been accepted yet, hence true: ending it now counts as a rejection.
      if (!processAnsweringEvent(event, nextStateName, true)) unexpectedEvent(event);
  }
  return true;
}

// The engine has not decided in time, so the line is accepted on its behalf. The state chosen
// leaves the engine's own answer still to come.
bool PSTNBidirStateMachine::CallEngInvited::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngInvited::processTimeout_i");
  nextStateName = getName();
  QUORVEL_DEBUG(logger(), "PSTNAcceptTimeout");
  // Ring type 1 while media is stopped, otherwise 2.
  accept(m_SM.m_pMediaStateMachine->isMediaStopped() ? 1 : 2, "ACCEPTING_PSTN_ACCEPTED_PSTN", nextStateName);
  return true;
}

// Waits for the board to confirm or refuse the accept. Requests from the engine that arrive
// meanwhile are put off, because the line is in neither the old nor the new condition until the
// board reports.
bool PSTNBidirStateMachine::AcceptingPSTN::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "AcceptingPSTN::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CALL_ACCEPTED:
      // The follow-up state is held in a member and not fixed here, so it can differ with the
      // reason for the accept.
      nextStateName = m_strAcceptedState;
      break;
    // The engine hears of it as in every state around: its other leg
    // would ring on otherwise.
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
    case PSTNEvent::eBOARD_CMD_FAILURE:
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      hangUpAndDrop(nextStateName);
      break;
    case PSTNEvent::eKILL:
      m_SM.dropBoardCall(reject());
      nextStateName = "FINAL";
      break;
    // For the state after the board's answer.
    case PSTNEvent::eSTOP:
    case PSTNEvent::eCALLENG_HANGUP:
    case PSTNEvent::eCALLENG_INVITE_ACCEPTED:
    case PSTNEvent::eCALLENG_INVITE_REJECTED:
    case PSTNEvent::eCALLENG_REMOTE_CONNECTED:
    case PSTNEvent::eCALLENG_REMOTE_CONN_FAILED:
      unprocessedEvent();
      break;
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      QUORVEL_DEBUG(logger(), "Early media correctly started");
      break;
    default:
      deferOrUnexpected(event);
  }
  return true;
}

// The large timeout bounds the wait for an engine that never answers.
PSTNBidirStateMachine::AcceptedPSTN::AcceptedPSTN(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

// The line is already accepted here, so an accept or connect from the engine only changes the
// state and sends nothing to the board. A connect goes straight to CALLENG_CONNECTED, where the
// call is answered.
bool PSTNBidirStateMachine::AcceptedPSTN::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "AcceptedPSTN::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_INVITE_ACCEPTED:
      nextStateName = "CALLENG_ACCEPTED";
      break;
    case PSTNEvent::eCALLENG_REMOTE_CONNECTED:
      nextStateName = "CALLENG_CONNECTED";
      break;
    case PSTNEvent::eCALLENG_INVITE_REJECTED:
    case PSTNEvent::eCALLENG_REMOTE_CONN_FAILED:
      return dropWithEventCause(event, nextStateName);
    case PSTNEvent::eBOARD_CMD_FAILURE:
      hangUpAndDrop(nextStateName);
      break;
    default:
      // False, as an accepted line that ends by itself is no longer dropped as rejected.
      if (!processAnsweringEvent(event, nextStateName, false)) unexpectedEvent(event);
  }
  return true;
}

bool PSTNBidirStateMachine::AcceptedPSTN::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "AcceptedPSTN::processTimeout_i");
  answerTimedOut(nextStateName);
  return true;
}

// The callee may ring for long, but not without end: the large timeout releases the line if no
// connect arrives.
PSTNBidirStateMachine::CallEngAccepted::CallEngAccepted(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

// Waits for the callee to pick up. Only the connect moves the call forward; the other events
// handled either end it or leave it waiting.
bool PSTNBidirStateMachine::CallEngAccepted::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngAccepted::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_REMOTE_CONNECTED:
      nextStateName = "CALLENG_CONNECTED";
      break;
    // A callee that rang and then refused: the line is released with the
    // failure it gave, as one refused at once is.
    case PSTNEvent::eCALLENG_REMOTE_CONN_FAILED:
      return dropWithEventCause(event, nextStateName);
    case PSTNEvent::eBOARD_CMD_FAILURE:
      hangUpAndDrop(nextStateName);
      break;
    default:
      if (!processAnsweringEvent(event, nextStateName, false)) unexpectedEvent(event);
  }
  return true;
}

bool PSTNBidirStateMachine::CallEngAccepted::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngAccepted::processTimeout_i");
  answerTimedOut(nextStateName);
  return true;
}

// Here the timeout bounds the wait for the board to confirm the answer.
PSTNBidirStateMachine::CallEngConnected::CallEngConnected(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

void PSTNBidirStateMachine::CallEngConnected::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  nextStateName = getName();
  // Taken before the board is asked, so that the measured time includes the request itself.
  m_answerAsked = std::chrono::steady_clock::now();
  // A failed request would bring no confirmation to wait for, so the call is ended at once.
  if (!board().answerCall()) hangUpAndDrop(nextStateName);
}

// The answer has been requested by now, so a hangup by the engine drops the line without the
// reject cause, unlike in the earlier states.
bool PSTNBidirStateMachine::CallEngConnected::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngConnected::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CALL_ANSWERED: {
      // A steady clock is not moved by changes of the system time. The count is in seconds with a
      // fraction: 1500 ms is logged as 1.5.
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_answerAsked;
      QUORVEL_DEBUG(logger(), "Elapsed time to answer pstn call : " << elapsed.count());
      nextStateName = "CONNECTED";
      break;
    }
    case PSTNEvent::eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST:
      // The line is not answered yet, so the request is stored in the state machine and the state
      // stays as it is.
      m_SM.setPending1ChannelXfer(event);
      break;
    case PSTNEvent::eCALLENG_HANGUP:
      m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
      break;
    case PSTNEvent::eBOARD_CMD_FAILURE:
      hangUpAndDrop(nextStateName);
      break;
    default:
      if (!processInboundCallEnd(event, nextStateName, false)) unexpectedEvent(event);
  }
  return true;
}

bool PSTNBidirStateMachine::CallEngConnected::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallEngConnected::processTimeout_i");
  answerTimedOut(nextStateName);
  return true;
}

}  // namespace Quorvel
