/*
 * Runs a TestSimulator on script files in a temporary directory and checks its statistics and log.
 * In master mode a configuration file says what to run and a factory makes a glue for each run
 * that starts; in slave mode the test supplies the glue and gets back a sink for its events.
 * EmittingGlue closes the loop in master mode: "emit E" in a script comes back as event E, which
 * the following expect consumes. Statistics and factory records are read only after endsWithin,
 * because the simulator works on its own thread.
 */
#include <quorvel/TestSimulator>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/TestInstruction>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TaskEnd.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using namespace std::chrono_literals;
using Quorvel::Testing::endsWithin;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::TempDir;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before anyone reads it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A system under test that reports "emit <event>" as that event (or as the
// event it was told to report instead).
class EmittingGlue : public TestInstructionSink {
public:
  // Takes ownership of the sink. It may be null, as in the slave tests, provided that the script
  // has no "emit" line, since that is the only path that uses the sink.
  EmittingGlue(TestEventSink* sink, std::string replacement) : m_pSink(sink), m_strReplacement(std::move(replacement)) {}
  ~EmittingGlue() override { delete m_pSink; }

  bool eatInstruction(const TestInstruction& instruction) override {
    std::ostringstream text;
    text << instruction;
    const std::string line = text.str();
    // Only a line that begins with "emit " is reported; others are accepted without effect. For
    // "emit E", substr(5) leaves "E".
    if (line.rfind("emit ", 0) != 0) return true;
    return m_pSink->eatEvent(m_strReplacement.empty() ? line.substr(5) : m_strReplacement);
  }

private:
  TestEventSink* m_pSink;
  std::string m_strReplacement;
};

// Used on the simulator's thread; read once it has ended.
class GlueFactory : public TestSimulator::MasterModeGlueFactory {
public:
  TestInstructionSink* newTestGlue(TestEventSink* sink, const char* testId) override {
    m_testIds.emplace_back(testId);
    // The id was just added, so a size of 1 means the first run. That run has already read its
    // script, so removing the file now affects only the next one.
    if (m_testIds.size() == 1 && !m_strRemoveAtFirst.empty()) std::remove(m_strRemoveAtFirst.c_str());
    const bool fails = m_bFailFirst && m_testIds.size() == 1;
    // The replacement "F" arrives where the script expects E, which makes that run fail. The new
    // glue takes over the sink.
    return new EmittingGlue(sink, fails ? "F" : "");
  }

  std::vector<std::string> m_testIds;
  bool m_bFailFirst = false;
  std::string m_strRemoveAtFirst;   // a file the first run removes
};

class MasterSimulatorTest : public ::testing::Test {
protected:
  // Each run satisfies itself: the glue answers the first line with E, and the second line allows
  // 2000 ms for it.
  MasterSimulatorTest() { writeFile(m_dir.file("s.txt"), "emit E\nexpect E 2000\n"); }

  bool configure(const std::string& config) {
    writeFile(m_dir.file("config.txt"), config);
    return m_simulator.setMasterMode(m_dir.file("config.txt").c_str(), &m_factory);
  }
  std::string script() const { return m_dir.file("s.txt"); }

  // Destruction goes in reverse order: the simulator goes first, then the factory whose address it
  // holds, then the directory with the scripts.
  TempDir m_dir;
  GlueFactory m_factory;
  TestSimulator m_simulator{"Test Simulator"};
};

TEST_F(MasterSimulatorTest, RunsEachChannelItsNumberOfTimes) {
  // Each line gives a script, a number of channels and a number of runs per channel. The first
  // yields 2 x 3 = 6 runs, the second 0 x 5 = 0, and the comment line is skipped.
  ASSERT_TRUE(configure("# two channels, three runs each\n" + script() + " 2 3\n" + script() + " 0 5\n"));
  ASSERT_TRUE(m_simulator.start());
  ASSERT_TRUE(endsWithin(m_simulator));
  EXPECT_EQ(m_simulator.getStats().m_uiPassed, 6U);
  EXPECT_EQ(m_simulator.getStats().m_uiFailed + m_simulator.getStats().m_uiError, 0U);
  ASSERT_EQ(m_factory.m_testIds.size(), 6U);
  // A set of six means that no two runs share an id, whether on the same channel or not.
  EXPECT_EQ(std::set<std::string>(m_factory.m_testIds.begin(), m_factory.m_testIds.end()).size(), 6U);
  for (const std::string& id : m_factory.m_testIds) EXPECT_TRUE(id.ends_with("-master")) << id;
}

TEST_F(MasterSimulatorTest, AFailedRunLetsTheNextRunsHappen) {
  m_factory.m_bFailFirst = true;
  ASSERT_TRUE(configure(script() + " 1 3\n"));
  ASSERT_TRUE(m_simulator.start());
  ASSERT_TRUE(endsWithin(m_simulator));
  // Of three runs the first gets F and fails; the channel carries on, so the other two pass.
  EXPECT_EQ(m_simulator.getStats().m_uiPassed, 2U);
  EXPECT_EQ(m_simulator.getStats().m_uiFailed, 1U);
  EXPECT_EQ(m_factory.m_testIds.size(), 3U);
}

TEST_F(MasterSimulatorTest, ARunThatCannotStartEndsItsChannel) {
  LogCapture capture("quorvel.test");
  m_factory.m_strRemoveAtFirst = script();
  ASSERT_TRUE(configure(script() + " 1 3\n"));
  ASSERT_TRUE(m_simulator.start());
  ASSERT_TRUE(endsWithin(m_simulator));
  EXPECT_EQ(m_simulator.getStats().m_uiPassed, 1U);
  // The second run fails to load its script before a glue is requested, and the third is not
  // attempted, so the factory is called once.
  EXPECT_EQ(m_factory.m_testIds.size(), 1U);
  EXPECT_TRUE(capture.contains(ERROR, "failed to load " + script()));
}

TEST_F(MasterSimulatorTest, ZeroRunsSkipEveryChannelAndEndAtOnce) {
  LogCapture capture("quorvel.test");
  ASSERT_TRUE(configure(script() + " 2 0\n"));
  ASSERT_TRUE(m_simulator.start());
  ASSERT_TRUE(endsWithin(m_simulator));
  // Each of the two channels logs its own warning, hence two copies of the same text.
  EXPECT_EQ(capture.messages(WARN), (std::vector<std::string>(2, "test 0 has 0 runs. skipping.")));
  const TestSimulator::Stats& stats = m_simulator.getStats();
  EXPECT_EQ(stats.m_uiPassed + stats.m_uiFailed + stats.m_uiError, 0U);
  EXPECT_TRUE(m_factory.m_testIds.empty());
}

TEST_F(MasterSimulatorTest, AScriptThatDoesNotLoadStopsTheSimulator) {
  LogCapture capture("quorvel.test");
  // The configuration is accepted although the script does not exist: scripts are loaded only once
  // the simulator runs, so the error shows up after start.
  ASSERT_TRUE(configure(m_dir.file("missing.txt") + " 1 1\n"));
  ASSERT_TRUE(m_simulator.start());
  ASSERT_TRUE(endsWithin(m_simulator));
  EXPECT_TRUE(capture.contains(ERROR, "failed to load " + m_dir.file("missing.txt")));
  EXPECT_TRUE(capture.contains(ERROR, "failed to start test channel in master mode. Stopping test simulator"));
  EXPECT_EQ(m_simulator.getStats().m_uiError, 1U);
}

TEST_F(MasterSimulatorTest, ABadConfigurationIsRefused) {
  // In turn: an empty line after a valid one, a line without its number of runs, and a file that
  // defines no channel.
  const std::string cases[] = {script() + " 1 1\n\n", script() + " 1\n", "# only a comment\n"};
  for (const std::string& config : cases) {
    LogCapture capture("quorvel.test");
    EXPECT_FALSE(configure(config)) << config;
    EXPECT_TRUE(capture.contains(ERROR, "failed to load test simulator config from file " + m_dir.file("config.txt")));
  }
  LogCapture capture("quorvel.test");
  EXPECT_FALSE(configure(script() + " 1 1\n\n"));
  EXPECT_TRUE(capture.contains(ERROR, "error parsing config file : "));
}

TEST_F(MasterSimulatorTest, SlaveTestsAreRefused) {
  ASSERT_TRUE(configure(script() + " 1 1\n"));
  LogCapture capture("quorvel.test");
  TestEventSink* sink = nullptr;
  // The call is refused, so the glue stays owned here; the accepted calls in the slave tests hand
  // over a bare new instead.
  auto glue = std::make_unique<EmittingGlue>(nullptr, "");
  EXPECT_FALSE(m_simulator.newSlaveTest(glue.get(), script().c_str(), sink, "call"));
  EXPECT_EQ(sink, nullptr);
  EXPECT_TRUE(capture.contains(ERROR, "TestSimulator must be in SLAVE_MODE to use newSlaveTest()"));
}

TEST(SimulatorStats, WritesOneCountALine) {
  TestSimulator::Stats stats;
  stats.m_uiPassed = 3;
  stats.m_uiFailed = 1;
  std::ostringstream os;
  EXPECT_TRUE(stats.write(os));
  EXPECT_EQ(os.str(), "passed = 3\nfailed = 1\nerror  = 0\n");
  TestSimulator::Stats sum;
  sum += stats;
  // Added twice to show that the counts accumulate: 3 + 3 = 6 passed and 1 + 1 = 2 failed.
  sum += stats;
  EXPECT_EQ(sum.m_uiPassed, 6U);
  EXPECT_EQ(sum.m_uiFailed, 2U);
}

class SlaveSimulatorTest : public ::testing::Test {
protected:
  TempDir m_dir;
  TestSimulator m_simulator{"Test Simulator"};
};

TEST_F(SlaveSimulatorTest, AnIdleSimulatorStopsAfterItsInactivityTimeout) {
  LogCapture capture("quorvel.test");
  // The arguments are seconds and microseconds, so the timeout is a tenth of a second.
  m_simulator.setSlaveMode(ACE_Time_Value(0, 100000));
  ASSERT_TRUE(m_simulator.start());
  EXPECT_TRUE(endsWithin(m_simulator));
  EXPECT_TRUE(capture.contains(INFO, "Inactivity timeout. Stopping the test simulator"));
}

// Whatever the number of requests a test made, the last one leaves the
// inactivity timer running.
TEST_F(SlaveSimulatorTest, TheInactivityTimeoutRunsAfterTheLastRequest) {
  // The dial line makes the second script ask for one more instruction than the first.
  const std::string scripts[] = {"expect E 2000\n", "dial 1\nexpect E 2000\n"};
  for (const std::string& text : scripts) {
    writeFile(m_dir.file("slave.txt"), text);
    // A simulator for each script, so that the passed count below belongs to that script alone.
    TestSimulator simulator("Test Simulator");
    simulator.setSlaveMode(ACE_Time_Value(0, 100000));
    ASSERT_TRUE(simulator.start());
    TestEventSink* sink = nullptr;
    ASSERT_TRUE(simulator.newSlaveTest(new EmittingGlue(nullptr, ""), m_dir.file("slave.txt").c_str(), sink, "call"));
    // This may arrive before the script reaches its expect. The event is then queued and the
    // expect finds it there, so the result does not depend on timing.
    sink->eatEvent("E");
    delete sink;
    EXPECT_TRUE(endsWithin(simulator)) << text;
    EXPECT_EQ(simulator.getStats().m_uiPassed, 1U) << text;
  }
}

TEST_F(SlaveSimulatorTest, AStopEndsTheTestsStillRunning) {
  writeFile(m_dir.file("slave.txt"), "expect E\n");
  m_simulator.setSlaveMode(ACE_Time_Value::zero);
  ASSERT_TRUE(m_simulator.start());
  TestEventSink* sink = nullptr;
  ASSERT_TRUE(m_simulator.newSlaveTest(new EmittingGlue(nullptr, ""), m_dir.file("slave.txt").c_str(), sink, "c"));
  m_simulator.stop();
  EXPECT_TRUE(endsWithin(m_simulator));
  // The stop can find the test already expecting E, which is a failure, or not there yet, which is
  // an error. The sum accepts both but requires exactly one.
  EXPECT_EQ(m_simulator.getStats().m_uiFailed + m_simulator.getStats().m_uiError, 1U);
  // Events after the end are dropped.
  EXPECT_TRUE(sink->eatEvent("E"));
  delete sink;
}

TEST_F(SlaveSimulatorTest, ASlaveTestThatCannotStartStopsTheSimulator) {
  LogCapture capture("quorvel.test");
  m_simulator.setSlaveMode(ACE_Time_Value::zero);
  ASSERT_TRUE(m_simulator.start());
  TestEventSink* sink = nullptr;
  // True here does not mean that the script was loaded. The missing file is noticed later, and
  // that failure ends the simulator without a call to stop().
  ASSERT_TRUE(m_simulator.newSlaveTest(new EmittingGlue(nullptr, ""), m_dir.file("none.txt").c_str(), sink, "c"));
  EXPECT_TRUE(endsWithin(m_simulator));
  EXPECT_TRUE(capture.contains(ERROR, "failed to load " + m_dir.file("none.txt")));
  EXPECT_TRUE(capture.contains(ERROR, "failed to start a new slave test, stopping simulator"));
  delete sink;
}

}  // namespace
