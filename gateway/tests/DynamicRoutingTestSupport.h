// What the dynamic routing engine's tests share: a thread-safe record of
// the answers of routing sessions, an engine configured against the
// scripted HTTP server with a clock the test moves, and waits on the
// engine's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/ParameterHashMap>

#include "GWRoutingEngine.h"
#include "RoutingTestSupport.h"
#include "TaskTestSupport.h"
#include "TestServers.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {

// The answers of every session of a test, in the order they came, and how
// many callbacks were deleted.
class AnswerLog {
public:
  void add(const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
    m_changed.notify_all();
  }
  void deleted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_iDeleted;
    m_changed.notify_all();
  }
  bool waitAnswers(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kWaitBound, [&] { return m_answers.size() >= count; });
  }
  bool waitDeleted(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kWaitBound, [&] { return m_iDeleted >= count; });
  }
  std::vector<std::string> answers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
  }
  int numDeleted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iDeleted;
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_answers;
  int m_iDeleted = 0;
};

// Writes the rule name of each result, "failure" for each failure and
// "unavailable" when the engine had no rules to route by.
class LoggingCallback : public RoutingEngineSessionCB {
public:
  explicit LoggingCallback(std::shared_ptr<AnswerLog> log, std::function<void()> onAnswer = {})
      : m_pLog(std::move(log)), m_onAnswer(std::move(onAnswer)) {}
  ~LoggingCallback() override { m_pLog->deleted(); }
  bool getRoutingResultSuccess(const RoutingResult& result) override { return answer(result.getRuleName()); }
  bool getRoutingResultFailure() override { return answer("failure"); }
  bool getRoutingResultUnavailable() override { return answer("unavailable"); }

private:
  bool answer(const std::string& text) {
    m_pLog->add(text);
    if (m_onAnswer) m_onAnswer();
    return true;
  }

  std::shared_ptr<AnswerLog> m_pLog;
  std::function<void()> m_onAnswer;
};

// Rules without conditions, so each fires for every call: name and q-value.
inline std::string rulesDocument(const std::vector<std::pair<std::string, std::string>>& rules) {
  std::string text = "<routing_rules>";
  for (const auto& [name, qvalue] : rules)
    text += "<rule name='" + name + "' outbound_interface='pstn' qvalue='" + qvalue + "'><out_leg name='o'/></rule>";
  return text + "</routing_rules>";
}

inline CallLegInfoVector oneInLeg() {
  CallLegInfoVector legs;
  legs.emplace_back(legInfo({{"to", "sip:100@gw"}}));
  return legs;
}

// Runs a function on a task's thread and waits for it.
inline bool runOn(ManageableTaskImplBase& task, const std::function<void()>& function) {
  Gate done;
  if (!task.enqueue(newMO([&] {
                      function();
                      done.open();
                    }),
                    "runOn"))
    return false;
  return done.wait();
}

