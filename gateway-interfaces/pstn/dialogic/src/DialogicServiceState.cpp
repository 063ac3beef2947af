#include "DialogicServiceState.h"

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;

// A late confirmation of an earlier change: harmless.
void ignoreLateSetChanState(const ChannelImplBase& channel, const DialogicBoardSpecificEvent& event) {
  QUORVEL_DEBUG(channel.getLogger(), "Unexpected " << event << ". See bug 705. Ignoring.");
}

// An empty queue has nothing to show.
void logQueueAtInfo(const ChannelImplBase& channel) {
  if (!channel.getLogger().isEnabledFor(INFO)) return;
  const std::string listing = channel.getEventQueueListing();
  if (!listing.empty()) QUORVEL_INFO(channel.getLogger(), listing);
}

// Asks GlobalCall for the line's service state; true when the request was taken.
bool setChanState(const ChannelImplBase& channel, int state) {
  const long lineDev = channel.getLineDev();
  QUORVEL_DEBUG(getGlobalCallLogger(),
                "gc_SetChanState(" << lineDev
                                   << (state == GCLS_INSERVICE ? ", GCLS_INSERVICE, EV_ASYNC)"
                                                               : ", GCLS_OUT_OF_SERVICE, EV_ASYNC)"));
  return gc_SetChanState(lineDev, state, EV_ASYNC) == 0;
}

// The line's answer to a requested service change; false for any other event.
bool takeSetChanStateAnswer(const DialogicBoardSpecificEvent& event, PSTNEvent::EventType doneReport,
                            const char* doneState, const char* failedState, PSTNEvent::EventType& report,
                            std::string& nextStateName) {
  switch (event.getDialogicEvtType()) {
    case GCEV_TASKFAIL:
      report = PSTNEvent::eBOARD_CMD_FAILURE;
      nextStateName = failedState;
      return true;
    case GCEV_SETCHANSTATE:
      report = doneReport;
      nextStateName = doneState;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool InitialChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_INITIALIZE) nextStateName = kOpeningStateName;
  else logUnexpectedEvent(in_event);
  return true;
}

void OpeningChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (m_boardChannel.open(in_event)) return;
  report(PSTNEvent::eBOARD_CHANNEL_INIT_FAILED);
  nextStateName = kFinalStateName;
}

bool OpeningChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                      std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OPENEX:
      // Open, but not up until GCEV_UNBLOCKED.
      report(PSTNEvent::eBOARD_CHANNEL_ALARMED);
      break;
    case GCEV_OPENEX_FAIL:
      QUORVEL_ERROR(m_boardChannel.getLogger(), "Received unexpected event while"
                                                    << " opening channel: " << in_event);
      report(PSTNEvent::eBOARD_CHANNEL_INIT_FAILED);
      nextStateName = kFinalStateName;
      break;
    case GCEV_UNBLOCKED:
      takeLineUp(nextStateName);
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void OpeningChannelState::takeLineUp(std::string& nextStateName) {
  if (m_boardChannel.notifyDevManagerChannelOpen()) {
    report(PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED);
    nextStateName = kIdleStateName;
  } else {
    report(PSTNEvent::eBOARD_CHANNEL_INIT_FAILED);
    nextStateName = kFinalStateName;
  }
}

bool OpeningChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_CLOSE) {
    m_boardChannel.close_i();
    nextStateName = kInitialStateName;
  } else {
    logUnexpectedEvent(in_event);
  }
  return true;
}

void BlockedChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  report(PSTNEvent::eBOARD_CHANNEL_ALARMED);
  m_boardChannel.setBlockPending(false);
  nextStateName = getName();
}

