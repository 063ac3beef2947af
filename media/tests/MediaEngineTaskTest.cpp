// The media engine task on a task of the test's own: the table of media
// calls by name, the endpoint a failing engine leaves behind, the release
// of a call when its last proxy is gone, and the stop that waits for every
// call to be final.
#include <algorithm>
#include <memory>
#include <thread>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEngineTask>

#include "MediaTaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace MediaTaskTesting;
using Quorvel::Testing::LogCapture;

constexpr MediaEndpoint::Direction kRx = MediaEndpoint::RX_DIRECTION;
constexpr MediaEndpoint::Direction kTx = MediaEndpoint::TX_DIRECTION;

class MediaTask : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(task.start()); }
  void TearDown() override {
    engine.m_answers.hold(false);
    if (task.getTaskState() != Task::STOPPED_STATE) stop();
  }

  bool stop() { return task.stop() && task.waitUntilDone(); }

  // An endpoint asked for on the test's thread, answering to `record`.
  std::unique_ptr<MediaEndpoint> get(const char* name, const char* id, const std::shared_ptr<SyncRecord>& record) {
    return std::unique_ptr<MediaEndpoint>(task.getEndpoint(&engine, new SyncCallback(record), name, id, nullptr));
  }

  // Read on the task's thread, once everything posted before has run.
  std::size_t numCall() {
    std::size_t n = 0;
    EXPECT_TRUE(runOn(task, [&] { n = task.getNumCall(); }));
    return n;
  }
  const MediaCallSM* call(const char* name) {
    const MediaCallSM* found = nullptr;
    EXPECT_TRUE(runOn(task, [&] { found = task.findCall(name); }));
    return found;
  }
  std::string table() {
    std::ostringstream os;
    EXPECT_TRUE(runOn(task, [&] { task.write(os); }));
    return os.str();
  }
  // Starting needs a configured side.
  static bool configureAndStart(MediaEndpoint& endpoint, MediaEndpoint::Direction direction) {
    return endpoint.configure(direction, nullptr) && endpoint.start(direction);
  }
  // Waits, boundedly, until the engine owes that many answers.
  bool waitPending(std::size_t n) {
    for (int i = 0; i < 500 && engine.m_answers.numPending() != n; ++i) std::this_thread::sleep_for(5ms);
    return engine.m_answers.numPending() == n;
  }

  ManualEngine engine;
  MediaEngineTask task;
};

TEST_F(MediaTask, OneNameGivesOneCallAndTwoNamesTwo) {
  auto ra = std::make_shared<SyncRecord>(), rb = std::make_shared<SyncRecord>(), rc = std::make_shared<SyncRecord>();
  const auto a = get("call-1", "a", ra);
  const auto b = get("call-1", "b", rb);
  EXPECT_EQ(numCall(), 1u);
  const auto c = get("call-2", "c", rc);
  EXPECT_EQ(numCall(), 2u);
  const std::string written = table();
  EXPECT_EQ(written.rfind("2 active MediaCallSM:\nState machine 0:", 0), 0u) << written;
  EXPECT_NE(written.find("\nState machine 1:"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 28), "2 active state-machine found");
}

TEST_F(MediaTask, AnEmptyTableWritesItsTwoCounts) {
  EXPECT_EQ(table(), "0 active MediaCallSM:\n0 active state-machine found");
}

TEST_F(MediaTask, EveryAnswerReachesItsUser) {
  auto ra = std::make_shared<SyncRecord>(), rb = std::make_shared<SyncRecord>();
  const auto a = get("call-1", "a", ra);
  const auto b = get("call-1", "b", rb);
  for (MediaEndpoint* endpoint : {a.get(), b.get()}) {
    for (MediaEndpoint::Direction direction : {kRx, kTx}) {
      EXPECT_TRUE(endpoint->configure(direction, nullptr));
      EXPECT_TRUE(endpoint->start(direction));
    }
    EXPECT_TRUE(endpoint->getCapacity(kRx));
  }
  for (const auto& record : {ra, rb}) {
    for (const char* answer : {"configureStatus RX_DIRECTION EPT_OP_OK", "configureStatus TX_DIRECTION EPT_OP_OK",
                               "startStatus RX_DIRECTION EPT_OP_OK", "startStatus TX_DIRECTION EPT_OP_OK",
                               "setCapacity RX_DIRECTION"}) {
      EXPECT_TRUE(record->waitFor(answer)) << answer;
    }
  }
}

