// The plug-in as the gateway loads it, and its board thread on the
// simulated boards: the start of the board libraries, the road of each board
// event to its channel on the network-interface task, and the stop.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <iterator>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/ParameterHashMap>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/StateWaiter.h>

#include "DialogicBoardRunnableFixture.h"
#include "DialogicChannelLineFixture.h"
#include "DialogicDeviceManagerTestSupport.h"
#include "DialogicTestChannel.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {
namespace {

// The loading test: the export and what the gateway gets from it.
TEST(DialogicNetIfPluginTest, LoadMethodHandsOutTheNetworkInterface) {
  // RTLD_NOW resolves the functions at load time, so a symbol the plug-in lacks fails here with a
  // dlerror text and not at some later call.
  void* library = dlopen(QUORVEL_DIALOGIC_NETIF_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Load = std::int32_t (*)(OAMGatewayNetIf**, const TSHandle<ROConfiguration>&);
  const auto load = reinterpret_cast<Load>(dlsym(library, "LoadMethod"));
  ASSERT_NE(load, nullptr);
  LogCapture logs("quorvel", DEBUG);
  OAMGatewayNetIf* netIf = nullptr;
  EXPECT_EQ(load(&netIf, TSHandle<ROConfiguration>(new TrieConfiguration)), 0);
  ASSERT_NE(netIf, nullptr);
  auto* dialogic = dynamic_cast<DialogicGatewayNetIf*>(netIf);
  ASSERT_NE(dialogic, nullptr);
  // Casting back must give the very pointer the plug-in handed out, which shows that the object
  // has one unambiguous OAMGatewayNetIf base.
  EXPECT_EQ(dynamic_cast<OAMGatewayNetIf*>(dialogic), netIf);
  EXPECT_STREQ(netIf->getTaskName(), "Dialogic PSTN Gateway Network Interface");
  EXPECT_FALSE(netIf->setMediaEngine(DynLibObjPtr<MediaEngine>()));
  // The refusal above is expected to leave exactly one failed assertion of this text; other
  // assertions in the log are not counted.
  const auto assertions = logs.failedAssertions();
  EXPECT_EQ(std::count_if(assertions.begin(), assertions.end(),
                          [](const std::string& a) {
                            return a.find("Not implemented : GatewayNetIf::setMediaEngine") != std::string::npos;
                          }),
            1);
  // The destructor's code lives in the library, so the object has to go before dlclose unmaps it.
  delete netIf;
  dlclose(library);
}

// Gives each test a freshly configured simulator, and on request a network interface whose task
// starts and stops the board thread. A test calls make and starts the task itself when the start
// is meant to fail or a log line is the signal to wait for, and startRunning when it needs the
// running state. Some tests call SetUp and TearDown themselves for a further pass, so both must
// stand being called more than once.
class DialogicBoardRunnableTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(configureSimulation("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n"));
    // Journal entries up to this sequence number belong to the configuration or to earlier tests;
    // boardCalls skips them.
    m_mark = qsim::dlg::journal().lastSequence();
  }
  void TearDown() override {
    // A test that has reset netIf leaves nothing to stop. One that has merely stopped it gets a
    // second stop here, which is why the result of stop is not checked while the wait is.
    if (netIf) {
      netIf->task().stop();
      EXPECT_TRUE(waitUntilDoneWithinBound(netIf->task()));
    }
    for (const LINEDEV line : m_lines) gc_Close(line);
    gc_Stop();
    qsim::dlg::reset();
  }

