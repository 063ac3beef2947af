// The endpoint machine of the IP media engine on the simulated board: the
// set-up of a device, IDLE and OUT_OF_SERVICE, the capacity, the end of an
// endpoint in every state, the RFC 2833 tone relay, the QoS alarms and the
// recording of the PSTN-bound audio. Timers are the test's.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <quorvel/BasicEventEvt>
#include <quorvel/CTBusPeerData>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/ToneDetectedEvent>

#include "IPMLEngineFixture.h"
#include "MediaTestSupport.h"
#include "OAMServiceSupport.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace IPMLTesting;
using MediaTesting::CallbackRecord;
using MediaTesting::RecordingCallback;

namespace {

constexpr const char* kEptLogger = "quorvel.pstn.dialogic.IPML.eptSM";
constexpr const char* kRelayLogger = "quorvel.rtp.RFC2833CustomToneRelay";

// Also keeps each capacity, one "<name> <values>" line per parameter,
// sorted.
class CapacityCallback : public RecordingCallback {
public:
  CapacityCallback(std::shared_ptr<CallbackRecord> record, std::shared_ptr<std::vector<std::string>> lines)
      : RecordingCallback(std::move(record)), m_lines(std::move(lines)) {}
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    std::ostringstream text;
    text << *capacity;
    m_lines->clear();
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) m_lines->push_back(line);
    std::sort(m_lines->begin(), m_lines->end());
    return RecordingCallback::setCapacity(direction, capacity);
  }

private:
  std::shared_ptr<std::vector<std::string>> m_lines;
};

// The board's journal outlives the board: a test reads only its own entries.
std::uint64_t g_journalStart = 0;
std::vector<qsim::JournalEntry> journalEntries(const std::string& function) {
  std::vector<qsim::JournalEntry> entries;
  for (qsim::JournalEntry& entry : qsim::dlg::journal().latest(100000, function)) {
    if (entry.sequence > g_journalStart) entries.push_back(std::move(entry));
  }
  return entries;
}
std::size_t journalCount(const std::string& function) { return journalEntries(function).size(); }

class IPMLEptSMFixture : public IPMLEngineFixture {
protected:
  void SetUp() override { g_journalStart = qsim::dlg::journal().lastSequence(); }
  MediaEngineEndpointNoT* recorded(const std::string& tag, const char* callId = "call") {
    m_record = std::make_shared<CallbackRecord>();
    return endpoint(tag, callId, 0, new RecordingCallback(m_record));
  }
  int handleOf(const std::string& tag) {
    int handle = -1;
    onMachine(tag, [&](IPMLEptSM& machine) { handle = machine.m_pIPMLDevice->getHandle().getValue(); });
    return handle;
  }
  void endEngine() {
    m_endpoints.clear();
    stop();
    m_engine.reset();
    qsim::dlg::reset();
  }
  // Configure, start and stop, and how the endpoint answered them.
  std::vector<std::string> requestsAnswered(MediaEngineEndpointNoT& proxy) {
    const std::size_t before = m_record->answers.size();
    EXPECT_TRUE(proxy.configure(MediaEndpoint::RX_DIRECTION, new MediaEndpointConfig, MediaCallData()));
    EXPECT_TRUE(proxy.start(MediaEndpoint::TX_DIRECTION, MediaCallData()));
    EXPECT_TRUE(proxy.stop(MediaEndpoint::RXTX_DIRECTION));
    sync();
    return {m_record->answers.begin() + static_cast<std::ptrdiff_t>(before), m_record->answers.end()};
  }

  std::shared_ptr<CallbackRecord> m_record;
};

const std::vector<std::string> kOutOfServiceAnswers{"configureStatus RX_DIRECTION EPT_OP_FAILED",
                                                    "startStatus TX_DIRECTION EPT_OP_FAILED",
                                                    "stopStatus RXTX_DIRECTION EPT_OP_OK"};

using IPMLEptSetUp = IPMLEptSMFixture;