// The engine made nothing: a stand-in answers every request with a failure.
TEST_F(MediaTask, AnEndpointTheEngineCannotMakeFailsEveryRequest) {
  const LogCapture capture("quorvel.media.EngineTask");
  auto record = std::make_shared<SyncRecord>();
  const auto endpoint = get("call-1", "none-1", record);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_TRUE(endpoint->configure(kRx, nullptr));
  EXPECT_TRUE(endpoint->getCapacity(kTx));
  EXPECT_TRUE(record->waitFor("configureStatus RX_DIRECTION EPT_OP_FAILED"));
  EXPECT_TRUE(record->waitFor("getCapacityFailure TX_DIRECTION"));
  EXPECT_TRUE(capture.contains(ERROR, "failed to create Media Engine Endpoint for call call-1"));
}

TEST_F(MediaTask, TheCallStaysWhileItsEngineCallbackLivesAndIsReusedAfter) {
  LogCapture capture("quorvel.media", DEBUG);
  auto record = std::make_shared<SyncRecord>();
  auto endpoint = get("call-1", "a", record);
  const MediaCallSM* first = call("call-1");
  ASSERT_NE(first, nullptr);
  engine.m_answers.hold(true);
  EXPECT_TRUE(configureAndStart(*endpoint, kRx));
  ASSERT_TRUE(waitPending(1));
  endpoint.reset();
  EXPECT_EQ(numCall(), 1u);   // the engine endpoint still owes its answers
  EXPECT_TRUE(record->waitDeleted());

  engine.m_answers.hold(false);
  ASSERT_TRUE(capture.waitFor(DEBUG, "MediaEngineTask pool took back a MediaCallSM"));
  EXPECT_EQ(numCall(), 0u);
  // The call saw the endpoint go before the pool took it back.
  const std::vector<std::string> lines = capture.messages();
  const auto dtor = std::find(lines.begin(), lines.end(),
                              "call-id=call-1 MediaCallSM processing eMEDIA_PROXY_DTOR dir=RXTX_DIRECTION");
  const auto back = std::find(lines.begin(), lines.end(), "MediaEngineTask pool took back a MediaCallSM");
  EXPECT_LT(dtor, back);

  const auto next = get("call-2", "b", std::make_shared<SyncRecord>());
  EXPECT_EQ(call("call-2"), first);
}

TEST_F(MediaTask, StopWithAnEmptyTableCompletesAtOnce) {
  const LogCapture capture("quorvel.media.EngineTask", DEBUG);
  EXPECT_TRUE(stop());
  EXPECT_TRUE(capture.contains(DEBUG, "Number of CallSM in final state 0, CallSM hash size 0"));
  EXPECT_TRUE(capture.contains(DEBUG, "MediaEngineTask stop completed"));
}

// Call 1 is final at once; call 2 waits for its engine; an endpoint added
// to call 1 meanwhile makes the stop wait for call 1 again.
TEST_F(MediaTask, StopWaitsUntilEveryCallIsFinal) {
  const LogCapture capture("quorvel.media.EngineTask", DEBUG);
  auto r1 = std::make_shared<SyncRecord>(), r2 = std::make_shared<SyncRecord>(), r3 = std::make_shared<SyncRecord>();
  const auto a = get("call-1", "a", r1);
  const auto b = get("call-2", "b", r2);
  EXPECT_TRUE(configureAndStart(*b, kRx));
  ASSERT_TRUE(r2->waitFor("startStatus RX_DIRECTION EPT_OP_OK"));
  engine.m_answers.hold(true);
  ASSERT_TRUE(task.stop());
  ASSERT_TRUE(waitPending(1));   // call 2's stop
  auto c = get("call-1", "c", r3);
  ASSERT_TRUE(runOn(task, [] {}));
  EXPECT_TRUE(capture.contains(DEBUG, "Number of CallSM in final state 1, CallSM hash size 2"));

  engine.m_answers.hold(false);
  ASSERT_TRUE(runOn(task, [] {}));
  EXPECT_FALSE(capture.contains(DEBUG, "MediaEngineTask stop completed"));

  c.reset();
  ASSERT_TRUE(task.waitUntilDone());
  EXPECT_TRUE(capture.contains(DEBUG, "Number of CallSM in final state 2, CallSM hash size 2"));
  EXPECT_TRUE(capture.contains(DEBUG, "MediaEngineTask stop completed"));
  EXPECT_EQ(task.getNumCall(), 0u);
  EXPECT_EQ(task.getNumCallAllEptInFinalState(), 0u);
}