  // `keys`: integer keys of the board runnable; a trunk key turns D-channel
  // monitoring on.
  void make(const char* pdkLog = nullptr, const std::vector<std::pair<const char*, int>>& keys = {}) {
    // The keys are set through the concrete type before the handle is made, because the handle
    // gives read-only access to the configuration.
    auto* config = new TrieConfiguration;
    config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
    if (pdkLog != nullptr) config->setStringParameter("quorvel.pstn.dialogic.GC_PDK_START_LOG", pdkLog);
    for (const auto& [key, value] : keys) {
      config->setIntParameter(key, value);
      // The bool key is set beside the integer one, since the fixture's runnable adds the trunk
      // only when it is true. For example, a key ending in dChannelMonitoring.initialDelaySec
      // switches monitoring on, while PlaybackStoppedNotifyDelayUs does not.
      if (std::string(key).find("dChannelMonitoring") != std::string::npos)
        config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", true);
    }
    netIf = std::make_unique<RecordingDialogicNetIf>(TSHandle<ROConfiguration>(config));
    Task::State current;
    // The observer is added before the start, so that no state change of the run is missed.
    netIf->task().addTaskStateObserver(&states, current);
  }
  void startRunning(const char* pdkLog = nullptr) {
    make(pdkLog);
    ASSERT_TRUE(netIf->task().start());
    // The waiter outlives a single interface, so the number of runs grows with each start: the
    // first call waits for one running state, a second call in the same test for two. Waiting for
    // one again would be satisfied by the earlier run.
    ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE, ++m_iRuns));
  }
  // When stop is refused the wait is skipped and the result is false.
  bool stopAndWait() { return netIf->task().stop() && waitUntilDoneWithinBound(netIf->task()); }

  // The board calls of the start and the stop since the set-up, as
  // "<function> <field>=<value> ...", with the fields that say what was asked.
  std::vector<std::string> boardCalls() const {
    std::vector<std::string> calls;
    for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000)) {
      // Entries at the mark itself are left out too, as the mark is the last sequence number from
      // before the test.
      if (entry.sequence <= m_mark) continue;
      std::string text = entry.function;
      if (entry.function == "sr_setparm") {
        text += " parm=" + entry.field("parm") + " value=" + entry.field("value");
      } else if (entry.function == "gc_Start") {
        text += " " + entry.field("cclib1") + " " + entry.field("cclib2") + " " + entry.field("pdk_data") + " " +
                entry.field("cclib3");
      } else if (entry.function == "gc_SetAlarmFlow") {
        text += " aso=" + entry.field("aso");
      } else if (entry.function == "gc_SetAlarmConfiguration") {
        text += " aso=" + entry.field("aso") + " alarms=" + entry.field("alarms");
      } else if (entry.function != "gc_Stop") {
        // Calls outside the list are dropped, so a comparison with boardCalls does not break when
        // a test also opens lines or voice devices. gc_Stop passes with its bare name.
        continue;
      }
      calls.push_back(text);
    }
    return calls;
  }

  // A line opened with the name as its user attribute (null: none).
  LINEDEV openLine(const char* device, const char* name) {
    LINEDEV line = 0;
    // With EV_ASYNC the return value tells only that the request was accepted; the opening itself
    // is reported later by a GCEV_OPENEX event. The name travels as a plain pointer, so it must
    // live as long as the line is open, as the string constants of the fixture do.
    EXPECT_EQ(gc_OpenEx(&line, device, EV_ASYNC, const_cast<char*>(name)), 0);
    m_lines.push_back(line);
    return line;
  }
  std::size_t logged(LogLevel level, const std::string& part) const {
    std::size_t count = 0;
    // The comparison adds 0 or 1 per message. An empty part is found in any text, so logged(WARN,
    // "") counts all warnings.
    for (const CapturedEvent& event : logs.events())
      count += event.level == level && event.message.find(part) != std::string::npos;
    return count;
  }

  // Members are destroyed in reverse order, so the interface goes before the log capture and the
  // state waiter it may still report to.
  LogCapture logs{"quorvel", DEBUG};
  StateWaiter states;
  std::unique_ptr<RecordingDialogicNetIf> netIf;

private:
  std::uint64_t m_mark = 0;
  int m_iRuns = 0;
  std::vector<LINEDEV> m_lines;
};

// Two passes, with and without a PDK log name, compare the whole list of board calls, so a
// missing, added or reordered call fails.
TEST_F(DialogicBoardRunnableTest, StartsTheLibrariesInOrderAndStopsGlobalCallAtTheEnd) {
  for (const char* pdkLog : {"pdk start.log", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(pdkLog != nullptr ? pdkLog : "no PDK log");
    SetUp();
    startRunning(pdkLog);
    // The journal is expected to show "none" where no PDK data was passed.
    const std::string pdkData = pdkLog != nullptr ? pdkLog : "none";
    const std::vector<std::string> started = {
        "sr_setparm parm=5 value=0",
        "gc_Start GC_ISDN_LIB GC_PDKRT_LIB " + pdkData + " GC_DM3CC_LIB",
        "gc_SetAlarmFlow aso=4",
        "gc_SetAlarmFlow aso=3",
        "gc_SetAlarmFlow aso=2",
        "gc_SetAlarmFlow aso=1",
        "gc_SetAlarmConfiguration aso=4 alarms=257=1",
        "gc_SetAlarmConfiguration aso=3 alarms=257=1"};
    EXPECT_EQ(boardCalls(), started);
    EXPECT_EQ(logged(DEBUG, "Performing PDK logging using"), pdkLog != nullptr ? 1u : 0u);
    EXPECT_EQ(RegistrationSingleton::getInstances("TONE_PLAYER_FACTORY").size(), 1u);

    ASSERT_TRUE(stopAndWait());
    // The stop may add one call and nothing else: the eight calls of the start become nine, with
    // gc_Stop last.
    std::vector<std::string> stopped = started;
    stopped.push_back("gc_Stop");
    EXPECT_EQ(boardCalls(), stopped);
    // The wake-up was posted; the loop may end on it or on the flag it sees
    // first, so whether it was taken is not asked.
    EXPECT_EQ(logged(ERROR, "sr_putevt failed"), 0u);
    EXPECT_LE(logged(DEBUG, "got the termination event"), 1u);
    const auto types = netIf->types();
    // Other events may come before these two, so just the end of the list is compared; the size
    // check keeps the index below from running under zero.
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], PSTNEvent::eBOARD_STOPPING);
    EXPECT_EQ(types.back(), PSTNEvent::eBOARD_STOPPED);
    netIf.reset();
    EXPECT_TRUE(RegistrationSingleton::getInstances("TONE_PLAYER_FACTORY").empty())
        << "the factory goes with the runnable";
    // The second pass expects no PDK logging line, but the one from the first pass would still be
    // counted if the log were kept.
    logs.clear();
    TearDown();
  }
}

// What the SIP side publishes under the same name.
class KeyTrunkTonePlayerFactory : public CTBusTonePlayerFactory {
public:
  // The test compares provider names, so no player is needed.
  CTBusTonePlayer* getCTBusTonePlayer(const char*, const Object&) override { return nullptr; }
  const char* getTonePlayerProviderName() override { return "doduredov"; }
};

