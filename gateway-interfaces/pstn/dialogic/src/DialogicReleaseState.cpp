/*
 * Takes a call from the far end's hang-up or a drop request through to idle. The usual path is
 * DISCONNECTED, DROPPING_CALL until GCEV_DROPCALL, then the releasing state until
 * GCEV_RELEASECALL, with a delayed drop as a detour when one is pending. Handlers first set
 * nextStateName to their own state and overwrite it to move on. The states share data through
 * m_boardChannel: the call reference, the pending delay, a kept drop failure and the outcome
 * wanted after the release. When the board's answer to a drop or release does not come, a timer
 * leads to a line reset.
 */
#include "DialogicReleaseState.h"

#include <cstdint>
#include <cstring>

#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel/Assertion>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "PSTNBoardChannel.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;

// The board event DROPPING_CALL lets pass without a word.
constexpr long kIgnoredBoardEventType = 17;

// A disconnect tone, or silence coming or going: the line after the far end left.
bool isLineGoingQuiet(const DialogicBoardSpecificEvent& in_event) {
  if (const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event)) {
    return tone->getToneType() == ToneDetector::DISCONNECT_TONE;
  }
  const METAEVENT& meta = in_event.getMetaEvent();
  // The copy below reads two octets, so missing or shorter data is turned away here. memcpy lets
  // the value sit at any alignment in the event data.
  if (meta.evtdatap == nullptr || meta.evtlen < static_cast<long>(sizeof(std::uint16_t))) return false;
  std::uint16_t code = 0;
  std::memcpy(&code, meta.evtdatap, sizeof(code));
  return code == DE_SILON || code == DE_SILOF;
}

}  // namespace

// Waits for the PSTN layer's drop request: no case here leads to another state, only
// deferEventOfOtherCall() may change nextStateName. A disconnect tone is expected after the
// hang-up and passes unlogged.
bool DisconnectedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  nextStateName = getName();
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_DISCONNECTED:
    case GCEV_OFFERED:
    case GCEV_DETECTED:
      unprocessedEvent();
      break;
    case GCEV_TASKFAIL:
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
      break;
    case TDX_CST: {
      const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
      if (tone == nullptr || tone->getToneType() != ToneDetector::DISCONNECT_TONE) logUnexpectedEvent(in_event);
      break;
    }
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool DisconnectedChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    // The far end has already left, so there is nothing to accept or answer; the drop request
    // still has to come.
    case Impl::eBOARD_CHANNEL_ACCEPT_CALL:
    case Impl::eBOARD_CHANNEL_ANSWER_CALL:
      break;
    case Impl::eBOARD_CHANNEL_DROP_CALL:
      nextStateName = kDroppingCallStateName;
      break;
    case Impl::eBOARD_CHANNEL_1CH_XFER:
      m_boardChannel.getNetIf().processBoardEvent(PSTNBoardChannel::PSTN1ChannelXferFailureEvent(
          m_boardChannel.getName(), ConnectionFailureType(REJECT_CONN_FAILURE)));
      break;
    default:
      return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  }
  return true;
}

// Ends in one of three ways: idle when there is no call reference, the delayed drop when a delay
// is pending, or a drop request to the board, staying here for its answer. The reference is tested
// first, so a call already gone is not delayed.
void DroppingCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (!m_boardChannel.getCRN().valid()) {
    // GlobalCall no longer knows the call: nothing to wait for.
    report(PSTNEvent::eBOARD_CALL_DROPPED);
    nextStateName = kIdleStateName;
    return;
  }
  const auto* drop = dynamic_cast<const Impl::DropCallEvent*>(&in_event);
  const bool withFailure = drop != nullptr && drop->hasFailure();
  if (m_boardChannel.isDelayedHangupPending()) {
    // The failure comes with the drop event only, and after the delay this state is entered on a
    // timeout or a GCEV_DISCONNECTED. Keeping it in the channel lets that second entry pass it to
    // dropCall_i().
    if (withFailure) m_boardChannel.setDropFailure(drop->getFailure());
    // The flag must be clear when the delayed state hands back, or this entry would send the call
    // round the delay again.
    m_boardChannel.setDelayedHangupPending(false);
    nextStateName = kDroppingCallDelayedStateName;
    return;
  }
  // The outcome comes as GCEV_DROPCALL, or the timer resets the line.
  const Fallible<ConnectionFailureType>& kept = m_boardChannel.getDropFailure();
  if (withFailure) m_boardChannel.dropCall_i(drop->getFailure());
  else if (kept.valid()) m_boardChannel.dropCall_i(kept.getValue());
  else m_boardChannel.dropCall_i();
}