bool BlockedChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                      std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_SETCHANSTATE:
      ignoreLateSetChanState(m_boardChannel, in_event);
      break;
    case GCEV_BLOCKED:
      m_boardChannel.setBlockPending(false);
      break;
    case GCEV_UNBLOCKED:
      report(PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED);
      nextStateName = kIdleStateName;
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool BlockedChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_SETSERVICESTATE:
      // Carried out once the line is back in IDLE.
      unprocessedEvent();
      break;
    case Impl::eBOARD_CHANNEL_CLOSE:
      m_boardChannel.close_i();
      nextStateName = kInitialStateName;
      break;
    case Impl::eBOARD_CHANNEL_WAIT_FOR_CALL:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool WithoutCallChannelState::takeRequestWithoutCall(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_SETSERVICESTATE:
      // Whatever it asks for: the PSTN layer asks for in service only from OUT_OF_SERVICE.
      nextStateName = kGoingOutOfServiceStateName;
      return true;
    case Impl::eBOARD_CHANNEL_CLOSE:
      m_boardChannel.close_i();
      nextStateName = kInitialStateName;
      return true;
    case Impl::eBOARD_CHANNEL_MAKE_CALL:
      m_boardChannel.setCallDirection(ChannelImplBase::OUTBOUND_CALL);
      nextStateName = kCallingStateName;
      return true;
    default:
      return false;
  }
}

bool WithoutCallChannelState::takeBoardEventWithoutCall(const DialogicBoardSpecificEvent& in_event,
                                                        std::string& nextStateName) {
  switch (in_event.getDialogicEvtType()) {
    case GCEV_DISCONNECTED:
      // The end of a call that is not taken yet.
      unprocessedEvent();
      return true;
    case GCEV_BLOCKED:
      nextStateName = kBlockedStateName;
      return true;
    default:
      return false;
  }
}

void IdleChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  logQueueAtInfo(m_boardChannel);
  nextStateName = getName();
  m_boardChannel.clearCallData();
  if (m_boardChannel.isBlockPending()) nextStateName = kBlockedStateName;
}

bool IdleChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                   std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_SETCHANSTATE:
      ignoreLateSetChanState(m_boardChannel, in_event);
      break;
    case GCEV_UNBLOCKED:
      break;
    case GCEV_OFFERED:
    case GCEV_DETECTED:
      QUORVEL_DEBUG(m_boardChannel.getLogger(), "Got an incoming PSTN call before waitingForCall()");
      unprocessedEvent();
      break;
    default:
      if (!takeBoardEventWithoutCall(in_event, nextStateName)) logUnexpectedEvent(in_event);
      break;
  }
  return true;
}


bool IdleChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  if (takeRequestWithoutCall(in_event, nextStateName)) return true;
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_WAIT_FOR_CALL) nextStateName = kWaitingForCallStateName;
  else logUnexpectedEvent(in_event);
  return true;
}

void WaitingForCallChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  logQueueAtInfo(m_boardChannel);
  nextStateName = getName();
  m_boardChannel.setCallDirection(ChannelImplBase::NO_CALL);
  if (m_boardChannel.isBlockPending()) {
    nextStateName = kBlockedStateName;
  } else if (!m_boardChannel.waitForCall_i()) {
    report(PSTNEvent::eBOARD_CMD_FAILURE);
    nextStateName = kIdleStateName;
  }
}

bool WaitingForCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                             std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
      m_boardChannel.setCallDirection(ChannelImplBase::INBOUND_CALL);
      nextStateName = kCallOfferedStateName;
      break;
    case GCEV_DETECTED:
      m_boardChannel.setCallDirection(ChannelImplBase::INBOUND_CALL);
      nextStateName = kCallDetectedStateName;
      break;
    default:
      if (!takeBoardEventWithoutCall(in_event, nextStateName)) logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool WaitingForCallChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                         std::string& nextStateName) {
  nextStateName = getName();
  if (takeRequestWithoutCall(in_event, nextStateName)) return true;
  if (in_event.getImplEvtType() != Impl::eBOARD_CHANNEL_WAIT_FOR_CALL) logUnexpectedEvent(in_event);
  return true;
}

void ResettingLineDevChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  const CallLogger& logger = m_boardChannel.getLogger();
  if (logger.isEnabledFor(WARN)) {
    QUORVEL_WARN(logger, "The line device is going to be reset and the event queue will be flushed. The current "
                         "event queue content is : "
                             << m_boardChannel.getEventQueueListing());
  }
  nextStateName = getName();
  m_resetCrn = m_boardChannel.getCRN();
  if (!m_boardChannel.reset_i()) {
    QUORVEL_ERROR(logger, "Failed Resetting the line device");
    nextStateName = kDroppingCallStateName;
  }
}

