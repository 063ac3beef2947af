#include <quorvel/AceCleanupLogger>
#include <quorvel/CachedLLLogger>
#include <quorvel/Logger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/TraceScope>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/nullappender.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Counts how often a log site formatted it.
struct Probe {
  mutable int formatted = 0;
};
std::ostream& operator<<(std::ostream& os, const Probe& p) {
  ++p.formatted;
  return os << "probe";
}

}  // namespace

TEST(ParseLogLevelString, Table) {
  const struct {
    const char* text;
    LogLevel level;
  } cases[] = {
      {"FATAL_LOG_LEVEL", FATAL}, {"error_log_level", ERROR}, {"Warn_Log_Level", WARN},
      {"info_log_level", INFO},   {"DEBUG_LOG_LEVEL", DEBUG}, {"TRACE_LOG_LEVEL", TRACE},
      {"INFO", NOT_SET},          {"", NOT_SET},             {nullptr, NOT_SET},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLogLevelString(c.text), c.level) << (c.text ? c.text : "null");
}

TEST(Logger, DefaultDesignatesQuorvelRootAndCopiesShareTheLogger) {
  Logger root;
  EXPECT_EQ(root.getName(), "quorvel");
  Logger named("quorvel.test.Copy");
  Logger copy(named);
  copy.setLogLevel(WARN);
  EXPECT_EQ(named.getLogLevel(), WARN);
  copy = copy;
  EXPECT_EQ(copy.getName(), "quorvel.test.Copy");
  EXPECT_EQ(Logger::getAdminLoggerName(), std::string("quorvel.admin"));
}

// A logger in use keeps its parent: making an ancestor later would re-link
// it under log4cplus's lock while another thread walks its chain.
TEST(Logger, AncestorsExistBeforeTheLoggerSoNoneIsReparentedLater) {
  Logger leaf("relink.first.second.Leaf");
  const log4cplus::Logger parentBefore = leaf.getParent();
  EXPECT_EQ(parentBefore.getName(), "relink.first.second");
  for (const char* ancestor : {"relink", "relink.first", "relink.first.second"}) {
    EXPECT_TRUE(log4cplus::Logger::exists(ancestor)) << ancestor;
  }
  Logger later("relink.first");
  EXPECT_EQ(leaf.getParent().getName(), "relink.first.second");
}

TEST(Logger, OwnAndChainedLevels) {
  Logger parent("quorvel.test.levels");
  Logger child("quorvel.test.levels.Child");
  parent.setLogLevel(ERROR);
  EXPECT_EQ(child.getLogLevel(), NOT_SET);
  EXPECT_EQ(child.getChainedLogLevel(), ERROR);
  child.setLogLevel(DEBUG);
  EXPECT_EQ(child.getChainedLogLevel(), DEBUG);
}

// The level test walks the chain itself: it must answer as log4cplus does,
// for a level of the logger's own, one inherited from an ancestor, a level
// set straight through log4cplus, and the hierarchy's disabled levels.
TEST(Logger, LevelTestAnswersAsLog4cplusDoes) {
  Logger top("quorvel.test.walk");
  Logger middle("quorvel.test.walk.middle");
  Logger leaf("quorvel.test.walk.middle.Leaf");
  log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
  struct Case {
    const char* what;
    LogLevel top, middle, leaf;
    int disabledThrough;  // the hierarchy's disabled levels, up to this one
  };
  const Case cases[] = {
      {"own level", WARN, NOT_SET, DEBUG, log4cplus::Hierarchy::DISABLE_OFF},
      {"inherited from the middle", ERROR, INFO, NOT_SET, log4cplus::Hierarchy::DISABLE_OFF},
      {"inherited from the top", TRACE, NOT_SET, NOT_SET, log4cplus::Hierarchy::DISABLE_OFF},
      {"disabled below the leaf's level", TRACE, NOT_SET, TRACE, log4cplus::INFO_LOG_LEVEL},
      {"disabled above the inherited level", DEBUG, NOT_SET, NOT_SET, log4cplus::ERROR_LOG_LEVEL},
  };
  for (const Case& c : cases) {
    top.setLogLevel(c.top);
    middle.setLogLevel(c.middle);
    // As a change made directly through log4cplus would set it.
    log4cplus::Logger(leaf).setLogLevel(c.leaf);
    hierarchy.disable(c.disabledThrough);
    for (const LogLevel level : {TRACE, DEBUG, INFO, WARN, ERROR, FATAL}) {
      const log4cplus::Logger& plain = leaf;
      EXPECT_EQ(leaf.isEnabledFor(level), plain.isEnabledFor(level)) << c.what << ", level " << level;
    }
  }
  hierarchy.enableAll();
  EXPECT_TRUE(leaf.isEnabledFor(DEBUG)) << "the last case's DEBUG, inherited once nothing is disabled";
  EXPECT_FALSE(leaf.isEnabledFor(TRACE));
}

