// The PSTN media engine: its creation function, its start and stop with
// the shared media engine task, the life of calls and pooled machines, and
// its proxies.
#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/TaskStateObserver>

#include <quorvel/BasicEventEvt>
#include "PSTNMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace PSTNMediaTesting;
using Quorvel::Testing::LogCapture;

namespace {

using LoadMethodFn = std::int32_t (*)(MediaEngine**, const TSHandle<ROConfiguration>&);

// LoadMethod returns 0 for failure as well as success, so a caller must look at the out-pointer:
// it is null after a null configuration and set after an empty ParameterHashMap.
TEST(PSTNMediaEngineLoad, LoadMethodAnswersZeroAndTellsSuccessByTheEngine) {
  LogCapture log("quorvel.media.PSTNMediaEngineDLL", ERROR);
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails this call with
  // a text from dlerror() instead of ending the process at a later call. RTLD_LOCAL keeps its
  // symbols out of the lookups of libraries loaded afterwards.
  void* library = dlopen(QUORVEL_PSTN_MEDIA_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym() gives an untyped address and checks no signature, so LoadMethodFn has to be kept in
  // step with the exported function by hand.
  auto loadMethod = reinterpret_cast<LoadMethodFn>(dlsym(library, "LoadMethod"));
  ASSERT_NE(loadMethod, nullptr);

  // Never dereferenced: the creation function must clear the out-pointer.
  MediaEngine* engine = reinterpret_cast<MediaEngine*>(static_cast<std::uintptr_t>(0x10));
  // The null handle is the failing input. Because engine starts out non-null, a function that left
  // the out-pointer untouched would fail the next check.
  EXPECT_EQ(loadMethod(&engine, TSHandle<ROConfiguration>()), 0);
  EXPECT_EQ(engine, nullptr);
  // Comparing the complete list means that a second error line would fail the test as well as a
  // missing one.
  EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{"failed to configure PSTNMediaEngine"});

  // engine is null from the first call, so a non-null value below can only come from this one.
  EXPECT_EQ(loadMethod(&engine, TSHandle<ROConfiguration>(new ParameterHashMap)), 0);
  ASSERT_NE(engine, nullptr);
  // The library stays loaded: its loggers live until the process ends.
  delete engine;
}

TEST(PSTNMediaEngineLoad, TheFactoryLoadsTheEngineByName) {
  // The parameter is set through this raw pointer because the handle sees the object only as a
  // ROConfiguration. The handle looks after the object's lifetime, so there is no delete here.
  auto* config = new ParameterHashMap;
  const TSHandle<ROConfiguration> handle(config);
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_MEDIA_LIB);
  DynLibObjPtr<MediaEngine> engine =
      DynlibObjectFactory<MediaEngine>().createFromConfig("quorvel.pstn.mediaLibName", handle, "LoadMethod");
  EXPECT_FALSE(engine.isNull());
}

// Keeps the states it is told of in order of arrival, so a test can also check the states an
// engine passed through, not just its last one. The mutex lets a notification on another thread
// overlap with a reading by the test.
class StateRecorder : public TaskStateObserver {
public:
  void newTaskState(const char*, Task::State state) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
  }
  // Returns a copy made under the lock. The caller can walk through it without locking, but states
  // reported later do not appear in it.
  std::vector<Task::State> states() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_states;
  }

private:
  std::mutex m_mutex;
  std::vector<Task::State> m_states;
};

// The task handle comes from a static call, so the shared task's state can be read without going
// through an engine, even after an engine has stopped.
Task::State sharedTaskState() {
  return MediaEngineImplNoT::getTaskHandle()->getTaskState();
}