// The receive slot goes to the peer, the thresholds and the events to the
// device; the next endpoint on the same device does not enable them again.
TEST_F(IPMLEptSetUp, ANewEndpointPreparesItsDeviceAndWaitsInIdle) {
  start(1);
  LogCapture api("quorvel.pstn.dialogic.api.IPML", DEBUG);
  recorded("a");
  ASSERT_TRUE(reaches("a", "IDLE"));
  EXPECT_EQ(m_record->answers, std::vector<std::string>{"sendPeerData RX_DIRECTION"});
  ASSERT_EQ(m_record->peerData.size(), 1u);
  const auto* peerData = dynamic_cast<const CTBusPeerData*>(m_record->peerData[0].second.get());
  ASSERT_NE(peerData, nullptr);
  EXPECT_EQ(static_cast<long>(peerData->getTimeslot()), qsim::dlg::ipmState("ipmB1C1")->xmitSlot);
  const auto thresholds = qsim::dlg::journal().latest(1, "ipm_SetQoSThreshold");
  ASSERT_EQ(thresholds.size(), 1u);
  // type/interval/debounce on/debounce off/fault threshold/% success/% fail
  EXPECT_EQ(thresholds[0].field("threshold1"), "2/500/1000/1000/20/90/10");
  EXPECT_EQ(thresholds[0].field("threshold2"), "6/1000/0/0/100/0/0");
  EXPECT_EQ(thresholds[0].field("threshold3"), "");
  EXPECT_EQ(qsim::dlg::journal().latest(1, "ipm_EnableEvents")[0].field("events"), "2,6");
  EXPECT_TRUE(api.contains(DEBUG, "ipm_SetQoSThreshold(" + std::to_string(handleOf("a")) + ", &threshInfo, EV_ASYNC)"));
  runOn(*m_engine, [&] { EXPECT_TRUE(m_timers.m_timers.empty()); });

  release("a");
  ASSERT_TRUE(allPooled());
  recorded("b");
  ASSERT_TRUE(reaches("b", "IDLE"));
  EXPECT_EQ(journalCount("ipm_SetQoSThreshold"), 2u);
  EXPECT_EQ(journalCount("ipm_EnableEvents"), 1u);
}

// Each way a set-up step can fail ends in OUT_OF_SERVICE, which gives the
// device back and fails configure and start requests. One engine serves
// the rows in turn; each row's endpoint stays to the end, and the rows that
// time out come last, with the completions of every device held.
TEST_F(IPMLEptSetUp, EachSetUpFailureEndsOutOfServiceWhereRequestsFail) {
  enum Cause { REFUSED, ERROR_EVENT, TIMEOUT };
  const struct {
    const char* state;
    const char* call;
    Cause cause;
    const char* error;  // the start of an ERROR line
  } rows[] = {
      {"CONFIGURE_QOS_ALARMS", "ipm_SetQoSThreshold", REFUSED,
       "IPMLEptConfigureQOSAlarms::entryAction_i : ipm_SetQoSThreshold failed  : lasterr=9241, errmsgp="},
      {"CONFIGURE_QOS_ALARMS", "ipm_SetQoSThreshold", ERROR_EVENT,
       "failed to set QOS Threshold, call to ipm_SetQoSThreshold resulted in IPMEV_ERROR"},
      {"ENABLE_EVENTS", "ipm_EnableEvents", REFUSED,
       "IPMLDevice::enableEvents : ipm_EnableEvents failed  : lasterr=9241, errmsgp="},
      {"ENABLE_EVENTS", "ipm_EnableEvents", ERROR_EVENT,
       "failed to enable IPML events, call to ipm_EnableEvents resulted in IPMEV_ERROR"},
      {"CONFIGURE_QOS_ALARMS", "ipm_SetQoSThreshold", TIMEOUT, "timed-out while setting QOS Thresholds"},
      {"ENABLE_EVENTS", "ipm_EnableEvents", TIMEOUT, "timed-out while enabling IPML events"},
  };
  constexpr unsigned kChannels = 6;
  start(kChannels);
  unsigned index = 0;
  for (const auto& row : rows) {
    const std::string tag = "e" + std::to_string(index++);
    SCOPED_TRACE(tag);
    LogCapture log("quorvel.pstn.dialogic.IPML", DEBUG);
    if (row.cause == TIMEOUT) {
      for (unsigned channel = 1; channel <= kChannels; ++channel) {
        qsim::dlg::device("ipmB1C" + std::to_string(channel)).holdCompletions();
      }
    } else {
      qsim::dlg::fail(row.call, {.error = EIPM_SIM_BADPARM, .failEvent = row.cause == ERROR_EVENT ? IPMEV_ERROR : 0});
    }
    auto* proxy = recorded(tag);
    if (row.cause == TIMEOUT) {
      ASSERT_TRUE(reaches(tag, "CONFIGURE_QOS_ALARMS"));
      // The thresholds' completion, past the held ones.
      if (std::string(row.state) == "ENABLE_EVENTS") {
        ASSERT_EQ(sr_putevt(handleOf(tag), IPMEV_SET_QOS_THRESHOLD_INFO, 0, nullptr, 0), 0);
      }
      ASSERT_TRUE(reaches(tag, row.state));
      runOn(*m_engine, [&] { EXPECT_EQ(m_timers.m_delays.rbegin()->second, ACE_Time_Value(300)); });
      fireTimer();
    }
    ASSERT_TRUE(reaches(tag, "OUT_OF_SERVICE"));
    EXPECT_EQ(linesWith(log.messages(ERROR), row.error).size(), 1u);
    EXPECT_TRUE(log.failedAssertions().empty());
    EXPECT_EQ(loggedHandles(log, "Releasing IPML device with handle ").size(), 1u);
    EXPECT_EQ(requestsAnswered(*proxy), kOutOfServiceAnswers);
    EXPECT_EQ(stateOf(tag), "OUT_OF_SERVICE");
  }
}