bool ResettingLineDevChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                               std::string& nextStateName) {
  nextStateName = getName();
  if (deferEventOfCallOtherThan(m_resetCrn, in_event, nextStateName)) return true;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_TASKFAIL: {
      const long crn = in_event.getMetaEvent().crn;
      if (crn == 0 || !m_resetCrn.valid()) break;
      if (crn == m_resetCrn.getValue()) {
        QUORVEL_ERROR(m_boardChannel.getLogger(), "Failed Resetting the line device");
        nextStateName = kDroppingCallStateName;
      } else {
        logUnexpectedEvent(in_event);
      }
      break;
    }
    case GCEV_RESETLINEDEV:
      // Whatever was held back belonged to the line before its reset.
      m_boardChannel.emptyEventQueue();
      report(PSTNEvent::eBOARD_CALL_DROPPED);
      nextStateName = kIdleStateName;
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool ResettingLineDevChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                           std::string& nextStateName) {
  nextStateName = getName();
  logUnexpectedEvent(in_event);
  return true;
}

void GoingOutOfServiceChannelState::entryAction_i(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  if (setChanState(m_boardChannel, GCLS_OUT_OF_SERVICE)) return;
  const GcErrorInfo error;
  const long lineDev = m_boardChannel.getLineDev();
  if (error.isValid() && error.getValue() == EGC_INVSTATE) {
    // A call is arriving: it is cleared first.
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "GoingOutOfServiceChannelState::entryAction_i"
                                                  << " - Invalid state while calling gc_SetChanState on line device "
                                                  << lineDev << " : " << error);
    nextStateName = kFailedGoingOutOfServiceStateName;
    return;
  }
  QUORVEL_ERROR(m_boardChannel.getLogger(), "GoingOutOfServiceChannelState::entryAction_i"
                                                << " : Error invoking gc_SetChanState"
                                                << " on line device " << lineDev << " " << error);
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  nextStateName = kIdleStateName;
}