// start() still returns true without a device factory. The failure shows afterwards: the engine
// ends in STOPPED_STATE without having reported RUNNING_STATE, and one failed assertion is logged.
TEST(PSTNMediaEngineStart, WithoutDeviceFactoryTheEngineStopsItselfAndLeavesTheSharedTaskAlone) {
  LogCapture log("quorvel.media.PSTNMediaEngineImpl", ERROR);
  PSTNMediaEngine engine;
  StateRecorder recorder;
  Task::State initial = Task::RUNNING_STATE;
  // The recorder is registered before start(), so that no transition of the start-up can escape
  // it.
  ASSERT_TRUE(engine.getImpl().addTaskStateObserver(&recorder, initial));
  ASSERT_TRUE(engine.start());
  // start() has returned before the engine gives up, so the final state and the recorded list can
  // be judged only after this wait.
  ASSERT_TRUE(engine.waitUntilDone());
  EXPECT_EQ(engine.getImpl().getTaskState(), Task::STOPPED_STATE);
  const std::vector<Task::State> states = recorder.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), Task::RUNNING_STATE), 0);
  EXPECT_EQ(states.back(), Task::STOPPED_STATE);
  ASSERT_EQ(log.failedAssertions().size(), 1u);
  // rfind(text, 0) can match only at position 0, which makes it a prefix test. Whatever the
  // assertion message adds after the expression stays free to change.
  EXPECT_EQ(log.failedAssertions()[0].rfind("Assertion failed (! m_pMediaDevFactory.isNull())", 0), 0u);
  // The shared task belongs to the whole process, so this holds only if no engine of an earlier
  // test is still running.
  EXPECT_EQ(sharedTaskState(), Task::STOPPED_STATE);
  // The recorder is declared after the engine and therefore destroyed first. It must be off the
  // observer list by then, or the engine could notify a dead object.
  engine.getImpl().removeTaskStateObserver(&recorder);
}

// Two engines run side by side on one shared task. Stopping the first must leave the task running
// for the second, and stopping the second must take it down.
TEST(PSTNMediaEngineStart, TheSharedTaskStopsForRealOnlyWithTheLastEngine) {
  auto journal = std::make_shared<Journal>();
  // Both engines get the same board. This reference is declared before them, so it is released
  // after both are destroyed.
  CountedObjPtr<MediaDeviceFactory, TSReferenceCount> board(new FakeBoard(journal));
  PSTNMediaEngine first;
  PSTNMediaEngine second;
  for (PSTNMediaEngine* engine : {&first, &second}) {
    engine->setMediaDeviceFactory(board);
    ASSERT_TRUE(engine->start());
    // The empty job is a barrier: once it has run on the engine, the start-up is behind it and
    // RUNNING_STATE can be asserted without a race.
    runOn(engine->getImpl(), [] {});
    ASSERT_EQ(engine->getImpl().getTaskState(), Task::RUNNING_STATE);
  }
  // The shared task's own thread may still be on its way to RUNNING.
  EXPECT_NE(sharedTaskState(), Task::STOPPED_STATE);
  ASSERT_TRUE(first.stop());
  ASSERT_TRUE(first.waitUntilDone());
  EXPECT_NE(sharedTaskState(), Task::STOPPED_STATE);
  // A stop already requested but not yet finished would show as STOPPING_STATE and slip past the
  // check above, so both states are ruled out.
  EXPECT_NE(sharedTaskState(), Task::STOPPING_STATE);
  ASSERT_TRUE(second.stop());
  ASSERT_TRUE(second.waitUntilDone());
  // The engine's stop waited for the shared task before it completed.
  EXPECT_EQ(sharedTaskState(), Task::STOPPED_STATE);
}

// A configuration that would be accepted before the start is turned down with false once the
// engine runs.
TEST(PSTNMediaEngineStart, ConfigureIsRefusedOnceStarted) {
  auto journal = std::make_shared<Journal>();
  PSTNMediaEngine engine;
  engine.setMediaDeviceFactory(CountedObjPtr<MediaDeviceFactory, TSReferenceCount>(new FakeBoard(journal)));
  ASSERT_TRUE(engine.start());
  // Without this barrier, configure() could reach an engine that is still starting, and the
  // refusal would depend on timing.
  runOn(engine.getImpl(), [] {});
  EXPECT_FALSE(engine.configure(TSHandle<ROConfiguration>(new ParameterHashMap)));
  engine.stop();
  engine.waitUntilDone();
}

