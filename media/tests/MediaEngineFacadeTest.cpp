// The media engine task of the process as engines reach it: engines loaded
// from their own libraries start and stop it as one, and the endpoints of
// two engines, one on the media task and one on a task of its own, meet in
// one media call and exchange their time slots.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/MediaEngineTask>
#include <quorvel/ParameterHashMap>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/WorkerTask>

#include "MediaTaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

namespace {

using namespace MediaTaskTesting;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::runInChild;

constexpr MediaEndpoint::Direction kRxDir = MediaEndpoint::RX_DIRECTION;
constexpr MediaEndpoint::Direction kTxDir = MediaEndpoint::TX_DIRECTION;

// What the endpoints of a leg engine library noted since the last look.
std::vector<std::string> takeJournal(const char* library) {
  std::vector<std::string> journal;
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so looking at the
  // journal never loads it. A library that is not loaded gives an empty journal.
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return journal;
  using Take = void (*)(std::vector<std::string>*);
  if (auto take = reinterpret_cast<Take>(dlsym(handle, "TakeLegEngineJournal"))) take(&journal);
  // Gives back the reference that dlopen took even with RTLD_NOLOAD; otherwise the library would
  // stay loaded after its engine is gone.
  dlclose(handle);
  return journal;
}

// Counts its deletions in a counter that belongs to the test, so the count can still be read once
// the object is gone. The counter must outlive every spec that refers to it.
class CountingSpec : public SndRecvEndpointSpec {
public:
  explicit CountingSpec(std::atomic<int>& deletions) : m_deletions(deletions) {}
  ~CountingSpec() override { ++m_deletions; }

private:
  std::atomic<int>& m_deletions;
};

MediaEngineTask& mediaTask() { return MediaEngineImplNoT::getMediaEngineTask(); }

std::size_t numMediaCall() {
  std::size_t n = 0;
  // The table is read on the media task's own thread, which works on it. If the task takes no
  // work, the expectation fails and the count stays 0.
  EXPECT_TRUE(runOn(mediaTask(), [&] { n = mediaTask().getNumCall(); }));
  return n;
}

TEST(MediaEngineFacade, BeforeAnyStartRequestsAreRefusedAndFreed) {
  // The task is one per process, so the request is made in a child. The child's counters cannot be
  // read from here, hence the results travel as printed text.
  const auto result = runInChild([] {
    std::atomic<int> specDeletions{0};
    auto record = std::make_shared<SyncRecord>();
    const LogCapture capture("quorvel.media.EngineTask");
    // No engine is needed, since the request is refused. The callback and the spec were handed
    // over with it, so both must be deleted although no endpoint comes back.
    MediaEndpoint* endpoint =
        mediaTask().getEndpoint(nullptr, new SyncCallback(record), "call", "ept", new CountingSpec(specDeletions));
    std::printf("endpoint=%p callback=%d spec=%d logged=%d\n", static_cast<void*>(endpoint), record->deleted(),
                specDeletions.load(),
                capture.contains(ERROR, "MediaEngineTask::getEndpoint : Not accepting work because the "
                                        "MediaEngineTask is not started"));
  });
  EXPECT_TRUE(result.exited);
  // "(nil)" is how glibc prints a null pointer with %p.
  EXPECT_NE(result.output.find("endpoint=(nil) callback=1 spec=1 logged=1"), std::string::npos) << result.output;
}

TEST(MediaEngineFacade, TwoEnginesStartTheTaskOnceAndTheLastStopStopsIt) {
  const DynLibObjPtr<MediaEngine> a = loadEngine(QUORVEL_TEST_LEG_ENGINE_A, 10);
  const DynLibObjPtr<MediaEngine> b = loadEngine(QUORVEL_TEST_LEG_ENGINE_B, 20);
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(b.isNull());
  const ManageableTask& handle = *MediaEngineImplNoT::getTaskHandle();
  // Opened before the first start, so that the line about starting the thread, counted at the end,
  // cannot be missed.
  const LogCapture capture("quorvel.thread", DEBUG);
  ASSERT_TRUE(a->start());
  ASSERT_TRUE(b->start());
  EXPECT_TRUE(mediaTask().isStarted());
  ASSERT_TRUE(a->stop());
  // Engine B still has the task started, so A's stop must not bring it down.
  EXPECT_NE(handle.getTaskState(), Task::STOPPED_STATE);
  ASSERT_TRUE(runOn(mediaTask(), [] {}));   // still taking work
  ASSERT_TRUE(b->stop());
  // Nothing waits between B's stop and this check: the last engine's stop must return with the
  // task already stopped.
  EXPECT_EQ(handle.getTaskState(), Task::STOPPED_STATE);
  EXPECT_STREQ(handle.getTaskName(), "Media Engine Task");
  const std::vector<std::string> lines = capture.messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starting 1 thread(s) for Task Media Engine Task"), 1);
}

// The task's thread must not outlive the task when main returns.
TEST(MediaEngineFacade, AProcessThatEndsWithAnEngineStartedExitsCleanly) {
  const auto result = runInChild([] {
    const DynLibObjPtr<MediaEngine> a = loadEngine(QUORVEL_TEST_LEG_ENGINE_A, 10);
    // The exit codes tell the failures apart: 2 for an engine that did not load or start, 3 for an
    // endpoint that was not made or not configured. The parent expects 0.
    if (a.isNull() || !a->start()) std::exit(2);
    auto record = std::make_shared<SyncRecord>();
    std::unique_ptr<MediaEndpoint> endpoint(a->getEndpoint(new SyncCallback(record), "call", "a", nullptr));
    // Waiting for the answer proves that the task's thread is running and has done work before the
    // process ends.
    if (!endpoint || !endpoint->configure(kRxDir, nullptr) || !record->waitFor("configureStatus RX_DIRECTION EPT_OP_OK")) {
      std::exit(3);
    }
    // Both stay until the end of the process: the engine goes with its
    // library only after the task is down.
    static DynLibObjPtr<MediaEngine> s_keepEngine;
    s_keepEngine = a;
    // release() keeps the local unique_ptr from deleting the endpoint when the lambda returns, so
    // the call is still open when the process exits.
    static MediaEndpoint* const s_pKeptEndpoint = endpoint.release();
    (void)s_pKeptEndpoint;
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Two network-interface tasks ask engines A and B for endpoints under one
// name, on their own threads as network interfaces do.
class TwoLegCall : public ::testing::Test {
protected:
  void SetUp() override {
    m_engineA = loadEngine(QUORVEL_TEST_LEG_ENGINE_A, 10);
    m_engineB = loadEngine(QUORVEL_TEST_LEG_ENGINE_B, 20);
    ASSERT_FALSE(m_engineA.isNull());
    ASSERT_FALSE(m_engineB.isNull());
    // The journals belong to the libraries, not to the fixture, so anything left from earlier use
    // is taken out before the test compares them.
    takeJournal(QUORVEL_TEST_LEG_ENGINE_A);
    takeJournal(QUORVEL_TEST_LEG_ENGINE_B);
    ASSERT_TRUE(m_engineA->start());
    ASSERT_TRUE(m_engineB->start());
    ASSERT_TRUE(m_netA.start());
    ASSERT_TRUE(m_netB.start());
  }
  // The order matters: the endpoints go while the media task still runs, then the engines stop,
  // and the network tasks end last because the resets run on them. For a test that has already
  // reset its endpoints, the resets do nothing.
  void TearDown() override {
    // The users' proxies go on their own threads.
    runOn(m_netA, [this] { m_endpointA.reset(); });
    runOn(m_netB, [this] { m_endpointB.reset(); });
    m_engineA->stop();
    m_engineB->stop();
    for (WorkerTask* task : {&m_netA, &m_netB}) {
      task->stop();
      task->waitUntilDone();
    }
  }

  // Members are destroyed in reverse order, so with the engines declared first, an endpoint that
  // is still held goes before the engine it came from.
  DynLibObjPtr<MediaEngine> m_engineA;
  DynLibObjPtr<MediaEngine> m_engineB;
  WorkerTask m_netA{"Network Interface A"};
  WorkerTask m_netB{"Network Interface B"};
  std::shared_ptr<SyncRecord> m_recordA = std::make_shared<SyncRecord>();
  std::shared_ptr<SyncRecord> m_recordB = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEndpoint> m_endpointA;
  std::unique_ptr<MediaEndpoint> m_endpointB;
};

TEST_F(TwoLegCall, EndpointsOfBothEnginesMeetAndExchangeTheirTimeSlots) {
  // A's request is finished before B's begins, which fixes the indexes. The time slot is the
  // engine's base plus the index: 10 + 0 = 10 for A and 20 + 1 = 21 for B.
  ASSERT_TRUE(runOn(m_netA, [this] {
    m_endpointA.reset(m_engineA->getEndpoint(new SyncCallback(m_recordA), "call-X", "a", nullptr));
  }));
  ASSERT_TRUE(runOn(m_netB, [this] {
    m_endpointB.reset(m_engineB->getEndpoint(new SyncCallback(m_recordB), "call-X", "b", nullptr));
  }));
  ASSERT_NE(m_endpointA, nullptr);
  ASSERT_NE(m_endpointB, nullptr);
  // Both engines used the name "call-X", so their endpoints share one call.
  EXPECT_EQ(numMediaCall(), 1u);
  unsigned numEndpoint = 0;
  // The call is looked up and read on the media task's thread, and only the number leaves it.
  ASSERT_TRUE(runOn(mediaTask(), [&] { numEndpoint = mediaTask().findCall("call-X")->numEndpoint(); }));
  EXPECT_EQ(numEndpoint, 2u);

  const auto configureAndStart = [](MediaEndpoint& endpoint) {
    // Both directions are configured before either is started, as a start needs a configured side.
    for (MediaEndpoint::Direction direction : {kRxDir, kTxDir}) endpoint.configure(direction, nullptr);
    for (MediaEndpoint::Direction direction : {kRxDir, kTxDir}) endpoint.start(direction);
  };
  ASSERT_TRUE(runOn(m_netA, [&] { configureAndStart(*m_endpointA); }));
  ASSERT_TRUE(runOn(m_netB, [&] { configureAndStart(*m_endpointB); }));
  for (const auto& record : {m_recordA, m_recordB}) {
    for (const char* answer : {"configureStatus RX_DIRECTION EPT_OP_OK", "configureStatus TX_DIRECTION EPT_OP_OK",
                               "startStatus RX_DIRECTION EPT_OP_OK", "startStatus TX_DIRECTION EPT_OP_OK"}) {
      // The requests return before their answers arrive. All eight must be in before the journals
      // are read, or the time slots might not have been exchanged yet.
      EXPECT_TRUE(record->waitFor(answer)) << answer;
    }
  }
  // A is endpoint 0 (slot 10), B endpoint 1 (slot 21): each transmits what
  // the other receives.
  EXPECT_EQ(takeJournal(QUORVEL_TEST_LEG_ENGINE_B), std::vector<std::string>{"b listens on 10"});
  EXPECT_EQ(takeJournal(QUORVEL_TEST_LEG_ENGINE_A), std::vector<std::string>{"a listens on 21"});

  LogCapture capture("quorvel.media.EngineTask", DEBUG);
  ASSERT_TRUE(runOn(m_netA, [this] { m_endpointA.reset(); }));
  ASSERT_TRUE(runOn(m_netB, [this] { m_endpointB.reset(); }));
  // The call goes back to the pool some time after the last endpoint is dropped, so the test waits
  // for that line before it counts. The capture is opened before the resets so as not to miss it.
  EXPECT_TRUE(capture.waitFor(DEBUG, "MediaEngineTask pool took back a MediaCallSM"));
  EXPECT_EQ(numMediaCall(), 0u);
}

}  // namespace
