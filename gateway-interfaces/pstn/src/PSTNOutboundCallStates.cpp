// The outbound call: from the call engine's invitation through the board's
// progress reports to the answer, and the second channel's half of a
// two-channel transfer.
#include <quorvel/Assertion>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

#include "PSTNBidirState.h"
#include "PSTNBoardChannel.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"

namespace Quorvel {

namespace {

ConnectionFailureType outboundFailure(ConnectionFailureEnum kind) { return ConnectionFailureType(kind); }

constexpr const char* kMakeCallFailed = "Failed to make outbound pstn call : ";

}  // namespace

// Logs the failure at a level chosen by its kind and returns it unchanged, so boardFailed can log
// and tell the engine in one expression.
ConnectionFailureType PSTNBidirState::logMakeCallFailure(ConnectionFailureType failure) {
  const char* channel = channelName();
  switch (failure.getValue()) {
    case BUSY_CONN_FAILURE:
      QUORVEL_INFO(logger(), kMakeCallFailed << "Remote party is busy");
      break;
    case NO_RESOURCE_CONN_FAILURE:
      QUORVEL_INFO(logger(), kMakeCallFailed << "All trunks are busy");
      break;
    case REJECT_CONN_FAILURE:
      QUORVEL_WARN(logger(), kMakeCallFailed << "Call was rejected (no reason given)");
      break;
    case NO_ANSWER_CONN_FAILURE:
      QUORVEL_INFO(logger(), kMakeCallFailed << "Timeout waiting for answer");
      break;
    case INVALID_NUMBER_CONN_FAILURE:
      QUORVEL_WARN(logger(), "Failed to make outbound pstn call on channel " << channel << " : INVALID_NUMBER_CONN_FAILURE");
      break;
    case GLARE_CONN_FAILURE:
      QUORVEL_INFO(logger(), kMakeCallFailed << "Glare detected (incoming call on the line)");
      break;
    case NO_DIALTONE_CONN_FAILURE:
      QUORVEL_WARN(logger(), "Failed to make outbound pstn call on channel " << channel << " : NO_DIALTONE_FAILURE");
      break;
    case NO_RINGBACK_CONN_FAILURE:
      QUORVEL_WARN(logger(), "Failed to make outbound pstn call on channel " << channel << " : NO_RINGBACK_FAILURE");
      break;
    case CALL_PROGRESS_STOPPED_CONN_FAILURE:
      QUORVEL_WARN(logger(),
                   "Failed to make outbound pstn call on channel " << channel << " : CALL_PROGRESS_STOPPED_FAILURE");
      break;
    case PSTN_PROTOCOL_CONN_FAILURE:
      QUORVEL_WARN(logger(), kMakeCallFailed << "Protocol Failure");
      break;
    case SIT_NO_CIRCUIT_FOUND_CONN_FAILURE:
      QUORVEL_INFO(logger(), "Failed to make outbound pstn call: No Circuit Found Special Information Tone (SIT) detected");
      break;
    // Both tones share one message; the returned value still tells them apart.
    case SIT_OPERATOR_INTERCEPT_CONN_FAILURE:
    case SIT_VACANT_CIRCUIT_CONN_FAILURE:
      QUORVEL_INFO(logger(), "Failed to make outbound pstn call: Operator Intercept or Vacant Code Special Information "
                             "Tones (SIT) detected (disconnected/changed number, invalid/recently split area code)");
      break;
    case SIT_REORDER_CONN_FAILURE:
      QUORVEL_INFO(logger(),
                   "Failed to make outbound pstn call: Reorder (System Busy)  Special Information Tone (SIT) detected");
      break;
    case SIT_UNKNOWN_CONN_FAILURE:
      QUORVEL_WARN(logger(), "Failed to make outbound pstn call on channel "
                                 << channel
                                 << " : Special Information Tones (SIT) other than NC/IC/VC/RO detected (Temporary "
                                    "PSTN network congestion/problem)");
      break;
    default:
      // A kind with no case of its own is still returned, so the engine gets its answer.
      QUORVEL_WARN(logger(), "unexpected makeCall failure : " << getConnFailTypeString(failure));
  }
  return failure;
}

// The state's timer is the machines' large timeout of 300 seconds, that is five minutes.
PSTNBidirStateMachine::OutboundCallState::OutboundCallState(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

// Handles the events that calling and ringing treat alike. The return value says whether the event
// type was known here, while processed says whether it could be used. A connected event of the
// wrong class gives true with processed false, so the caller does not defer it but answers false.
// An unknown type gives false with processed still true. Where nextStateName is not written, the
// machine stays, because the callers set it to their own name first.
bool PSTNBidirStateMachine::OutboundCallState::processCallEvent(const PSTNEvent& event, std::string& nextStateName,
                                                                bool& processed) {
  processed = true;
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CONNECTED: {
      // The connection type is only in the derived class, and the event code alone does not prove
      // which class arrived.
      const auto* pConnectionEvent = dynamic_cast<const PSTNBoardChannel::ConnectionEvent*>(&event);
      if (pConnectionEvent == nullptr) {
        Assertion::report("pConnectionEvent != 0", logger(), QUORVEL_FILE, __LINE__);
        processed = false;
        return true;
      }
      // With no call-out interface there is nobody to tell, but the call is connected all the
      // same.
      if (!m_SM.m_pCallOutInterface.isNull()) {
        m_SM.m_pCallOutInterface->remoteConnected(pConnectionEvent->getConnectionType());
      }
      nextStateName = "CONNECTED";
      return true;
    }
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
      // The board reports a call that failed before the answer as a failure.
      Assertion::report("in_event.getType() != Event::eBOARD_CALL_DISCONNECTED", logger(), QUORVEL_FILE, __LINE__);
      // An event that is not a MakeCallFailureEvent ends the call as rejected, so the engine still
      // gets an answer.
      boardFailed(event, nextStateName);
      return true;
    case PSTNEvent::eBOARD_CMD_FAILURE:
      boardFailed(event, nextStateName);
      return true;
    case PSTNEvent::eCALLENG_HANGUP:
      // The engine asked for this end itself, so it is not told of a failure.
      m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
      return true;
    case PSTNEvent::eSTOP:
      tellFailure(outboundFailure(UNKNOWN_CONN_FAILURE));
      // Both state names are FINAL, where a hangup passes IDLE first: after a stop the machine is
      // not to return to idle.
      m_SM.goToDropPSTN("FINAL", "FINAL", nextStateName);
      return true;
    case PSTNEvent::eKILL:
      // A call being placed is not left up on the line.
      tellFailure(outboundFailure(UNKNOWN_CONN_FAILURE));
      // The board call is dropped directly and FINAL follows at once, without going through
      // goToDropPSTN.
      m_SM.dropBoardCall();
      nextStateName = "FINAL";
      return true;
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      // Early media changes no state; the call still waits for its answer.
      QUORVEL_DEBUG(logger(), "Early media correctly started");
      return true;
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      tellFailure(outboundFailure(UNKNOWN_CONN_FAILURE));
      m_SM.goToDropPSTN(outboundFailure(UNKNOWN_CONN_FAILURE), "IDLE", "FINAL", nextStateName);
      return true;
    default:
      return false;
  }
}

// The engine hears the board's own reason, while the drop is given REJECT_CONN_FAILURE whatever
// that reason was. For a busy number tellFailure gets BUSY_CONN_FAILURE and goToDropPSTN gets
// REJECT_CONN_FAILURE.
void PSTNBidirStateMachine::OutboundCallState::boardFailed(const PSTNEvent& event, std::string& nextStateName) {
  const auto* pFailureEvent = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(&event);
  // Without its reason the attempt has failed all the same: the engine
  // would wait for the timer otherwise.
  if (pFailureEvent == nullptr) Assertion::report("pFailureEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  tellFailure(logMakeCallFailure(pFailureEvent != nullptr ? pFailureEvent->getFailure()
                                                          : outboundFailure(REJECT_CONN_FAILURE)));
  m_SM.goToDropPSTN(outboundFailure(REJECT_CONN_FAILURE), "IDLE", "FINAL", nextStateName);
}