// The runnable withdraws its own tone-player factory, after a stop as after a
// failed start: the SIP side's stays, and the registry gives the factories
// in the order they came.
TEST_F(DialogicBoardRunnableTest, AStoppedRunnableWithdrawsOnlyItsOwnTonePlayerFactory) {
  // Registered before any runnable exists, so it has to stand first in the lists compared below.
  const TSHandle<Object> keyTrunk(new KeyTrunkTonePlayerFactory);
  RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME, keyTrunk);
  // The cast to a reference throws std::bad_cast if an instance under this name is of another
  // type, which fails the test.
  const auto providers = [] {
    std::vector<std::string> names;
    for (const auto& handle : RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME))
      names.push_back(dynamic_cast<CTBusTonePlayerFactory&>(*handle).getTonePlayerProviderName());
    return names;
  };
  for (const bool startFails : {false, true}) {
    SCOPED_TRACE(startFails ? "failed start" : "stop");
    if (startFails) qsim::dlg::fail("gc_Start", {.error = EGC_ILLSTATE});
    make();
    ASSERT_TRUE(netIf->task().start());
    // After a failed gc_Start the error line is the signal to go on; waiting for the running state
    // is left to the other pass.
    if (startFails)
      ASSERT_TRUE(logs.waitFor(ERROR, "failed to initialize telephony board library"));
    else
      ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE, 1));
    // Both factories are expected in the failed pass too, so the runnable's own one is registered
    // whether or not the board libraries start.
    EXPECT_EQ(providers(), (std::vector<std::string>{"doduredov", "dialogic-voice-resource"}));
    ASSERT_TRUE(stopAndWait());
    // Destroying the interface is what lets the runnable go; the stop alone is not what the next
    // check relies on.
    netIf.reset();
    EXPECT_EQ(providers(), std::vector<std::string>{"doduredov"});
    TearDown();
    // Sets the simulator up again for the next pass, and after the last one for the test
    // framework's own TearDown.
    SetUp();
  }
  // The registry is shared by the whole process, and another test expects to find one instance and
  // then none, so this entry must not stay behind.
  RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME, keyTrunk);
}

TEST_F(DialogicBoardRunnableTest, AFailedGlobalCallStartStillClosesAndStopsIt) {
  qsim::dlg::fail("gc_Start", {.error = EGC_ILLSTATE});
  make();
  ASSERT_TRUE(netIf->task().start());
  ASSERT_TRUE(logs.waitFor(ERROR, "failed to initialize telephony board library"));
  ASSERT_TRUE(stopAndWait());
  EXPECT_EQ(logged(ERROR, "Failed to start Dialogic GlobalCall"), 1u);
  const std::vector<std::string> calls = boardCalls();
  // The middle call is the failed gc_Start. None of the six alarm calls of a good start follows
  // it, yet gc_Stop does.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "sr_setparm parm=5 value=0");
  EXPECT_EQ(calls[2], "gc_Stop") << "no alarm is set";
  const auto types = netIf->types();
  // The whole list is compared here: a start that failed this early hands the interface nothing
  // but the two events of the stop.
  EXPECT_EQ(types, (std::vector<PSTNEvent::EventType>{PSTNEvent::eBOARD_STOPPING, PSTNEvent::eBOARD_STOPPED}));
}

TEST_F(DialogicBoardRunnableTest, ANegativeNotifyDelayIsWarnedAndAnAbsentOneIsNot) {
  // The delay is read in the fixture's initializeBoardChannels, so the warning comes during the
  // start. The value -5 is expected to be replaced by zero and not to make the start fail.
  make(nullptr, {{"quorvel.pstn.dialogic.PlaybackStoppedNotifyDelayUs", -5}});
  ASSERT_TRUE(netIf->task().start());
  ASSERT_TRUE(logs.waitForCount(WARN, "is negative", 1));
  ASSERT_TRUE(stopAndWait());
  EXPECT_EQ(logged(WARN, "Parameter quorvel.pstn.dialogic.PlaybackStoppedNotifyDelayUsis negative, value not valid "
                         "for a delay. Setting it  to zero."),
            1u);
  // This key was not configured, and a missing key must not be mistaken for a negative value.
  EXPECT_EQ(logged(WARN, "CSPRecordStoppedNotifyDelayUs"), 0u);
}

// The trunk's timers run on the network-interface task's reactor, a request
// a second, while the stop closes the trunk.
TEST_F(DialogicBoardRunnableTest, TheStopClosesATrunkWhoseActivationTimerRuns) {
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  make(nullptr, {{"quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", 1},
                 {"quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", 0}});
  ASSERT_TRUE(netIf->task().start());
  // The second request shows that the timer has fired again after the first one, so the stop below
  // meets a timer in use.
  ASSERT_TRUE(logs.waitForCount(DEBUG, "Attempting to bring up D-Channel on span :N_dtiB1:P_ISDN", 2));
  ASSERT_TRUE(stopAndWait());
  // Counted after the task is done; the same count after the interface is destroyed proves that no
  // late timer sent another request.
  const std::size_t requests = logged(DEBUG, "Attempting to bring up D-Channel");
  // The trunk's line device, opened last, is closed once.
  std::string trunkLine;
  std::size_t closes = 0;
  for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000)) {
    if (entry.function == "gc_OpenEx" && entry.field("device") == ":N_dtiB1:P_ISDN") {
      trunkLine = entry.field("linedev");
      // The journal may hold earlier openings of the same device, and line numbers can repeat.
      // Starting again from zero at each opening leaves the closes that follow the last one.
      closes = 0;
    }
    closes += entry.function == "gc_Close" && !trunkLine.empty() && entry.field("linedev") == trunkLine;
  }
  EXPECT_EQ(closes, 1u);
  netIf.reset();
  EXPECT_EQ(logged(DEBUG, "Attempting to bring up D-Channel"), requests) << "nothing after the close";
}

