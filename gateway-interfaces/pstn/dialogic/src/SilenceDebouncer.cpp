/*
 * Debounces silence with a one-shot timer: silence-on starts it, silence-off cancels it, and its
 * expiry posts the event to the processor. The order of calls matters: initialize supplies the
 * scheduler and leaves the object stopped, start opens it, and only then is a debouncing time
 * accepted. The time and the silence may come in either order, and whichever comes second
 * schedules the timer. A timer is held by m_iTimerID and a handle to m_poster, which are set and
 * cleared together, so there is at most one.
 */
#include "SilenceDebouncer.h"

#include <chrono>

#include <quorvel/Assertion>
#include <quorvel/TimerScheduler>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicConnectedState.h"
#include "DialogicEAMDEvent.h"
#include "DialogicEvent.h"

namespace Quorvel::Dialogic {

namespace {

long debouncerMsec(const ACE_Time_Value& t) { return static_cast<long>(t.sec() * 1000 + t.usec() / 1000); }

// The steady clock's epoch is arbitrary, so these values are good only for differences between
// each other.
ACE_Time_Value debouncerMonotonicNow() {
  return ACE_Time_Value(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch()));
}

}  // namespace

// Data shorter than the two bytes read counts as none. The pointer leads into the event's own
// data, so use it only while that event lasts.
const std::uint16_t* SilenceDebouncer::callStatusOf(const DialogicBoardSpecificEvent& event) {
  const METAEVENT& meta = event.getMetaEvent();
  if (meta.evtdatap == nullptr || meta.evtlen < static_cast<long>(sizeof(std::uint16_t))) return nullptr;
  return static_cast<const std::uint16_t*>(meta.evtdatap);
}

// Without a processor the expiry is dropped and counts as handled. m_iTimerID stays valid after
// the expiry, so a repeated silence-on does not lead to a second event.
bool SilenceDebouncer::ExpiryPoster::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  if (m_owner.m_pTimeoutProcessor == nullptr) return true;
  return m_owner.m_pTimeoutProcessor->processEvent(DialogicEAMDEvent(DialogicEAMDEvent::eSILENCE_DETECTED));
}

SilenceDebouncer::SilenceDebouncer(ChannelImplBase& channel, DialogicConnectedState& connectedState)
    : m_channel(channel), m_connectedState(connectedState), m_clock(debouncerMonotonicNow) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer ctor");
}

SilenceDebouncer::~SilenceDebouncer() {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer dtor");
  // The handle leads to m_poster, which refers back to this object, so it must be disarmed before
  // the object goes.
  stop();
}

void SilenceDebouncer::initialize(TimerScheduler* scheduler, EventProcessor<PSTNEvent>* processor) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::initialize");
  // Comes before the new scheduler is stored: a pending timer's id means something only to the
  // scheduler that issued it.
  stop();
  m_pTimerScheduler = scheduler;
  m_pTimeoutProcessor = processor;
}

// The debouncing time has to be set after this call, because stop erased the old one and
// setDebouncingTime refuses while stopped.
void SilenceDebouncer::start() {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::start");
  m_bStopped = false;
}

void SilenceDebouncer::stop() {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::stop");
  cancelTimer();
  // Differs from both reported states, so the first report after the next start counts as a change
  // whichever it is.
  m_eSilenceState = UNDETERMINED;
  m_debouncingTime.invalidate();
  m_beginningOfSilence.invalidate();
  m_bStopped = true;
}