using PSTNMediaEngineCalls = PSTNEngineFixture;

// The call is counted once for both endpoints: one call after two creations, still one after "a"
// is released, none after "b". Both machines then sit idle in the pool.
TEST_F(PSTNMediaEngineCalls, TwoEndpointsOfOneCallShareItUntilTheLastProxyGoes) {
  LogCapture log("quorvel.media.PSTNMediaEngineImpl", DEBUG);
  endpoint("a", "call-1", 0);
  endpoint("b", "call-1", 1);
  // Endpoints are set up on the engine's side, so the counters and the log are read only after
  // sync() has let it catch up.
  sync();
  EXPECT_EQ(impl().getNumCall(), 1u);
  const std::vector<std::string> debug = log.messages(DEBUG);
  // An exact count of one shows that the second endpoint joined the existing call instead of
  // making its own.
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "PSTNMediaEngineImpl : new call : call-1"), 1);

  release("a");
  sync();
  EXPECT_FALSE(log.contains(DEBUG, "call call-1 is over"));
  EXPECT_EQ(impl().getNumCall(), 1u);
  release("b");
  sync();
  EXPECT_TRUE(log.contains(DEBUG, "call call-1 is over"));
  EXPECT_EQ(impl().getNumCall(), 0u);
  EXPECT_EQ(impl().getNumProxy(), 0u);
  EXPECT_EQ(impl().getEptPool().getNumIdleObject(), 2u);
  // The callback passed in with the endpoint is deleted by the engine's side, and exactly once.
  // The test must not delete it.
  EXPECT_EQ(m_journal->count("a callback deleted"), 1u);

  // A later endpoint of the same call id makes a new call, on a pooled machine.
  log.clear();
  // The log was cleared just before, so the "new call" line found below belongs to this endpoint
  // and not to the first two.
  endpoint("c", "call-1", 0);
  sync();
  EXPECT_TRUE(log.contains(DEBUG, "PSTNMediaEngineImpl : new call : call-1"));
  // This counts the machines ever created. It stays at 2, so "c" runs on one of the idle machines;
  // a fresh one would make it 3.
  EXPECT_EQ(impl().getEptPool().getNumNewObject(), 2u);
}

// A status callback for the in-memory device counts as a proxy of the machine. While one exists,
// releasing the endpoint neither ends the call nor returns the machine to the pool.
TEST_F(PSTNMediaEngineCalls, AMachineStaysWhileAnotherProxyOfItLives) {
  LogCapture log("quorvel.media.PSTNMediaEngineImpl.Call", DEBUG);
  PSTNMediaEptSM* sm = machine(endpoint("a", "call-2", 0));
  ASSERT_NE(sm, nullptr);
  OpStatusCallback* status = nullptr;
  // The proxy data belongs to a machine that the engine works on, so it is read in a job on the
  // engine. The callback it returns is owned by the test.
  runOn(impl(), [&] { status = impl().getInMemoryMediaDeviceCallback(sm->getProxyData(), MediaEndpoint::TX_DIRECTION); });
  ASSERT_NE(status, nullptr);

  release("a");
  sync();
  EXPECT_TRUE(log.contains(DEBUG, "Call::disableProxy PSTNMediaEptSM not ready to be taken back by pool"));
  // Starting from true, the check below can pass only if the job ran and found the proxy switched
  // off.
  bool proxyActive = true;
  runOn(impl(), [&] { proxyActive = sm->getProxyData().proxyActive(); });
  EXPECT_FALSE(proxyActive);
  EXPECT_EQ(impl().getNumCall(), 1u);
  // The endpoint's proxy is already inactive, yet the machine is not idle: being switched off and
  // being free for reuse are separate conditions.
  EXPECT_EQ(impl().getEptPool().getNumIdleObject(), 0u);

  // This drops the last proxy. The call count then goes from 1 to 0 and the idle count from 0 to
  // 1.
  delete status;
  sync();
  EXPECT_EQ(impl().getNumCall(), 0u);
  EXPECT_EQ(impl().getEptPool().getNumIdleObject(), 1u);
  EXPECT_TRUE(log.contains(DEBUG, "Call::disableProxy Pool took back a PSTNMediaEptSM"));
}

