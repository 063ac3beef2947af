/*
 * Gives a state a timeout of its own, with at most one timer pending. initialize brings in the
 * scheduler and the processor, scheduleTimer arms the timer and cancelTimer ends it. The scheduled
 * proxy and this object share a reference-counted handle, which cancelTimer disables as well. When
 * the expiry arrives as an event, isOurTimeout tells whether it belongs here, and
 * processOurTimeoutEvent forgets the timer before it hands over to processTimeout_i.
 */
#include <quorvel/TimeoutStateNoT>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TimeoutEvent>
#include <quorvel/TimerScheduler>

QUORVEL_FILE_LOGGER(timeoutStateLogger, "quorvel.thread.TimeoutState")

namespace Quorvel {

TimeoutStateNoT::TimeoutStateNoT() : m_timeout(ACE_Time_Value::max_time) {}

TimeoutStateNoT::TimeoutStateNoT(const ACE_Time_Value& timeout) : m_timeout(timeout) {}

TimeoutStateNoT::~TimeoutStateNoT() { cancelTimer(); }

void TimeoutStateNoT::initialize(LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor) {
  // The pending timer's id belongs to the old scheduler, so it is cancelled before the pointers
  // change.
  cancelTimer();
  m_pTimerScheduler = scheduler;
  m_pTimeoutProcessor = processor;
}

void TimeoutStateNoT::scheduleTimer() {
  if (m_pTimerScheduler.isNull()) return;
  const ACE_Time_Value timeout = getTimeout_i();
  // max_time, the default constructor's value, means no timeout.
  if (timeout == ACE_Time_Value::max_time) return;
  const Logger& logger = timeoutStateLogger();
  Assertion(!m_iTimerID.valid(), "! m_iTimerID.valid()", logger, QUORVEL_FILE, __LINE__);
  Assertion(m_pProcHandleBase.isNull(), "m_pProcHandleBase.isNull()", logger, QUORVEL_FILE, __LINE__);

  m_pProcHandle = new TimeoutProcessorHandle(m_pTimeoutProcessor.get());
  m_pProcHandleBase = m_pProcHandle;
  const long timerId = m_pTimerScheduler->scheduleTimer(new TimeoutProcessorProxy(m_pProcHandleBase), this, timeout,
                                                        ACE_Time_Value::zero, 0);
  m_iTimerID = timerId;
  Assertion(timerId != -1, "m_iTimerID != -1", logger, QUORVEL_FILE, __LINE__);
  QUORVEL_TRACE(logger, "scheduled a " << timeout.sec() * 1000 + timeout.usec() / 1000 << "ms timeout");
}

void TimeoutStateNoT::cancelTimer() {
  if (m_pTimerScheduler.isNull()) return;
  if (m_iTimerID.valid()) m_pTimerScheduler->cancelTimer(m_iTimerID.getValue(), nullptr);
  // Must come before forgetTimer, which drops the handle.
  if (m_pProcHandle != nullptr) m_pProcHandle->disable();
  forgetTimer();
}

void TimeoutStateNoT::forgetTimer() {
  m_iTimerID.invalidate();
  m_pProcHandleBase = CountedObjPtr<TimeoutProcessorHandle, ReferenceCount>();
  m_pProcHandle = nullptr;
}

bool TimeoutStateNoT::isOurTimeout(const TimeoutEvent* event) const {
  if (event == nullptr) {
    Assertion(false, "in_pTimeoutEvent != 0", timeoutStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The cast picks the TimeoutData base, whose address may differ from that of the whole object.
  return event->getData() == static_cast<const TimeoutData*>(this);
}

bool TimeoutStateNoT::processOurTimeoutEvent(const TimeoutEvent* event, std::string& nextState) {
  if (event == nullptr) {
    Assertion(false, "in_pTimeoutEvent != 0", timeoutStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(timeoutStateLogger(), "got a timeout in state " << getName() << ". Event : " << *event);
  // The timer has fired: its id and handle go first, so that processTimeout_i can call
  // scheduleTimer again without failing the assertions there.
  forgetTimer();
  return processTimeout_i(event, nextState);
}

}  // namespace Quorvel