TEST_F(DialogicBoardRunnableTest, ALostWakeUpStillEndsTheLoop) {
  startRunning();
  // The failure is set once the thread runs, so it hits the wake-up that the stop posts and not
  // the start.
  qsim::dlg::fail("sr_putevt", {.error = 78, .device = "0"});
  ASSERT_TRUE(stopAndWait()) << "the loop sees the flag within a slice of its wait";
  // The lost wake-up is reported once, and the last event is still eBOARD_STOPPED, so the loop
  // ended in the regular way.
  EXPECT_EQ(logged(ERROR, "DialogicBoardRunnable::terminate : sr_putevt failed"), 1u);
  EXPECT_EQ(netIf->types().back(), PSTNEvent::eBOARD_STOPPED);
}

// The board thread running with its lines open; each case is followed by a
// sentinel event of the ISDN line, so that once the sentinel came every
// effect of the case is there.
class DialogicDispatchTest : public DialogicBoardRunnableTest {
protected:
  void SetUp() override {
    DialogicBoardRunnableTest::SetUp();
    startRunning();
    isdnLine = openLine(":N_dtiB1T1:P_ISDN", kIsdnLine);
    otherLine = openLine(":N_dtiB1T2:P_ISDN", kOtherLine);
    unnamedLine = openLine(":N_dtiB1T3:P_ISDN", nullptr);
    voice = dx_open("dxxxB1C1", 0);
    ASSERT_GT(voice, 0);
    // Both named lines must have reported their opening before settle empties the mailbox; a late
    // GCEV_OPENEX would otherwise be counted as an event of the first case. The unnamed line has
    // no channel name to wait for.
    ASSERT_TRUE(netIf->mailbox.waitFor(kOtherLine, GCEV_OPENEX));
    ASSERT_TRUE(netIf->mailbox.waitFor(kIsdnLine, GCEV_OPENEX));
    settle();
    taskThread = netIf->taskThread();
  }
  void TearDown() override {
    // The voice device is closed while the simulator still knows it; the base class resets the
    // simulator.
    dx_close(voice);
    DialogicBoardRunnableTest::TearDown();
  }
  // Every effect of what was posted before is in; the events that came to
  // the lines since the last call, the sentinel left out.
  // A pooled voice device lent to the other line's signalling.
  static void lendToOtherLine(const DialogicBoardRunnable::DeviceManagerPtr& manager, MediaDeviceHandle& out_held) {
    // The ASSERT macros return from a void function only, so the device goes out through a
    // parameter and callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop when it fails.
    ASSERT_FALSE(manager.isNull());
    ASSERT_TRUE(manager->insertMediaDeviceInPool(flexibleDevice("dxxxB1C2", false)));
    // The number 61 ties the steps together: the channel is announced with it, the device is
    // acquired for it, and the tests later report the same number closed.
    ASSERT_TRUE(manager->notifyChannelOpen(FakeGCChannel(kOtherLine, 61, Dialogic::DM3, PSTN::ISDN_SIGNALING)));
    bool cas = false;
    ASSERT_EQ(manager->acquireSignalingDevice(61, false, out_held, cas), 0);
  }
  // The data of a call status event.
  static std::vector<uint8_t> status(unsigned short event, unsigned short data) {
    const DX_CST cst{event, data};
    // The bytes are a raw image of the structure, so their count is exactly sizeof(DX_CST). The
    // one-byte case of another test is too short for that and is expected to be refused.
    std::vector<uint8_t> bytes(sizeof cst);
    std::memcpy(bytes.data(), &cst, sizeof cst);
    return bytes;
  }

  // Posts a GCEV_DETECTED on the ISDN line and waits until it has come through the board thread
  // and the task. Events keep their order, so whatever was posted before has had its effect by
  // then. A case must not post this same type on the ISDN line itself, or the wait could end too
  // early; on the other line it does no harm, since the channel name is compared as well.
  std::vector<Received> settle() {
    EXPECT_TRUE(qsim::dlg::injectGcEvent(isdnLine, GCEV_DETECTED, 0));
    EXPECT_TRUE(netIf->mailbox.waitFor(kIsdnLine, GCEV_DETECTED));
    // Taking everything also removes the sentinel, so the next call cannot be satisfied by an old
    // one.
    std::vector<Received> received = netIf->mailbox.take();
    // The sentinel was posted last and is therefore the last element; what remains belongs to the
    // case.
    received.pop_back();
    return received;
  }

  LINEDEV isdnLine = 0;
  LINEDEV otherLine = 0;
  LINEDEV unnamedLine = 0;
  int voice = 0;
  std::thread::id taskThread;
};

