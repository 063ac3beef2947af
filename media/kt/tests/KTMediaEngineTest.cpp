// The plug-in entry, the engine task and its sub-tasks, and the pools.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEngineImplNoT>

#include "KTMediaEngine.h"
#include "KTTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

// Runs the engine as its host would: loaded through the exported entry or the factory, then
// configured, started and stopped. Tests that start it register a StateWaiter, act, and check
// state changes, captured log lines or what the slot and port pools hand out. A log capture must
// exist before the action it observes. The waiter is declared after the engine and so is destroyed
// first, which is why these tests remove it as observer before they end.
extern "C" std::int32_t LoadMethod(Quorvel::MediaEngine** out,
                                   const Quorvel::TSHandle<Quorvel::ROConfiguration>& config);

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// Each sub-task's reports, as the engine's task manager logs them, in order.
std::vector<std::string> reports(const LogCapture& capture, const std::string& change) {
  std::vector<std::string> out;
  // The text before the marker is the task's name, so "KTPollerTask reporting STARTING -->
  // RUNNING" yields "KTPollerTask". Messages about other state changes do not match and are
  // skipped.
  for (const std::string& message : capture.messages(DEBUG)) {
    const auto at = message.find(" reporting " + change);
    if (at != std::string::npos) out.push_back(message.substr(0, at));
  }
  return out;
}

class KTMediaEngineTest : public KTTest {
protected:
  // API calls disabled: the engine runs with no board.
  Settings disabledSettings() const { return with(boardSettings(), {{"quorvel.media.kt.disableKtApiCall", true}}); }

  // The nth argument counts arrivals in the state since the waiter was registered, so a second
  // cycle on the same waiter must pass 2; with 1, the first cycle would already satisfy it. A
  // failed ASSERT here leaves the helper but not the calling test.
  void start(KTMediaEngine& engine, StateWaiter& waiter, std::size_t nth) {
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waiter.waitFor(Task::RUNNING_STATE, nth));
  }
  void stop(KTMediaEngine& engine, StateWaiter& waiter, std::size_t nth) {
    ASSERT_TRUE(engine.stop());
    ASSERT_TRUE(waiter.waitFor(Task::STOPPED_STATE, nth));
    ASSERT_TRUE(engine.waitUntilDone());
  }

  // Everything the pools hand out, until they are empty.
  static std::vector<unsigned> drainSlots(KTMediaEngineImpl& engine) {
    std::vector<unsigned> out;
    // The loop ends at the first refused acquire, and nothing is given back: the pool stays empty
    // until a test releases something or the engine starts again.
    for (unsigned slot = 0; engine.acquireCTBusTimeSlot(slot);) out.push_back(slot);
    return out;
  }
  static std::vector<unsigned> drainPorts(KTMediaEngineImpl& engine) {
    std::vector<unsigned> out;
    for (unsigned port = 0; engine.acquireRTPPort(port);) out.push_back(port);
    return out;
  }
};

}  // namespace

TEST_F(KTMediaEngineTest, LoadMethodHandsTheEngineOutEvenWhenItsConfigurationFails) {
  MediaEngine* engine = nullptr;
  // A failed configuration returns -1 but still hands out an engine, which the caller must delete
  // just as after a success.
  EXPECT_EQ(LoadMethod(&engine, makeConfig({})), -1);
  ASSERT_NE(engine, nullptr);
  delete engine;

  engine = nullptr;
  EXPECT_EQ(LoadMethod(&engine, makeConfig({{"quorvel.media.defaultCtBusAudioFormat", std::string("ulaw")}})), 0);
  ASSERT_NE(engine, nullptr);
  delete engine;
}

TEST_F(KTMediaEngineTest, LoadingThroughTheFactory) {
  const Settings library{{"quorvel.sip.mediaLibName", std::string(QUORVEL_KT_MEDIA_LIB)}};
  {
    const LogCapture capture("quorvel.infra");
    // The same failure seen through the factory: the error return becomes a null handle and a
    // logged error, so callers of the factory test the handle, not a code.
    EXPECT_TRUE(DynlibObjectFactory<MediaEngine>().createFromConfig("quorvel.sip.mediaLibName", makeConfig(library),
                                                                    "LoadMethod").isNull());
    EXPECT_TRUE(capture.contains(ERROR, "Error calling creation method \"LoadMethod\""));
  }
  const DynLibObjPtr<MediaEngine> engine = DynlibObjectFactory<MediaEngine>().createFromConfig(
      "quorvel.sip.mediaLibName",
      makeConfig(with(library, {{"quorvel.media.defaultCtBusAudioFormat", std::string("ulaw")}})), "LoadMethod");
  ASSERT_FALSE(engine.isNull());
  auto* factory = dynamic_cast<CTBusTonePlayerFactory*>(engine.get());
  ASSERT_NE(factory, nullptr);
  EXPECT_STREQ(factory->getTonePlayerProviderName(), "doduredov");
  auto* task = dynamic_cast<ManageableTask*>(engine.get());
  ASSERT_NE(task, nullptr);
  EXPECT_STREQ(task->getTaskName(), "Doduredov");
  EXPECT_EQ(task->getTaskState(), Task::STOPPED_STATE);
}

