/*
 * Handles what the outbound states have in common while an INVITE is open and when its answer
 * comes. processUnanswered() sorts the events and passes provisional answers, 2xx answers and
 * redirections to their own methods. Each handler tells the call engine the outcome, if the engine
 * is still there, and names the following state in `next`, which it leaves alone when the state is
 * to stay. A false result mostly means that the event was not of the class its type calls for.
 */
#include "VoipOutNamedState.h"

#include <strings.h>

#include <ios>

#include <quorvel/AceCleanupLogger>
#include <quorvel/SipConnectionFailureType>
#include <quorvel/TraceScope>

#include "KvWritten.h"
#include "OutCallEvents.h"
#include "OutSipLeg.h"
#include "SipRedirection.h"

QUORVEL_FILE_LOGGER(outStateClassLogger, "quorvel.voip.StateMachine.Out")

namespace Quorvel {
namespace {

// The body type is compared as a whole but without regard to case, so "Application/SDP" counts. A
// body without a type counts as no SDP, and the null test must come first because strcasecmp
// cannot take null.
bool carriesSdp(const KvHandle<KvSipResponse>& response) {
  if (response.isNil() || !response->hasBody()) return false;
  const KvString type = response->getBodyType();
  return type.c_str() != nullptr && ::strcasecmp(type.c_str(), "application/sdp") == 0;
}

// The failure a classified final answer stands for.
ConnectionFailureEnum failureOf(EventType::eTYPE type) {
  switch (type) {
    case EventType::eREMOTE_BUSY: return BUSY_CONN_FAILURE;
    case EventType::eNO_ANSWER: return NO_ANSWER_CONN_FAILURE;
    // Also the value for eINVALID_NUMBER, the one other type that processUnanswered() passes in.
    default: return INVALID_NUMBER_CONN_FAILURE;
  }
}

}  // namespace

VoipOutNamedState::VoipOutNamedState(const ObjectWithLogger<CallLogger>& owner, OutStateMachine* machine)
    : VoipNamedState<OutCallIfPtr>(owner, machine), m_pOutSM(machine) {}

// The handlers below use outLeg() and the machine mostly without a null test, so they need this to
// hold first. The machine is tested before the leg to report which of the two is missing.
bool VoipOutNamedState::internal_assert(const char* file, int line) {
  if (m_pOutSM == nullptr) {
    Assertion::report("m_pSM != 0", getStateLogger(), file, line);
    return false;
  }
  if (outLeg() == nullptr) {
    Assertion::report("pRealPtr != 0", getStateLogger(), file, line);
    return false;
  }
  return true;
}

// Null when there is no machine, when the machine has no leg, or when its leg is of another kind.
OutSipLeg* VoipOutNamedState::outLeg() const {
  return m_pOutSM == nullptr ? nullptr : dynamic_cast<OutSipLeg*>(m_pOutSM->getSipLeg());
}

bool VoipOutNamedState::statusOf(const VoipEvent& event, unsigned& status) const {
  const auto* response = dynamic_cast<const SipResponseEvent*>(&event);
  if (response == nullptr) {
    Assertion::report("pRespEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  status = response->getResponse().isNil() ? 0 : response->getResponse()->getStatusCode();
  return true;
}

// An event without a response gives the bare `kind` and a warning. A response event whose handle
// is nil still gets a detail, with status 0. With UNKNOWN_CONN_FAILURE and a 503, the result is
// that kind with 503 as its detail.
ConnectionFailureType VoipOutNamedState::GetSipConnectionFailureType(const VoipEvent& event,
                                                                     ConnectionFailureEnum kind) const {
  TraceScope scope(getStateLogger(), "VoipOutNamedState::GetSipConnectionFailureType");
  const auto* response = dynamic_cast<const SipResponseEvent*>(&event);
  if (response == nullptr) {
    QUORVEL_WARN(getStateLogger(), "Trying to get a SipConnection from a non-SipResponseEvent");
    return ConnectionFailureType(kind);
  }
  const unsigned status = response->getResponse().isNil() ? 0 : response->getResponse()->getStatusCode();
  return ConnectionFailureType(kind, new Sip::SipConnectionFailureType(status));
}

// The call engine hears of a failure in one of two ways: as a rejected INVITE before it was told
// of ringing, as a failed remote connection afterwards. Without an engine the call has ended and
// there is no one to tell.
void VoipOutNamedState::reportFailure(bool ringing, const ConnectionFailureType& failure) const {
  CallOutInterface* callIf = engine();
  if (callIf == nullptr) return;
  if (ringing) {
    callIf->remoteConnectionFailed(failure);
  } else {
    callIf->inviteRejected(failure);
  }
}

// Decides two things separately: whether the answer counts as ringing, which moves to
// REMOTE_RINGING, and whether its SDP starts early media. A response can do either, both or
// neither.
bool VoipOutNamedState::process1XXResponse(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "VoipOutNamedState::processSdpIn1XXResponse");
  OutStateMachine* machine = m_pOutSM;
  if (machine == nullptr) {
    Assertion::report("pOutSM != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const bool is180 = event.getType() == EventType::e180_RINGING;
  // Tested before the response is looked at, so an ignored 180 has its SDP ignored too.
  if (is180 && machine->ignores180()) {
    QUORVEL_DEBUG(getStateLogger(), "Ignoring 180 message as sip.out.ignore180 is set to true");
    return true;
  }
  const auto* responseEvent = dynamic_cast<const SipResponseEvent*>(&event);
  if (responseEvent == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const KvHandle<KvSipResponse> response = responseEvent->getResponse();
  // A 180 counts as ringing; a 183 does so only when the machine accepts it. Other provisional
  // answers can start media but do not change the state.
  const bool ringing = is180 || (event.getType() == EventType::e183_SESSION_PROGRESS && machine->accepts183());
  CallOutInterface* callIf = engine();
  if (!carriesSdp(response)) {
    if (ringing) {
      if (callIf != nullptr) callIf->inviteAccepted(RingType(1));
      next = "REMOTE_RINGING";
    }
    return true;
  }
  OutSipLeg* leg = outLeg();
  // Runs even when early media is turned off, so unacceptable SDP in a provisional answer ends the
  // call under either setting.
  if (!leg->validateSdpInResponse(response)) {
    QUORVEL_ERROR(getStateLogger(), "The SDP in the 1XX response was not acceptable, hanging up");
    if (callIf != nullptr) callIf->remoteConnectionFailed(ConnectionFailureType(REJECT_CONN_FAILURE));
    leg->hangup();
    next = "IDLE";
    return true;
  }
  if (!machine->acceptsEarlyMedia()) {
    QUORVEL_DEBUG(getStateLogger(), "1XX with valid SDP received, NOT starting early media because "
                                        << "quorvel.sip.out.acceptEarlyMedia" << " is set to " << std::noboolalpha
                                        << machine->acceptsEarlyMedia());
    if (ringing) {
      if (callIf != nullptr) callIf->inviteAccepted(RingType(1));
      next = "REMOTE_RINGING";
    }
    return true;
  }
  QUORVEL_DEBUG(getStateLogger(), "1XX with valid SDP received, starting early media");
  if (ringing) {
    // RingType is 2 here, where early media starts, and 1 on the two paths above, where it does
    // not.
    if (callIf != nullptr) callIf->inviteAccepted(RingType(2));
    next = "REMOTE_RINGING";
  } else if (callIf != nullptr) {
    callIf->mediaAvailable();
  }
  // A later provisional answer with SDP may find the streams already running; they are not started
  // again.
  if (!leg->getMedia().isAllStarted()) leg->getMedia().startAll(false);
  return true;
}

// The result speaks for the SDP alone. An ACK that could not be sent is logged and does not turn a
// valid answer into a refused one.
bool VoipOutNamedState::validateSdpAndAck(const VoipEvent& event) const {
  const auto* succeeded = dynamic_cast<const SucceededEvent*>(&event);
  if (succeeded == nullptr) {
    Assertion::report("pEvent != 0", outStateClassLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  OutSipLeg* leg = outLeg();
  bool valid = true;
  if (!leg->validateSdpInResponse(succeeded->getResponse())) {
    QUORVEL_INFO(outStateClassLogger(),
                 "The SDP in the 200 OK response was not acceptable, media streams may not have been set up.");
    valid = false;
  }
  // Acknowledged in every case: a 2xx left without ACK is resent for 32 s.
  if (!leg->send2XXAck(succeeded->getDialog(), succeeded->getResponse())) {
    QUORVEL_ERROR(outStateClassLogger(), "in_pSipLeg->sendAck failed");
  }
  return valid;
}

// The event counts as handled whether the SDP was good or not; `next` tells the two apart. For a
// SucceededEvent the ACK has been tried before hangup(), so the hangup concerns a call the far end
// has already accepted.
bool VoipOutNamedState::process2XXResponseToInvite(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "VoipOutNamedState::process2XXResponseToInvite");
  if (validateSdpAndAck(event)) {
    next = "WAIT_FOR_CPA_RESULT";
    return true;
  }
  QUORVEL_INFO(getStateLogger(), "invalid 200 OK SDP. hanging up");
  if (CallOutInterface* callIf = engine()) callIf->remoteConnectionFailed(ConnectionFailureType(REJECT_CONN_FAILURE));
  outLeg()->hangup();
  next = "IDLE";
  return true;
}

bool VoipOutNamedState::processRedirectEvent(const VoipEvent& event, std::string& next, bool ringing) {
  TraceScope scope(getStateLogger(), "OutStateMachine::processRedirectEvent");
  const auto* redirect = dynamic_cast<const RedirectEvent*>(&event);
  if (redirect == nullptr) {
    Assertion::report("pRedirectEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const CallInfo* callInfo = m_pOutSM->getCallInfo();
  if (callInfo == nullptr) {
    Assertion::report("! ptr_OutSM->m_pCallInfo.isNull()", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Set for both outcomes: this leg ends whether the call engine receives new targets or a
  // failure.
  next = "IDLE";
  CallLegInfoVector targets;
  if (formRedirectionTargets(*callInfo, outLeg()->getInitialInviteMsg(), redirect->getResponse(), targets)) {
    CallOutInterface* callIf = engine();
    return callIf == nullptr || callIf->redirectionRequested(targets);
  }
  // No target left (or none given): the call engine must learn that this
  // leg is over, or it waits on it for ever.
  reportFailure(ringing, GetSipConnectionFailureType(event, REJECT_CONN_FAILURE));
  return true;
}

// A type without a case here is logged as unexpected. That includes e180_RINGING, so a state that
// expects a 180 must pass it to process1XXResponse() itself.
bool VoipOutNamedState::processUnanswered(const VoipEvent& event, std::string& next, bool ringing) {
  OutSipLeg* leg = outLeg();
  switch (event.getType()) {
    case EventType::eAPI_STOP:
    case EventType::eAPI_HANGUP: next = "CANCEL"; break;
    // A kill does not go through the CANCEL state as a stop or hangup does: the leg is hung up at
    // once and the state becomes IDLE.
    case EventType::eAPI_KILL:
      leg->hangup();
      next = "IDLE";
      break;
    case EventType::e183_SESSION_PROGRESS: return process1XXResponse(event, next);
    case EventType::e200_OK: return process2XXResponseToInvite(event, next);
    // A 487 normally answers a CANCEL, and none has been sent in these states, so it is reported
    // as an unknown failure.
    case EventType::e487_REQUEST_CANCELLED:
      QUORVEL_WARN(getStateLogger(), "SIP response with 487 status code received without any CANCEL request sent");
      reportFailure(ringing, GetSipConnectionFailureType(event, UNKNOWN_CONN_FAILURE));
      next = "IDLE";
      break;
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_INFO(getStateLogger(), "SIP client transaction timed out in state "
                                         << getName() << ": outbound SIP call abandoned.");
      // No response came, so there is no status to add as detail.
      reportFailure(ringing, ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
      next = "IDLE";
      break;
    case EventType::eSIP_RESPONSE: {
      unsigned status = 0;
      if (!statusOf(event, status)) return false;
      // The hundreds digit, with 7 and above folded to 0: 486 gives 4, 302 gives 3, 750 gives 0,
      // and a missing response gives 0 too. Class 1 is passed over, 2 is taken as an answer, 0 and
      // 3 are logged as unexpected, and 4 to 6 end the call as failures.
      const unsigned statusClass = status / 100 < 7 ? status / 100 : 0;
      if (statusClass == 1) break;
      if (statusClass == 2) return process2XXResponseToInvite(event, next);
      if (statusClass < 4) {
        logUnexpectedEvent(event);
        break;
      }
      QUORVEL_DEBUG(getStateLogger(), "Received a " << status << " in response to an INVITE");
      // Reported as a refusal in both states.
      reportFailure(false, GetSipConnectionFailureType(event, UNKNOWN_CONN_FAILURE));
      next = "IDLE";
      break;
    }
    case EventType::eREMOTE_BUSY:
    case EventType::eINVALID_NUMBER:
    case EventType::eNO_ANSWER:
      reportFailure(ringing, GetSipConnectionFailureType(event, failureOf(event.getType())));
      next = "IDLE";
      break;
    case EventType::e3XX_REDIRECTION: return processRedirectEvent(event, next, ringing);
    case EventType::eMEDIA_OP_STATUS:
      if (!CallbackHelper().relayMediaOpEvent(event, leg)) {
        QUORVEL_ERROR(getStateLogger(), (ringing ? "Error processing media event." : "Error processing media event. "));
        reportFailure(false, ConnectionFailureType(UNKNOWN_CONN_FAILURE));
        // CANCEL and not IDLE, because the INVITE is still open at the far end.
        next = "CANCEL";
      }
      break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// The call and dialog come from the event, not from the leg. An event of another class is reported
// and no answer is sent.
void VoipOutNamedState::respondToBye(const VoipEvent& event) const {
  const auto* bye = dynamic_cast<const OutRequestEvent*>(&event);
  if (bye == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_pOutSM->getSipLeg()->respondToBye(bye->getCall(), bye->getDialog(), KvHandle<KvSipMessage>(bye->getRequest()));
}

}  // namespace Quorvel