TEST_F(DialogicDispatchTest, EachForwardedGlobalCallTypeReachesItsChannelOnTheTask) {
  const long forwarded[] = {GCEV_TASKFAIL, GCEV_ANSWERED, GCEV_ACCEPT, GCEV_DROPCALL, GCEV_RESETLINEDEV,
                            GCEV_SETCHANSTATE, GCEV_OPENEX, GCEV_OPENEX_FAIL, GCEV_ALERTING, GCEV_CONNECTED,
                            GCEV_OFFERED, GCEV_DISCONNECTED, GCEV_PROGRESSING, GCEV_FACILITY, GCEV_BLOCKED,
                            GCEV_UNBLOCKED, GCEV_CALLSTATUS, GCEV_MEDIADETECTED, GCEV_HOLDACK, GCEV_HOLDCALL,
                            GCEV_HOLDREJ, GCEV_RETRIEVEACK, GCEV_RETRIEVECALL, GCEV_RETRIEVEREJ, GCEV_RESTARTFAIL,
                            GCEV_BLINDTRANSFER, GCEV_DETECTED, GCEV_FATALERROR, GCEV_RELEASECALL, GCEV_ALARM};
  // Guards the table against a type being dropped or added unnoticed.
  ASSERT_EQ(std::size(forwarded), 30u);
  for (const long type : forwarded) {
    ASSERT_TRUE(qsim::dlg::injectGcEvent(otherLine, type, 0x2A));
    // Settling after each type keeps the cases apart, so a failure names the type that was lost or
    // doubled.
    const std::vector<Received> received = settle();
    ASSERT_EQ(received.size(), 1u) << type;
    const auto* event = dynamic_cast<const DialogicBoardSpecificEvent*>(received[0].event.get());
    ASSERT_NE(event, nullptr) << type;
    EXPECT_STREQ(event->getChannelName(), kOtherLine);
    EXPECT_EQ(event->getDialogicEvtType(), type);
    // The line must be served by the task's thread; the board thread's id here would mean that the
    // event was not queued.
    EXPECT_EQ(received[0].thread, taskThread);
  }
}

TEST_F(DialogicDispatchTest, WhatNoChannelTakesIsLoggedOrDropped) {
  struct Case {
    const char* what;
    // Run inside the loop after the log is cleared, so that a case's messages are not mixed with
    // those of the one before.
    std::function<void()> post;
    LogLevel level;
    std::string line;   // empty: nothing logged
  } cases[] = {
      {"proceeding", [&] { qsim::dlg::injectGcEvent(otherLine, GCEV_PROCEEDING, 0x2A); }, DEBUG, ""},
      {"null usrattr", [&] { qsim::dlg::injectGcEvent(unnamedLine, GCEV_OFFERED, 0x2A); }, WARN,
       "Got a GlobalCall event with a null usrattr (not channel related?). Ignoring : "},
      {"release failed", [&] { qsim::dlg::injectGcEvent(otherLine, GCEV_RELEASECALL_FAIL, 0x2A); }, WARN,
       "Unexpected: GCEV_RELEASECALL_FAIL -> ignoring it"},
      {"another type", [&] { qsim::dlg::injectGcEvent(otherLine, GCEV_CALLINFO, 0x2A); }, DEBUG,
       " Received unexpected GC event, evttype = 0x" + [] {
         // The expected text is built from the constant, as the message shows the type in
         // hexadecimal without the test fixing its digits.
         std::ostringstream hex;
         hex << std::hex << GCEV_CALLINFO << " on " << kOtherLine;
         return hex.str();
       }()},
      {"voice error", [&] { qsim::dlg::injectVoiceEvent(voice, TDX_ERROR); }, ERROR,
       " Received TDX_ERROR for voice device " + std::to_string(voice) + " : ADTV_LASTERR = 0 ATDV_ERRMSGP = "},
      {"wake-up", [] { sr_putevt(SRL_DEVICE, 0, 0, nullptr, 0); }, DEBUG, "got the termination event"},
      {"short call status", [&] { qsim::dlg::injectVoiceEvent(voice, TDX_CST, {1}); }, ERROR,
       " Received TDX_CST event without its DX_CST data (1 bytes): ignoring it"},
      // Last: the device's error stays.
      {"system error",
       [&] {
         // The failing dx_stopch leaves an error on the device. The TDX_ERROR that follows is then
         // reported as EDX_SYSTEM, and not with the ADTV_LASTERR = 0 of the earlier voice case.
         qsim::dlg::fail("dx_stopch", {.error = 1, .device = "dxxxB1C1"});
         dx_stopch(voice, EV_ASYNC);
         qsim::dlg::injectVoiceEvent(voice, TDX_ERROR);
       },
       ERROR, "Received EDX_SYSTEM for voice device " + std::to_string(voice) + " : errno is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    c.post();
    // No line may have received anything but the sentinel. In the wake-up case this also shows
    // that the loop goes on when no stop was asked for, since the sentinel still comes through.
    EXPECT_TRUE(settle().empty());
    if (c.line.empty()) {
      // A silent case must leave neither a debug line about a GC event nor a warning of whatever
      // text.
      EXPECT_EQ(logged(DEBUG, "GC event"), 0u);
      EXPECT_EQ(logged(WARN, ""), 0u);
    } else {
      EXPECT_EQ(logged(c.level, c.line), 1u);
    }
  }
}

// A voice event goes to the channel that holds the device, to the device
// manager for the media that may hold it, or to both; without a holding
// channel the channel's share is dropped.
TEST_F(DialogicDispatchTest, EachVoiceEventReachesTheChannelTheDeviceManagerOrBoth) {
  const DialogicBoardRunnable::DeviceManagerPtr manager = netIf->deviceManager();
  MediaDeviceHandle held;
  ASSERT_NO_FATAL_FAILURE(lendToOtherLine(manager, held));
  const int heldVoice = static_cast<int>(asVoiceDeviceHandle(held)->getHandle());
  // The last two columns are independent of each other. They say where an event of the row goes
  // when a channel holds the device; the loop works out the other situation from them.
  const struct {
    const char* what;
    long type;
    std::vector<uint8_t> data;
    bool toChannel;
    bool toManager;
  } rows[] = {
      {"dialled", TDX_DIAL, {}, true, false},
      {"call progress", TDX_CALLP, {}, true, false},
      {"hook set", TDX_SETHOOK, {}, true, false},
      {"silence on", TDX_CST, status(DE_SILON, 0), true, false},
      {"silence off", TDX_CST, status(DE_SILOF, 0), true, false},
      {"end of playback", TDX_PLAY, {}, true, true},
      {"end of record", TDX_RECORD, {}, false, true},
      {"end of a CSP record", TEC_STREAM, {}, false, true},
      {"digit", TDX_CST, status(DE_DIGITS, '4'), false, true},
  };
  for (const bool lent : {true, false}) {
    // The lent device belongs to the other line; the one opened in SetUp was never given to a
    // channel.
    const int device = lent ? heldVoice : voice;
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (lent ? " on the channel's device" : " on a device of no channel"));
      logs.clear();
      ASSERT_TRUE(qsim::dlg::injectVoiceEvent(device, row.type, row.data));
      const std::vector<Received> received = settle();
      // A line gets the event only if both conditions hold. For "end of playback" the lent device
      // gives one event, one manager message and no discard; the unheld one gives no event, one
      // manager message and one discard. For "end of record" the unheld device gives just the
      // manager message.
      ASSERT_EQ(received.size(), lent && row.toChannel ? 1u : 0u);
      if (!received.empty()) {
        const auto* event = dynamic_cast<const DialogicBoardSpecificEvent*>(received[0].event.get());
        ASSERT_NE(event, nullptr);
        EXPECT_STREQ(event->getChannelName(), kOtherLine);
        EXPECT_EQ(event->getDialogicEvtType(), row.type);
        EXPECT_EQ(received[0].thread, taskThread);
      }
      // The device was lent for signalling and not for media, so the manager finds no media device
      // in either round. Its message serves as the proof that the event got to it.
      EXPECT_EQ(logged(DEBUG, "no media device associated with voice handle " + std::to_string(device) + "."),
                row.toManager ? 1u : 0u);
      EXPECT_EQ(logged(DEBUG, " for voice device handle " + std::to_string(device) + " discarded"),
                !lent && row.toChannel ? 1u : 0u);
    }
  }
  // The device is given back before its channel is reported closed, under the number it was opened
  // with, so the manager keeps neither when the fixture stops the board.
  held.reset();
  EXPECT_TRUE(manager->notifyChannelClose(61, kOtherLine));
}