// Joins this channel's call with the one on the primary board channel. This leg is dropped whether
// or not the transfer worked; only a failure is reported to the engine from here.
void PSTNBidirStateMachine::OutboundCallState::transferTwoChannels(std::string& nextStateName) {
  bool transferred = false;
  // A missing primary channel counts as a failed transfer, so the engine is told and the leg is
  // dropped as usual.
  if (m_SM.m_pPrimaryBoardChannel.isNull()) {
    Assertion::report("! m_SM.m_pPrimaryBoardChannel.isNull()", logger(), QUORVEL_FILE, __LINE__);
  } else {
    transferred = board().twoChannelTransfer(m_SM.m_eTransferType, *m_SM.m_pPrimaryBoardChannel);
  }
  if (transferred) {
    QUORVEL_DEBUG(logger(), "PSTN 2 channel transfer succesful");
  } else {
    QUORVEL_DEBUG(logger(), "PSTN 2 channel transfer failed");
    // How the engine hears it depends on the state: calling rejects the invitation, ringing
    // reports a failed remote connection.
    tellFailure(outboundFailure(REJECT_CONN_FAILURE));
  }
  m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
}

PSTNBidirStateMachine::CallingPSTN::CallingPSTN(PSTNBidirStateMachine& machine) : OutboundCallState(machine) {
  const TraceScope trace(logger(), "CallingPSTN ctor");
}

