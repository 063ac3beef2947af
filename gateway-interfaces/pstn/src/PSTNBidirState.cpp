// The base of the channel states and the states of a channel without a
// call: initialisation, alarm, idle, the service changes and the end.
#include "PSTNBidirState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "PSTNMediaState.h"
#include "PSTNMediaStateMachine.h"

namespace Quorvel {

// The machine is kept by reference and its logger is used right here, so the logger must be usable
// before the machine builds its states.
PSTNBidirState::PSTNBidirState(PSTNBidirStateMachine& machine) : m_SM(machine) {
  const TraceScope trace(m_SM.getLogger(), "PSTNBidirState ctor");
}

void PSTNBidirState::unexpectedEvent(const PSTNEvent& event) {
  QUORVEL_WARN(logger(), "unexpected event (" << event << ") in state " << getName() << ". ignoring");
}

// Works through processEvent_i, which first resets nextStateName to this state's name; a name that
// differs afterwards therefore means the operation just handled asks for a transition. With a held
// in-service request followed by a quiesce, IDLE completes the first and stays, then the second
// yields GOING_OUT_OF_SERVICE and the loop ends.
bool PSTNBidirState::treatHeldOpEvents(std::string& nextStateName) {
  for (auto held = m_SM.dequeueOpEvent(); !held.isNull(); held = m_SM.dequeueOpEvent()) {
    QUORVEL_DEBUG(logger(), "Treating op event " << *held);
    processEvent_i(*held, nextStateName);
    // Stopping here leaves the later operations queued for a state that drains them on entry, such
    // as OUT_OF_SERVICE or FINAL.
    if (nextStateName != getName()) return true;
  }
  return false;
}

// Writes nextStateName only for the events that end the channel, so the caller must have put its
// own name there first.
bool PSTNBidirState::processNotReadyEvent(const PSTNEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    case PSTNEvent::eSTOP:
    case PSTNEvent::eKILL:
    case PSTNEvent::eBOARD_CHANNEL_INIT_FAILED:
      nextStateName = "FINAL";
      return true;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
      // Returning true after deferring keeps the caller from also warning about the request as
      // unexpected.
      unprocessedEvent();
      return true;
    default:
      return false;
  }
}

bool PSTNBidirState::processRestingEvent(const PSTNEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_INVITE:   // bound by initOutCall
      nextStateName = "CALLING_PSTN";
      return true;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
      // The operation must be stored before the transition: ServiceChange::onStateExit completes
      // the stored one and is not given the request that started the change.
      m_SM.storeOpCallback(event);
      nextStateName = "GOING_OUT_OF_SERVICE";
      return true;
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
      // The channel is already in service, so the request succeeds at once without asking the
      // board.
      m_SM.channelOpCompletion(event, true);
      return true;
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
      nextStateName = "ALARMED";
      return true;
    case PSTNEvent::eSTOP:
    case PSTNEvent::eKILL:
      nextStateName = "FINAL";
      return true;
    // The released call's media machine may report after the line was
    // released (a refusal during early media); with the media stopped the
    // report is late news, while running media without a call is a fault.
    case PSTNEvent::eCALLENG_MEDIA_STOPPED:
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      // False makes the caller log the report as unexpected; the state stays the same either way.
      if (!m_SM.m_pMediaStateMachine->isMediaStopped()) return false;
      QUORVEL_DEBUG(logger(), "ignoring " << event << " : late report of a released call's media");
      return true;
    default:
      return false;
  }
}

// The wait for the board is bounded: when the large time-out expires, processTimeout_i takes over.
PSTNBidirStateMachine::Initializing::Initializing(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

void PSTNBidirStateMachine::Initializing::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Initializing::entryAction_i");
  nextStateName = getName();
  m_SM.resetStateData();
  // Success here only starts the wait; the channel becomes IDLE when eBOARD_CHANNEL_INITIALIZED
  // arrives. A refusal ends the channel at once.
  if (!board().initialize()) {
    QUORVEL_ERROR(logger(), "failed to initialize board channel " << channelName());
    nextStateName = "FINAL";
  }
}

bool PSTNBidirStateMachine::Initializing::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "Initializing::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CHANNEL_INITIALIZED:
      nextStateName = "IDLE";
      break;
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
      nextStateName = "ALARMED";
      break;
    default:
      if (!processNotReadyEvent(event, nextStateName)) unexpectedEvent(event);
  }
  return true;
}

// A silent board leads to OUT_OF_SERVICE and not to FINAL, so the channel can still be recovered:
// an in-service request held during the wait is taken up by that state's entry and starts
// GOING_IN_SERVICE.
bool PSTNBidirStateMachine::Initializing::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "Initializing::processTimeout_i");
  QUORVEL_WARN(logger(), "timeout in state " << getName());
  nextStateName = "OUT_OF_SERVICE";
  return true;
}

