// The IP media engine over the simulated board: its creation function, the
// device range, the start and stop of the event thread, the lending of
// devices to endpoints, the pool of endpoint machines and its proxies, and
// the recording of a device's transmit slot.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <quorvel/DynlibObjectFactory>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/ToneDetectedEvent>
#include <quorvel/CTBusPeerData>

#include "DialogicIPMLMediaEngine.h"
#include "IPMLEngineFixture.h"
#include "IPMLTestSupport.h"
#include "OAMServiceSupport.h"
#include "TaskTestSupport.h"
#include "quorvel-testing/TempDir.h"

using namespace IPMLTesting;
using Quorvel::Testing::LogCapture;

namespace {

constexpr const char* kEngineLogger = "quorvel.pstn.dialogic.IPML.mediaEngine";
using LoadMethodFn = std::int32_t (*)(MediaEngine**, const TSHandle<ROConfiguration>&);

// The plug-in's entry point, as the gateway finds it.
LoadMethodFn pluginLoadMethod() {
  // The library is not closed again, so the function pointer stays usable. A missing library or a
  // missing symbol both give null, which the callers check before the first call.
  void* library = dlopen(QUORVEL_IPML_LIB, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  return library == nullptr ? nullptr : reinterpret_cast<LoadMethodFn>(dlsym(library, "LoadMethod"));
}

// The return value is 0 for good and bad files alike, so a caller has to look at the engine
// pointer to learn whether loading worked.
TEST(IPMLEngineLoad, LoadMethodAnswersZeroAndANullEngineWhenTheToneFileIsBad) {
  Quorvel::Testing::TempDir dir;
  const std::string good = dir.path() + "/good.cfg";
  const std::string duplicate = dir.path() + "/duplicate.cfg";
  std::ofstream(good) << "1 12\n2 #\n";
  // Both lines use the key 1, and a repeated key makes the whole map unusable rather than letting
  // one of the entries win.
  std::ofstream(duplicate) << "1 12\n1 #\n";
  const LoadMethodFn loadMethod = pluginLoadMethod();
  ASSERT_NE(loadMethod, nullptr);
  const struct {
    std::string file;
    bool loaded;
  } rows[] = {{"", true}, {good, true}, {dir.path() + "/missing.cfg", false}, {duplicate, false}};
  for (const auto& row : rows) {
    LogCapture log(kEngineLogger, ERROR);
    std::vector<std::pair<std::string, std::string>> strings;
    // Without a file name the parameter is left out altogether, and the engine loads without a
    // custom tone map.
    if (!row.file.empty()) strings.emplace_back("quorvel.media.postConnectToneRelay.configFilename", row.file);
    // Starts as a non-null value that must not be dereferenced. If the engine is null after a
    // failed load, LoadMethod itself has written the null.
    MediaEngine* engine = reinterpret_cast<MediaEngine*>(static_cast<std::uintptr_t>(0x10));
    EXPECT_EQ(loadMethod(&engine, config(strings)), 0) << row.file;
    EXPECT_EQ(engine != nullptr, row.loaded) << row.file;
    if (!row.loaded) {
      EXPECT_EQ(log.messages(ERROR),
                (std::vector<std::string>{
                    "HostBasedRtpMediaEngine failed to load custom (post-connect) tone relay map from file " + row.file,
                    "failed to configure Dialogic IP Media Library Media Engine"}));
    }
    // Deleting is harmless in the failed rows, where the pointer is null.
    delete engine;
  }
  // The same failure seen through the factory: the caller gets a null handle.
  auto* map = new ParameterHashMap;
  map->setStringParameter("quorvel.sip.mediaLibName", QUORVEL_IPML_LIB);
  map->setStringParameter("quorvel.media.postConnectToneRelay.configFilename", duplicate.c_str());
  EXPECT_TRUE(DynlibObjectFactory<MediaEngine>()
                  .createFromConfig("quorvel.sip.mediaLibName", TSHandle<ROConfiguration>(map), "LoadMethod")
                  .isNull());
}

// Every capacity offers the default RFC 2833 payload type: one the devices
// refuse stops the engine's start, with an ERROR naming the parameter.
TEST(IPMLEngineLoad, AnRfc2833PayloadTypeTheDevicesRefuseStopsTheStart) {
  const LoadMethodFn loadMethod = pluginLoadMethod();
  ASSERT_NE(loadMethod, nullptr);
  // 96 and 127 are the two ends of the accepted range; 95 and 128 lie just outside it.
  for (const int payloadType : {96, 127, 95, 128, 200}) {
    SCOPED_TRACE(payloadType);
    LogCapture log(kEngineLogger, ERROR);
    auto* map = new ParameterHashMap;
    map->setIntParameter("quorvel.media.rtp.rfc2833DefaultPayloadType", payloadType);
    // The defaults are added after the value under test and fill only what is unset: the ERROR
    // expected below still names the row's own payload type.
    ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
    MediaEngine* engine = nullptr;
    EXPECT_EQ(loadMethod(&engine, TSHandle<ROConfiguration>(map)), 0);
    const bool refused = payloadType < 96 || payloadType > 127;
    EXPECT_EQ(engine == nullptr, refused);
    if (refused) {
      EXPECT_EQ(log.messages(ERROR),
                (std::vector<std::string>{"quorvel.media.rtp.rfc2833DefaultPayloadType = " + std::to_string(payloadType) +
                                              " : the IP media devices take RFC 2833 payload types in [96,127] only",
                                          "failed to configure Dialogic IP Media Library Media Engine"}));
    }
    delete engine;
  }
}

// The engine is configured but never started, so the task list must already be complete. The dump
// prints its header and its closing line even with no machine to show.
TEST(IPMLEngineConfigure, TheTaskListIsTheEventThreadThenTheSharedTask) {
  IPMLMediaEngine engine;
  EXPECT_TRUE(engine.configure(config()));
  EXPECT_TRUE(engine.getToneRelayMap().isNull());
  ASSERT_EQ(engine.getTaskNames().size(), 2u);
  EXPECT_EQ(engine.getTaskNames()[0], "IPMLEventRunnable");
  std::ostringstream dump;
  engine.dumpSM(dump);
  EXPECT_EQ(dump.str(), "0 active IPML State Machines: \n0 active IPML State Machines found");
}

// The range, read and applied on the device manager as the event thread
// does it, over a board of four channels.
TEST(IPMLDeviceRange, OneTableOfValues) {
  const std::string warn = "Not all Intel HMP IP Media devices in the range ";
  // A range is two unsigned numbers around a colon. Blanks around the colon are accepted and so is
  // text after the second number, but a sign, a missing number or one too large is a parse error.
  // "6:1" parses and is refused as empty; "5:9" parses too and fails only because the board has no
  // such channels.
  const struct {
    const char* value;
    std::vector<int> opened;   // channel numbers
    std::string error;         // the start's ERROR, empty when it starts
    bool warned;
  } rows[] = {
      {"all", {1, 2, 3, 4}, "", false},
      {"ALL", {1, 2, 3, 4}, "", false},
      {"1:6", {1, 2, 3, 4}, "", true},
      {"3:3", {3}, "", false},
      {"1 : 6", {1, 2, 3, 4}, "", true},
      {"1:6x", {1, 2, 3, 4}, "", true},
      {"6:1", {}, "6:1 : empty range. No Dialogic IP Media devices to open", false},
      {"1-6", {}, "failed to parse 1-6 to determine which Dialogic IP Media devices to open", false},
      {"1:", {}, "failed to parse 1: to determine which Dialogic IP Media devices to open", false},
      {"1:-1", {}, "failed to parse 1:-1 to determine which Dialogic IP Media devices to open", false},
      {"3:-2", {}, "failed to parse 3:-2 to determine which Dialogic IP Media devices to open", false},
      {"-1:6", {}, "failed to parse -1:6 to determine which Dialogic IP Media devices to open", false},
      {"+1:6", {}, "failed to parse +1:6 to determine which Dialogic IP Media devices to open", false},
      {"1:+4", {}, "failed to parse 1:+4 to determine which Dialogic IP Media devices to open", false},
      {"1:99999999999", {}, "failed to parse 1:99999999999 to determine which Dialogic IP Media devices to open", false},
      {":4", {}, "failed to parse :4 to determine which Dialogic IP Media devices to open", false},
      {" ", {}, "failed to parse   to determine which Dialogic IP Media devices to open", false},
      {"5:9", {}, "no IPML device(s) found. Is the DCM started? Was the quorvel.media.dialogic.ipmDeviceRange "
                  "parameter used to configure which IP Media device(s) to open ?", true},
  };
  for (const auto& row : rows) {
    // Configuring the board anew for each row also restarts its counters, which is why opens() can
    // be compared with exactly 1 or 0 below.
    configureBoard(4);
    LogCapture log(kManagerLogger, DEBUG);
    IPMLDeviceManager manager;
    // initialize() runs only if configure() accepted the value; the ERROR checked below may come
    // from either of them.
    const bool started = manager.configure(*config({{"quorvel.media.dialogic.ipmDeviceRange", row.value}})) &&
                         manager.initialize();
    EXPECT_EQ(started, row.error.empty()) << row.value;
    if (!row.error.empty()) EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{row.error}) << row.value;
    for (int channel = 1; channel <= 4; ++channel) {
      const bool expected = std::find(row.opened.begin(), row.opened.end(), channel) != row.opened.end();
      EXPECT_EQ(qsim::dlg::device("ipmB1C" + std::to_string(channel)).opens(), expected ? 1u : 0u)
          << row.value << " " << channel;
      // The text can name [3,3] outright because "3:3" is the only row that starts and still
      // leaves channels out: 1, 2 and 4 are skipped there. Rows that do not start are not checked
      // for it.
      if (!expected && started) {
        EXPECT_TRUE(log.contains(DEBUG, "Not opening Dialogic IP Media device ipmB1C" + std::to_string(channel) +
                                            " because it is not in the range [3,3] specified by parameter "
                                            "quorvel.media.dialogic.ipmDeviceRange"));
      }
    }
    const auto warnings = log.messages(WARN);
    // "1:6" on four channels lacks 5 and 6, so it warns but starts. "5:9" warns in the same way
    // before its ERROR.
    EXPECT_EQ(!warnings.empty() && warnings[0].rfind(warn, 0) == 0, row.warned) << row.value;
    if (std::string(row.value) == "1:6") {
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "Not all Intel HMP IP Media devices in the range [1,6] specified by parameter "
                              "quorvel.media.dialogic.ipmDeviceRange are available: your installed HMP license "
                              "doesn't include enough \"RTP\" resources. If your system is willingly "
                              "under-provisioned in RTP resources, adjust the IPM device range parameter to get rid "
                              "of this warning."});
    }
    // Closed in the failed rows too, so close() has to cope with a manager that never opened a
    // device.
    manager.close();
  }
  qsim::dlg::reset();
}

