/*
 * Checks that a cache in front of a configuration asks it only once for each name until it is
 * emptied. A counting configuration records which lookups get through, and the captured debug
 * messages tell misses from hits. Undefined results are cached like defined ones, so a change
 * behind the cache shows only after flush() or a new setConfiguration().
 */
#include <quorvel/ConfigCache>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// A configuration that counts the lookups that reach it.
class CountingConfiguration : public ROConfiguration {
public:
  void getParameter(const char* name, ParameterValue& value) const override {
    // Counted before the search, so lookups of unknown names count too. The value is left
    // untouched for those, which means a caller's old content is not cleared here.
    ++lookups[name];
    const auto found = values.find(name);
    if (found != values.end()) value = found->second;
  }
  std::map<std::string, ParameterValue> values;
  mutable std::map<std::string, int> lookups;
};

class ConfigCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_pConfig->values["a.b"] = 7;
    m_pConfig->values["a.b.c"] = "deep";
    m_pConfig->values[""] = true;
    m_cache.setConfiguration(m_hConfig);
  }

  std::string lookup(const char* name) {
    // Starts with content, so that a lookup failing to overwrite it would show in the returned
    // text.
    ParameterValue value("left over");
    m_cache.getParameter(name, value);
    std::ostringstream text;
    value.dump(text);
    return text.str();
  }

  // The handle below shares this object; the raw pointer is kept so that tests can change values
  // and read counts. It must stay declared before m_hConfig, which is initialised from it.
  CountingConfiguration* m_pConfig = new CountingConfiguration;
  TSHandle<ROConfiguration> m_hConfig{m_pConfig};
  ConfigCache m_cache;
  LogCapture m_capture{"quorvel.infra.ConfigCache", DEBUG};
};

}  // namespace

TEST_F(ConfigCacheTest, MissThenHit) {
  const std::string first = lookup("a.b");
  const std::string second = lookup("a.b");
  EXPECT_EQ(first, second);
  EXPECT_EQ(m_pConfig->lookups["a.b"], 1);
  EXPECT_EQ(m_capture.messages(DEBUG), (std::vector<std::string>{"ConfigCache::getParameter cache miss",
                                                                  "ConfigCache::getParameter cache hit"}));
  int value = 0;
  EXPECT_TRUE(m_cache.getIntParameter("a.b", value));
  EXPECT_EQ(value, 7);
}

TEST_F(ConfigCacheTest, UndefinedNamesAreCachedToo) {
  ParameterValue value(5);
  m_cache.getParameter("no.such.name", value);
  // The 5 has to disappear both on the miss and on the hit that follows.
  EXPECT_FALSE(value.defined());
  value = 5;
  m_cache.getParameter("no.such.name", value);
  EXPECT_FALSE(value.defined());
  EXPECT_EQ(m_pConfig->lookups["no.such.name"], 1);
}

TEST_F(ConfigCacheTest, ShorterNameOnTheWayToALongerOneIsAMiss) {
  lookup("a.b.c");
  m_capture.clear();
  // The node for "a.b" already exists as a step towards "a.b.c" but holds no cached result. It
  // must be taken as a miss, not as a cached undefined value.
  lookup("a.b");
  lookup("a.b");
  EXPECT_EQ(m_pConfig->lookups["a.b"], 1);
  EXPECT_EQ(m_capture.messages(DEBUG), (std::vector<std::string>{"ConfigCache::getParameter cache miss",
                                                                  "ConfigCache::getParameter cache hit"}));
  std::string deep;
  EXPECT_TRUE(m_cache.getStringParameter("a.b.c", deep));
  EXPECT_EQ(deep, "deep");
}

TEST_F(ConfigCacheTest, TheEmptyNameIsCachedAtTheRoot) {
  bool value = false;
  EXPECT_TRUE(m_cache.getBoolParameter("", value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(m_cache.getBoolParameter("", value));
  EXPECT_EQ(m_pConfig->lookups[""], 1);
  m_cache.flush();   // empties the root as well
  EXPECT_TRUE(m_cache.getBoolParameter("", value));
  EXPECT_EQ(m_pConfig->lookups[""], 2);
}

TEST_F(ConfigCacheTest, ChangesBehindAreSeenOnlyAfterEmptying) {
  lookup("a.b");
  m_pConfig->values["a.b"] = 8;
  int value = 0;
  m_cache.getIntParameter("a.b", value);
  EXPECT_EQ(value, 7);
  m_cache.flush();
  m_cache.getIntParameter("a.b", value);
  EXPECT_EQ(value, 8);
  // Binding the same configuration again empties it as well.
  m_pConfig->values["a.b"] = 9;
  m_cache.setConfiguration(m_cache.getConfiguration());
  m_cache.getIntParameter("a.b", value);
  EXPECT_EQ(value, 9);
  // One lookup for each of the values 7, 8 and 9; the read between the change to 8 and the flush
  // was answered from the cache.
  EXPECT_EQ(m_pConfig->lookups["a.b"], 3);
}

TEST_F(ConfigCacheTest, DottedNamesFollowTheWordRules) {
  m_pConfig->values["x.y"] = 1;
  lookup("x.y.");   // a final dot names the same node
  // Answered from the node filled by "x.y.", so the configuration never sees this spelling. The
  // first spelling asked for decides which name is passed on.
  lookup("x.y");
  EXPECT_EQ(m_pConfig->lookups["x.y."], 1);
  EXPECT_EQ(m_pConfig->lookups["x.y"], 0);
  lookup("x..y");   // an empty word is a word of its own
  EXPECT_EQ(m_pConfig->lookups["x..y"], 1);
}

TEST(ConfigCache, LookupBeforeBindingIsReportedAndCachesNothing) {
  ConfigCache cache;
  LogCapture capture("quorvel.infra.ConfigCache", ERROR);
  ParameterValue value(3);
  cache.getParameter("a.b", value);
  EXPECT_FALSE(value.defined());
  const auto errors = capture.messages(ERROR);
  // Each lookup on an unbound cache logs two errors, its own message and the failed assertion.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "ConfigCache failed to getParameter a.b because the cache is not properly initialized");
  EXPECT_NE(errors[1].find("! m_hConfig.isNull()"), std::string::npos);
  capture.clear();
  cache.getParameter("a.b", value);
  // Two errors again: the first failure was not cached as an undefined result.
  EXPECT_EQ(capture.messages(ERROR).size(), 2u);
  // A failed lookup doesn't make the calling thread the cache's owner either.
  EXPECT_FALSE(cache.getOwnerThread().valid());
}

TEST(ConfigCache, GivenLoggerCarriesItsMessages) {
  ConfigCache cache(Logger("quorvel.test.OwnCache"));
  LogCapture capture("quorvel.test.OwnCache", DEBUG);
  ParameterValue value;
  // The cache is unbound, yet the miss is logged, and under the given logger's name.
  cache.getParameter("x", value);
  EXPECT_TRUE(capture.contains(DEBUG, "ConfigCache::getParameter cache miss"));
}