// A release in the middle of a recording is logged as an error, but the machine is still brought
// to an end and reused. The device gets its stop and is deleted once.
TEST_F(PSTNMediaEngineCalls, AMachineReleasedWhileRecordingIsStoppedKilledAndPooled) {
  setAnswers({.inMemorySupported = true});
  LogCapture log("quorvel.media.PSTNMediaEngineImpl.Call", DEBUG);
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-3", 3);
  ASSERT_TRUE(proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1)));
  ASSERT_TRUE(proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  PSTNMediaEptSM* sm = machine(proxy);
  // The request is built by hand and delivered straight to the machine, so it does not pass
  // through an InMemoryMediaDevice.
  const InMemoryStartStreamingEvent record(MediaEndpoint::RX_DIRECTION, new RecordingStatus(m_journal, "rec"),
                                           CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>(new TestAudio));
  ASSERT_TRUE(deliver(sm, record));
  // Makes sure that a recording is really under way. From another state the release would have no
  // device to stop, and the checks below would test something else.
  ASSERT_EQ(states(sm).first, "STREAMING");

  release("a");
  sync();
  EXPECT_TRUE(log.contains(ERROR, "Call::disableProxy Endpoint is not in final state, ept index = 3"));
  // The stop is sent without a status callback. Such a callback would be one more proxy, and would
  // hold the machine back from the pool.
  EXPECT_TRUE(m_journal->waitFor("inmem stopRecord without callback"));
  EXPECT_TRUE(log.contains(DEBUG, "Call::disableProxy Pool took back a PSTNMediaEptSM"));
  EXPECT_EQ(log.failedAssertions(), std::vector<std::string>());
  EXPECT_EQ(m_journal->count("inmem deleted"), 1u);
}

// A machine that could not be initialized must not be handed to a later endpoint, so it does not
// go back to the pool. The same call id works again once a factory is present.
TEST_F(PSTNMediaEngineCalls, AMachineThatFailsToInitializeIsDeletedNotPooled) {
  LogCapture log("quorvel.media", ERROR);
  // The engine is already running, so the factory is swapped in a job on the engine. The empty
  // braces make a null factory pointer.
  runOn(impl(), [&] { impl().setMediaDeviceFactory({}); });
  endpoint("a", "call-4", 0);
  sync();
  EXPECT_TRUE(log.contains(ERROR, "failed to initialize new media engine endpoint"));
  // The callback changes hands even when the endpoint comes to nothing: it is deleted here too.
  EXPECT_TRUE(m_journal->waitFor("a callback deleted"));
  EXPECT_EQ(impl().getEptPool().getNumIdleObject(), 0u);

  runOn(impl(), [&] { impl().setMediaDeviceFactory(CountedObjPtr<MediaDeviceFactory, TSReferenceCount>(m_board)); });
  MediaEngineEndpointNoT* proxy = endpoint("b", "call-4", 1);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(2));
  EXPECT_TRUE(m_journal->waitFor("b configureStatus RX_DIRECTION EPT_OP_OK"));
  // One machine was created for "a" and another for "b". A pooled failure would have been reused
  // and left the count at 1.
  EXPECT_EQ(impl().getEptPool().getNumNewObject(), 2u);
}