TEST(Logger, DisabledSiteBuildsNoText) {
  LogCapture capture("quorvel.test.site", WARN);
  Logger logger("quorvel.test.site");
  Probe probe;
  QUORVEL_DEBUG(logger, probe);
  EXPECT_EQ(probe.formatted, 0);
  QUORVEL_WARN(logger, probe);
  EXPECT_EQ(probe.formatted, 1);
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].message, "probe");
  EXPECT_EQ(capture.events()[0].file, "LoggerTest.cpp");
}

TEST(Logger, EnabledSiteWithoutAppendersBuildsNoText) {
  Logger lonely("quorvel.test.lonely");
  lonely.setAdditivity(false);
  lonely.setLogLevel(TRACE);
  Probe probe;
  QUORVEL_ERROR(lonely, probe);
  EXPECT_EQ(probe.formatted, 0);
  EXPECT_EQ(lonely.getChainedNumAppender(), 0u);
}

TEST(Logger, ChainedAppendersFollowAdditivity) {
  LogCapture parentCapture("quorvel.test.chain");
  Logger child("quorvel.test.chain.Leaf");
  const unsigned above = Logger("quorvel.test.chain").getChainedNumAppender();
  EXPECT_EQ(child.getChainedNumAppender(), above);

  child.forcedLog(INFO, "seen by the parent", nullptr, -1);
  EXPECT_TRUE(parentCapture.contains(INFO, "seen by the parent"));

  child.setAdditivity(false);
  EXPECT_EQ(child.getChainedNumAppender(), 0u);
  child.forcedLog(INFO, "not seen", nullptr, -1);
  EXPECT_FALSE(parentCapture.contains(INFO, "not seen"));
  child.setAdditivity(true);
}

TEST(Logger, GetChainedAppenderFindsAncestorsWhileAdditive) {
  Logger gw("quorvel.test.gw");
  log4cplus::SharedAppenderPtr appender(new log4cplus::NullAppender());
  appender->setName("CALL_LOG_APPENDER");
  gw.addAppender(appender);
  Logger callSM("quorvel.test.gw.CallSM");
  EXPECT_EQ(callSM.getChainedAppender("CALL_LOG_APPENDER").get(), appender.get());
  EXPECT_EQ(callSM.getChainedAppender("OTHER").get(), nullptr);
  callSM.setAdditivity(false);
  EXPECT_EQ(callSM.getChainedAppender("CALL_LOG_APPENDER").get(), nullptr);
  callSM.setAdditivity(true);
  gw.removeAppender(appender);
}

namespace {

// A derived logger that adds its own appender per object through the
// overridable delivery step.
class TaggingLogger : public Logger {
public:
  explicit TaggingLogger(const std::string& name) : Logger(name) {}
  void callAppenders(const log4cplus::spi::InternalLoggingEvent& event) const override {
    ++delivered;
    Logger::callAppenders(event);
  }
  mutable int delivered = 0;
};

}  // namespace

