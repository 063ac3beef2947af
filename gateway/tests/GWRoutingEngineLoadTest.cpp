#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DynamicRoutingTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::Testing;
using namespace std::chrono_literals;

namespace {

// A call engine on a thread of its own: it keeps up to `window` calls in
// flight, each asking once; an answer (on the routing engine's thread) posts
// the end of its call back here, where the session proxy is destroyed and
// the next call starts.
class FakeCallEngine : public RunningReactorTask {
public:
  FakeCallEngine(GWRoutingEngine& engine, std::shared_ptr<AnswerLog> answers, int total, std::size_t window,
                 std::function<void(int)> beforeCall)
      : RunningReactorTask("Fake Call Engine"),
        m_engine(engine),
        m_pAnswers(std::move(answers)),
        m_iTotal(total),
        m_uiWindow(window),
        m_beforeCall(std::move(beforeCall)) {}
  ~FakeCallEngine() override { stopAndWait(); }

  // Runs every call; false when they did not all end within the bound.
  bool runAll() {
    if (!startAndWaitRunning()) return false;
    enqueue(newMO([this] {
              while (m_calls.size() < m_uiWindow && m_iStarted < m_iTotal) startCall();
            }),
            "FakeCallEngine::begin");
    // Thousands of calls through a sanitizing build on a busy machine.
    return m_allEnded.wait(std::chrono::seconds(120));
  }
  std::size_t peakCalls() const { return m_uiPeak; }
  int refused() const { return m_iRefused; }

private:
  void startCall() {
    const int id = m_iStarted++;
    m_beforeCall(id);
    auto* callback = new LoggingCallback(m_pAnswers, [this, id] {
      enqueue(newMO([this, id] { endCall(id); }), "FakeCallEngine::endCall");
    });
    std::unique_ptr<RoutingEngineSession> session(
        m_engine.getNewSession(CallInfoImpl(), oneInLeg(), callback, ("call-" + std::to_string(id)).c_str()));
    if (!session || !session->getRoutingResult()) {
      ++m_iRefused;
      return;
    }
    m_calls[id] = std::move(session);
    m_uiPeak = std::max(m_uiPeak, m_calls.size());
  }
  void endCall(int id) {
    m_calls.erase(id);
    if (++m_iEnded == m_iTotal) m_allEnded.open();
    if (m_iStarted < m_iTotal) startCall();
  }

  GWRoutingEngine& m_engine;
  std::shared_ptr<AnswerLog> m_pAnswers;
  const int m_iTotal;
  const std::size_t m_uiWindow;
  std::function<void(int)> m_beforeCall;
  // The rest belongs to the fake engine's thread.
  std::map<int, std::unique_ptr<RoutingEngineSession>> m_calls;
  int m_iStarted = 0;
  int m_iEnded = 0;
  int m_iRefused = 0;
  std::size_t m_uiPeak = 0;
  Gate m_allEnded;
};

using RoutingEngineLoadTest = DynamicRoutingTest;

// Under high traffic the stored rules serve; every 500 calls the test clock
// passes the flush time-out, so fetches are mixed in.
TEST_F(RoutingEngineLoadTest, EveryRequestOfManyCallsIsAnsweredOnce) {
  const int calls = 10000;
  const std::size_t window = 16;
  LogCapture& quiet = capture("quorvel", WARN);
  script(200, rulesDocument({{"only", "1"}}));
  startEngineUnderHighTraffic();
  FakeCallEngine caller(engine(), m_pAnswers, calls, window, [this](int id) {
    if (id % 500 == 0) advance(10s);
  });
  ASSERT_TRUE(caller.runAll());
  EXPECT_EQ(0, caller.refused());
  ASSERT_TRUE(m_pAnswers->waitDeleted(calls));
  const auto answers = m_pAnswers->answers();
  EXPECT_EQ(static_cast<std::size_t>(calls), answers.size());
  EXPECT_EQ(static_cast<long>(answers.size()), std::count(answers.begin(), answers.end(), "only"));
  EXPECT_GT(hits(), 1u);
  // A session lingers after its call while the fetcher still holds its callback.
  EXPECT_LE(idleSessions(), 2 * caller.peakCalls());
  EXPECT_TRUE(quiet.messages(ERROR).empty());
}

}  // namespace
