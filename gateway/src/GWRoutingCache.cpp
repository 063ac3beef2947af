/*
 * Answers each routing request with "use the stored rules" or "fetch", from a request count, a
 * traffic verdict and the time of the last fetch. configure() must run first, as the cache stays
 * off until then. processTimeout() turns the count into the verdict, which then holds for the
 * period that follows; until its first run traffic counts as low and every request fetches.
 */
#include "GWRoutingCache.h"

#include <quorvel/TraceScope>

namespace Quorvel {

GWRoutingCache::GWRoutingCache(Clock clock)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.gw.routing.GWRoutingCache")),
      m_clock(std::move(clock)) {
  TraceScope scope(getLogger(), "GWRoutingCache ctor");
}

bool GWRoutingCache::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "GWRoutingCache::configure");
  int flushSec = 0;
  if (config.isNull() || !config->getIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", flushSec)) return false;
  float rate = 0;
  if (!config->getFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", rate)) return false;
  if (!config->getIntParameter("quorvel.gw.routing.cacheTrafficEvaluationPeriodSec", m_iEvaluationPeriodSec)) {
    QUORVEL_DEBUG(getLogger(), "Traffic evaluation period not set, setting to " << flushSec << " sec.");
    m_iEvaluationPeriodSec = flushSec;
  }
  if (flushSec == 0) {
    QUORVEL_DEBUG(getLogger(), "Routing rule cache is disabled");
    // A flush time-out of zero is a valid setting, so this is no failure: the cache stays off and
    // every request fetches.
    return true;
  }
  m_bEnabled = true;
  // The rate stays in single precision: 0.7 calls/s over 10 s gives 6.
  m_uiCallThreshold = static_cast<std::uint32_t>(static_cast<double>(m_iEvaluationPeriodSec) * static_cast<double>(rate));
  QUORVEL_DEBUG(getLogger(), "Routing rule cache is enabled, cache flush timeout = "
                                 << flushSec << " sec, Call rate threshold = " << m_uiCallThreshold << " calls/"
                                 << m_iEvaluationPeriodSec << " sec.");
  m_flushTimeout = std::chrono::seconds(flushSec);
  return true;
}

bool GWRoutingCache::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  TraceScope scope(getLogger(), "GWRoutingCache::processTimeout");
  if (!m_bEnabled) return true;
  // A threshold of 0 makes every period high, even one without requests: 0.5 calls/s over 1 s is
  // cut to 0.
  m_bHighTraffic = m_uiRequestCount >= m_uiCallThreshold;
  QUORVEL_DEBUG(getLogger(), "Traffic is " << (m_bHighTraffic ? "" : "NOT ")
                                           << "high enough to enable routing rule caching. " << m_uiRequestCount
                                           << " requests made over the last " << m_iEvaluationPeriodSec
                                           << " sec. Traffic threshold is at " << m_uiCallThreshold << " calls.");
  m_uiRequestCount = 0;
  return true;
}

bool GWRoutingCache::isNewRequestCache() {
  TraceScope scope(getLogger(), "GWRoutingCache::isNewRequestCache");
  ++m_uiRequestCount;
  if (!m_bEnabled) return false;
  const auto now = m_clock();
  if (m_bHighTraffic) {
    // With a time-out of 30 s and a fetch at second 100, a request at 129 uses the stored rules
    // and one at 130 fetches.
    if (now - m_lastFlushTime < m_flushTimeout) {
      QUORVEL_DEBUG(getLogger(), "Under traffic conditions but not time to flush the routing cache");
      return true;
    }
    QUORVEL_DEBUG(getLogger(), "Under traffic conditions and time to flush the routing cache");
  } else {
    QUORVEL_DEBUG(getLogger(), "Not under traffic conditions, time to flush the routing cache.");
  }
  // Noted under low traffic too, so when traffic turns high the age of the stored rules is already
  // known. The time is that of the decision, before the fetch has succeeded or failed.
  m_lastFlushTime = now;
  return false;
}

}  // namespace Quorvel
