/*
 * Checks how an OAMManager answers a question for a named OM: from its own table, through the
 * reporters registered with it, or with a failure. A test registers and starts reporters, asks
 * through the blocking getOM or the overload that takes an observer, and then judges the returned
 * value, the reporters' question counters and the captured log. Several tests match log messages
 * by their text, so rewording a message in the manager or its pool breaks them. Reporters work on
 * their own after being started, which is why some checks wait for a message instead of looking
 * once.
 */
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "OAMManager.h"
#include "OAMTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using Clock = std::chrono::steady_clock;

// A manager with one OM of its own; stopped and waited for at the end.
class Manager : public OAMManager {
public:
  Manager() : OAMManager("OAM Manager") {
    // The entry goes in at construction, so it is in place before any test calls start().
    m_omHash["quorvel.om.OAMManager.own"] = OMHandlerPtr(new Own);
  }
  // Stopping here, in the derived destructor, happens while the base class and its members still
  // exist. Some tests have already stopped the manager themselves, so stopAndWait must cope with a
  // second call.
  ~Manager() override { stopAndWait(*this); }

private:
  class Own : public OMHandler {
  public:
    bool getOM(const char*, ParameterValue& value) override {
      value = "own value";
      return true;
    }
  };
};

class OMReporting : public ::testing::Test {
protected:
  // Registers the reporter first and starts it second. The smart pointer takes over the raw
  // pointer, so the returned reference is good only while that reporter is kept alive. The start
  // is checked with EXPECT because gtest's ASSERT macros need a function returning void.
  template <class Reporter, class... Args>
  Reporter& addReporter(Args&&... args) {
    auto* reporter = new Reporter(std::forward<Args>(args)...);
    m_manager.addOMReporter(OAMManager::OMReporterPtr(reporter));
    EXPECT_TRUE(reporter->startAndWaitRunning());
    return *reporter;
  }
  void SetUp() override { ASSERT_TRUE(m_manager.start()); }
  bool getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout = longTimeout()) {
    return m_manager.getOM(name, value, timeout);
  }

  // Declared before m_manager so that it is destroyed after it: messages logged while the manager
  // stops still find the capture in place.
  LogCapture m_capture{"quorvel.oam", DEBUG};
  Manager m_manager;
};

TEST_F(OMReporting, WithoutReporterNoOMIsAvailable) {
  ParameterValue value;
  EXPECT_FALSE(getOM("quorvel.om.x", value));
  EXPECT_TRUE(m_capture.contains(WARN, "OAMManager has no registered OMReporter. No OM available!"));
}

TEST_F(OMReporting, OwnOMIsAnsweredWithoutAskingReporters) {
  // The reporter runs but has an empty table; its counter staying at 0 shows that the own table is
  // tried first and ends the search.
  ReporterTask& reporter = addReporter<ReporterTask>("A", std::map<std::string, ParameterValue>{});
  ParameterValue value;
  ASSERT_TRUE(getOM("quorvel.om.OAMManager.own", value));
  EXPECT_STREQ("own value", static_cast<const char*>(value));
  EXPECT_EQ(0, reporter.questions);
  EXPECT_TRUE(m_capture.contains(DEBUG, "quorvel.om.OAMManager.own is handled by the OAMManager"));
}

TEST_F(OMReporting, ReporterThatAnsweredIsAskedAloneNextTime) {
  ReporterTask& a = addReporter<ReporterTask>("A", std::map<std::string, ParameterValue>{});
  ReporterTask& b = addReporter<ReporterTask>("B", std::map<std::string, ParameterValue>{{"quorvel.om.x", 42}});
  for (int question = 1; question <= 2; ++question) {
    SCOPED_TRACE(question);
    ParameterValue value;
    ASSERT_TRUE(getOM("quorvel.om.x", value));
    EXPECT_EQ(42, static_cast<int>(value));
    // The first round asks both, giving a = 1 and b = 1. The second goes to B alone, giving a = 1
    // and b = 2, so a's expected count is fixed while b's follows the loop.
    EXPECT_EQ(1, a.questions);
    EXPECT_EQ(question, b.questions);
  }
}

// Every reporter counts once, whether it answers a failure, refuses the
// question or drops it: the answer comes long before the deadline.
TEST_F(OMReporting, AllReportersFailingAnswerBeforeTheDeadline) {
  addReporter<ReporterTask>("lacks it", std::map<std::string, ParameterValue>{});
  // The name is in this reporter's table but its value is an empty ParameterValue, a different
  // failure from the missing name above.
  addReporter<ReporterTask>("handler fails", std::map<std::string, ParameterValue>{{"quorvel.om.x", ParameterValue()}});
  addReporter<ScriptedReporter>("refuses", ScriptedReporter::REFUSE);
  addReporter<ScriptedReporter>("drops", ScriptedReporter::DROP);
  const auto started = Clock::now();
  ParameterValue value;
  EXPECT_FALSE(getOM("quorvel.om.x", value));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(m_capture.contains(DEBUG, "Error getting OM quorvel.om.x : fallible OM is invalid"));
}