// While calling, the invitation has not been accepted yet, so a failure is its rejection. Once
// inviteAccepted has been called, PSTNRinging reports failures through remoteConnectionFailed
// instead.
void PSTNBidirStateMachine::CallingPSTN::tellFailure(const ConnectionFailureType& failure) {
  if (!m_SM.m_pCallOutInterface.isNull()) m_SM.m_pCallOutInterface->inviteRejected(failure);
}

// Checks the invitation, then the number, then starts dialling. The state names itself as the next
// one first, and each refusal overwrites that with IDLE. Those paths skip goToDropPSTN because no
// board call has been started. Each of them must tell the engine before returning, since the
// invitation would otherwise stay unanswered.
void PSTNBidirStateMachine::CallingPSTN::entryAction_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallingPSTN::entryAction_i");
  nextStateName = getName();
  const auto* pLegInfoEvent = dynamic_cast<const PSTNLegInfoEvent*>(&event);
  const CallLegInfo* leg = pLegInfoEvent != nullptr ? pLegInfoEvent->getLegInfo() : nullptr;
  // makeCall takes a ParameterTrie, so a leg whose configuration is of another class cannot be
  // dialled and is refused like a missing one.
  const auto* parameters = leg != nullptr ? dynamic_cast<const ParameterTrie*>(&leg->getConfiguration()) : nullptr;
  // The second assertion text covers three cases: an event of another class, one without leg
  // information, and a configuration that is not a ParameterTrie.
  if (event.getType() != PSTNEvent::eCALLENG_INVITE || parameters == nullptr) {
    // Nothing to dial: the engine hears it now rather than wait for the timer.
    Assertion::report(event.getType() != PSTNEvent::eCALLENG_INVITE ? "in_event.getType()==Event::eCALLENG_INVITE"
                                                                     : "!pLegInfoEvent.isNull()",
                      logger(), QUORVEL_FILE, __LINE__);
    tellFailure(outboundFailure(REJECT_CONN_FAILURE));
    nextStateName = "IDLE";
    return;
  }
  // The number is a member, so one left by an earlier entry is removed before the lookup.
  m_strPhoneNumber.clear();
  if (!leg->getStringParameter("pstn.out.phoneNumber", m_strPhoneNumber)) {
    QUORVEL_ERROR(logger(), "Out leg parameter pstn.out.phoneNumber not set for pstn outbound_interface . Verify "
                            "your routing rules.");
    tellFailure(outboundFailure(REJECT_CONN_FAILURE));
    nextStateName = "IDLE";
    return;
  }
  // Anything but a number would be a command to the board's dialler.
  if (m_strPhoneNumber == "%0" || !PSTN::isDialableNumber(m_strPhoneNumber)) {
    QUORVEL_WARN(logger(), "Invalid phone number to call. Leg info " << *leg);
    tellFailure(outboundFailure(INVALID_NUMBER_CONN_FAILURE));
    nextStateName = "IDLE";
    return;
  }
  // A missing ANI does not stop the call. The placeholder is logged below, while makeCall is given
  // the leg's own parameters, not m_strAni.
  if (!leg->getStringParameter("pstn.out.ani", m_strAni)) m_strAni = "unknown-ani";
  QUORVEL_INFO(logger(), " Using channelName \"" << channelName() << "\" for pstn out");
  QUORVEL_INFO(logger(), "pstn.out.phoneNumber = " << m_strPhoneNumber);
  QUORVEL_INFO(m_SM.m_cdrLogger, "Outgoing Leg DNIS = " << m_strPhoneNumber);
  QUORVEL_INFO(m_SM.m_cdrLogger, "Outgoing Leg ANI = " << m_strAni);
  // False means the attempt did not start. A failure after a successful start arrives later as a
  // board event and goes through boardFailed.
  if (!board().makeCall(*parameters)) {
    tellFailure(outboundFailure(REJECT_CONN_FAILURE));
    nextStateName = "IDLE";
    return;
  }
  // Blind supervision transfers as soon as dialling has started. Alert supervision waits for the
  // far end to ring and is handled on entry to PSTNRinging.
  if (PSTN::is2ChannelTransfer(m_SM.m_eTransferType) && m_SM.m_eTransferSupervision == PSTN::BLIND_SUPERVISION) {
    transferTwoChannels(nextStateName);
  }
}

