// A timer scheduler whose timers fire only when the test says so: for
// state machines tested on the test's own thread.
#pragma once

#include <map>
#include <memory>

#include <ace/Time_Value.h>

#include <quorvel/TimeoutProcessor>
#include <quorvel/TimerScheduler>

namespace Quorvel::Testing {

class ManualTimerScheduler : public TimerScheduler {
public:
  struct Timer {
    std::unique_ptr<TimeoutProcessor> m_pProcessor;
    const TimeoutData* m_pData = nullptr;
  };

  long scheduleTimer(TimeoutProcessor* processor, const TimeoutData* data, const ACE_Time_Value& delay,
                     const ACE_Time_Value&, unsigned) override {
    m_timers[m_iNextId] = Timer{std::unique_ptr<TimeoutProcessor>(processor), data};
    m_delays[m_iNextId] = delay;
    return m_iNextId++;
  }
  bool cancelTimer(long id, const TimeoutData** data) override {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    if (data != nullptr) *data = it->second.m_pData;
    m_timers.erase(it);
    ++m_iCancelled;
    return true;
  }

  // The timer leaves the scheduler as when the reactor dispatches it; the
  // caller delivers it (now, or later to play a late expiry).
  Timer take(long id) {
    Timer timer = std::move(m_timers.at(id));
    m_timers.erase(id);
    return timer;
  }
  bool fire(long id) {
    Timer timer = take(id);
    return timer.m_pProcessor->processTimeout(ACE_Time_Value::zero, timer.m_pData);
  }

  std::map<long, Timer> m_timers;   // pending
  std::map<long, ACE_Time_Value> m_delays;
  long m_iNextId = 0;
  int m_iCancelled = 0;
};

}  // namespace Quorvel::Testing