void PSTNBidirStateMachine::Alarmed::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Alarmed::entryAction_i");
  nextStateName = getName();
}

bool PSTNBidirStateMachine::Alarmed::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "Alarmed::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED:
      nextStateName = "IDLE";
      break;
    // A repeated alarm or the end of a call changes nothing while the alarm stands, so these are
    // taken without a warning.
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
    case PSTNEvent::eBOARD_CALL_DROPPED:
      break;
    default:
      if (!processNotReadyEvent(event, nextStateName)) unexpectedEvent(event);
  }
  return true;
}

void PSTNBidirStateMachine::Idle::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Idle::entryAction_i");
  nextStateName = getName();
  m_SM.resetStateData();
  m_SM.m_bInIdle = true;
  // Held operations go before waiting for calls. The early return matters: without it, a
  // transition such as GOING_OUT_OF_SERVICE would be overwritten on the next line.
  if (treatHeldOpEvents(nextStateName)) return;
  // Only an outbound-only channel rests in IDLE; one of any other direction passes straight on to
  // WAITING_FOR_PSTN_CALL, including after a released call or a refused service change that fell
  // back to IDLE.
  if (m_SM.getDirection() != PSTNChannel::OUT) nextStateName = "WAITING_FOR_PSTN_CALL";
}

bool PSTNBidirStateMachine::Idle::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "Idle::processEvent_i");
  nextStateName = getName();
  if (!processRestingEvent(event, nextStateName)) unexpectedEvent(event);
  return true;
}

// Clears the flag set at entry whatever state follows, so it holds true only during IDLE.
void PSTNBidirStateMachine::Idle::onStateExit(const PSTNEvent&, const std::string&) { m_SM.m_bInIdle = false; }

void PSTNBidirStateMachine::WaitingForPSTNCall::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "WaitingForPSTNCall::entryAction");
  // Asked again on each entry, so returning here through IDLE arms the board for the next call.
  board().waitForCall();
  m_SM.m_bInWaitingForPSTNCall = true;
  nextStateName = getName();
}

bool PSTNBidirStateMachine::WaitingForPSTNCall::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "WaitingForPSTNCall::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eBOARD_CALL_DETECTED:
      nextStateName = "DETECTED_PSTN";
      break;
    case PSTNEvent::eBOARD_INCOMING_CALL:
      nextStateName = "CALLENG_INVITED";
      break;
    case PSTNEvent::eBOARD_CMD_FAILURE:
      // A board command failure in this state ends the channel; no retry is made.
      nextStateName = "FINAL";
      break;
    // There is no call left to release, so a hang-up from the engine is dropped quietly.
    case PSTNEvent::eCALLENG_HANGUP:
      break;
    default:
      if (!processRestingEvent(event, nextStateName)) unexpectedEvent(event);
  }
  return true;
}

void PSTNBidirStateMachine::WaitingForPSTNCall::onStateExit(const PSTNEvent&, const std::string&) {
  m_SM.m_bInWaitingForPSTNCall = false;
}

// The scope texts are built once and kept as members, so the c_str() passed to each TraceScope
// points at storage that outlives the scope; an example is "GoingOutOfService::entryAction".
PSTNBidirStateMachine::ServiceChange::ServiceChange(PSTNBidirStateMachine& machine, const Change& change)
    : PSTNBidirState(machine),
      m_change(change),
      m_strEntryScope(std::string(change.traceName) + "::entryAction"),
      m_strEventScope(std::string(change.traceName) + "::processEvent_i") {}

void PSTNBidirStateMachine::ServiceChange::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), m_strEntryScope.c_str());
  nextStateName = getName();
  // A request the board turns down at once takes the same path as a later refusal: the fallback
  // state is next and the operation is reported as failed on exit.
  if (!board().setServiceState(m_change.request)) failed(nextStateName);
}

// The board's answers are checked first, since the same event type is a confirmation in one
// subclass and a refusal in the other. Further service requests are deferred until this change is
// settled, and the rest goes to processOther.
bool PSTNBidirStateMachine::ServiceChange::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), m_strEventScope.c_str());
  nextStateName = getName();
  const PSTNEvent::EventType type = event.getType();
  if (type == m_change.confirmation) {
    nextStateName = m_change.target;
  } else if (type == m_change.refusal || type == PSTNEvent::eBOARD_CMD_FAILURE) {
    failed(nextStateName);
  } else if (type == PSTNEvent::eQUIESCE_CHANNEL || type == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE ||
             type == PSTNEvent::ePUT_CHANNEL_IN_SERVICE) {
    unprocessedEvent();
  } else {
    processOther(event, nextStateName);
  }
  return true;
}

void PSTNBidirStateMachine::ServiceChange::onStateExit(const PSTNEvent&, const std::string& nextStateName) {
  // Success is judged by the destination alone. Leaving GOING_OUT_OF_SERVICE for OUT_OF_SERVICE
  // reports true; leaving it for IDLE after a refusal, or for FINAL after a kill, reports false.
  m_SM.channelOpCompletion(nextStateName == m_change.target);
}

