// The release of a call (DROP_PSTN) and what the call engine hears
// outside the call flow.
#include <memory>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "PSTNBidirState.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"

namespace Quorvel {

namespace {

// Service requests and alarms during a call are for the state after it.
bool waitsForTheNextState(PSTNEvent::EventType type) {
  switch (type) {
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
    case PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Sorts an event that a state has no case for: the five service and alarm types above are handed
// back as unprocessed, anything else is reported as unexpected. DropPSTN ends its switch with it.
void PSTNBidirState::deferOrUnexpected(const PSTNEvent& event) {
  if (waitsForTheNextState(event.getType())) {
    unprocessedEvent();
  } else {
    unexpectedEvent(event);
  }
}

PSTNBidirStateMachine::DropPSTN::DropPSTN(PSTNBidirStateMachine& machine) : PSTNBidirState(machine) {
  const TraceScope trace(logger(), "DropPSTN ctor");
}

// Starts two things that finish independently, the drop of the board call and the close of the
// media; processEvent_i then waits for both. Whoever moves the machine here must have set both
// target state names first, as the state itself does not know where the call goes next.
void PSTNBidirStateMachine::DropPSTN::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "DropPSTN::entryAction_i");
  Assertion(!m_SM.m_strDropSuccessState.empty(), "! m_SM.m_strDropSuccessState.empty()", logger(), QUORVEL_FILE,
            __LINE__);
  Assertion(!m_SM.m_strDropFailureState.empty(), "! m_SM.m_strDropFailureState.empty()", logger(), QUORVEL_FILE,
            __LINE__);
  // The flag may still be true from the previous release through this state object; left so, the
  // first media answer would end this release before the board had dropped the call.
  m_bCallDropped = false;
  bool dropping = false;
  // A failure type is set only when the release has a particular cause to give the board; without
  // one the plain drop is used.
  if (m_SM.m_dropFailureType.valid()) {
    const ConnectionFailureType failure = m_SM.m_dropFailureType.getValue();
    dropping = m_SM.dropBoardCall(failure);
  } else {
    dropping = m_SM.dropBoardCall();
  }
  if (!dropping) {
    // With the drop refused, no board event would end this state, so it is left at once. The media
    // has not been told to close yet, so the failure state finds it as it was.
    nextStateName = m_SM.m_strDropFailureState;
    QUORVEL_WARN(logger(), "failed to drop the call. going back to " << nextStateName);
    return;
  }
  nextStateName = getName();
  // Closes both directions, and only after the drop was accepted.
  m_SM.m_pMediaStateMachine->processEvent(PSTNMediaEvent(PSTNEvent::eMEDIA_CLOSE_CMD, m_SM.m_pMediaEndpoint,
                                                         m_SM.getCallId().c_str(), MediaEndpoint::RXTX_DIRECTION));
}

bool PSTNBidirStateMachine::DropPSTN::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "DropPSTN::processEvent_i");
  nextStateName = getName();
  switch (event.getType()) {
    // Whichever of the two answers comes last makes the transition. If the board is first,
    // isMediaStopped() is false, the flag is set and the state stays; the media answer then sees
    // the flag and moves on. If the media is first, the flag is still false and the state stays;
    // the board's event then finds the media stopped and moves on itself.
    case PSTNEvent::eBOARD_CALL_DROPPED:
      if (m_SM.m_pMediaStateMachine->isMediaStopped()) {
        nextStateName = m_SM.m_strDropSuccessState;
      } else {
        m_bCallDropped = true;
      }
      break;
    case PSTNEvent::eCALLENG_MEDIA_STOPPED:
    // A failed stop counts as an answer just like a successful one, so that a media error cannot
    // hold up the release of the line.
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      if (event.getType() == PSTNEvent::eCALLENG_MEDIA_STOPPED) {
        QUORVEL_DEBUG(logger(), "Media successfully stopped");
      } else {
        QUORVEL_WARN(logger(), "Failed while trying to stop media");
      }
      if (m_bCallDropped) nextStateName = m_SM.m_strDropSuccessState;
      break;
    // A kill waits for neither the board nor the media and ignores the success state.
    case PSTNEvent::eKILL:
      nextStateName = "FINAL";
      break;
    // A call being released can't be transferred, so the request is not stored; its leg, if it has
    // one, is told of a rejection rather than left waiting. The release goes on undisturbed.
    case PSTNEvent::eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST: {
      const auto* pXferEvent = dynamic_cast<const PSTN1ChannelXferRequest*>(&event);
      if (pXferEvent == nullptr) {
        Assertion::report("pXferEvent != 0", logger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (!pXferEvent->getTransferLeg().isNull()) {
        pXferEvent->getTransferLeg()->remoteConnectionFailed(ConnectionFailureType(REJECT_CONN_FAILURE));
      }
      break;
    }
    // The release is already running, so a stop changes nothing here; it is handed back as
    // unprocessed instead of being swallowed.
    case PSTNEvent::eSTOP:
      unprocessedEvent();
      break;
    // Late news of the call being released.
    case PSTNEvent::eCALLENG_HANGUP:
    case PSTNEvent::eCALLENG_INVITE_ACCEPTED:
    case PSTNEvent::eCALLENG_INVITE_REJECTED:
    case PSTNEvent::eCALLENG_REMOTE_CONNECTED:
    case PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS:
    case PSTNEvent::eBOARD_CALL_ACCEPTED:
    case PSTNEvent::eBOARD_CALL_ANSWERED:
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
    case PSTNEvent::eBOARD_ALERTING:
    case PSTNEvent::eBOARD_CONNECTED:
    case PSTNEvent::eBOARD_CMD_FAILURE:
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      break;
    default:
      deferOrUnexpected(event);
  }
  return true;
}

// Clears what belonged to this release, so that the next one can't inherit its cause or its
// targets. The names must therefore be set anew before each entry, which the assertions in
// entryAction check.
void PSTNBidirStateMachine::DropPSTN::onStateExit(const PSTNEvent&, const std::string& nextStateName) {
  Assertion(nextStateName != getName(), "in_strDestStateName != getName()", logger(), QUORVEL_FILE, __LINE__);
  m_SM.m_dropFailureType.invalidate();
  m_SM.m_strDropSuccessState.clear();
  m_SM.m_strDropFailureState.clear();
}

// Passes the signaling to one leg only: the incoming one if present, otherwise the outgoing one.
// The result is true on every path, even when the event is malformed or the engine refuses it, so
// a failure shows only in the log.
bool PSTNBidirStateMachine::processOtherSignalingEvent(const PSTNEvent& event) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::processOtherSignalingEvent");
  const auto* pSigChannelEvent = QUORVEL_DYNCAST_ASSERT(const PSTNOtherSignalingChannelEvent, &event);
  if (pSigChannelEvent == nullptr) return true;
  const PSTNOtherSignalingChannelEvent::SignalingEventPtr pSigEvent = pSigChannelEvent->getOtherSignalingEvent();
  if (pSigEvent.isNull()) {
    Assertion::report("!pSigEvent.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return true;
  }
  if (!m_pCallInInterface.isNull()) {
    if (!m_pCallInInterface->otherSignalingEvent(*pSigEvent)) {
      QUORVEL_ERROR(getLogger(), "Error notifying call engine of signaling event (in)");
    }
  } else if (!m_pCallOutInterface.isNull()) {
    if (!m_pCallOutInterface->otherSignalingEvent(*pSigEvent)) {
      QUORVEL_ERROR(getLogger(), "Error notifying call engine of signaling event (out)");
    }
  } else {
    QUORVEL_DEBUG(getLogger(), "Discarding signaling event " << *pSigEvent);
  }
  return true;
}

void PSTNBidirStateMachine::setPending1ChannelXfer(const PSTNEvent& event) {
  // The event belongs to the caller, while the request has to outlive this call, hence the copy.
  // Until its type is confirmed the copy is held here, so the early return frees it.
  std::unique_ptr<Cloneable> copy(event.clone());
  auto* request = dynamic_cast<PSTN1ChannelXferRequest*>(copy.get());
  if (request == nullptr) {
    // Nothing of the missing request is read: the one pending stays.
    Assertion::report("m_pPending1ChannelXfer != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Both pointers name the same object; without the release it would be deleted at the end of this
  // function while still pending.
  copy.release();
  m_pPending1ChannelXfer.reset(request);
  m_eTransferType = request->getTransferType();
  m_eTransferSupervision = request->getTransferSupervision();
}

}  // namespace Quorvel