// A missing parameter is an error, not a silent "all"; the default has to come from the catalogue.
// The same manager can be configured again after the refusal. "all" becomes the range from 0 to
// 4294967295, the largest unsigned 32-bit number.
TEST(IPMLDeviceRange, AnAbsentRangeIsRefusedAndTheCatalogueGivesAll) {
  configureBoard(1);
  IPMLDeviceManager manager;
  EXPECT_FALSE(manager.configure(ParameterHashMap()));
  LogCapture log(kManagerLogger, INFO);
  ASSERT_TRUE(manager.configure(*config()));
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(log.contains(INFO, "The following Dialogic IP Media virtual device(s) will be opened :[0,4294967295]"));
  manager.close();
  qsim::dlg::reset();
}

// An owner that holds the dispatching thread, as a full engine queue does.
class HoldingOwner : public EventProcessor<CloneableEvent> {
public:
  HoldingOwner(std::promise<void>& entered, std::shared_future<void> leave) : m_entered(entered), m_leave(leave) {}
  bool processEvent(const CloneableEvent&) override {
    m_entered.set_value();
    m_leave.wait();
    return true;
  }

private:
  std::promise<void>& m_entered;
  std::shared_future<void> m_leave;
};

// The owner is posted to outside the manager's lock: while it waits, the
// engine's thread still lends and takes back devices.
TEST(IPMLDeviceManagerLock, LendingGoesOnWhileAnOwnerIsPostedTo) {
  configureBoard(2);
  LogCapture log(kManagerLogger, DEBUG);
  IPMLDeviceManager manager;
  ASSERT_TRUE(manager.configure(*config()));
  ASSERT_TRUE(manager.initialize());
  std::promise<void> entered;
  std::promise<void> leave;
  IPMLDeviceHandle held;
  ASSERT_TRUE(manager.acquireDevice(new HoldingOwner(entered, leave.get_future().share()), held));
  const int handle = held->getHandle().getValue();
  const IPMLEvent event = deliver(handle, IPMEV_STOPPED, {});
  // The event is dispatched on a thread of its own, since processEvent() does not return until the
  // owner is let go.
  std::thread dispatcher([&] { EXPECT_TRUE(manager.processEvent(event)); });
  // Wait until the owner really is inside its call; otherwise the lending below could finish
  // before the dispatching had begun and would prove nothing.
  entered.get_future().wait();
  auto lent = std::async(std::launch::async, [&] {
    IPMLDeviceHandle other;
    // This owner's future is empty and must not be waited on. That holds because no event is
    // delivered for the second device.
    const bool acquired = manager.acquireDevice(new HoldingOwner(entered, {}), other);
    other.reset();
    return acquired;
  });
  // The bounded wait turns a deadlock into a failed check instead of a hanging run.
  const bool lendingDone = lent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The owner is let go and the dispatcher joined before the ASSERT. Returning early with the
  // thread still joinable would end the whole process.
  leave.set_value();
  dispatcher.join();
  ASSERT_TRUE(lendingDone);
  EXPECT_TRUE(lent.get());
  // Only the second device has been given back so far; the first is still held.
  EXPECT_EQ(loggedHandles(log, "Releasing IPML device with handle ").size(), 1u);

  // Closed with a device still lent: false, and its later release is quiet.
  EXPECT_FALSE(manager.close());
  EXPECT_TRUE(log.contains(ERROR, "IPMLDeviceManager::close : there are IPML device(s) in use"));
  // The handle is given back after the manager was closed. The release must still be logged, as
  // the second one, and must not trip an assertion.
  held.reset();
  EXPECT_TRUE(log.failedAssertions().empty());
  EXPECT_EQ(loggedHandles(log, "Releasing IPML device with handle ").size(), 2u);
  qsim::dlg::reset();
}