TEST(Logger, EveryMessagePassesTheOverridableDeliveryStep) {
  LogCapture capture("quorvel.test.derived");
  TaggingLogger logger("quorvel.test.derived");
  QUORVEL_INFO(logger, "one");
  logger.log(INFO, "two", nullptr, -1);
  logger.forcedTrace("three");
  EXPECT_EQ(logger.delivered, 3);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(TraceScope, ActiveScopeWritesEntryAndExitAtTrace) {
  LogCapture capture("quorvel.test.trace", TRACE);
  Logger logger("quorvel.test.trace");
  {
    TraceScope scope(logger, "CallLogger::Factory::configure");
    EXPECT_STREQ(scope.getScope(), "CallLogger::Factory::configure");
  }
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "entering CallLogger::Factory::configure");
  EXPECT_EQ(events[1].message, "exiting CallLogger::Factory::configure");
  for (const auto& e : events) {
    EXPECT_EQ(e.level, TRACE);
    EXPECT_EQ(e.line, -1);
  }
}

TEST(TraceScope, NoAppenderMeansNothingEvenAtDestruction) {
  TaggingLogger lonely("quorvel.test.trace.lonely");
  lonely.setAdditivity(false);
  lonely.setLogLevel(TRACE);
  { TraceScope scope(lonely, "X::y"); }
  EXPECT_EQ(lonely.delivered, 0);
}

TEST(TraceScope, KnownLevelDecidesOverTheHierarchy) {
  LogCapture capture("quorvel.test.known", ERROR);
  Logger logger("quorvel.test.known");
  { TraceScope scope(logger, "A::b", TRACE); }
  EXPECT_EQ(capture.messages().size(), 2u);
  capture.clear();
  { TraceScope scope(logger, "A::b", DEBUG); }
  { TraceScope scope(logger, "A::b", NOT_SET); }
  EXPECT_TRUE(capture.messages().empty());
}

// A cached-level logger's scope follows its cache, as its messages do, and
// a level change reaches both at once.
TEST(TraceScope, ACachedLevelLoggerTracesByItsCache) {
  LogCapture capture("quorvel.test.cachedScope", ERROR);
  CachedLLLogger logger("quorvel.test.cachedScope");
  const auto traced = [&] {
    capture.clear();
    { TraceScope scope(logger, "A::b"); }
    return capture.messages().size();
  };
  EXPECT_EQ(traced(), 0u) << "the hierarchy's ERROR, cached";
  logger.setLogLevel(TRACE);
  EXPECT_EQ(traced(), 2u) << "the changed TRACE";
  logger.setLogLevel(ERROR);
  EXPECT_EQ(traced(), 0u);
}

TEST(ObjectWithLogger, HoldsItsLogger) {
  struct Component : ObjectWithLogger<Logger> {
    Component() : ObjectWithLogger<Logger>(Logger("quorvel.test.Component")) {}
    void rename() { setLogger(Logger("quorvel.test.Renamed")); }
  } component;
  EXPECT_EQ(component.getLogger().getName(), "quorvel.test.Component");
  component.rename();
  EXPECT_EQ(component.getLogger().getName(), "quorvel.test.Renamed");
  EXPECT_EQ(ObjectWithLogger<Logger>().getLogger().getName(), "quorvel");
}

TEST(AceCleanupLogger, TracesItsCreationOnTheLibraryLogger) {
  LogCapture capture("quorvel.infra.Logger", TRACE);
  new AceCleanupLogger("quorvel.test.Cleanup");   // deleted by the ACE object manager at exit
  EXPECT_TRUE(capture.contains(TRACE, "AceCleanupLogger::AceCleanupLogger name = quorvel.test.Cleanup"));
}

namespace {

// Counts its appends and the threads inside append, and notes the thread
// that destroys it.
class WatchedAppender : public log4cplus::Appender {
public:
  explicit WatchedAppender(std::shared_ptr<std::atomic<std::thread::id>> destroyedOn)
      : m_destroyedOn(std::move(destroyedOn)) {}
  ~WatchedAppender() override {
    destructorImpl();
    m_destroyedOn->store(std::this_thread::get_id());
  }
  void close() override {}
  int inside() const { return m_inside.load(); }
  bool waitForAppends(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_appended.wait_for(lock, std::chrono::seconds(20), [&] { return m_appends >= count; });
  }

protected:
  void append(const log4cplus::spi::InternalLoggingEvent&) override {
    ++m_inside;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_appends;
    }
    m_appended.notify_all();
    --m_inside;
  }

private:
  std::shared_ptr<std::atomic<std::thread::id>> m_destroyedOn;
  std::atomic<int> m_inside{0};
  std::mutex m_mutex;
  std::condition_variable m_appended;
  int m_appends = 0;
};