TEST_F(MediaTask, AStartAfterAStopIsAsFresh) {
  {
    const auto a = get("call-1", "a", std::make_shared<SyncRecord>());
    EXPECT_EQ(numCall(), 1u);
    ASSERT_TRUE(stop());
  }
  ASSERT_TRUE(task.start());
  auto record = std::make_shared<SyncRecord>();
  const auto b = get("call-1", "b", record);
  EXPECT_EQ(table().rfind("1 active MediaCallSM:", 0), 0u);
  EXPECT_TRUE(configureAndStart(*b, kRx));
  EXPECT_TRUE(record->waitFor("configureStatus RX_DIRECTION EPT_OP_OK"));
  EXPECT_TRUE(record->waitFor("startStatus RX_DIRECTION EPT_OP_OK"));
  const LogCapture capture("quorvel.media.EngineTask", DEBUG);
  EXPECT_TRUE(stop());
  EXPECT_TRUE(capture.contains(DEBUG, "MediaEngineTask stop completed"));
}

// The stop completes while the engine still owes an answer: the engine's
// callback proxy outlives the stop, and the stopped task refuses its
// destruction request. The call goes back to the pool all the same.
TEST_F(MediaTask, AStopWithAnAnswerStillOwedGivesTheCallBackToThePool) {
  const LogCapture capture("quorvel.media.EngineTask");
  const MediaCallSM* first = nullptr;
  {
    const auto endpoint = get("call-1", "a", std::make_shared<SyncRecord>());
    first = call("call-1");
    ASSERT_NE(first, nullptr);
    engine.m_answers.hold(true);
    EXPECT_TRUE(endpoint->configure(kRx, nullptr));
    ASSERT_TRUE(waitPending(1));
  }
  ASSERT_TRUE(stop());
  engine.m_answers.hold(false);
  EXPECT_TRUE(capture.messages(ERROR).empty());

  ASSERT_TRUE(task.start());
  auto record = std::make_shared<SyncRecord>();
  const auto next = get("call-2", "b", record);
  EXPECT_EQ(call("call-2"), first);
  EXPECT_TRUE(next->configure(kRx, nullptr));
  EXPECT_TRUE(record->waitFor("configureStatus RX_DIRECTION EPT_OP_OK"));
}

// The kill does not wait for the users to let go of their endpoints: the
// calls they still hold are emptied and leave the table all the same.
TEST_F(MediaTask, AKillWithCallsInProgressEmptiesTheTable) {
  const LogCapture capture("quorvel.media.EngineTask");
  auto record = std::make_shared<SyncRecord>();
  const auto a = get("call-1", "a", record);
  const auto b = get("call-2", "b", record);
  engine.m_answers.hold(true);
  EXPECT_TRUE(configureAndStart(*a, kRx));
  ASSERT_TRUE(waitPending(1));
  ASSERT_TRUE(task.kill());
  ASSERT_TRUE(task.waitUntilDone());
  EXPECT_EQ(task.getNumCall(), 0u);
  EXPECT_EQ(task.getNumCallAllEptInFinalState(), 0u);
  EXPECT_TRUE(capture.messages(ERROR).empty()) << ::testing::PrintToString(capture.messages(ERROR));
}

}  // namespace