using IPMLEngineStart = IPMLEngineFixture;

// The capture is set up before the start so that it sees the opening of all three devices. The
// shared task has to follow the engine in both directions, running with it and stopping with it.
TEST_F(IPMLEngineStart, RunningOnlyOnceEveryDeviceHasItsStaticInformationThenTheSharedTask) {
  LogCapture log(kManagerLogger, DEBUG);
  start(3);
  EXPECT_EQ(loggedHandles(log, "opened IPML device with handle ").size(), 3u);
  EXPECT_TRUE(log.contains(DEBUG, "Media info is now available for device ipmB1C3"));
  EXPECT_NE(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
  stop();
  EXPECT_EQ(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
}

// The board holds back one device's answers: the engine stays STARTING,
// and the shared task stopped, until they come.
TEST_F(IPMLEngineStart, HeldStaticInformationKeepsTheEngineStartingUntilItComes) {
  makeEngine(2);
  LogCapture log(kManagerLogger, DEBUG);
  // Completions are held before the start, because the requests for the static information go out
  // as soon as the engine starts.
  qsim::dlg::device("ipmB1C1").holdCompletions();
  ASSERT_TRUE(m_engine->start());
  // Device 2's information proves that the event loop is already handling completions. The
  // STARTING state checked next is therefore due to device 1 and not to a check made too early.
  ASSERT_TRUE(log.waitFor(DEBUG, "Media info is now available for device ipmB1C2"));
  EXPECT_EQ(m_engine->getTaskState(), Task::STARTING_STATE);
  EXPECT_EQ(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
  // The whole static information of device 1 was still outstanding: three completions come free at
  // once.
  EXPECT_EQ(qsim::dlg::device("ipmB1C1").releaseCompletions(), 3u);
  ASSERT_TRUE(eventually([&] { return m_engine->getTaskState() == Task::RUNNING_STATE; }));
  EXPECT_TRUE(log.contains(DEBUG, "Media info is now available for device ipmB1C1"));
}

// start() still answers true, as the devices are looked for on the event thread. The failure shows
// only in the log and in the STOPPED state once the thread is done.
TEST_F(IPMLEngineStart, NoDeviceInTheRangeStopsTheEngineWithoutRunning) {
  makeEngine(2, {{"quorvel.media.dialogic.ipmDeviceRange", "5:6"}});
  LogCapture log("quorvel.pstn.dialogic.IPML", ERROR);
  ASSERT_TRUE(m_engine->start());
  ASSERT_TRUE(m_engine->waitUntilDone());
  EXPECT_EQ(m_engine->getTaskState(), Task::STOPPED_STATE);
  EXPECT_TRUE(log.contains(ERROR, "failed to initialize IPMLDeviceManager"));
  EXPECT_EQ(MediaEngineImplNoT::getTaskHandle()->getTaskState(), Task::STOPPED_STATE);
}

// The bound is read from the manager's clock, which the test moves while
// the completions of one device are held back: at 14 s the start still
// waits and runs once they come, at 15 s it ends.
TEST_F(IPMLEngineStart, StaticInformationStillIncompleteAtTheBoundEndsTheStart) {
  for (const long elapsed : {14L, 15L}) {
    makeEngine(2);
    LogCapture log(kManagerLogger, DEBUG);
    qsim::dlg::device("ipmB1C2").holdCompletions();
    // The test moves the clock while the event thread reads it, hence the atomic. The clock
    // function holds its own share, so the value lives as long as the function does.
    auto clock = std::make_shared<std::atomic<long>>(1000);
    m_engine->getDeviceManager()->setClock([clock] { return ACE_Time_Value(clock->load()); });
    ASSERT_TRUE(m_engine->start());
    // The clock may move only once the wait has begun. Moved earlier, it could count as the start
    // time, and the elapsed time would be too short. From 1000, the two rounds reach 1014 and
    // 1015.
    ASSERT_TRUE(log.waitFor(DEBUG, "IPMLDeviceManager::getStaticInfo : processing events until all device static "
                                   "information is available"));
    *clock += elapsed;
    if (elapsed == 14) {
      EXPECT_EQ(qsim::dlg::device("ipmB1C2").releaseCompletions(), 3u);
      ASSERT_TRUE(eventually([&] { return m_engine->getTaskState() == Task::RUNNING_STATE; }));
      EXPECT_FALSE(log.contains(ERROR, "timed out waiting for all device static information"));
      stop();
    } else {
      EXPECT_TRUE(log.waitFor(ERROR, "timed out waiting for all device static information"));
      ASSERT_TRUE(m_engine->waitUntilDone());
      EXPECT_EQ(m_engine->getTaskState(), Task::STOPPED_STATE);
      // Completions are let go in this round as well, after the engine has ended, so none stay
      // held on the device.
      qsim::dlg::device("ipmB1C2").releaseCompletions();
    }
    // The engine of this round goes before makeEngine() builds the next one.
    m_engine.reset();
  }
}

using IPMLEngineLending = IPMLEngineFixture;

// Two devices serve three endpoints. The third still gets a machine and is counted as active, but
// goes straight to OUT_OF_SERVICE. Once "a" has given its device back, the next endpoint can have
// it.
TEST_F(IPMLEngineLending, NEndpointsGetNDevicesAndTheNextIsRefusedUntilOneIsReleased) {
  start(2);
  LogCapture log(kManagerLogger, DEBUG);
  LogCapture engineLog(kEngineLogger, ERROR);
  LogCapture bugLog("quorvel.bug1022", DEBUG);
  endpoint("a", "call-a");
  endpoint("b", "call-b");
  endpoint("c", "call-c");
  ASSERT_TRUE(reaches("a", "IDLE"));
  ASSERT_TRUE(reaches("b", "IDLE"));
  EXPECT_EQ(stateOf("c"), "OUT_OF_SERVICE");
  EXPECT_EQ(loggedHandles(log, "Acquired IPML device with handle ").size(), 2u);
  EXPECT_TRUE(log.contains(WARN, "No more IPML media devices available. The 2 devices available are all currently "
                                 "used. The number of devices used can be controlled with the "
                                 "quorvel.media.dialogic.ipmDeviceRange parameter, provided your Dialogic HMP "
                                 "license allows it"));
  // The endpoint without a device is served, with failures, until it goes.
  EXPECT_TRUE(engineLog.messages(ERROR).empty());
  // The line for the third call carries a dump of the machines, and that dump already counts all
  // three, the one without a device included.
  expectOneLineStartingWith(bugLog.messages(DEBUG), "No more IPML media devices available when handling call call-c, "
                                                   "Additionnal debug information: \n3 active IPML State Machines: \n");
  EXPECT_EQ(active(), 3u);
  release("c");
  release("a");
  sync();
  EXPECT_EQ(active(), 1u);
  const std::vector<int> released = loggedHandles(log, "Releasing IPML device with handle ");
  // Two endpoints were released but one device came back, since "c" never had any.
  ASSERT_EQ(released.size(), 1u);
  endpoint("d");
  sync();
  const std::vector<int> acquired = loggedHandles(log, "Acquired IPML device with handle ");
  ASSERT_EQ(acquired.size(), 3u);
  // Entries 0 and 1 belong to "a" and "b", and "c" left none. Entry 2 is therefore the device of
  // "d", which must be the one "a" gave back because no other was free.
  EXPECT_EQ(acquired[2], released[0]);
}

TEST_F(IPMLEngineLending, EventsOfALentDeviceReachItsOwnerAndThoseOfAFreeDeviceStayWithTheDevice) {
  // This capture starts before the engine to collect both handles; the later one on the same
  // logger sees only what follows the start.
  LogCapture opened(kManagerLogger, DEBUG);
  start(2);
  LogCapture log(kManagerLogger, DEBUG);
  LogCapture eptLog("quorvel.pstn.dialogic.IPML.eptSM", WARN);
  endpoint("a");
  sync();
  const std::vector<int> lent = loggedHandles(log, "Acquired IPML device with handle ");
  ASSERT_EQ(lent.size(), 1u);
  std::vector<int> all = loggedHandles(opened, "opened IPML device with handle ");
  ASSERT_EQ(all.size(), 2u);
  const int free = all[0] == lent[0] ? all[1] : all[0];
  // The free device's event is queued first. When the warning about the second event appears, the
  // first has already been dispatched, so a single warning shows that it reached no machine.
  ASSERT_EQ(sr_putevt(free, IPMEV_STARTMEDIA, 0, nullptr, 0), 0);
  ASSERT_EQ(sr_putevt(lent[0], IPMEV_STOPPED, 0, nullptr, 0), 0);
  ASSERT_TRUE(eptLog.waitForCount(WARN, "unexpected event (IPMEV_", 1));
  sync();
  const auto warnings = eptLog.messages(WARN);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("unexpected event (IPMEV_STOPPED evt_type=0x9003"), std::string::npos) << warnings[0];
  EXPECT_TRUE(log.contains(DEBUG, "Relaying event for device " + std::to_string(free)));
}

// A device or an endpoint that refuses an event does not end the loop.
TEST_F(IPMLEngineLending, ARefusedEventIsLoggedAndTheLoopGoesOn) {
  LogCapture opened(kManagerLogger, DEBUG);
  start(1);
  const int handle = loggedHandles(opened, "opened IPML device with handle ")[0];
  LogCapture log(kManagerLogger, DEBUG);
  // A time-slot event without data is one the device refuses. The plain event queued behind it
  // shows whether the loop is still alive.
  ASSERT_EQ(sr_putevt(handle, IPMEV_GET_XMITTS_INFO, 0, nullptr, 0), 0);
  ASSERT_EQ(sr_putevt(handle, IPMEV_STARTMEDIA, 0, nullptr, 0), 0);
  ASSERT_TRUE(log.waitFor(DEBUG, "Relaying event for device " + std::to_string(handle)));
  // The second relay is logged after the first event has been dealt with, so the one ERROR can be
  // counted without a further wait.
  ASSERT_TRUE(log.waitForCount(DEBUG, "Relaying event for device", 2));
  EXPECT_EQ(log.messages(ERROR).size(), 1u);
  EXPECT_EQ(log.messages(ERROR)[0].rfind("IPML device manager failed to process SRL event IPMEV_GET_XMITTS_INFO", 0), 0u);
  EXPECT_EQ(m_engine->getTaskState(), Task::RUNNING_STATE);
}

// One of the two devices stays lent over the stop. With closing enabled only the other one is
// closed, so one close is expected; with closing disabled there is none.
TEST_F(IPMLEngineLending, StoppingClosesOnlyFreeDevicesAndOnlyWhenAsked) {
  for (const bool enableClose : {false, true}) {
    start(2, {}, enableClose);
    endpoint("a");
    sync();
    // The endpoint keeps its device over the stop.
    m_engine->stop();
    m_engine->waitUntilDone();
    // The closes are added up because it does not matter which of the two devices the endpoint was
    // given.
    const uint64_t closes = qsim::dlg::device("ipmB1C1").closes() + qsim::dlg::device("ipmB1C2").closes();
    EXPECT_EQ(closes, enableClose ? 1u : 0u) << enableClose;
    // The endpoints go while their engine still exists, since giving one up hands its machine back
    // to the engine's pool.
    m_endpoints.clear();
    m_engine.reset();
  }
}

// A termination request is seen after the wait in progress: the thread
// ends, closing the manager, without an event to wake it.
TEST_F(IPMLEngineLending, TheEventThreadEndsAfterItsTerminationAndClosesTheManager) {
  start(1);
  LogCapture log(kManagerLogger, DEBUG);
  m_engine->stop();
  // No event is posted before this wait, so the thread must notice the request by itself, and
  // within a bound.
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(*m_engine));
  EXPECT_TRUE(log.contains(DEBUG, "IPMLDeviceManager::close skipping calls to ipm_Close() following parameter "
                                  "quorvel.media.debug.ipml.enableIpmClose"));
  EXPECT_EQ(m_engine->getTaskState(), Task::STOPPED_STATE);
}

using IPMLEnginePool = IPMLEngineFixture;

// While the engine's thread is held, the old endpoint's release has not
// run: the new endpoint gets another id, and the machine of the old one
// serves the new one once the release has run.
TEST_F(IPMLEnginePool, AnIdIsReusedOnlyAfterTheOldReleaseRanAndTheMachineIsPooled) {
  start(2);
  for (int round = 0; round < 3; ++round) {
    auto* first = endpoint("a", "call-1", 0);
    const unsigned id = dynamic_cast<TaskObjectProxyNoT*>(first)->getID();
    ASSERT_TRUE(reaches("a", "IDLE"));
    EXPECT_EQ(active(), 1u);
    std::promise<void> gate;
    // This task blocks the engine's thread until the gate opens. It is queued before the release,
    // which therefore has to wait behind it.
    auto* hold = Quorvel::Testing::newMO([opened = gate.get_future().share()] { opened.wait(); });
    ASSERT_TRUE(m_engine->UserDefHandlerOrderTaskManager::enqueue(hold, "hold"));
    release("a");
    // The endpoint is created while the engine's thread is blocked, so an id can be given out
    // without that thread. The first id still counts as taken.
    auto* second = endpoint("b", "call-2", 0);
    const unsigned secondId = dynamic_cast<TaskObjectProxyNoT*>(second)->getID();
    EXPECT_NE(secondId, id);
    gate.set_value();
    ASSERT_TRUE(reaches("b", "IDLE"));
    // One and not two: by the time "b" is in IDLE, the release queued ahead of it has run.
    EXPECT_EQ(active(), 1u);
    release("b");
    sync();
    EXPECT_EQ(active(), 0u);
    ASSERT_TRUE(allPooled());
    // Both earlier endpoints are gone by now, so either of their ids may come back, but not a new
    // one.
    auto* third = endpoint("c", "call-3", 0);
    const unsigned thirdId = dynamic_cast<TaskObjectProxyNoT*>(third)->getID();
    EXPECT_TRUE(thirdId == id || thirdId == secondId) << thirdId;
    ASSERT_TRUE(reaches("c", "IDLE"));
    release("c");
    ASSERT_TRUE(allPooled());
  }
  // Nine endpoints over three rounds were served by two machines, and both are back in the pool.
  // The pool is read on the engine's thread, which is the one that works with it.
  runOn(*m_engine, [&] {
    EXPECT_EQ(m_engine->getEptSMPool().getNumNewObject(), 2u);
    EXPECT_EQ(m_engine->getEptSMPool().getNumIdleObject(), 2u);
  });
}

// The machine goes back to the pool when the last of its slots is
// released, whichever proxy goes last: here an extra event-processor proxy
// goes before or after the endpoint proxy.
TEST_F(IPMLEnginePool, TheMachineReturnsWhenItsLastProxyGoesInEitherOrder) {
  start(1);
  for (const bool deviceProxyLast : {false, true}) {
    auto* proxy = endpoint("a");
    ASSERT_TRUE(reaches("a", "IDLE"));
    IPMLMediaEngine::EvtProcessorProxy* extra = nullptr;
    std::size_t idleBefore = 0;
    runOn(*m_engine, [&] {
      idleBefore = m_engine->getEptSMPool().getNumIdleObject();
      // The extra proxy is made from the endpoint's own proxy data, so both lead to the same
      // machine and either of them can be the last to go.
      extra = m_engine->newEvtProcessorProxy(dynamic_cast<EventProcessorProxy<CloneableEvent>*>(proxy)->getProxyData());
    });
    ASSERT_NE(extra, nullptr);
    if (!deviceProxyLast) delete extra;
    release("a");
    sync();
    sync();
    std::size_t idle = 0;
    runOn(*m_engine, [&] { idle = m_engine->getEptSMPool().getNumIdleObject(); });
    // While the extra proxy is left, the number of idle machines must not change. If it went
    // first, the endpoint's release alone brings the machine back.
    EXPECT_EQ(idle, deviceProxyLast ? idleBefore : idleBefore + 1) << deviceProxyLast;
    // The count of active machines follows the endpoint proxy. It is 0 already, even in the round
    // where the machine is not yet back in the pool.
    EXPECT_EQ(active(), 0u);
    if (deviceProxyLast) {
      delete extra;
      sync();
      runOn(*m_engine, [&] { idle = m_engine->getEptSMPool().getNumIdleObject(); });
      EXPECT_EQ(idle, idleBefore + 1);
    }
  }
}

// What the media side posts reaches the machine on the engine's thread:
// the notification itself, and a copy of the peer data, which the machine
// takes without a word.
TEST_F(IPMLEnginePool, PeerEventsAndPeerDataReachTheMachine) {
  start(1);
  LogCapture eptLog("quorvel.pstn.dialogic.IPML.eptSM", DEBUG);
  LogCapture relayLog("quorvel.rtp.RFC2833CustomToneRelay", DEBUG);
  auto* proxy = endpoint("a");
  ASSERT_TRUE(reaches("a", "IDLE"));
  // Both calls are made from the test's thread and only queue work. sync() below waits for the
  // engine's thread to get through it, in the order it was posted.
  EXPECT_TRUE(proxy->notifyPeerEvent(new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 5, 6)));
  const CTBusPeerData peerData(601);
  EXPECT_TRUE(m_engine->sendPeerData(*proxy, MediaEndpoint::TX_DIRECTION, peerData));
  sync();
  std::vector<std::string> processed;
  for (const std::string& message : linesWith(eptLog.messages(DEBUG), "IPMLEptSM processing event ")) {
    // The set-up of the endpoint logs its device events with the same text. Leaving out the lines
    // with IPMEV_ keeps just the two events posted above.
    if (message.find("IPMEV_") == std::string::npos) processed.push_back(message);
  }
  ASSERT_EQ(processed.size(), 2u);
  EXPECT_NE(processed[0].find(",toneid=5,toneevtid=6"), std::string::npos) << processed[0];
  EXPECT_NE(processed[1].find("eSEND_PEER_DATA"), std::string::npos) << processed[1];
  EXPECT_TRUE(eptLog.messages(WARN).empty());
  // No tone map is configured here, so the tone reaches the machine but is dropped with a single
  // DEBUG line and without a change of state.
  EXPECT_EQ(linesWith(relayLog.messages(DEBUG), "IPMLEptSM::processToneDetectedPeerEvent : tone relay NOT "
                                                "configured, ignoring tone")
                .size(),
            1u);
  EXPECT_EQ(stateOf("a"), "IDLE");
}

