#include "DialogicEAMDStates.h"

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEAMDEvent.h"
#include "DialogicEvent.h"
#include "SilenceDebouncer.h"

namespace Quorvel::Dialogic {

namespace {

// The start or end of a post-greeting tone; null for any other event.
const DialogicBoardSpecificToneEvent* asBeep(const DialogicBoardSpecificEvent& event) {
  if (event.getDialogicEvtType() != TDX_CST) return nullptr;
  const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&event);
  if (tone == nullptr || tone->getToneType() != ToneDetector::POST_AMD_TONE) return nullptr;
  return tone;
}

// A beep began: the wait for its end follows.
void eamdBeepBegan(const DialogicConnectedState& state, const DialogicBoardSpecificToneEvent& beep,
                   std::string& nextStateName) {
  QUORVEL_DEBUG(state.getEAMDSummaryLogger(), "Beginning of tone " << beep.getToneId() << " detected.");
  nextStateName = kEAMDWaitForEndOfBeepStateName;
}

long eamdMsec(const ACE_Time_Value& t) { return static_cast<long>(t.sec() * 1000 + t.usec() / 1000); }

}  // namespace

// ---- CONNECTED::EAMD

void DialogicConnectedEAMD::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedEAMD::entryAction");
  nextStateName = getName();
  m_connectedState.enableToneDetection();
  m_connectedState.enableSilenceDetection();
  SilenceDebouncer& debouncer = m_connectedState.getSilenceDebouncer();
  if (m_connectedState.getSilenceMinDuration() != ACE_Time_Value::max_time) {
    debouncer.setDebouncingTime(m_connectedState.getSilenceMinDuration());
  } else {
    // A trailing-silence time left by an earlier wait would otherwise
    // report "Silence" with silence detection off.
    debouncer.clearDebouncingTime();
  }
}

bool DialogicConnectedEAMD::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                        std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedEAMD::processBoardSpecificEvent_i");
  nextStateName = getName();
  const DialogicBoardSpecificToneEvent* beep = asBeep(in_event);
  if (beep == nullptr) return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
  if (beep->isToneON())
    eamdBeepBegan(m_connectedState, *beep, nextStateName);
  else
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Received tone OFF while in state " << getName());
  return true;
}

// ---- CONNECTED::EAMD_WAIT_FOR_END_OF_BEEP

DialogicEAMDWaitingForEndOfBeep::DialogicEAMDWaitingForEndOfBeep(ChannelImplBase& channel,
                                                                 DialogicConnectedState& connectedState)
    : DialogicConnectedInternalStateBase(channel, connectedState), m_waitingTable(100) {}

void DialogicEAMDWaitingForEndOfBeep::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicEAMDWaitingForEndOfBeep::entryAction");
  nextStateName = getName();
  const auto* pToneEvent = QUORVEL_DYNCAST_ASSERT(const DialogicBoardSpecificToneEvent, &in_event);
  if (pToneEvent == nullptr) return;
  if (pToneEvent->getToneType() != ToneDetector::POST_AMD_TONE) {
    Assertion::report("pToneEvent->getToneType() == ToneDetector::POST_AMD_TONE", m_boardChannel.getLogger(),
                      QUORVEL_FILE, __LINE__);
    return;
  }
  if (!pToneEvent->isToneON()) {
    Assertion::report("pToneEvent->isToneON()", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Entered from CONNECTED::EAMD the table holds no beep of this call: a
  // beep left unended by an earlier detection must not hold this one up.
  m_waitingTable.clear();
  QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Waiting for end of tone " << pToneEvent->getToneId());
  insertInWaitingTable(pToneEvent->getToneId());
}

bool DialogicEAMDWaitingForEndOfBeep::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                  std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicEAMDWaitingForEndOfBeep::processBoardSpecificEvent_i");
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "DialogicEAMDWaitingForEndOfBeep: processing event " << in_event);
  nextStateName = getName();
  const DialogicBoardSpecificToneEvent* beep = asBeep(in_event);
  if (beep == nullptr) return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
  const unsigned id = beep->getToneId();
  if (beep->isToneON()) {
    QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Beginning of tone " << id << " detected.");
    insertInWaitingTable(id);
    return true;
  }
  QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "End of tone " << id << " detected.");
  removeFromWaitingTable(id);
  if (m_waitingTable.empty()) nextStateName = kEAMDWaitingForTrailingSilenceStateName;
  return true;
}

