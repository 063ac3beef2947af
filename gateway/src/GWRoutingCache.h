// Decides, for each routing request of the dynamic engine, whether the rule
// set stored from the last good document may serve instead of a new fetch.
// It stores no rules: it counts requests, judges the traffic once per
// evaluation period (its timer), and times how long the stored set may
// serve after the last fetch. Under high traffic the stored set serves for
// the flush time-out after the last fetch; under low traffic every request
// fetches. Times come from a monotonic clock, so setting the system clock
// back or forth changes nothing. Everything runs on the engine's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <quorvel/TimeoutProcessor>

namespace Quorvel {

class GWRoutingCache : public TimeoutProcessor, public ObjectWithLogger<LoggingIdLogger> {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Tests give a clock of their own.
  explicit GWRoutingCache(Clock clock = std::chrono::steady_clock::now);

  // False when the flush time-out or the call rate is not set.
  bool configure(const TSHandle<ROConfiguration>& config);
  // One traffic evaluation: high when the requests counted since the last
  // one reach the threshold. Always true.
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;
  // Counts the request; true when it may use the stored rules, false when
  // it must fetch (which starts a new flush time-out).
  bool isNewRequestCache();

  bool isEnabled() const { return m_bEnabled; }
  int getEvaluationPeriodSec() const { return m_iEvaluationPeriodSec; }
  std::uint32_t getCallThreshold() const { return m_uiCallThreshold; }

private:
  Clock m_clock;
  std::uint32_t m_uiCallThreshold = 0;
  bool m_bEnabled = false;
  std::uint32_t m_uiRequestCount = 0;
  bool m_bHighTraffic = false;
  std::chrono::steady_clock::time_point m_lastFlushTime{};
  std::chrono::steady_clock::duration m_flushTimeout = std::chrono::steady_clock::duration::max();
  int m_iEvaluationPeriodSec = 0;
};

}  // namespace Quorvel