TEST_F(KTMediaEngineTest, GetEndpointBeforeStartIsRefusedAndFreesWhatItCarries) {
  KTMediaEngine engine;
  ASSERT_TRUE(engine.configure(makeConfig(disabledSettings())));
  auto callbackDeleted = std::make_shared<bool>(false);
  auto specDeleted = std::make_shared<bool>(false);
  const LogCapture capture("quorvel.media.kt", DEBUG);
  // Ownership of the callback and the spec passes with the call, even when it is refused. The
  // shared flags outlive both objects and show that they were deleted.
  EXPECT_EQ(engine.getEndpoint(new FlaggedCallback(callbackDeleted), "call", "ept", new FlaggedSpec(specDeleted)),
            nullptr);
  EXPECT_TRUE(*callbackDeleted);
  EXPECT_TRUE(*specDeleted);
  EXPECT_TRUE(capture.contains(WARN, "Doduredov media engine is not ready to provide a media endpoint (State = "
                                     "STOPPED)."));
}

TEST_F(KTMediaEngineTest, StartsItsSubTasksInOrderAndStopsThemInReverse) {
  KTMediaEngine engine;
  ASSERT_TRUE(engine.configure(makeConfig(disabledSettings())));
  const std::string mediaTask = MediaEngineImplNoT::getTaskHandle()->getTaskName();
  const std::vector<std::string> order{"KTPollerTask", "KTTonePollerTask", mediaTask};
  EXPECT_EQ(engine.getImpl().getSubTaskNames(), order);
  StateWaiter waiter;
  Task::State current;
  ASSERT_TRUE(engine.addTaskStateObserver(&waiter, current));
  const LogCapture capture("quorvel.thread.TaskManager", DEBUG);
  start(engine, waiter, 1);
  EXPECT_EQ(reports(capture, "STARTING --> RUNNING"), order);
  stop(engine, waiter, 1);
  // Each stop goes out once the task above has begun to stop.
  std::vector<std::string> stops;
  // The test for position 0 keeps messages that begin with the phrase; its 14 characters, trailing
  // space included, are then cut off to leave the task name.
  for (const std::string& message : capture.messages(DEBUG))
    if (message.rfind("Stopping task ", 0) == 0) stops.push_back(message.substr(14));
  EXPECT_EQ(stops, (std::vector<std::string>{mediaTask, "KTTonePollerTask", "KTPollerTask"}));
  // Counted without checking order: a task is told to stop once the one above has begun stopping,
  // not finished, so the final reports may interleave.
  EXPECT_EQ(reports(capture, "STOPPING --> STOPPED").size(), 3u);
  engine.removeTaskStateObserver(&waiter);
}