void DialogicEAMDWaitingForEndOfBeep::insertInWaitingTable(unsigned toneId) {
  if (m_waitingTable.insert(toneId).second)
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Tone " << toneId << " was added to waiting table");
  else
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Tone " << toneId << " already in waiting table");
}

std::size_t DialogicEAMDWaitingForEndOfBeep::removeFromWaitingTable(unsigned toneId) {
  const std::size_t erased = m_waitingTable.erase(toneId);
  if (erased == 0)
    QUORVEL_ERROR(m_connectedState.getEAMDSummaryLogger(), "Can't erase tone " << toneId << " from tone table");
  return erased;
}

// ---- CONNECTED::EAMD_WAITING_FOR_TRAILING_SILENCE

DialogicEAMDWaitingForTrailingSilence::DialogicEAMDWaitingForTrailingSilence(ChannelImplBase& channel,
                                                                             DialogicConnectedState& connectedState)
    : DialogicConnectedInternalStateBase(channel, connectedState), TimeoutState<PSTNEvent>(ACE_Time_Value::max_time) {}

void DialogicEAMDWaitingForTrailingSilence::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicEAMDWaitingForTrailingSilence::entryAction_i");
  const ACE_Time_Value& trailing = m_connectedState.getToneTrailingSilenceMinDuration();
  if (trailing == ACE_Time_Value::max_time) {
    nextStateName = kConnectedMainStateName;
    m_connectedState.onEAMDCompletion("Tone");
    return;
  }
  nextStateName = getName();
  QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(),
                "Waiting for a tone trailing silence of " << eamdMsec(trailing) << " msec.");
  // A silence that began with the end of the beep counts from its beginning.
  m_connectedState.getSilenceDebouncer().setDebouncingTime(trailing);
  const ACE_Time_Value& buffer = m_connectedState.getToneTrailingSilenceTimeoutBuffer();
  if (buffer == ACE_Time_Value::max_time) {
    setNoTimeout();
    return;
  }
  const ACE_Time_Value timeout = trailing + buffer;
  QUORVEL_DEBUG(m_connectedState.getEAMDLogger(), "Setting the overall state timeout to " << eamdMsec(timeout) << " msec ");
  setTimeout(timeout);
}

bool DialogicEAMDWaitingForTrailingSilence::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Timeout waiting for tone trailing silence. Tone discarded.");
  // CONNECTED::EAMD sets the debouncing time back to the minimum silence.
  nextStateName = kConnectedEAMDStateName;
  return true;
}

bool DialogicEAMDWaitingForTrailingSilence::processInternalEvent_i(const DialogicEAMDEvent& in_event,
                                                                   std::string& nextStateName) {
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Processing other event " << in_event);
  if (in_event.getEAMDEventType() != DialogicEAMDEvent::eSILENCE_DETECTED)
    return DialogicConnectedInternalStateBase::processInternalEvent_i(in_event, nextStateName);
  QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Trailing silence duration reached.");
  nextStateName = kConnectedMainStateName;
  m_connectedState.onEAMDCompletion("Tone");
  return true;
}

bool DialogicEAMDWaitingForTrailingSilence::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                        std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(),
                   "DialogicEAMDWaitingForTrailingSilence::processBoardSpecificEvent_i");
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "DialogicEAMDWaitingForTrailingSilence: processing event " << in_event);
  nextStateName = getName();
  const DialogicBoardSpecificToneEvent* beep = asBeep(in_event);
  if (beep == nullptr) return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
  // A new beep: its end starts the wait again.
  if (beep->isToneON()) eamdBeepBegan(m_connectedState, *beep, nextStateName);
  return true;
}

}  // namespace Quorvel::Dialogic