void SilenceDebouncer::setDebouncingTime(const ACE_Time_Value& time) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::setDebouncingTime");
  if (m_bStopped) {
    Assertion::report("!m_bStopped", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  QUORVEL_DEBUG(m_channel.getLogger(), "Setting silence debouncing time to " << debouncerMsec(time) << " msec");
  m_debouncingTime = time;
  // Outside a silence the new time simply waits for the next silence-on.
  if (m_eSilenceState != SILENT) return;
  if (!m_beginningOfSilence.valid()) {
    Assertion::report("m_beginningOfSilence.valid()", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  cancelTimer();
  // A silence under way counts from its own beginning.
  const ACE_Time_Value elapsed = m_clock() - m_beginningOfSilence.getValue();
  // With a time of 2000 ms, a silence that began 1500 ms ago has 500 ms left. One that began 2500
  // ms ago gets a zero delay, so its event still comes through the scheduler and not from inside
  // this call.
  ACE_Time_Value delay = ACE_Time_Value::zero;
  if (elapsed >= time) {
    QUORVEL_DEBUG(m_channel.getLogger(), "Debouncing time already reached");
  } else {
    delay = time - elapsed;
    QUORVEL_DEBUG(m_channel.getLogger(), debouncerMsec(delay) << " msec left debouncing");
  }
  scheduleTimer(delay);
}

// Leaves the beginning of the silence in place, so a time set later in the same silence still
// counts from there.
void SilenceDebouncer::clearDebouncingTime() {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::clearDebouncingTime");
  cancelTimer();
  m_debouncingTime.invalidate();
}

bool SilenceDebouncer::processSilenceEvent(const DialogicBoardSpecificEvent& event) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::processSilenceEvent");
  if (m_bStopped) return false;
  QUORVEL_DEBUG(m_channel.getLogger(), "SilenceDebouncer processing  silence event " << event);
  if (event.getDialogicEvtType() != TDX_CST) return false;
  const std::uint16_t* status = callStatusOf(event);
  if (status == nullptr) {
    Assertion::report("pCST != 0", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  switch (*status) {
    case DE_SILON:
      // A repeated silence-on neither moves the beginning nor restarts the timer.
      if (m_eSilenceState != SILENT) {
        m_eSilenceState = SILENT;
        m_beginningOfSilence = m_clock();
        QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Beginning of silence detected.");
        // With no time set only the beginning is noted, and setDebouncingTime schedules the timer
        // later.
        if (m_debouncingTime.valid()) scheduleTimer(m_debouncingTime.getValue());
      }
      return true;
    case DE_SILOF:
      if (m_eSilenceState != NOT_SILENT) {
        QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "End of silence detected.");
        m_beginningOfSilence.invalidate();
        cancelTimer();
        m_eSilenceState = NOT_SILENT;
        return true;
      }
      // A repeated silence-off: the first one cancelled the timer, so none may be pending here.
      if (m_iTimerID.valid()) {
        Assertion::report("!m_iTimerID.valid()", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Refuses to replace a timer, so callers cancel first if one may exist.
void SilenceDebouncer::scheduleTimer(const ACE_Time_Value& delay) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "SilenceDebouncer::scheduleTimer");
  if (m_pTimerScheduler == nullptr) {
    Assertion::report("!m_pTimerScheduler.isNull()", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (m_iTimerID.valid()) {
    Assertion::report("! m_iTimerID.valid()", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (!m_pProcHandleBase.isNull()) {
    Assertion::report("m_pProcHandleBase.isNull()", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Shared with the proxy given to the scheduler, so disabling it here also reaches a timeout
  // already dispatched.
  m_pProcHandleBase = CountedObjPtr<TimeoutProcessorHandle, ReferenceCount>(new TimeoutProcessorHandle(&m_poster));
  m_iTimerID = m_pTimerScheduler->scheduleTimer(new TimeoutProcessorProxy(m_pProcHandleBase), nullptr, delay,
                                                ACE_Time_Value::zero, 0);
  // The id counts as valid even at -1, which is why cancelTimer tests for that value.
  if (m_iTimerID.getValue() == -1)
    Assertion::report("m_iTimerID != -1", m_channel.getLogger(), QUORVEL_FILE, __LINE__);
  QUORVEL_DEBUG(m_channel.getLogger(), "Scheduled a " << debouncerMsec(delay) << "ms silence debouncing timer");
}

// May be called with no timer pending. Without a scheduler none can have been made, so there is
// nothing to undo.
void SilenceDebouncer::cancelTimer() {
  if (m_pTimerScheduler == nullptr) return;
  if (m_iTimerID.valid() && m_iTimerID.getValue() != -1) m_pTimerScheduler->cancelTimer(m_iTimerID.getValue(), nullptr);
  // A timeout already on its way finds the handle disarmed.
  if (!m_pProcHandleBase.isNull()) m_pProcHandleBase->disable();
  m_iTimerID.invalidate();
  m_pProcHandleBase = CountedObjPtr<TimeoutProcessorHandle, ReferenceCount>();
}

}  // namespace Quorvel::Dialogic