// Tone events go to the device manager, which hands the ringback of a
// channel's device to that channel and drops tones it does not know.
TEST_F(DialogicDispatchTest, ToneEventsReachTheDeviceManager) {
  const DialogicBoardRunnable::DeviceManagerPtr manager = netIf->deviceManager();
  MediaDeviceHandle held;
  ASSERT_NO_FATAL_FAILURE(lendToOtherLine(manager, held));
  const int heldVoice = static_cast<int>(asVoiceDeviceHandle(held)->getHandle());
  // Tone 102 is one the manager passes on, so exactly one event must come to the line that holds
  // the device, still with the type TDX_CST.
  ASSERT_TRUE(qsim::dlg::injectVoiceEvent(heldVoice, TDX_CST, status(DE_TONEON, 102)));
  std::vector<Received> received = settle();
  ASSERT_EQ(received.size(), 1u);
  const auto* event = dynamic_cast<const DialogicBoardSpecificEvent*>(received[0].event.get());
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(event->getChannelName(), kOtherLine);
  EXPECT_EQ(event->getDialogicEvtType(), TDX_CST);
  EXPECT_EQ(received[0].thread, taskThread);
  // Cleared so that the message looked for below can only come from the unknown tone.
  logs.clear();
  ASSERT_TRUE(qsim::dlg::injectVoiceEvent(heldVoice, TDX_CST, status(DE_TONEOFF, 999)));
  EXPECT_TRUE(settle().empty());
  // At least one is asked for, since the number of times the text appears does not matter here.
  EXPECT_GE(logged(DEBUG, "Ignoring a DE_TONEOFF  event with unknown tone : 999"), 1u);
  held.reset();
  EXPECT_TRUE(manager->notifyChannelClose(61, kOtherLine));
}