// A device that the factory refuses costs only the functions that need it. Configuring and
// starting the receive side still succeed; a recording, which needs the in-memory device, fails
// through its status callback.
TEST_F(PSTNMediaEngineCalls, RefusedDevicesAreLoggedAndTheEndpointGoesOnWithout) {
  // Both kinds are supported here, but the result 1 makes the factory hand out no device. That is
  // a different case from a kind that is not supported.
  setAnswers({.inMemorySupported = true, .ctBusResult = 1, .inMemoryResult = 1});
  LogCapture log("quorvel.media.PSTNMediaEngineImpl", ERROR);
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-5", 0);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1));
  proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("a startStatus RX_DIRECTION EPT_OP_OK"));
  EXPECT_TRUE(log.contains(ERROR, "failed to get CTBusMediaDevice from the factory"));
  EXPECT_EQ(m_journal->count("a configureStatus RX_DIRECTION EPT_OP_OK"), 1u);

  // A recording then finds no in-memory device and is refused.
  std::unique_ptr<InMemoryMediaDevice> device(m_shelf->at(0)->getInMemoryMediaDevice());
  ASSERT_NE(device, nullptr);
  // The request goes through the driver offered by endpoint 0, and the refusal comes back later
  // through the status object, hence the wait.
  device->startRecord(CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>(new TestAudio),
                      new RecordingStatus(m_journal, "rec"));
  EXPECT_TRUE(m_journal->waitFor("rec opFailure"));
  EXPECT_TRUE(log.contains(ERROR, "failed to get InMemoryMediaDevice from the factory"));
}

using PSTNMediaEngineProxies = PSTNEngineFixture;

// The flag is set in the constructor because gtest runs SetUp() after it, so the fixture can
// already take it into account there.
class PSTNMediaEngineToneRelay : public PSTNEngineFixture {
protected:
  PSTNMediaEngineToneRelay() { m_bToneRelay = true; }
};

TEST_F(PSTNMediaEngineToneRelay, ADetectedToneReachesTheReceiveSideAndIsRelayed) {
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-6", 0);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1));
  proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("detector start"));
  // The tone is reported from a thread of its own, as a board would do it. The arguments are the
  // tone id 5 and the tone event id 7.
  std::thread board([&] { EXPECT_TRUE(m_board->lastDetector()->detect(5, 7)); });
  board.join();
  // The expected text is made with the event's own stream operator, so a change of its format does
  // not break the test.
  const std::string relayed = "a notifyEvent " + [] {
    std::ostringstream text;
    text << ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 5, 7);
    return text.str();
  }();
  EXPECT_TRUE(m_journal->waitFor(relayed));

  // A stop of the endpoint ends detection, and drops the detector.
  proxy->stop(MediaEndpoint::RX_DIRECTION);
  EXPECT_TRUE(m_journal->waitFor("detector deleted"));
  EXPECT_EQ(m_journal->count("detector stop"), 1u);
}

TEST_F(PSTNMediaEngineToneRelay, ReleaseFromStartedStopsDetectionBeforeDroppingTheDetector) {
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-7", 0);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1));
  proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("detector start"));
  // Marks the journal just before the release, so that since(mark) leaves out the lines of the
  // set-up.
  const std::size_t mark = m_journal->size();
  release("a");
  ASSERT_TRUE(m_journal->waitFor("detector deleted"));
  const std::vector<std::string> after = m_journal->since(mark);
  const auto stop = std::find(after.begin(), after.end(), "detector stop");
  ASSERT_NE(stop, after.end());
  // Compares positions in the journal. A detector dropped before it was stopped could still report
  // a tone to a callback that is going away.
  EXPECT_LT(stop - after.begin(), std::find(after.begin(), after.end(), "detector deleted") - after.begin());
  // The detector's callback was the machine's last proxy: the call is over.
  sync();
  EXPECT_EQ(impl().getNumCall(), 0u);
  EXPECT_EQ(impl().getEptPool().getNumIdleObject(), 1u);
}

