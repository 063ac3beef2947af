/*
 * Drives the routing rule cache by hand and checks when a request may use the stored rules and
 * when it has to fetch. isNewRequestCache() counts a request and answers true for the stored rules
 * or false for a fetch, which restarts the flush time-out. evaluate() plays the periodic traffic
 * check: it compares the count with the threshold, sets the traffic state and resets the count.
 * The order of requests, evaluations and clock moves therefore decides what a test sees.
 */
#include "GWRoutingCache.h"

#include <atomic>
#include <chrono>
#include <optional>

#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <quorvel/ParameterHashMap>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;
using namespace std::chrono_literals;

namespace {

const char* const CACHE_LOGGER = "quorvel.gw.routing.GWRoutingCache";

// A std::nullopt leaves its parameter unset, which differs from 0: a missing flush time-out fails
// configure(), while a flush of 0 disables the cache.
TSHandle<ROConfiguration> cacheConfig(std::optional<int> flushSec, std::optional<float> rate,
                                      std::optional<int> periodSec = std::nullopt) {
  auto* config = new ParameterHashMap;
  if (flushSec) config->setIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", *flushSec);
  if (rate) config->setFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", *rate);
  if (periodSec) config->setIntParameter("quorvel.gw.routing.cacheTrafficEvaluationPeriodSec", *periodSec);
  return TSHandle<ROConfiguration>(config);
}

// A cache on a clock that the test moves.
class RoutingCacheTest : public ::testing::Test {
protected:
  void advance(std::chrono::seconds by) { m_now += by; }
  void evaluate() { m_cache.processTimeout(ACE_Time_Value::zero, nullptr); }

  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::time_point() + 1000s;
  // The cache reads m_now through this fixture, so m_now is declared first and has its value
  // before the cache exists.
  GWRoutingCache m_cache{[this] { return m_now; }};
};

TEST_F(RoutingCacheTest, ThresholdIsThePeriodTimesTheSinglePrecisionRateTruncated) {
  const struct {
    float rate;
    std::uint32_t threshold;
  } cases[] = {{0.15f, 1}, {0.7f, 6}, {0.05f, 0}, {0.2f, 2}};
  for (const auto& c : cases) {
    GWRoutingCache cache;
    ASSERT_TRUE(cache.configure(cacheConfig(10, c.rate)));
    EXPECT_EQ(c.threshold, cache.getCallThreshold()) << "rate " << c.rate;
    EXPECT_EQ(10, cache.getEvaluationPeriodSec()) << "the flush time-out stands in for an unset period";
  }
}

TEST_F(RoutingCacheTest, MissingFlushTimeoutOrRateFailsTheConfiguration) {
  EXPECT_FALSE(m_cache.configure(cacheConfig(std::nullopt, 0.2f)));
  EXPECT_FALSE(m_cache.configure(cacheConfig(10, std::nullopt)));
}

TEST_F(RoutingCacheTest, FlushOfZeroDisablesTheCache) {
  LogCapture log(CACHE_LOGGER, DEBUG);
  ASSERT_TRUE(m_cache.configure(cacheConfig(0, 0.05f)));
  EXPECT_TRUE(log.contains(DEBUG, "Routing rule cache is disabled"));
  EXPECT_FALSE(m_cache.isEnabled());
  evaluate();
  EXPECT_FALSE(m_cache.isNewRequestCache());
  EXPECT_FALSE(m_cache.isNewRequestCache());
}

TEST_F(RoutingCacheTest, HighTrafficServesStoredRulesUntilTheFlushTimeoutIsReached) {
  ASSERT_TRUE(m_cache.configure(cacheConfig(10, 0.2f)));
  m_cache.isNewRequestCache();
  m_cache.isNewRequestCache();
  evaluate();  // 2 requests reach the threshold of 2
  EXPECT_TRUE(m_cache.isNewRequestCache()) << "the low-traffic requests fetched just now";
  advance(10s);
  EXPECT_FALSE(m_cache.isNewRequestCache());
  advance(9s);
  EXPECT_TRUE(m_cache.isNewRequestCache());
  advance(1s);
  EXPECT_FALSE(m_cache.isNewRequestCache()) << "10 s after the last fetch";
  advance(9s);
  EXPECT_TRUE(m_cache.isNewRequestCache()) << "the fetch restarted the flush time-out";
}

TEST_F(RoutingCacheTest, LowTrafficEvaluationMakesTheNextRequestFetch) {
  ASSERT_TRUE(m_cache.configure(cacheConfig(10, 0.2f)));
  m_cache.isNewRequestCache();
  m_cache.isNewRequestCache();
  evaluate();
  m_cache.isNewRequestCache();
  EXPECT_TRUE(m_cache.isNewRequestCache());
  evaluate();  // resets the count; now 0 requests: low traffic
  evaluate();
  EXPECT_FALSE(m_cache.isNewRequestCache());
  EXPECT_FALSE(m_cache.isNewRequestCache());
}

TEST_F(RoutingCacheTest, ZeroThresholdIsHighTrafficFromTheFirstEvaluation) {
  LogCapture log(CACHE_LOGGER, DEBUG);
  ASSERT_TRUE(m_cache.configure(cacheConfig(10, 0.05f)));
  // The test clock has not moved: the 10 sec in the message is the configured period, not measured
  // time.
  evaluate();
  EXPECT_TRUE(log.contains(DEBUG, "Traffic is high enough to enable routing rule caching. 0 requests made over the "
                                  "last 10 sec. Traffic threshold is at 0 calls."));
  // High traffic alone does not spare a request the fetch: nothing was fetched before, so the
  // first one has to do it.
  EXPECT_FALSE(m_cache.isNewRequestCache());
  EXPECT_TRUE(m_cache.isNewRequestCache());
}

}  // namespace