TEST_F(DialogicDispatchTest, AnIsdnChannelsEventCarriesTheElementsOfItsMessage) {
  const std::vector<uint8_t> progress = {0x1E, 0x02, 0x82, 0x88};
  // Elements are attached when three things come together: an ISDN channel, a call reference other
  // than zero, and a message that has elements. The first row has all three and each later row
  // lacks one of them. The event itself must arrive in every row, if need be as the plain type.
  struct Case {
    LINEDEV* line;
    long crn;
    std::vector<uint8_t> ies;
    bool withElements;
  } cases[] = {{&isdnLine, 0x2A, progress, true},
               {&isdnLine, 0, progress, false},
               {&isdnLine, 0x2A, {}, false},
               {&otherLine, 0x2A, progress, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.crn) + (c.line == &isdnLine ? " ISDN" : " other"));
    ASSERT_TRUE(qsim::dlg::injectGcEvent(*c.line, GCEV_PROGRESSING, c.crn, c.ies));
    const std::vector<Received> received = settle();
    ASSERT_EQ(received.size(), 1u);
    const auto* withIE = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(received[0].event.get());
    EXPECT_EQ(withIE != nullptr, c.withElements);
    // The board thread has let its own event go: the copy's elements are its own.
    if (withIE != nullptr) {
      // Reading and printing the elements goes through the memory of the copy, which would fail if
      // the clone still pointed into the event of the board thread.
      ASSERT_FALSE(withIE->getISDNInformationElements().empty());
      std::ostringstream text;
      text << *withIE;
      EXPECT_FALSE(text.str().empty());
    }
  }
}

TEST(DialogicTrunkDispatchTest, AnEventOfATrunksLineReachesOnlyTheTrunk) {
  // Two spans keep the roles apart: the trunk watches the first one, while the ordinary line is
  // opened on the second.
  ASSERT_TRUE(configureSimulation("board dm3 DM3 SIM\nspan isdn e1 slot=0\nspan isdn e1 slot=32\n"));
  LogCapture logs("quorvel", DEBUG);
  auto* config = new TrieConfiguration;
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
  config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", true);
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec", 10);
  // The long initial delay keeps activation requests out of the short time this test runs.
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", 60);
  RecordingDialogicNetIf netIf{TSHandle<ROConfiguration>(config)};
  ASSERT_TRUE(netIf.task().start());
  // The first message shows that the trunk is open and handles events, so its line number can be
  // looked up in the journal.
  ASSERT_TRUE(logs.waitForCount(DEBUG, "Board :N_dtiB1:P_ISDN, processing event", 1));
  LINEDEV trunkLine = 0;
  // There is no early exit, so the last opening of the device wins over those left by earlier
  // tests.
  for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000))
    if (entry.function == "gc_OpenEx" && entry.field("device") == ":N_dtiB1:P_ISDN")
      trunkLine = std::stol(entry.field("linedev"));
  ASSERT_NE(trunkLine, 0);
  LINEDEV line = 0;
  ASSERT_EQ(gc_OpenEx(&line, ":N_dtiB2T1:P_ISDN", EV_ASYNC, const_cast<char*>(kOtherLine)), 0);
  // The trunk's event is posted first. Once the second one has reached its line, a wrongly
  // forwarded trunk event would be in the mailbox too, and the loop below would see its channel
  // name.
  ASSERT_TRUE(qsim::dlg::injectGcEvent(trunkLine, GCEV_DISCONNECTED, 0x2A));
  ASSERT_TRUE(qsim::dlg::injectGcEvent(line, GCEV_DISCONNECTED, 0x2A));
  ASSERT_TRUE(netIf.mailbox.waitFor(kOtherLine, GCEV_DISCONNECTED));
  for (const Received& received : netIf.mailbox.take())
    EXPECT_STREQ(dynamic_cast<const DialogicBoardSpecificEvent&>(*received.event).getChannelName(), kOtherLine);
  // One message came with the opening, so the second stands for the disconnect.
  EXPECT_TRUE(logs.waitForCount(DEBUG, "Board :N_dtiB1:P_ISDN, processing event", 2));
  gc_Close(line);
  netIf.task().stop();
  EXPECT_TRUE(waitUntilDoneWithinBound(netIf.task()));
  qsim::dlg::reset();
}

TEST_F(DialogicDispatchTest, AnEventTheNetworkInterfaceRefusesIsReportedLost) {
  // From here on processBoardEvent returns false for this type before the base class sees the
  // event. The sentinel has another type and still passes, so settle keeps working.
  netIf->refusedType = GCEV_DISCONNECTED;
  ASSERT_TRUE(qsim::dlg::injectGcEvent(otherLine, GCEV_DISCONNECTED, 0x2A));
  EXPECT_TRUE(settle().empty());
  EXPECT_EQ(logged(ERROR, "The network interface did not queue the board event, which is lost: "), 1u);
}