// The detector calls with its own lock held: a full engine queue costs the
// tone, never a wait.
TEST_F(PSTNMediaEngineToneRelay, AFullEngineQueueDropsTonesWithoutWaiting) {
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-full", 0);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1));
  proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("detector start"));
  LogCapture log("quorvel.media.PSTNMediaEngineImpl", WARN);
  // The gate holds the engine's thread inside one job, so nothing is taken off the queue while the
  // tones come in. A shared_future can be copied into that job; a plain future cannot.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  ASSERT_TRUE(impl().StaticReactorTaskImpl::enqueue(new Run_MO([opened] { opened.wait(); }), "test gate"));
  unsigned passed = 0;
  unsigned dropped = 0;
  std::thread board([&] {
    // The number is chosen to be more than the queue takes. The answer of detect() selects the
    // counter: true adds to passed, false to dropped.
    for (unsigned i = 0; i < 2100; ++i) (m_board->lastDetector()->detect(1, i) ? passed : dropped)++;
  });
  // The gate opens only after this join. If detect() waited for room in the queue, the thread
  // would never end and the test would hang here.
  board.join();
  gate.set_value();
  sync();
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(passed, 0u);
  const std::vector<std::string> warnings = log.messages(WARN);
  // Each dropped tone leaves exactly one warning, so none is lost silently.
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& line) {
                            return line.rfind("engine queue full : dropping detected tone, toneid=1,toneevtid=", 0) == 0;
                          }),
            static_cast<long>(dropped));
  const std::vector<std::string> lines = m_journal->lines();
  // Each tone that was accepted also arrives at the endpoint. Passed and dropped together make up
  // the 2100.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("a notifyEvent ", 0) == 0; }),
            static_cast<long>(passed));
}

// The failure has to find its way to the transmit machine by the direction given when the callback
// was made, and come out as the answer to the pending endpoint stop.
TEST_F(PSTNMediaEngineProxies, AFailedStatusOfATransmitOperationReachesTheTransmitSide) {
  setAnswers({.inMemorySupported = true, .ctBusSupported = false});
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-8", 0);
  proxy->configure(MediaEndpoint::TX_DIRECTION, lineConfig(1));
  PSTNMediaEptSM* sm = machine(proxy);
  // The stream request comes before the start, so the start plays from memory and does not listen
  // on the CT bus. This is why the empty call data below is enough.
  ASSERT_TRUE(deliver(sm, InMemoryStartStreamingEvent(MediaEndpoint::TX_DIRECTION, new RecordingStatus(m_journal, "play"),
                                                      CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>(new TestAudio))));
  proxy->start(MediaEndpoint::TX_DIRECTION, MediaCallData());
  proxy->stop(MediaEndpoint::TX_DIRECTION);
  sync();
  ASSERT_EQ(states(sm).second, "STREAMING_STOPPING_EPT_STOPPING");
  OpStatusCallback* status = nullptr;
  runOn(impl(), [&] { status = impl().getInMemoryMediaDeviceCallback(sm->getProxyData(), MediaEndpoint::TX_DIRECTION); });
  ASSERT_NE(status, nullptr);
  // The failure is reported from another thread, as a device may do, and reaches the machine
  // through the engine.
  std::thread device([&] { EXPECT_TRUE(status->opFailure()); });
  device.join();
  EXPECT_TRUE(m_journal->waitFor("a stopStatus TX_DIRECTION EPT_OP_FAILED"));
  // The callback was the test's own, and it counts as a proxy: until it is deleted, the machine
  // cannot go back to the pool.
  delete status;
}

// getDevice() does not check the call id. The device looks usable and accepts the request, and the
// missing call shows only in a debug line.
TEST_F(PSTNMediaEngineProxies, ADeviceOfAnUnknownCallHasNoEffect) {
  LogCapture log("quorvel.media.PSTNMediaEngineImpl", DEBUG);
  std::unique_ptr<InMemoryMediaDevice> device(impl().getDevice("no-such-call", 0));
  ASSERT_NE(device, nullptr);
  // True means that the request was passed on, not that a call exists. The status object gets
  // neither a success nor a failure.
  EXPECT_TRUE(device->stopRecord(new RecordingStatus(m_journal, "stop")));
  sync();
  EXPECT_EQ(m_journal->count("stop opFailure") + m_journal->count("stop opSuccess"), 0u);
  device.reset();
  sync();
  const std::vector<std::string> debug = log.messages(DEBUG);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
    return line.find(" Call object not found, proxy id = ") != std::string::npos;
  }));
}