// An engine fetching /scripted/<test name> from the suite's scripted server; the routing cache reads the test's clock. The test thread is the
// engine's one caller thread.
// (GetURLTestSupport's fixture cannot serve: its RecordingCallback and the
// routing tests' one share a name.)
class DynamicRoutingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_pServer = new ScriptedServer; }
  static void TearDownTestSuite() {
    delete s_pServer;
    s_pServer = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_pServer->running()) << "the scripted server did not start"; }
  // The engine stops before the log captures go: it may still be logging.
  void TearDown() override {
    if (m_pEngine) stopEngine();
    while (!m_captures.empty()) m_captures.pop_back();
  }

  static ScriptedServer& server() { return *s_pServer; }

  // A capture of the logger that lasts until the test's engine has stopped.
  LogCapture& capture(const std::string& logger, LogLevel level) {
    m_captures.push_back(std::make_unique<LogCapture>(logger, level));
    return *m_captures.back();
  }

  static std::string scriptName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  static std::string rulesUrl() { return server().url("/scripted/" + scriptName()); }
  // A held answer waits for release(): the test acts while the fetch is
  // under way, however slow the machine.
  static void script(int status, const std::string& body, bool held = false) {
    server().script(scriptName(), status, {}, body, held);
  }
  static void release() { server().release(scriptName()); }
  // The requests the server received for the rules.
  static std::size_t hits() { return server().requestHeaders("/scripted/" + scriptName(), "Host").size(); }
  static bool waitForHits(std::size_t count) {
    return server().waitForRequests("/scripted/" + scriptName(), count, kWaitBound);
  }

  // The parameters every engine needs; `changes` go on top.
  void configureEngine(const std::function<void(ParameterHashMap&)>& changes = {}) {
    m_pEngine = std::make_unique<GWRoutingEngine>([this] { return now(); });
    for (const auto& [name, engine] : sipAndPstnEngines()) m_pEngine->addOutLegEngine(name.c_str(), engine);
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.gw.routingRulesUrl", rulesUrl().c_str());
    config->setBoolParameter("quorvel.gw.performRoutingRuleQueryAtStartup", false);
    config->setIntParameter("quorvel.gw.maxRoutingRulesMatches", 1);
    config->setIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", 0);
    config->setFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", 0.2f);
    if (changes) changes(*config);
    ASSERT_TRUE(m_pEngine->configure(TSHandle<ROConfiguration>(config)));
  }
  void startEngine(const std::function<void(ParameterHashMap&)>& changes = {}) {
    configureEngine(changes);
    m_pStates = std::make_unique<StateWaiter>();
    Task::State current;
    m_pEngine->addTaskStateObserver(m_pStates.get(), current);
    ASSERT_TRUE(m_pEngine->start());
    ASSERT_TRUE(m_pStates->waitFor(Task::RUNNING_STATE));
  }
  // High traffic from the first evaluation, at start (a threshold of 0);
  // the stored rules serve for 10 s of the test's clock after a fetch.
  void startEngineUnderHighTraffic() {
    LogCapture& log = capture("quorvel.gw.routing.GWRoutingCache", DEBUG);
    startEngine([](ParameterHashMap& config) {
      config.setIntParameter("quorvel.gw.routing.cacheFlushTimeoutSec", 10);
      config.setFloatParameter("quorvel.gw.routing.cacheCallRateThreshold", 0.05f);
    });
    ASSERT_TRUE(log.waitFor(DEBUG, "Traffic is high enough to enable routing rule caching. 0 requests made over the "
                                   "last 10 sec. Traffic threshold is at 0 calls."));
  }
  // The engine's proxies must be gone before it is.
  void stopEngine() {
    EXPECT_TRUE(m_pEngine->stop());
    EXPECT_TRUE(waitUntilDoneWithinBound(*m_pEngine));
    if (m_pStates) m_pEngine->removeTaskStateObserver(m_pStates.get());
    m_pEngine.reset();
  }
  GWRoutingEngine& engine() { return *m_pEngine; }

  std::unique_ptr<RoutingEngineSession> newSession(std::function<void()> onAnswer = {}) {
    return std::unique_ptr<RoutingEngineSession>(m_pEngine->getNewSession(
        CallInfoImpl(), oneInLeg(), new LoggingCallback(m_pAnswers, std::move(onAnswer)), "call-1"));
  }
  // Whether a line at that level contains the text (call lines start with
  // the call's id).
  static bool logged(const LogCapture& log, LogLevel level, const std::string& text) {
    for (const std::string& message : log.messages(level))
      if (message.find(text) != std::string::npos) return true;
    return false;
  }
  // One call that asks `asks` times: its answers.
  std::vector<std::string> route(int asks) {
    const std::size_t before = m_pAnswers->answers().size();
    const auto session = newSession();
    EXPECT_NE(nullptr, session);
    for (int i = 0; session && i < asks; ++i) EXPECT_TRUE(session->getRoutingResult());
    EXPECT_TRUE(m_pAnswers->waitAnswers(before + static_cast<std::size_t>(asks)));
    const auto all = m_pAnswers->answers();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }

  std::string om(const char* name) {
    std::string value;
    EXPECT_TRUE(runOn(*m_pEngine, [&] {
      struct Observer : OMObserver {
        std::string& text;
        explicit Observer(std::string& t) : text(t) {}
        bool getOMSuccess(const char*, const ParameterValue& v) override {
          text = static_cast<const char*>(v);
          return true;
        }
        bool getOMFailure(const char*) override { return false; }
      };
      m_pEngine->getOM_i(name, new Observer(value));
    }));
    return value;
  }
  std::size_t idleSessions() {
    std::size_t idle = 0;
    EXPECT_TRUE(runOn(*m_pEngine, [&] { idle = m_pEngine->getNumIdleSessions(); }));
    return idle;
  }

  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_clock.load()));
  }
  void advance(std::chrono::seconds by) { m_clock += std::chrono::steady_clock::duration(by).count(); }

  std::shared_ptr<AnswerLog> m_pAnswers = std::make_shared<AnswerLog>();

private:
  static inline ScriptedServer* s_pServer = nullptr;
  std::atomic<std::chrono::steady_clock::rep> m_clock{
      std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
  std::vector<std::unique_ptr<LogCapture>> m_captures;
  std::unique_ptr<StateWaiter> m_pStates;
  std::unique_ptr<GWRoutingEngine> m_pEngine;
};

}  // namespace Quorvel::Testing