bool DroppingCallChannelState::ignoreLateEventOfCall(const DialogicBoardSpecificEvent& in_event) {
  switch (in_event.getDialogicEvtType()) {
    case GCEV_TASKFAIL:
    case GCEV_ANSWERED:
    case GCEV_ALERTING:
    case GCEV_CONNECTED:
    case GCEV_DISCONNECTED:
    case GCEV_PROGRESSING: {
      const long crn = in_event.getMetaEvent().crn;
      const Fallible<long> current = m_boardChannel.getCRN();
      // The event is consumed either way; this only decides on logging. With current call 5, an
      // event for call 7 is logged, one for 5 or 0 is not. Without a current call, each non-zero
      // reference is logged.
      if (crn != 0 && (!current.valid() || crn != current.getValue())) logUnexpectedEvent(in_event);
      return true;
    }
    default:
      return false;
  }
}

bool DroppingCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  nextStateName = getName();
  // Events of another call are sorted out first, then late ones of this call. GCEV_DISCONNECTED is
  // thus consumed before the switch and does not cut short the wait for GCEV_DROPCALL.
  if (deferEventOfOtherCall(in_event, nextStateName) || ignoreLateEventOfCall(in_event)) return true;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_DROPCALL:
      nextStateName = kReleasingCallStateName;
      break;
    case kIgnoredBoardEventType:
      break;
    default:
      holdNewCallsDuringClearing(in_event);
      break;
  }
  return true;
}

// Takes what the caller's switch did not match. New-call events go to unprocessedEvent(), as the
// line is still busy clearing the old call.
void DroppingCallChannelState::holdNewCallsDuringClearing(const DialogicBoardSpecificEvent& in_event) {
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
    case GCEV_DETECTED:
      unprocessedEvent();
      break;
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
}

bool DroppingCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
}

// GCEV_DROPCALL did not come in time, so the line is reset instead of releasing a call whose drop
// was not confirmed.
bool DroppingCallChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_WARN(m_boardChannel.getLogger(), "Timed-out in state " << getName());
  nextStateName = kResettingLineDevStateName;
  return true;
}

void DroppingCallDelayedChannelState::entryAction_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  m_boardChannel.setDelayedHangupPending(false);
}

bool DroppingCallDelayedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                  std::string& nextStateName) {
  nextStateName = getName();
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  switch (in_event.getDialogicEvtType()) {
    // Has to be caught before ignoreLateEventOfCall(), which would swallow it and leave the call
    // waiting out the rest of the delay.
    case GCEV_DISCONNECTED:
      QUORVEL_DEBUG(m_boardChannel.getLogger(), "Got a disconnected during a delayed drop. Simply hanging up.");
      nextStateName = kDroppingCallStateName;
      return true;
    case GCEV_OFFERED:
    case GCEV_DETECTED:
    case GCEV_BLOCKED:
      unprocessedEvent();
      return true;
    case TDX_CST:
      if (!isLineGoingQuiet(in_event)) logUnexpectedEvent(in_event);
      return true;
    default:
      break;
  }
  if (!ignoreLateEventOfCall(in_event)) logUnexpectedEvent(in_event);
  return true;
}

// This is the normal end of the delay, hence a debug message and DROPPING_CALL instead of a line
// reset.
bool DroppingCallDelayedChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Timed-out in delayed hangup");
  nextStateName = kDroppingCallStateName;
  return true;
}