TEST_F(OMReporting, ReportersAfterARefusingOneAreStillAsked) {
  addReporter<ScriptedReporter>("refuses", ScriptedReporter::REFUSE);
  // B is registered second, so giving up at the refusal would leave its counter at 0 and make
  // getOM fail.
  ReporterTask& b = addReporter<ReporterTask>("B", std::map<std::string, ParameterValue>{{"quorvel.om.x", "b"}});
  ParameterValue value;
  ASSERT_TRUE(getOM("quorvel.om.x", value));
  EXPECT_STREQ("b", static_cast<const char*>(value));
  EXPECT_EQ(1, b.questions);
}

TEST_F(OMReporting, SilentReporterFailsAtTheDeadline) {
  ScriptedReporter& silent = addReporter<ScriptedReporter>("silent", ScriptedReporter::SILENT);
  const auto started = Clock::now();
  ParameterValue value;
  EXPECT_FALSE(getOM("quorvel.om.x", value, msec(100)));
  // The lower bound shows that the call used up its 100 ms and did not fail early while the
  // reporter was still holding the observer.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(100));
  // Its observer, dropped at last, still counts as its failure.
  silent.dropKept();
  EXPECT_TRUE(m_capture.waitFor(DEBUG, "Pool took back a GetOMSM"));
}

TEST_F(OMReporting, LateSuccessIsIgnored) {
  addReporter<ScriptedReporter>("fails, then succeeds", ScriptedReporter::FAIL_THEN_SUCCEED, ParameterValue(7));
  ParameterValue value;
  // The failure comes first and settles the question, so the 7 that follows shows up only as a
  // warning in the log.
  EXPECT_FALSE(getOM("quorvel.om.x", value));
  EXPECT_TRUE(m_capture.waitFor(WARN, "unexpected OM success in final state. Ignoring"));
}

TEST_F(OMReporting, MachineGoesBackToThePoolOnceItsProxiesAreGone) {
  addReporter<ReporterTask>("A", std::map<std::string, ParameterValue>{});
  addReporter<ReporterTask>("B", std::map<std::string, ParameterValue>{{"quorvel.om.x", 1}});
  ParameterValue value;
  ASSERT_TRUE(getOM("quorvel.om.x", value));
  // getOM can return before the machine is back in the pool, so the message has to be waited for.
  ASSERT_TRUE(m_capture.waitFor(DEBUG, "Pool took back a GetOMSM"));
  // Both proxies were gone before the pool took it: it was taken back once.
  ASSERT_TRUE(stopAndWait(m_manager));
  // Counted only after the stop, so that a second return during shutdown would be included. Each
  // exact match adds 1.
  int takenBack = 0;
  for (const std::string& message : m_capture.messages(DEBUG)) takenBack += message == "Pool took back a GetOMSM";
  EXPECT_EQ(1, takenBack);
}

// Stopped right after the first answer while another reporter still holds
// its observer: the proxy that goes after the stop cannot tell the manager,
// which lets go of the answered question's machine all the same.
TEST(OMReportingStop, AnAnsweredQuestionsMachineIsLetGoAtTheStop) {
  // Sits outside the inner block so that it also records what is logged while the manager is
  // destroyed; the check after the block expects no warning at all.
  LogCapture pools{"quorvel.thread.StackObjectPool", WARN};
  {
    Manager manager;
    ASSERT_TRUE(manager.start());
    auto* answering = new ReporterTask("answers", std::map<std::string, ParameterValue>{{"quorvel.om.x", 3}});
    auto* silent = new ScriptedReporter("keeps it", ScriptedReporter::SILENT);
    manager.addOMReporter(OAMManager::OMReporterPtr(answering));
    manager.addOMReporter(OAMManager::OMReporterPtr(silent));
    ASSERT_TRUE(answering->startAndWaitRunning());
    ASSERT_TRUE(silent->startAndWaitRunning());
    ParameterValue value;
    ASSERT_TRUE(manager.getOM("quorvel.om.x", value, longTimeout()));
    EXPECT_EQ(3, static_cast<int>(value));
    ASSERT_TRUE(stopAndWait(manager));
  }
  EXPECT_EQ(std::vector<std::string>{}, pools.messages(WARN));
}

// Here the manager is asked the way a reporter is, through an observer. Reporter A knows
// quorvel.om.x, yet a failure is expected for it: in this role the manager does not pass the
// question on.
TEST_F(OMReporting, ManagerAsReporterAnswersFromItsOwnTable) {
  struct Observer : OMObserver {
    explicit Observer(const OneShotFuture<std::string>& answer) : m_answer(answer) {}
    bool getOMSuccess(const char*, const ParameterValue& value) override {
      m_answer.set(static_cast<const char*>(value));
      return true;
    }
    bool getOMFailure(const char* name) override {
      m_answer.set(std::string("failure ") + name);
      return true;
    }
    // A copy of the test's future. The observer sets this one and the test reads its own, so both
    // must share one result.
    OneShotFuture<std::string> m_answer;
  };
  addReporter<ReporterTask>("A", std::map<std::string, ParameterValue>{{"quorvel.om.x", "reporter's"}});
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {{"quorvel.om.OAMManager.own", "own value"}, {"quorvel.om.x", "failure quorvel.om.x"}};
  for (const auto& c : cases) {
    // A fresh future for each case, since each takes a single answer.
    OneShotFuture<std::string> answer;
    ASSERT_TRUE(m_manager.getOM(c.name, new Observer(answer)));
    std::string text;
    ASSERT_TRUE(answer.get(text, longTimeout()));
    EXPECT_EQ(c.answer, text);
  }
}

}  // namespace