// A peer notification is accepted and then has no effect, while a start without call data is
// refused with a failed assertion. Neither leaves a line in the journal.
TEST_F(PSTNMediaEngineProxies, TheEndpointProxyIgnoresPeerNotificationsAndStartsOnlyWithCallData) {
  LogCapture log("quorvel", ERROR);
  MediaEngineEndpointNoT* proxy = endpoint("a", "call-9", 0);
  const std::size_t mark = m_journal->size();
  EXPECT_TRUE(proxy->notifyPeerEvent(new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 1, 2)));
  EXPECT_FALSE(proxy->start(MediaEndpoint::RX_DIRECTION));
  sync();
  EXPECT_EQ(m_journal->since(mark), std::vector<std::string>());
  ASSERT_EQ(log.failedAssertions().size(), 1u);
  EXPECT_EQ(log.failedAssertions()[0].rfind("Assertion failed (Not implemented : MediaEngineEndpointNoT::start)", 0), 0u);

  // The configuration with call data is the plain one.
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1), MediaCallData());
  EXPECT_TRUE(m_journal->waitFor("a configureStatus RX_DIRECTION EPT_OP_OK"));
}

// Proxies used from many threads at once: tone detectors, in-memory
// device users and the media engine task's endpoint churn.
TEST_F(PSTNMediaEngineToneRelay, ProxiesFromManyThreadsAtOnce) {
  // The fake device answers from a thread of its own, which adds one more source of calls into the
  // engine.
  setAnswers({.inMemorySupported = true, .answerFromThread = true});
  MediaEngineEndpointNoT* proxy = endpoint("a", "threads", 0);
  proxy->configure(MediaEndpoint::RX_DIRECTION, lineConfig(1));
  proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData());
  ASSERT_TRUE(m_journal->waitFor("detector start"));
  const PSTNMediaEngineImpl::InMemoryMediaDriverPeerData* driver = m_shelf->at(0);
  ASSERT_NE(driver, nullptr);
  constexpr unsigned tonesPerThread = 200;
  // Two threads count here at the same time, so the counter has to be atomic.
  std::atomic<long> passed = 0;   // a full queue may cost some tones
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 2; ++t) {
    // t is captured by value, because the loop changes it and then ends while the threads are
    // still running.
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < tonesPerThread; ++i) {
        if (m_board->lastDetector()->detect(t, i)) ++passed;
      }
    });
    threads.emplace_back([&] {
      for (unsigned i = 0; i < 100; ++i) {
        // Each round makes a new device proxy and drops it at the end, possibly while its two
        // requests are still waiting in the engine.
        std::unique_ptr<InMemoryMediaDevice> device(driver->getInMemoryMediaDevice());
        device->startRecord(CountedObjPtr<InMemoryAudioCallback, TSReferenceCount>(new TestAudio),
                            new RecordingStatus(m_journal, "rec"));
        device->stopRecord(new RecordingStatus(m_journal, "stoprec"));
      }
    });
    threads.emplace_back([&, t] {
      const std::string callId = "churn-" + std::to_string(t);
      for (unsigned i = 0; i < 50; ++i) {
        // The endpoint is dropped right after its configuration was requested. Each request must
        // still be answered before the release takes effect: 2 threads of 50 rounds give the 100
        // answers expected below.
        std::unique_ptr<MediaEngineEndpointNoT> churn(impl().newEngineEndpoint(
            callId.c_str(), 0, new RecordingCallback(m_journal, "churn"), nullptr, "churn"));
        churn->configure(MediaEndpoint::RX_DIRECTION, lineConfig(2));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  sync();
  const std::string prefix = "a notifyEvent ";
  const std::vector<std::string> lines = m_journal->lines();
  EXPECT_GT(passed.load(), 0);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
            passed.load());
  EXPECT_EQ(m_journal->count("churn configureStatus RX_DIRECTION EPT_OP_OK"), 100u);
  EXPECT_EQ(m_journal->count("churn callback deleted"), 100u);
  // Just the call "threads" is left. A churn call that outlived its endpoints would raise the
  // count.
  EXPECT_EQ(impl().getNumCall(), 1u);
}

}  // namespace
