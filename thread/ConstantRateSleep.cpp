/*
 * Paces a loop at a constant rate: the caller runs startOfLoop at the top of each cycle and sleep
 * at its end. Each wait is measured from the start of the series, not from the last wake-up, so
 * small delays do not add up and a late cycle is made good by shorter waits later.
 */
#include <quorvel/ConstantRateSleep>

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(constantRateSleepLogger, "quorvel.thread.ConstantRateSleep")

namespace Quorvel {
namespace {

class SystemClock : public ConstantRateSleep::Clock {
public:
  ACE_Time_Value now() const override { return ACE_OS::gettimeofday(); }
  void sleepMsec(std::uint64_t msec) override {
    ACE_Time_Value duration;
    duration.set_msec(msec);
    ACE_OS::sleep(duration);
  }
};

}  // namespace

ConstantRateSleep::ConstantRateSleep(Clock* clock) : m_pClock(clock != nullptr ? clock : &getSystemClock()) {}

ConstantRateSleep::Clock& ConstantRateSleep::getSystemClock() {
  static SystemClock clock;
  return clock;
}

void ConstantRateSleep::startOfLoop() {
  // Zero means no cycle has begun; sleep refuses to run in that state.
  const bool first = m_uiCycleCounter == 0;
  ++m_uiCycleCounter;
  if (m_uiCycleCounter == 0) {
    // Wrapped: a new series.
    m_startTime = m_pClock->now();
    m_uiCycleCounter = 1;
  } else if (first) {
    m_startTime = m_pClock->now();
  }
}

bool ConstantRateSleep::sleep() {
  if (m_uiCycleCounter == 0) {
    Assertion(false, "m_uiCycleCounter != 0", constantRateSleepLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const ACE_Time_Value elapsedTime = m_pClock->now() - m_startTime;
  // A clock set back gives a huge unsigned elapsed time: no wait.
  const std::uint64_t elapsed = static_cast<std::uint64_t>(elapsedTime.sec()) * 1000000u +
                                static_cast<std::uint64_t>(elapsedTime.usec());
  // With a cycle of 20000 usec, the third cycle is due at 60000; at 45500 elapsed, 14500 remain
  // and the wait is 14 msec. The fraction cut off is not lost, since the next wait is again
  // counted from the start.
  const std::uint64_t due = static_cast<std::uint64_t>(m_uiCycleUsec) * m_uiCycleCounter;
  if (due <= elapsed) return true;
  m_pClock->sleepMsec((due - elapsed) / 1000);
  return true;
}

}  // namespace Quorvel