bool GoingOutOfServiceChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                std::string& nextStateName) {
  nextStateName = getName();
  PSTNEvent::EventType answer = PSTNEvent::eINVALID;
  if (takeSetChanStateAnswer(in_event, PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, kOutOfServiceStateName,
                             kIdleStateName, answer, nextStateName)) {
    report(answer);
    return true;
  }
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
    case GCEV_DISCONNECTED:
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
    case GCEV_DETECTED:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

bool GoingOutOfServiceChannelState::processTimeout_i(const TimeoutEvent* /*event*/, std::string& nextStateName) {
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  QUORVEL_ERROR(m_boardChannel.getLogger(), "Failed to go out-of-service : timeout");
  nextStateName = kIdleStateName;
  return true;
}

bool FailedGoingOutOfServiceChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                      std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_OFFERED:
    case GCEV_DETECTED:
      QUORVEL_DEBUG(m_boardChannel.getLogger(), "Need to drop incoming call before going out of service");
      m_boardChannel.setCRN(in_event.getMetaEvent().crn);
      // Cleared without a report, then the change is tried again.
      m_boardChannel.setReleaseOutcome(false, kGoingOutOfServiceStateName);
      nextStateName = kDroppingCallStateName;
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

bool FailedGoingOutOfServiceChannelState::processTimeout_i(const TimeoutEvent* /*event*/,
                                                           std::string& nextStateName) {
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  QUORVEL_ERROR(m_boardChannel.getLogger(), "Failed to go out-of-service (glare) : timeout");
  nextStateName = kIdleStateName;
  return true;
}

bool OutOfServiceChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                           std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_SETCHANSTATE:
      ignoreLateSetChanState(m_boardChannel, in_event);
      break;
    case GCEV_OFFERED:
    case GCEV_DISCONNECTED:
      // Every kind clears a call that still reaches the line.
      m_boardChannel.setCRN(in_event.getMetaEvent().crn);
      nextStateName = kOutOfServiceDropCallStateName;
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

bool OutOfServiceChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getImplEvtType()) {
    case Impl::eBOARD_CHANNEL_SETSERVICESTATE: {
      const auto* request = dynamic_cast<const Impl::SetServiceStateEvent*>(&in_event);
      if (request == nullptr) {
        Assertion::report("pSvcStateEvt != 0", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (request->getServiceState() == PSTNBoardChannel::IN_SERVICE) nextStateName = kGoingInServiceStateName;
      else report(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE);
      break;
    }
    case Impl::eBOARD_CHANNEL_CLOSE:
      m_boardChannel.close_i();
      nextStateName = kInitialStateName;
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void GoingInServiceChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  if (setChanState(m_boardChannel, GCLS_INSERVICE)) return;
  QUORVEL_ERROR(m_boardChannel.getLogger(), "GoingInServiceChannelState::entryAction"
                                                << " : Error invoking gc_SetChanState"
                                                << " for call on line device " << m_boardChannel.getLineDev() << " "
                                                << getLastGlobalCallError());
  report(PSTNEvent::eBOARD_CMD_FAILURE);
  nextStateName = kOutOfServiceStateName;
}

bool GoingInServiceChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                             std::string& nextStateName) {
  nextStateName = getName();
  PSTNEvent::EventType answer = PSTNEvent::eINVALID;
  if (takeSetChanStateAnswer(in_event, PSTNEvent::eBOARD_CHANNEL_IN_SERVICE, kIdleStateName, kOutOfServiceStateName,
                             answer, nextStateName)) {
    report(answer);
  } else if (in_event.getDialogicEvtType() != GCEV_BLOCKED && in_event.getDialogicEvtType() != GCEV_UNBLOCKED) {
    logUnexpectedEvent(in_event);
  }
  return true;
}

void OOSDropCallChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  // A drop GlobalCall refuses leaves the call to its own end.
  m_boardChannel.dropCall_i(ChannelImplBase::kNormalClearing);
  nextStateName = getName();
}

bool OOSDropCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                          std::string& nextStateName) {
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_DROPCALL:
      nextStateName = kOutOfServiceReleaseCallStateName;
      break;
    case GCEV_DISCONNECTED:
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

void OOSReleaseCallChannelState::entryAction(const PSTNEvent& /*in_event*/, std::string& nextStateName) {
  nextStateName = getName();
  const Fallible<long> crn = m_boardChannel.getCRN();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_ReleaseCallEx(" << crn.getValue() << ", EV_ASYNC)");
  if (gc_ReleaseCallEx(crn.getValue(), EV_ASYNC) == 0) return;
  QUORVEL_ERROR(m_boardChannel.getLogger(), "OOSReleaseCallChannelState::entryAction"
                                                << "(OOSReleaseCallChannelState): "
                                                << "Error invoking ReleaseCallEx"
                                                << " for call " << crn.getValue() << " on line device "
                                                << m_boardChannel.getLineDev() << " " << getLastGlobalCallError(crn));
}

bool OOSReleaseCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                             std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getDialogicEvtType() == GCEV_RELEASECALL) {
    m_boardChannel.resetCRN();
    nextStateName = kOutOfServiceStateName;
  } else {
    logUnexpectedEvent(in_event);
  }
  return true;
}

void addOpeningState(ChannelImplBase& channel) {
  channel.addState(kOpeningStateName, ChannelImplBase::StatePtr(new OpeningChannelState(channel)));
}

void addDigitalServiceStates(ChannelImplBase& channel) {
  channel.addState(kGoingOutOfServiceStateName, ChannelImplBase::StatePtr(new GoingOutOfServiceChannelState(channel)));
  channel.addState(kFailedGoingOutOfServiceStateName,
                   ChannelImplBase::StatePtr(new FailedGoingOutOfServiceChannelState(channel)));
  channel.addState(kGoingInServiceStateName, ChannelImplBase::StatePtr(new GoingInServiceChannelState(channel)));
}

}  // namespace Quorvel::Dialogic