void PSTNBidirStateMachine::ServiceChange::failed(std::string& nextStateName) {
  QUORVEL_ERROR(logger(), "failed to put channel " << channelName() << m_change.failure);
  nextStateName = m_change.fallback;
}

// The initialisers follow the field order of Change. Confirmation and refusal have the same type,
// as do target and fallback, so swapping a pair would still compile but would invert the outcome.
PSTNBidirStateMachine::GoingOutOfService::GoingOutOfService(PSTNBidirStateMachine& machine)
    : ServiceChange(machine, Change{"GOING_OUT_OF_SERVICE", "GoingOutOfService", PSTNBoardChannel::OUT_OF_SERVICE,
                                    PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, PSTNEvent::eBOARD_CHANNEL_IN_SERVICE,
                                    "OUT_OF_SERVICE", "IDLE", " out-of-service"}) {}

void PSTNBidirStateMachine::GoingOutOfService::processOther(const PSTNEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    case PSTNEvent::eKILL:
      nextStateName = "FINAL";
      break;
    case PSTNEvent::eSTOP:
      unprocessedEvent();   // once the board has answered
      break;
    // Neither alarms nor a new call settle the change; the state keeps waiting for the board's
    // service answer.
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
    case PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED:
    case PSTNEvent::eBOARD_INCOMING_CALL:
      break;
    default:
      unexpectedEvent(event);
  }
}

void PSTNBidirStateMachine::OutOfService::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "OutOfService::entryAction");
  nextStateName = getName();
  // The result can be ignored because nothing follows: nextStateName already names
  // GOING_IN_SERVICE if a held request asked for it, or this state otherwise.
  treatHeldOpEvents(nextStateName);
}

bool PSTNBidirStateMachine::OutOfService::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "OutOfService::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
      m_SM.storeOpCallback(event);
      nextStateName = "GOING_IN_SERVICE";
      break;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
      // Already out of service, so both requests succeed at once; no board call and no stored
      // callback are needed.
      m_SM.channelOpCompletion(event, true);
      break;
    case PSTNEvent::eSTOP:
    case PSTNEvent::eKILL:
      nextStateName = "FINAL";
      break;
    default:
      unexpectedEvent(event);
  }
  return true;
}

// Mirrors GoingOutOfService with confirmation and refusal exchanged. Its target is IDLE, whose
// entry then decides whether the channel goes on to wait for calls.
PSTNBidirStateMachine::GoingInService::GoingInService(PSTNBidirStateMachine& machine)
    : ServiceChange(machine, Change{"GOING_IN_SERVICE", "GoingInService", PSTNBoardChannel::IN_SERVICE,
                                    PSTNEvent::eBOARD_CHANNEL_IN_SERVICE, PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE,
                                    "IDLE", "OUT_OF_SERVICE", " back in service"}) {}

void PSTNBidirStateMachine::GoingInService::processOther(const PSTNEvent& event, std::string& nextStateName) {
  // Unlike GOING_OUT_OF_SERVICE, a stop is not deferred here: it ends the channel like a kill, and
  // the pending operation is reported as failed because FINAL is not the target.
  if (event.getType() == PSTNEvent::eSTOP || event.getType() == PSTNEvent::eKILL) {
    nextStateName = "FINAL";
  } else {
    unexpectedEvent(event);
  }
}

void PSTNBidirStateMachine::Final::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Final::entryAction");
  nextStateName = getName();
  QUORVEL_ASSERT_LOG(!m_SM.getBoardChannel().isNull(), logger());
  // The assertion reports a null board channel; this separate check keeps board() from
  // dereferencing it, so the rest of the clean-up still runs.
  if (!m_SM.getBoardChannel().isNull()) board().close();
  m_SM.resetStateData();
  m_SM.m_bFinalReached = true;
  m_SM.m_pMediaStateMachine->processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_STOP_SM));
  // Held operations fail here rather than leave their operators waiting.
  for (auto held = m_SM.dequeueOpEvent(); !held.isNull(); held = m_SM.dequeueOpEvent()) {
    // Completed directly and not through treatHeldOpEvents, because this state's handler ignores
    // its events and the operations would leave the queue unanswered.
    m_SM.channelOpCompletion(*held, false);
  }
  m_SM.m_uiNumQuiesceOOSQueued = 0;
  // Told last, after the board channel is closed, the media machine has its stop event and the
  // held operations are answered.
  m_SM.m_rNetIf.channelOutOfServiceFinal(channelName());
}

// No event leads out of this state; whatever still arrives is taken without action or warning.
bool PSTNBidirStateMachine::Final::processEvent_i(const PSTNEvent&, std::string& nextStateName) {
  nextStateName = getName();
  return true;
}

}  // namespace Quorvel