// Events keep arriving on every device while endpoints borrow and give
// back devices: run under ThreadSanitizer, nothing races and nothing stalls.
TEST_F(IPMLEnginePool, EventsArriveWhileEndpointsAcquireAndReleaseDevices) {
  LogCapture opened(kManagerLogger, DEBUG);
  start(4);
  const std::vector<int> handles = loggedHandles(opened, "opened IPML device with handle ");
  ASSERT_EQ(handles.size(), 4u);
  std::atomic<bool> done{false};
  // Posts to every device without a pause, lent or free, until the flag is set. The flag is atomic
  // because another thread sets it.
  std::thread board([&] {
    while (!done) {
      for (int handle : handles) sr_putevt(handle, IPMEV_STOPPED, 0, nullptr, 0);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 4; ++i) endpoint("e" + std::to_string(i), "stress", static_cast<unsigned>(i));
    // Even rounds let the queued work run before the endpoints go. Odd rounds drop them at once,
    // so that some machines lose their endpoint in the middle of set-up.
    if (round % 2 == 0) sync();
    m_endpoints.clear();
  }
  done = true;
  // The thread is joined before the first check that could leave the test, as it uses this
  // function's locals.
  board.join();
  sync();
  EXPECT_EQ(active(), 0u);
  // Machines still in set-up when their endpoint went give their device
  // back once set-up ends.
  ASSERT_TRUE(allPooled());
  LogCapture log(kManagerLogger, DEBUG);
  for (int i = 0; i < 4; ++i) endpoint("e" + std::to_string(i));
  sync();
  // After 200 short-lived endpoints all four devices can still be lent, so none was lost on the
  // way.
  EXPECT_EQ(loggedHandles(log, "Acquired IPML device with handle ").size(), 4u);
}

// The middle of three machines is released. The others keep the numbers 0 and 2, so a number in
// the dump is a place in the table and not a running count.
TEST_F(IPMLEnginePool, DumpNumbersTheMachinesBySlot) {
  start(3);
  endpoint("a", "call-1", 0);
  endpoint("b", "call-1", 1);
  endpoint("c", "call-2", 0);
  // Waiting for IDLE fixes the state, the queue size and the device text that the dump prints.
  for (const char* tag : {"a", "b", "c"}) ASSERT_TRUE(reaches(tag, "IDLE"));
  release("b");
  sync();
  // The age of a machine is whatever the machine's load made it.
  const std::string text = std::regex_replace(dump(), std::regex("Initialized [0-9]+ sec"), "Initialized N sec");
  EXPECT_EQ(text, "2 active IPML State Machines: \n"
                  "State machine 0:IPML Endpoint state machine for call call-1, Current state: IDLE, Unprocessed "
                  "event queue size: 0, Initialized N sec ago,, ept-id = 0,IPML device aquired, rx stream state = 0, "
                  "tx stream state = 0\n"
                  "State machine 2:IPML Endpoint state machine for call call-2, Current state: IDLE, Unprocessed "
                  "event queue size: 0, Initialized N sec ago,, ept-id = 0,IPML device aquired, rx stream state = 0, "
                  "tx stream state = 0\n"
                  "2 active IPML State Machines found");
}

// A refused endpoint must leave no trace: the caller gets null, the count stays at 0 and the first
// slot of the proxy table is still empty.
TEST_F(IPMLEnginePool, AStoppedEngineMakesNoEndpointAndRegistersNothing) {
  start(1);
  stop();
  EXPECT_EQ(m_engine->newEngineEndpoint("call", 0, new NullCallback, nullptr, "x"), nullptr);
  EXPECT_EQ(m_engine->getNumActiveIPMLSM(), 0u);
  EXPECT_EQ(m_engine->getEptSMPool().getProxyDataAt(IPMLMediaEngine::EPT_PROXY_SET).getObject(0).isNull(), true);
}

// The manager is configured but never initialized. The device is opened by the test itself, and
// the manager only starts and stops the recording.
TEST(IPMLRecording, TheDevicesTransmitSlotIsRecordedUnderTheName) {
  configureBoard(1);
  Quorvel::Testing::StandInRecorder recorder;
  IPMLDeviceManager manager;
  auto* map = new ParameterHashMap;
  // The map is used without the catalogue's defaults, so the range has to be given here:
  // configure() refuses a configuration without one.
  map->setStringParameter("quorvel.media.dialogic.ipmDeviceRange", "all");
  map->setStringParameter("quorvel.tsrecorder.client.webServiceURL", recorder.url().c_str());
  map->setStringParameter("quorvel.tsrecorder.client.outputDirectory", "/rec");
  // With the date and time left out, the path can be predicted: "/rec", the name given to the
  // start call and ".vox".
  map->setBoolParameter("quorvel.tsrecorder.client.outputDirectory.dateTime", false);
  ASSERT_TRUE(manager.configure(*TSHandle<ROConfiguration>(map)));
  SRLDEVICEINFO record{};
  std::snprintf(record.szDevName, sizeof record.szDevName, "ipmB1C1");
  record.iDevType = 528;
  IPMLDevice device;
  ASSERT_TRUE(device.initialize(SRLDeviceInfo(record, 0)));
  ASSERT_TRUE(device.open(EV_SYNC));
  // The slot must be known before recording starts, because the recorder is addressed by slot
  // number. The 601 from this event comes back in both requests below.
  EXPECT_TRUE(device.processEvent(deliver(device.getHandle().getValue(), IPMEV_GET_XMITTS_INFO, xmitSlots({601}))));
  EXPECT_TRUE(manager.startRecordOfRxTimeslot(device, "call-7-pstn-out"));
  EXPECT_TRUE(manager.stopRecordOfRxTimeslot(device));
  EXPECT_EQ(recorder.received(),
            (std::vector<std::string>{"start-record 601 /rec/call-7-pstn-out.vox", "stop-record 601"}));
  qsim::dlg::reset();
}

}  // namespace