// Requests made during set-up wait for IDLE, in order.
TEST_F(IPMLEptSetUp, RequestsDuringSetUpAreServedInIdle) {
  start(1);
  LogCapture log(kEptLogger, DEBUG);
  qsim::dlg::device("ipmB1C1").holdCompletions();
  auto* proxy = recorded("a");
  ASSERT_TRUE(reaches("a", "CONFIGURE_QOS_ALARMS"));
  EXPECT_TRUE(proxy->stop(MediaEndpoint::TX_DIRECTION));
  EXPECT_TRUE(proxy->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  sync();
  EXPECT_EQ(m_record->answers, std::vector<std::string>{"sendPeerData RX_DIRECTION"});
  onMachine("a", [](IPMLEptSM& machine) { EXPECT_EQ(machine.getEventQueueSize(), 2u); });
  EXPECT_EQ(qsim::dlg::device("ipmB1C1").releaseCompletions(), 1u);
  ASSERT_TRUE(log.waitForCount(DEBUG, "IDLE --> STARTING_MEDIA", 1));
  // The start finds no receive configuration and is answered as failed.
  ASSERT_TRUE(eventually([&] {
    bool done = false;
    onMachine("a", [&](IPMLEptSM& machine) {
      done = machine.getCurrentStateName() == std::string("IDLE") && m_record->answers.size() == 3;
    });
    return done;
  }));
  EXPECT_EQ(m_record->answers,
            (std::vector<std::string>{"sendPeerData RX_DIRECTION", "stopStatus TX_DIRECTION EPT_OP_OK",
                                      "startStatus RX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_EQ(linesWith(log.messages(DEBUG), "Enqueueing event for future processing : ").size(), 2u);
}

TEST_F(IPMLEptSetUp, AnUnexpectedEventIsLoggedAndTheStateKept) {
  const struct {
    bool held;  // set-up held in CONFIGURE_QOS_ALARMS
    long type;
    const char* warning;
  } rows[] = {
      {false, IPMEV_SET_PARM, "unexpected event (IPMEV_SET_PARM evt_type=0x9013"},
      {true, IPMEV_STOPPED, "unexpected event (IPMEV_STOPPED evt_type=0x9003"},
  };
  start(2);
  for (const auto& row : rows) {
    const std::string tag = row.held ? "held" : "idle";
    LogCapture log(kEptLogger, WARN);
    if (row.held) {
      qsim::dlg::device("ipmB1C1").holdCompletions();
      qsim::dlg::device("ipmB1C2").holdCompletions();
    }
    recorded(tag);
    const std::string state = row.held ? "CONFIGURE_QOS_ALARMS" : "IDLE";
    ASSERT_TRUE(reaches(tag, state));
    ASSERT_EQ(sr_putevt(handleOf(tag), static_cast<unsigned long>(row.type), 0, nullptr, 0), 0);
    ASSERT_TRUE(log.waitForCount(WARN, "unexpected event (", 1));
    const auto warnings = log.messages(WARN);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(row.warning), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(") in state " + state + ". ignoring"), std::string::npos) << warnings[0];
    EXPECT_EQ(stateOf(tag), state);
  }
}

using IPMLEptEnd = IPMLEptSMFixture;

// The engine's stop and kill in IDLE; a kill takes the callback with it.
TEST_F(IPMLEptEnd, StopAndKillInIdleEndOutOfService) {
  start(2);
  for (const BasicEvent::Type type : {BasicEvent::eSTOP, BasicEvent::eKILL}) {
    const std::string tag = BasicEvent::getTypeString(type);
    LogCapture log(kEptLogger, ERROR);
    auto* proxy = recorded(tag);
    ASSERT_TRUE(reaches(tag, "IDLE"));
    onMachine(tag, [&](IPMLEptSM& machine) { EXPECT_TRUE(machine.processEvent(BasicEvent::Evt(type))); });
    EXPECT_EQ(stateOf(tag), "OUT_OF_SERVICE");
    EXPECT_EQ(m_record->deleted, type == BasicEvent::eKILL);
    if (type == BasicEvent::eSTOP) {
      EXPECT_EQ(requestsAnswered(*proxy), kOutOfServiceAnswers);
    } else {
      EXPECT_TRUE(proxy->stop(MediaEndpoint::RX_DIRECTION));
      sync();
      ASSERT_EQ(log.failedAssertions().size(), 1u);
      EXPECT_NE(log.failedAssertions()[0].find("! m_SM.m_pEptCallback.isNull()"), std::string::npos);
    }
  }
}

// The endpoint proxy goes in IDLE or during set-up: the machine ends in
// OUT_OF_SERVICE, gives its device back and returns to the pool.
TEST_F(IPMLEptEnd, TheProxyGoingInIdleOrDuringSetUpGivesTheDeviceBack) {
  // One device in turn: it keeps its enabled events once the first row is
  // done, so that row is the one held in ENABLE_EVENTS.
  start(1);
  for (const char* state : {"ENABLE_EVENTS", "CONFIGURE_QOS_ALARMS", "IDLE"}) {
    SCOPED_TRACE(state);
    LogCapture log(kManagerLogger, DEBUG);
    LogCapture engineLog("quorvel.pstn.dialogic.IPML.mediaEngine", ERROR);
    const bool held = std::string(state) != "IDLE";
    if (held) qsim::dlg::device("ipmB1C1").holdCompletions();
    recorded("a");
    if (std::string(state) == "ENABLE_EVENTS") {
      ASSERT_TRUE(reaches("a", "CONFIGURE_QOS_ALARMS"));
      ASSERT_EQ(sr_putevt(handleOf("a"), IPMEV_SET_QOS_THRESHOLD_INFO, 0, nullptr, 0), 0);
    }
    ASSERT_TRUE(reaches("a", state));
    release("a");
    sync();
    if (held) {
      EXPECT_TRUE(loggedHandles(log, "Releasing IPML device with handle ").empty());
      qsim::dlg::device("ipmB1C1").releaseCompletions();
    }
    ASSERT_TRUE(allPooled());
    EXPECT_EQ(loggedHandles(log, "Releasing IPML device with handle ").size(), 1u);
    EXPECT_TRUE(engineLog.messages(ERROR).empty());
  }
}

// 2N endpoints over N devices, made and dropped without waiting: every
// machine returns to the pool and every device is free again.
TEST_F(IPMLEptEnd, TwiceAsManyEndpointsAsDevicesLeaveEveryDeviceFree) {
  constexpr unsigned kDevices = 3;
  start(kDevices);
  for (int round = 0; round < 3; ++round) {
    for (unsigned i = 0; i < 2 * kDevices; ++i) endpoint("e" + std::to_string(i), "call", i);
    m_endpoints.clear();
  }
  ASSERT_TRUE(allPooled());
  for (unsigned i = 0; i < kDevices; ++i) endpoint("e" + std::to_string(i), "call", i);
  for (unsigned i = 0; i < kDevices; ++i) ASSERT_TRUE(reaches("e" + std::to_string(i), "IDLE"));
}

using IPMLEptCapacity = IPMLEptSMFixture;

TEST_F(IPMLEptCapacity, PerDirectionAndPayloadType) {
  for (const char* payloadType : {static_cast<const char*>(nullptr), "96"}) {
    SCOPED_TRACE(payloadType != nullptr ? payloadType : "catalogue");
    auto* map = new ParameterHashMap;
    ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
    if (payloadType != nullptr) map->setIntParameter("quorvel.media.rtp.rfc2833DefaultPayloadType", 96);
    startWith(1, TSHandle<ROConfiguration>(map));
    LogCapture log(kEptLogger, DEBUG);
    m_record = std::make_shared<CallbackRecord>();
    auto lines = std::make_shared<std::vector<std::string>>();
    auto* proxy = endpoint("a", "call", 0, new CapacityCallback(m_record, lines));
    ASSERT_TRUE(reaches("a", "IDLE"));
    const auto device = qsim::dlg::ipmState("ipmB1C1");
    for (const MediaEndpoint::Direction direction :
         {MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION, MediaEndpoint::RXTX_DIRECTION}) {
      EXPECT_TRUE(proxy->getCapacity(direction));
      sync();
      std::vector<std::string> expected{"Payload size 10 20 30 40 60 90", "Payload type 0 8 4 18",
                                        "Rfc 2833 support true",
                                        std::string("Rfc 2833 payload type ") + (payloadType ? payloadType : "101")};
      // Only a receiving direction tells where to send to it.
      if (direction != MediaEndpoint::TX_DIRECTION) {
        expected.push_back("IPv4 Address " + device->address);
        expected.push_back("UDP Port " + std::to_string(device->rtpPort));
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(*lines, expected) << MediaEndpoint::getDirectionString(direction);
    }
    // The catalogue gives 101 when the parameter is left unset.
    EXPECT_EQ(linesWith(log.messages(DEBUG), "Setting 2833 default payload type to ").size(), 3u);

    // Out of service, the capacity is refused.
    onMachine("a", [](IPMLEptSM& machine) { machine.processEvent(BasicEvent::Evt(BasicEvent::eSTOP)); });
    EXPECT_TRUE(proxy->getCapacity(MediaEndpoint::RX_DIRECTION));
    sync();
    EXPECT_EQ(m_record->answers.back(), "getCapacityFailure RX_DIRECTION");
    endEngine();
  }
}

// An unbound machine, on the test's thread: the transmit state's checks.
TEST(IPMLEptSMTxState, EveryTransitionIsSetAndTheWrongOnesAsserted) {
  using SM = IPMLEptSM;
  const struct {
    SM::StreamState from;
    SM::StreamState to;
    const char* assertion;  // empty when allowed
  } rows[] = {
      {SM::IDLE, SM::STARTING, ""},
      {SM::IDLE, SM::STREAMING, "(in_state == IDLE) || (in_state == STARTING)"},
      {SM::IDLE, SM::STOPPING, "(in_state == IDLE) || (in_state == STARTING)"},
      {SM::STARTING, SM::STREAMING, ""},
      {SM::STARTING, SM::STOPPING, ""},
      {SM::STREAMING, SM::STARTING, "in_state != STARTING"},
      {SM::STREAMING, SM::STOPPING, ""},
      {SM::STOPPING, SM::IDLE, ""},
      {SM::STOPPING, SM::STREAMING, "(in_state == STOPPING) || (in_state == IDLE)"},
  };
  for (const auto& row : rows) {
    IPMLEptSM machine;
    // Reached from IDLE through STARTING, which allows everything.
    if (row.from != SM::IDLE) {
      machine.setTxState(SM::STARTING);
      machine.setTxState(row.from);
    }
    LogCapture log(kEptLogger, ERROR);
    machine.setTxState(row.to);
    EXPECT_EQ(machine.getTxState(), row.to);
    const auto assertions = log.failedAssertions();
    if (std::string(row.assertion).empty()) {
      EXPECT_TRUE(assertions.empty()) << row.from << "->" << row.to;
    } else {
      ASSERT_EQ(assertions.size(), 1u) << row.from << "->" << row.to;
      EXPECT_NE(assertions[0].find(row.assertion), std::string::npos) << assertions[0];
    }
  }
}

// Before any endpoint: no call, no state, no device.
TEST(IPMLEptSMDump, AnUnboundMachine) {
  IPMLEptSM machine;
  std::ostringstream text;
  machine.write(text);
  const std::string dump = std::regex_replace(text.str(), std::regex("Initialized -?[0-9]+ sec"), "Initialized N sec");
  EXPECT_EQ(dump, "IPML Endpoint state machine for call ???, Current state: StateMachineNoTUndefStateName, "
                  "Unprocessed event queue size: 0, Initialized N sec ago,, ept-id = 0,no IPML device aquired,, rx "
                  "stream state = 0, tx stream state = 0");
}

class IPMLEptToneRelay : public IPMLEptSMFixture {
protected:
  // An endpoint in IDLE that transmits, over a device whose completions
  // are held: each send's completion comes only when the test posts it.
  void SetUp() override {
    IPMLEptSMFixture::SetUp();
    const std::string file = m_dir.path() + "/relay.cfg";
    std::ofstream(file) << "1 12\n3 1x\n5 5\n";
    start(1, {{"quorvel.media.postConnectToneRelay.configFilename", file}});
    m_proxy = recorded("a");
    ASSERT_TRUE(reaches("a", "IDLE"));
    m_handle = handleOf("a");
    qsim::dlg::device("ipmB1C1").holdCompletions();
    setTx({IPMLEptSM::STARTING, IPMLEptSM::STREAMING});
  }
  void setTx(const std::vector<IPMLEptSM::StreamState>& states) {
    onMachine("a", [&](IPMLEptSM& machine) {
      for (const IPMLEptSM::StreamState state : states) machine.setTxState(state);
    });
  }
  void tone(std::uint32_t id) {
    EXPECT_TRUE(m_proxy->notifyPeerEvent(new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, id, 0)));
    sync();
  }
  void completion() {
    ASSERT_EQ(sr_putevt(m_handle, IPMEV_SEND_SIGNAL_TO_IP, 0, nullptr, 0), 0);
  }
  // The device's answer to the send on its way: it failed.
  void failure() { ASSERT_EQ(sr_putevt(m_handle, IPMEV_ERROR, 0, nullptr, 0), 0); }
  // The delays of the timers pending, in milliseconds.
  std::vector<long> pendingTimers() {
    std::vector<long> delays;
    runOn(*m_engine, [&] {
      for (const auto& timer : m_timers.m_timers)
        delays.push_back(static_cast<long>(m_timers.m_delays.at(timer.first).msec()));
    });
    return delays;
  }
  // "<signal>/<state>" of every send so far.
  static std::vector<std::string> sent() {
    std::vector<std::string> signals;
    for (const auto& entry : journalEntries("ipm_SendRFC2833SignalIDToIP")) {
      signals.push_back(entry.field("signal") + "/" + entry.field("state"));
    }
    return signals;
  }
  std::size_t queued() {
    std::size_t size = 0;
    onMachine("a", [&](IPMLEptSM& machine) { size = machine.getToneRelayQueueSize(); });
    return size;
  }

  Quorvel::Testing::TempDir m_dir;
  MediaEngineEndpointNoT* m_proxy = nullptr;
  int m_handle = -1;
};

// "12": the start and end of event 1, then of event 2, each sent once the
// previous send completed. A tone the file does not map sends nothing.
// A text with a character that is no DTMF digit is refused from there on.
TEST_F(IPMLEptToneRelay, AMappedToneIsSentOneRecordPerCompletion) {
  LogCapture log(kRelayLogger, ERROR);
  LogCapture eptLog(kEptLogger, DEBUG);
  tone(7);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(linesWith(log.messages(ERROR), "IPMLEptSM::processToneDetectedPeerEvent : unrecognized tone 7. Ignoring")
                .size(),
            1u);
  tone(1);
  EXPECT_EQ(sent(), std::vector<std::string>{"1/1"});
  const std::vector<std::string> all{"1/1", "1/0", "2/1", "2/0"};
  for (std::size_t count = 2; count <= all.size(); ++count) {
    completion();
    ASSERT_TRUE(eventually([&] { return sent().size() >= count; }));
    sync();
    EXPECT_EQ(sent(), std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
  }
  EXPECT_EQ(queued(), 0u);
  // The last send's completion: nothing is on its way any more.
  completion();
  ASSERT_TRUE(eptLog.waitForCount(DEBUG, "IPMLEptSM processing event IPMEV_SEND_SIGNAL_TO_IP", all.size()));

  // "1x": the digit before the bad one is relayed all the same.
  tone(3);
  EXPECT_EQ(sent().back(), "1/1");
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(linesWith(log.messages(ERROR), "IPMLEptSM::processToneDetectedPeerEvent : x is not a valid DTMF digit. "
                                           "Verify your tone relay config file "
                                           "(quorvel.media.postConnectToneRelay.configFilename)")
                .size(),
            1u);
}

// A tone that comes once the last record of the one before went out, but
// before its completion, waits for that completion: never two sends on
// their way.
TEST_F(IPMLEptToneRelay, ATonePlayedBeforeTheLastSendCompletedWaitsForIt) {
  tone(5);
  completion();
  ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
  sync();
  EXPECT_EQ(queued(), 0u);
  tone(1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"5/1", "5/0"}));
  EXPECT_EQ(queued(), 4u);
  const std::vector<std::string> all{"5/1", "5/0", "1/1", "1/0", "2/1", "2/0"};
  for (std::size_t count = 3; count <= all.size(); ++count) {
    completion();
    ASSERT_TRUE(eventually([&] { return sent().size() >= count; }));
    sync();
    EXPECT_EQ(sent(), std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
  }
}

// Leaving STREAMING, or the end of the endpoint, drops what waits; a tone
// while not streaming is not queued at all.
TEST_F(IPMLEptToneRelay, TheQueueIsDroppedWhenStreamingEndsAndWithTheEndpoint) {
  LogCapture log(kRelayLogger, WARN);
  LogCapture eptLog(kEptLogger, DEBUG);
  tone(1);
  EXPECT_EQ(queued(), 3u);
  setTx({IPMLEptSM::STOPPING});
  EXPECT_EQ(queued(), 0u);
  // The completion of the send finds nothing more to send.
  completion();
  ASSERT_TRUE(eptLog.waitForCount(DEBUG, "IPMLEptSM processing event IPMEV_SEND_SIGNAL_TO_IP", 1));
  tone(1);
  sync();
  EXPECT_EQ(sent(), std::vector<std::string>{"1/1"});
  EXPECT_EQ(linesWith(log.messages(WARN), "IPML ept ignoring a tone because not in the STREAMING state").size(), 1u);

  // A pooled machine keeps nothing of its last call.
  setTx({IPMLEptSM::IDLE, IPMLEptSM::STARTING, IPMLEptSM::STREAMING});
  tone(1);
  EXPECT_EQ(queued(), 3u);
  release("a");
  qsim::dlg::device("ipmB1C1").releaseCompletions();
  ASSERT_TRUE(allPooled());
  recorded("b");
  ASSERT_TRUE(reaches("b", "IDLE"));
  std::size_t size = 1;
  onMachine("b", [&](IPMLEptSM& machine) { size = machine.getToneRelayQueueSize(); });
  EXPECT_EQ(size, 0u);
}

// A send refused at once has no completion to wait for: the next record
// goes out at once.
TEST_F(IPMLEptToneRelay, ASendThatFailsIsFollowedByTheNext) {
  LogCapture log("quorvel.pstn.dialogic.api.IPML", ERROR);
  qsim::dlg::fail("ipm_SendRFC2833SignalIDToIP", {.error = EIPM_SIM_BADPARM});
  tone(1);
  const auto entries = journalEntries("ipm_SendRFC2833SignalIDToIP");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].field("result"), "EIPM_SIM_BADPARM");
  EXPECT_EQ(entries[1].field("signal") + "/" + entries[1].field("state") + " " + entries[1].field("result"), "1/0 0");
  expectOneLineStartingWith(log.messages(ERROR), "IPMLEptSM::sendToneRelayQueueEvent : "
                                                 "ipm_SendRFC2833SignalIDToIP failed  : lasterr=9241, errmsgp=");
  EXPECT_EQ(queued(), 2u);
}

// A send the device answers with IPMEV_ERROR is over: its record is lost,
// told at WARN, and the next goes out at once; a tone that then finds the
// queue empty goes out at once too.
TEST_F(IPMLEptToneRelay, ASendAnsweredByAnErrorIsLostAndTheRelayGoesOn) {
  LogCapture log(kRelayLogger, WARN);
  LogCapture eptLog(kEptLogger, DEBUG);
  tone(5);
  failure();
  ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
  sync();
  EXPECT_EQ(sent(), (std::vector<std::string>{"5/1", "5/0"}));
  expectOneLineStartingWith(linesWith(log.messages(WARN), "lost"),
                            "CUSTOM-TONE-RELAY RFC2833 digit 0x5 start lost: its send failed (IPMEV_ERROR)");
  // The last record's send fails too: nothing is on its way any more.
  failure();
  ASSERT_TRUE(eptLog.waitForCount(DEBUG, "IPMLEptSM processing event IPMEV_ERROR", 2));
  sync();
  EXPECT_EQ(linesWith(log.messages(WARN), "RFC2833 digit 0x5 end lost: its send failed (IPMEV_ERROR)").size(), 1u);
  tone(1);
  EXPECT_EQ(sent().back(), "1/1");
  EXPECT_EQ(queued(), 3u);
  EXPECT_TRUE(linesWith(eptLog.messages(WARN), "unexpected event").empty());
}

// A send whose completion never comes is given up after a bound, on the
// engine's timer: its record is lost, told at WARN, and the relay goes on.
// A completion in time, or the end of streaming, stops the timer.
TEST_F(IPMLEptToneRelay, ASendWhoseCompletionNeverComesIsGivenUp) {
  LogCapture log(kRelayLogger, WARN);
  EXPECT_TRUE(pendingTimers().empty());
  tone(5);
  const long bound = static_cast<long>(IPMLEptSM::kToneRelaySendTimeoutMs);
  EXPECT_EQ(pendingTimers(), std::vector<long>{bound});
  fireTimer();
  EXPECT_EQ(sent(), (std::vector<std::string>{"5/1", "5/0"}));
  expectOneLineStartingWith(linesWith(log.messages(WARN), "lost"),
                            "CUSTOM-TONE-RELAY RFC2833 digit 0x5 start lost: no completion of its send in " +
                                std::to_string(bound) + " ms");
  EXPECT_EQ(pendingTimers(), std::vector<long>{bound});
  completion();
  ASSERT_TRUE(eventually([&] { return pendingTimers().empty(); }));
  tone(1);
  EXPECT_EQ(sent().back(), "1/1");
  EXPECT_EQ(pendingTimers(), std::vector<long>{bound});
  setTx({IPMLEptSM::STOPPING});
  EXPECT_TRUE(pendingTimers().empty());
  EXPECT_EQ(linesWith(log.messages(WARN), "lost").size(), 1u);
}

using IPMLEptAlarm = IPMLEptSMFixture;

TEST_F(IPMLEptAlarm, AQoSAlarmOnTheDeviceIsWarned) {
  start(1);
  LogCapture log(kEptLogger, WARN);
  recorded("a");
  ASSERT_TRUE(reaches("a", "IDLE"));
  const qsim::Reply reply = qsim::Simulation::instance().commands().execute("dlg qos ipmB1C1 type=6 state=1");
  ASSERT_TRUE(reply.ok) << reply.render();
  ASSERT_TRUE(log.waitForCount(WARN, "HMP Quality of Service Alarm notification : ", 1));
  const auto warnings = log.messages(WARN);
  ASSERT_EQ(warnings.size(), 1u);
  const std::string expected = "HMP Quality of Service Alarm notification : QOSTYPE_RTPTIMEOUTon";
  EXPECT_EQ(warnings[0].substr(warnings[0].size() - expected.size()), expected);
  EXPECT_EQ(stateOf("a"), "IDLE");
}

using IPMLEptRecording = IPMLEptSMFixture;

// The device's transmit slot, the audio bound for the PSTN, is recorded
// for the life of the endpoint.
TEST_F(IPMLEptRecording, ThePstnBoundAudioIsRecordedUnderTheCallId) {
  Quorvel::Testing::StandInRecorder recorder;
  auto* map = new ParameterHashMap;
  map->setBoolParameter("quorvel.tsrecorder.client.record.pstn.out", true);
  map->setStringParameter("quorvel.tsrecorder.client.webServiceURL", recorder.url().c_str());
  map->setStringParameter("quorvel.tsrecorder.client.outputDirectory", "/rec");
  map->setBoolParameter("quorvel.tsrecorder.client.outputDirectory.dateTime", false);
  ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
  startWith(1, TSHandle<ROConfiguration>(map));
  recorded("a", "call-9");
  ASSERT_TRUE(reaches("a", "IDLE"));
  const std::string slot = std::to_string(qsim::dlg::ipmState("ipmB1C1")->xmitSlot);
  EXPECT_EQ(recorder.received(), std::vector<std::string>{"start-record " + slot + " /rec/call-9-pstn-out.vox"});
  release("a");
  ASSERT_TRUE(allPooled());
  EXPECT_EQ(recorder.received(), (std::vector<std::string>{"start-record " + slot + " /rec/call-9-pstn-out.vox",
                                                           "stop-record " + slot}));
}

}  // namespace