// The end of a function on a device the voice library no longer knows: its
// mask cannot be read, which says nothing of why it ended. One WARN with the
// device and the error; no reasons, and no frame-size ERROR for operators.
TEST(DialogicUnreadableMaskTest, AnEndWhoseMaskCannotBeReadIsWarnedOnceWithoutReasons) {
  ASSERT_TRUE(configureSimulation("board dm3 DM3 SIM\nvoice boards=1 slot=100\n"));
  LogCapture logs("quorvel", DEBUG);
  // No board thread is started: the test calls processOtherEvent directly on its own thread.
  DialogicBoardRunnable runnable(idleNetIf(), TSHandle<ROConfiguration>(new ParameterHashMap));
  const int gone = dx_open("dxxxB1C3", 0);
  ASSERT_GT(gone, 0);
  // The number stays in use after the close, which is what makes the library fail when asked for
  // the termination mask.
  ASSERT_EQ(dx_close(gone), 0);
  for (const auto& [type, name] : {std::pair<long, std::string>{TDX_PLAY, "TDX_PLAY"}, {TDX_RECORD, "TDX_RECORD"},
                                   {TEC_STREAM, "TEC_STREAM"}}) {
    SCOPED_TRACE(name);
    logs.clear();
    // Only device and type are filled in; everything else of the event is zero.
    METAEVENT event{};
    event.evtdev = gone;
    event.evttype = type;
    runnable.processOtherEvent(event);
    const std::vector<std::string> warned = logs.messages(WARN);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(" Received " + name + ": the termination mask of voice device " + std::to_string(gone) +
                             " cannot be read: "),
              std::string::npos)
        << warned[0];
    EXPECT_TRUE(logs.messages(ERROR).empty());
    // Checked at all levels, because a reason in a debug line would be just as misleading as one
    // in the warning.
    for (const CapturedEvent& line : logs.events()) EXPECT_EQ(line.message.find("TM_"), std::string::npos) << line.message;
  }
  // Nothing was lent out, so this manager must agree to close, unlike the one in the next test.
  EXPECT_TRUE(runnable.getDeviceManager()->close());
  qsim::dlg::reset();
}

// The board stops with a call up after a tone player was asked for: the
// manager refuses to close, yet it goes with its last holder, the channel,
// closing the voice devices it opened; the channel's line leaves the registry.
TEST(DialogicManagerLifetimeTest, AManagerWhoseCloseWasRefusedGoesWithItsLastHolder) {
  ASSERT_TRUE(configureSimulation("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n"));
  LogCapture logs("quorvel", DEBUG);
  auto* parameters = new ParameterHashMap;
  parameters->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  parameters->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
  const TSHandle<ROConfiguration> config(parameters);
  auto runnable = std::make_unique<DialogicBoardRunnable>(idleNetIf(), config);
  // From here the test and the runnable both hold the manager, and the channel made below becomes
  // the third holder. The test lets them go in that order.
  DialogicBoardRunnable::DeviceManagerPtr manager = runnable->getDeviceManager();
  ASSERT_TRUE(manager->configure(config));
  ASSERT_TRUE(manager->insertMediaDeviceInPool(flexibleDevice("dxxxB1C2", false)));
  const int network = dt_open("dtiB1T1", 0);
  ASSERT_GT(network, 0);
  RecordingChannelNetIf channelNetIf;
  auto channel = std::make_unique<TestDialogicChannel>(channelNetIf, manager);
  channel->adoptLine(77, network, 0L);
  ASSERT_TRUE(manager->notifyChannelOpen(*channel));
  DialogicTonePlayerHandle player;
  // The player is asked for under 77, the number the channel adopted, and is released at once, so
  // it does not keep the manager alive itself.
  ASSERT_EQ(manager->acquireTonePlayerDeviceForSignaling(77, network, "call-1", "dialogic-voice-resource", player), 0);
  player.reset();
  // Channel 77 is still entered in the signalling table, so the close is refused and one assertion
  // is logged.
  EXPECT_FALSE(manager->close());
  const std::vector<std::string> assertions = logs.failedAssertions();
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(assertions[0].find("Assertion failed (m_signalingTable.size() == 0)"), 0u) << assertions[0];
  manager = DialogicBoardRunnable::DeviceManagerPtr();
  runnable.reset();
  // Test and runnable have let go, but the channel still holds the manager. Both devices are
  // therefore open, which a manager destroyed too early would bring down to one.
  ASSERT_EQ(qsim::dlg::counters().handles, 2u) << "the channel's network device and the pooled voice device";
  channel.reset();
  const std::vector<std::string> debug = logs.messages(DEBUG);
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& line) { return line.find("Closing channel ") == 0; }),
            1);
  // The network device was opened by the test, which also has to close it, so one handle is left
  // after the manager has closed the voice device.
  EXPECT_EQ(qsim::dlg::counters().handles, 1u) << "the manager went, closing its voice device";
  dt_close(network);
  qsim::dlg::reset();
}

TEST(DialogicTerminationReasonTest, NamesEachSetBitInItsOrder) {
  // Each name is followed by a space, including the last one. A mask of zero has a name of its
  // own, whereas 0x400 belongs to no name and gives an empty text. So 0x1FFFF, with 17 bits set,
  // yields 14 names, and bits without a name are passed over silently. The order of the text is
  // fixed and does not depend on how the mask was put together: 0x10000 | 0x8000 | 0x2 starts with
  // TM_MAXSIL.
  const std::pair<long, std::string> cases[] = {
      {0, "TM_NORMTERM "},
      {0x1, "TM_MAXDTMF "},
      {0x200, "TM_EOD "},
      {0x2000 | 0x800, "TM_TONE TM_BARGEIN "},
      {0x10000 | 0x8000 | 0x2, "TM_MAXSIL TM_ERROR TM_MAXDATA "},
      {0x1FFFF, "TM_MAXDTMF TM_MAXSIL TM_MAXNOSIL TM_LCOFF TM_IDDTIME TM_MAXTIME TM_DIGIT TM_PATTERN TM_USRSTOP "
                "TM_EOD TM_TONE TM_BARGEIN TM_ERROR TM_MAXDATA "},
      {0x400, ""},
  };
  for (const auto& [mask, text] : cases) EXPECT_EQ(DialogicBoardRunnable::terminationReasonText(mask), text) << mask;
}

}  // namespace
}  // namespace Quorvel::Testing