TEST_F(KTMediaEngineTest, AStartWithNoTimeSlotRangeStopsTheEngine) {
  KTMediaEngine engine;
  ASSERT_TRUE(engine.configure(makeConfig(with(disabledSettings(), {{"quorvel.media.kt.ctBusTimeSlots", {}}}))));
  StateWaiter waiter;
  Task::State current;
  ASSERT_TRUE(engine.addTaskStateObserver(&waiter, current));
  const LogCapture capture("quorvel", DEBUG);
  // The start call itself succeeds; the missing range shows up only afterwards, as a return to
  // STOPPED with no sub-task having reached RUNNING.
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(waiter.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(engine.waitUntilDone());
  EXPECT_TRUE(capture.contains(ERROR, "Error getting assigned Tx Slot range for CT Bus"));
  EXPECT_TRUE(reports(capture, "STARTING --> RUNNING").empty());
  engine.removeTaskStateObserver(&waiter);
}

TEST_F(KTMediaEngineTest, PoolsHandOutLowestFirstAndTheLastReturnedNext) {
  KTMediaEngine engine;
  ASSERT_TRUE(engine.configure(makeConfig(disabledSettings())));
  StateWaiter waiter;
  Task::State current;
  ASSERT_TRUE(engine.addTaskStateObserver(&waiter, current));
  start(engine, waiter, 1);
  KTMediaEngineImpl& impl = engine.getImpl();
  unsigned port = 0;
  std::vector<unsigned> ports;
  for (int i = 0; i < 3 && impl.acquireRTPPort(port); ++i) ports.push_back(port);
  EXPECT_EQ(ports, (std::vector<unsigned>{5000, 5002, 5004}));
  {
    const LogCapture capture("quorvel.media.kt", DEBUG);
    impl.releaseRTPPort(5002);
    EXPECT_TRUE(capture.contains(DEBUG, "Releasing rtp port: 5002"));
  }
  // Ports 5000 and 5004 are still out, and 5006 would be next in line, yet the port just released
  // comes first.
  ASSERT_TRUE(impl.acquireRTPPort(port));
  EXPECT_EQ(port, 5002u);
  {
    const LogCapture capture("quorvel", DEBUG);
    EXPECT_EQ(drainSlots(impl), (std::vector<unsigned>{10, 11, 12}));
    EXPECT_TRUE(capture.contains(ERROR, "No more resource available"));
    impl.releaseCTBusTimeSlot(11);
    EXPECT_TRUE(capture.contains(DEBUG, "Releasing CT bus timeslot: 11"));
  }
  stop(engine, waiter, 1);
  engine.removeTaskStateObserver(&waiter);
}

// The pools are filled again at each start: what was out or came back at
// the stop is never handed out twice.
TEST_F(KTMediaEngineTest, StartStopStartHandsEachSlotAndPortOutOnce) {
  KTMediaEngine engine;
  ASSERT_TRUE(engine.configure(makeConfig(boardSettings())));   // on the simulated board
  StateWaiter waiter;
  Task::State current;
  ASSERT_TRUE(engine.addTaskStateObserver(&waiter, current));
  KTMediaEngineImpl& impl = engine.getImpl();
  start(engine, waiter, 1);
  unsigned slot = 0;
  // The two pools are left in different states for the stop: the slot has been returned, while the
  // port was returned and taken again. A refill that merely added to the old contents would hand
  // the slot out twice.
  ASSERT_TRUE(impl.acquireCTBusTimeSlot(slot));
  impl.releaseCTBusTimeSlot(slot);
  unsigned port = 0;
  ASSERT_TRUE(impl.acquireRTPPort(port));
  impl.releaseRTPPort(port);
  ASSERT_TRUE(impl.acquireRTPPort(port));
  stop(engine, waiter, 1);
  EXPECT_EQ(qsim::kt::counters().boardsAllocated, 0u);

  const LogCapture capture("quorvel", WARN);
  start(engine, waiter, 2);
  EXPECT_EQ(drainSlots(impl), (std::vector<unsigned>{10, 11, 12}));
  const std::vector<unsigned> ports = drainPorts(impl);
  // Stepping by two from 5000, 22001 ports end at 49000. Comparing the size of the set with that
  // of the list then proves that no port came out twice.
  EXPECT_EQ(ports.size(), 22001u);
  EXPECT_EQ(std::set<unsigned>(ports.begin(), ports.end()).size(), ports.size());
  EXPECT_EQ(qsim::kt::counters().toneBuffers, 1u);
  stop(engine, waiter, 2);
  EXPECT_FALSE(capture.contains(ERROR, "Error loading tones for tone generation based on RTP events"));
  EXPECT_EQ(qsim::kt::counters().boardsAllocated, 0u);
  engine.removeTaskStateObserver(&waiter);
}

TEST(KTRTPPortPool, InitializeAsATable) {
  // In these rows the ports handed out share the parity of the last one and rise in steps of two:
  // 5001 to 5006 gives 5002, 5004, 5006. Ports 0 and 1 are left out, so the range 1 to 1
  // initializes successfully but holds nothing.
  const struct {
    std::uint32_t first, last;
    std::vector<unsigned> held;   // in the order handed out
  } cases[] = {{5001, 5006, {5002, 5004, 5006}},
               {5000, 5005, {5001, 5003, 5005}},
               {0, 4, {2, 4}},
               {7000, 7000, {7000}},
               {1, 1, {}}};
  for (const auto& row : cases) {
    RTPPortPool pool;
    ASSERT_TRUE(pool.initialize(row.first, row.last));
    std::vector<unsigned> held;
    for (std::uint32_t port = 0; pool.acquire(port);) held.push_back(port);
    EXPECT_EQ(held, row.held) << row.first << "-" << row.last;
  }
  RTPPortPool pool;
  const LogCapture capture("quorvel.media.kt.RTPPortPool");
  // A reversed range is refused, unlike the 1 to 1 range above, which is accepted and simply has
  // no port to give.
  EXPECT_FALSE(pool.initialize(5006, 5000));
  EXPECT_TRUE(capture.contains(ERROR, "RTPPortPool::initialize invalid arguments:  5006, 5000"));
}