void ReleasingCallChannelState::entryAction_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  const Fallible<long> crn = m_boardChannel.getCRN();
  if (!crn.valid()) {
    // Nothing has been requested from the board, so no GCEV_RELEASECALL will answer and the timer
    // has to end the state.
    Assertion::report("m_boardChannel.getCRN().valid()", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_ReleaseCallEx(" << crn.getValue() << ", EV_ASYNC)");
  if (gc_ReleaseCallEx(crn.getValue(), EV_ASYNC) == 0) {
    // Done as soon as the request is accepted, not when GCEV_RELEASECALL arrives, so code running
    // during the wait cannot rely on the channel's reference.
    m_boardChannel.resetCRN();
    return;
  }
  // The call stays known: the timer resets the line.
  QUORVEL_ERROR(m_boardChannel.getLogger(), "ReleasingCallChannelState::entryAction"
                                                << "(GCEV_DROPCALL): "
                                                << "Error invoking ReleaseCallEx"
                                                << " for call " << crn.getValue() << " on line device "
                                                << m_boardChannel.getLineDev() << " " << getLastGlobalCallError(crn));
}

// Puts the defaults back for the next call: report the drop, then go idle. Another outcome set
// through setReleaseOutcome() thus holds for one release only, even when that one times out.
void ReleasingCallChannelState::onStateExit(const PSTNEvent& /*in_event*/, const std::string& /*nextStateName*/) {
  m_boardChannel.setReleaseOutcome(true, kIdleStateName);
}

bool ReleasingCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                            std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_RELEASECALL:
      if (m_boardChannel.isReportCallDropped()) report(PSTNEvent::eBOARD_CALL_DROPPED);
      nextStateName = m_boardChannel.getStateAfterRelease();
      break;
    case GCEV_OFFERED:
    case GCEV_DISCONNECTED:
    case GCEV_DETECTED:
      unprocessedEvent();
      break;
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool ReleasingCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_DROP_CALL) return true;
  return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
}

// Also the way out when entryAction_i() had no reference or the release was refused, as no answer
// follows then.
bool ReleasingCallChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  QUORVEL_WARN(m_boardChannel.getLogger(), "Timed-out waiting for GCEV_RELEASECALL in state " << getName());
  nextStateName = kResettingLineDevStateName;
  return true;
}

// Holds the line until the PSTN layer drops the call; only then does the reset start. Board events
// are logged unless deferEventOfOtherCall() takes them.
bool ResettingLineDevOnDropCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                         std::string& nextStateName) {
  nextStateName = getName();
  if (!deferEventOfOtherCall(in_event, nextStateName)) logUnexpectedEvent(in_event);
  return true;
}

bool ResettingLineDevOnDropCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                                     std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_DROP_CALL) nextStateName = kResettingLineDevStateName;
  else return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  return true;
}

// Neither handler below names another state, so board events and requests do not lead out of here.
void FinalChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  QUORVEL_WARN(m_boardChannel.getLogger(), "Channel going to its final state.");
}

bool FinalChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                    std::string& nextStateName) {
  nextStateName = getName();
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Final State, ignoring event " << in_event);
  return true;
}

bool FinalChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Final state, ignoring event " << in_event);
  return true;
}

// The names are the ones the handlers put into nextStateName. Idle and the line reset are used
// there too but not added here, so the channel needs them registered as well. `delay` goes only to
// the delayed drop, as the time before it hangs up.
void addReleaseStates(ChannelImplBase& channel, const ACE_Time_Value& delay) {
  using Ptr = ChannelImplBase::StatePtr;
  channel.addState(kDisconnectedStateName, Ptr(new DisconnectedChannelState(channel)));
  channel.addState(kDroppingCallStateName, Ptr(new DroppingCallChannelState(channel)));
  channel.addState(kDroppingCallDelayedStateName, Ptr(new DroppingCallDelayedChannelState(channel, delay)));
  channel.addState(kReleasingCallStateName, Ptr(new ReleasingCallChannelState(channel)));
  channel.addState(kResettingLineDevOnDropCallStateName, Ptr(new ResettingLineDevOnDropCallChannelState(channel)));
}

}  // namespace Quorvel::Dialogic