// Threads logging at INFO through one logger until the object goes.
class BusyWriters {
public:
  BusyWriters(const Logger& logger, int threads) {
    for (int i = 0; i < threads; ++i)
      m_threads.emplace_back([this, logger] {
        while (!m_stop.load()) QUORVEL_INFO(logger, "busy");
      });
  }
  ~BusyWriters() {
    m_stop = true;
    for (std::thread& thread : m_threads) thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

}  // namespace

// What a log capture or a reconfiguration relies on: once removeAppender
// has returned, no thread is inside the appender or still holds it, so its
// owner takes it down on its own thread.
TEST(Logger, ARemovedAppenderIsNoLongerInUseByAnyThread) {
  Logger logger("quorvel.test.inflight");
  logger.setAdditivity(false);
  logger.setLogLevel(INFO);
  const BusyWriters writers(logger, 3);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto destroyedOn = std::make_shared<std::atomic<std::thread::id>>();
    auto* watched = new WatchedAppender(destroyedOn);
    log4cplus::SharedAppenderPtr appender(watched);
    logger.addAppender(appender);
    ASSERT_TRUE(watched->waitForAppends(2));
    logger.removeAppender(appender);
    EXPECT_EQ(0, watched->inside());
    appender = log4cplus::SharedAppenderPtr();
    ASSERT_EQ(std::this_thread::get_id(), destroyedOn->load());
  }
}

// The build's list holds the names the sources make loggers with; a name
// made at run time below one is not listed, but made unchecked.
TEST(LoggerNames, OnlyWhatTheSourcesNameIsListed) {
  EXPECT_TRUE(Logger::isListedName("quorvel.infra.Logger"));
  EXPECT_TRUE(Logger::isListedName("quorvel.pstn.BidirStateMachine"));
  EXPECT_FALSE(Logger::isListedName("quorvel.pstn.BidirStateMachine.B1-T1"));
  EXPECT_FALSE(Logger::isListedName("quorvel.infra")) << "only the parent of names";
  EXPECT_FALSE(Logger::isListedName("quorvel.test.notInTheSources"));
  EXPECT_FALSE(Logger::isListedName(""));
  const Logger channel(Logger("quorvel.pstn.BidirStateMachine"), "B1-T1");
  EXPECT_EQ(channel.getName(), "quorvel.pstn.BidirStateMachine.B1-T1");
}

// While the report is on, the first making of a name under "quorvel" that
// the list misses warns once; a listed one, one below a parent, one made by
// the configuration or before the report and one outside the tree do not.
TEST(LoggerNames, AnUnlistedNameIsReportedOnceWhenItIsMade) {
  LogCapture capture("quorvel.infra.Logger", WARN);
  log4cplus::Logger::getInstance("quorvel.test.configured.Name");
  Logger("quorvel.test.madeBeforeTheReport.Name");
  Logger::reportUnlistedNames(true);
  for (int round = 0; round < 2; ++round) {
    Logger("quorvel.test.unlisted.Name");
    Logger("quorvel.infra.Logger");
    Logger(Logger("quorvel.infra.Logger"), "child" + std::to_string(round));
    Logger("quorvel.test.configured.Name");
    Logger("quorvel.test.madeBeforeTheReport.Name");
    Logger("other.unlisted.Name");
  }
  Logger::reportUnlistedNames(false);
  Logger("quorvel.test.unlistedAfterTheReport.Name");
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>{"logger quorvel.test.unlisted.Name is missing from the "
                                                             "build's list of logger names: set-log-level refused it "
                                                             "until now"});
}