// An incoming call has taken the line, so the outbound attempt gives way. The engine is told
// NO_RESOURCE_CONN_FAILURE although the log speaks of glare. The board call is not dropped through
// goToDropPSTN, because the line now carries the incoming call and the machine moves straight to
// the inbound state.
void PSTNBidirStateMachine::CallingPSTN::glare(const char* inboundState, std::string& nextStateName) {
  QUORVEL_INFO(logger(), kMakeCallFailed << "Glare detected (already handling incoming call)");
  tellFailure(outboundFailure(NO_RESOURCE_CONN_FAILURE));
  m_SM.callEnd();
  nextStateName = inboundState;
}

// Progress reports and glare are handled here because they mean something only before ringing;
// other events go to the shared processCallEvent, and what that does not know is deferred or
// reported as unexpected.
bool PSTNBidirStateMachine::CallingPSTN::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallingPSTN::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_ALERTING:
      if (!m_SM.m_pCallOutInterface.isNull()) m_SM.m_pCallOutInterface->inviteAccepted(static_cast<RingType>(1));
      nextStateName = "PSTN_RINGING";
      return true;
    case PSTNEvent::eBOARD_ALERTING_REMOTE:
      // Early media: the far end plays its own progress.
      if (!m_SM.m_pCallOutInterface.isNull()) m_SM.m_pCallOutInterface->inviteAccepted(static_cast<RingType>(2));
      nextStateName = "PSTN_RINGING";
      // Called before the start command is built, since that command is handed m_pMediaEndpoint.
      m_SM.getMediaEndoint();
      // The media machine's answer becomes the result of this event, but the next state is
      // PSTN_RINGING whichever it is.
      return m_SM.m_pMediaStateMachine->processEvent(PSTNMediaEvent(PSTNEvent::eMEDIA_START_CMD, m_SM.m_pMediaEndpoint,
                                                                    m_SM.getCallId().c_str(),
                                                                    MediaEndpoint::RXTX_DIRECTION));
    case PSTNEvent::eBOARD_CALL_DETECTED:
      // The two inbound events differ in how far the incoming call has come, so each enters the
      // inbound side at its own state.
      glare("DETECTED_PSTN", nextStateName);
      return true;
    case PSTNEvent::eBOARD_INCOMING_CALL:
      glare("CALLENG_INVITED", nextStateName);
      return true;
    default:
      break;
  }
  // Starts as true so that an event passed to deferOrUnexpected still counts as processed.
  bool processed = true;
  if (!processCallEvent(event, nextStateName, processed)) deferOrUnexpected(event);
  return processed;
}

bool PSTNBidirStateMachine::CallingPSTN::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "CallingPSTN::processTimeout_i");
  answerTimedOut(nextStateName);
  return true;
}

void PSTNBidirStateMachine::PSTNRinging::tellFailure(const ConnectionFailureType& failure) {
  if (!m_SM.m_pCallOutInterface.isNull()) m_SM.m_pCallOutInterface->remoteConnectionFailed(failure);
}

// Entered once the board reports alerting. With an alert-supervised two-channel transfer the state
// is left again at once, because transferTwoChannels replaces the next state set here.
void PSTNBidirStateMachine::PSTNRinging::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  Assertion(!m_SM.m_pCallOutInterface.isNull(), "! m_SM.m_pCallOutInterface.isNull()", logger(), QUORVEL_FILE,
            __LINE__);
  nextStateName = getName();
  if (PSTN::is2ChannelTransfer(m_SM.m_eTransferType) && m_SM.m_eTransferSupervision == PSTN::ALERT_SUPERVISION) {
    transferTwoChannels(nextStateName);
  }
}

bool PSTNBidirStateMachine::PSTNRinging::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNRinging::processEvent_i");
  nextStateName = getName();
  // CallingPSTN has no case for this request and passes it to deferOrUnexpected; here it ends the
  // call.
  if (event.getType() == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE) {
    // The call ends; the request is carried out once the channel is idle.
    tellFailure(outboundFailure(UNKNOWN_CONN_FAILURE));
    m_SM.goToDropPSTN("IDLE", "FINAL", nextStateName);
    // The drop only begins the end of the call, so the request is not treated as used up here.
    unprocessedEvent();
    return true;
  }
  bool processed = true;
  if (!processCallEvent(event, nextStateName, processed)) deferOrUnexpected(event);
  return processed;
}

// No answer came within the state's time; the ending is the same as for a timeout while calling.
bool PSTNBidirStateMachine::PSTNRinging::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNRinging::processTimeout_i");
  answerTimedOut(nextStateName);
  return true;
}

}  // namespace Quorvel
