// The IP media event and alarm names, the IP media event, and one device:
// its static information from events in any order and of any length, its
// owner, its event enabling and its failure texts.
#include <sstream>

#include <quorvel/EventProcessor>

#include "DialogicObjects.h"
#include "IPMLTestSupport.h"

using namespace IPMLTesting;
using Quorvel::Testing::LogCapture;

namespace {

TEST(IPMLNames, EventAndQoSTypeTables) {
  const struct {
    long code;
    const char* name;
  } events[] = {{0x9000, "???"},          {0x9001, "IPMEV_OPEN"},       {0x9012, "IPMEV_QOS_ALARM"},
                {0x9021, "IPMEV_MODIFYMEDIA"}, {0x9022, "???"},     {0x9821, "IPMEV_MODIFYMEDIA_FAIL"},
                {0x0081, "???"}};
  for (const auto& row : events) EXPECT_STREQ(getIPMLEventName(row.code), row.name) << std::hex << row.code;
  const struct {
    std::uint32_t type;
    const char* name;
  } types[] = {{0, "???"}, {1, "QOSTYPE_DTMFDISCARDED"}, {6, "QOSTYPE_RTPTIMEOUT"}, {7, "???"},
               {0x1000, "???"}, {0x1001, "QOSTYPE_NETWORKFAILURE"}};
  for (const auto& row : types) EXPECT_STREQ(getQoSTypeName(row.type), row.name) << row.type;
}

// Comparing addresses rather than names shows that each call hands back the same logger object.
TEST(IPMLNames, TheAPILoggerIsKeptBesideTheOtherBoardAPIs) {
  EXPECT_EQ(getIPMLApiLogger().getName(), "quorvel.pstn.dialogic.api.IPML");
  EXPECT_EQ(&getIPMLApiLogger(), &getIPMLApiLogger());
}

TEST(IPMLNames, QoSAlarmIsTheNameDirectlyFollowedByItsState) {
  const struct {
    IPM_QOS_ALARM_DATA alarm;
    const char* text;
  } rows[] = {{{6, 1}, "QOSTYPE_RTPTIMEOUTon"}, {{6, 0}, "QOSTYPE_RTPTIMEOUToff"}, {{6, 2}, "QOSTYPE_RTPTIMEOUToff"},
              {{9, 1}, "???on"}};
  for (const auto& row : rows) {
    std::ostringstream text;
    writeQoSAlarm(text, row.alarm);
    EXPECT_EQ(text.str(), row.text);
  }
}

// Holds one open device and feeds it events directly on the test's thread, without a manager or
// event loop. The effect of an event can therefore be checked as soon as handle() returns.
class IPMLDeviceTest : public ::testing::Test {
protected:
  // The board must be configured before the device is opened, and the handle can only be read
  // after the open. A failed ASSERT here makes the framework skip the test body, so no test runs
  // with a handle of 0.
  void SetUp() override {
    configureBoard(2);
    SRLDEVICEINFO record{};
    std::snprintf(record.szDevName, sizeof record.szDevName, "ipmB1C1");
    record.iDevType = 528;
    ASSERT_TRUE(m_device.initialize(SRLDeviceInfo(record, 0)));
    ASSERT_TRUE(m_device.open(EV_SYNC));
    m_handle = m_device.getHandle().getValue();
  }
  // The simulated board is shared by the whole process. TearDown also runs after a failed test, so
  // the next one starts from a reset board.
  void TearDown() override { qsim::dlg::reset(); }

  bool handle(long type, const std::vector<std::uint8_t>& data) { return m_device.processEvent(deliver(m_handle, type, data)); }

  // Opening the device again calls for a fresh read of m_handle, since handle() addresses its
  // events with that copy.
  IPMLDevice m_device;
  int m_handle = 0;
};

// Keeps the printed text of each event and gives a fixed answer, so a test can see both what
// reached the owner and whether its answer comes back through the device. It writes into the
// caller's vector, which must exist for as long as events are delivered.
class RecordingOwner : public EventProcessor<CloneableEvent> {
public:
  explicit RecordingOwner(std::vector<std::string>& seen, bool answer = true) : m_seen(seen), m_bAnswer(answer) {}
  bool processEvent(const CloneableEvent& event) override {
    std::ostringstream text;
    text << event;
    m_seen.push_back(text.str());
    return m_bAnswer;
  }

private:
  std::vector<std::string>& m_seen;
  bool m_bAnswer;
};

// Type 502 is refused, whereas the 528 used in SetUp is taken. Comparing the whole list of
// messages also proves that only one ERROR was logged.
TEST_F(IPMLDeviceTest, InitializeTakesOnlyIPMediaChannels) {
  LogCapture log("quorvel.pstn.dialogic.IPML.device", ERROR);
  IPMLDevice other;
  SRLDEVICEINFO record{};
  record.iDevType = 502;
  EXPECT_FALSE(other.initialize(SRLDeviceInfo(record, 0)));
  EXPECT_EQ(log.messages(ERROR),
            std::vector<std::string>{"An IPMLDevice can only be initialized from a SRLDEVICEINFO of type "
                                     "TYPE_R4_IPM_CHANNEL : input_type=502"});
}

// The filter looks at bits, not at the name table: 0x1000 has no event name but shares a bit with
// 0x9000 and is taken, while 0x0081 shares none and is refused.
TEST(IPMLEventTest, InitializeTakesOnlyEventsWithTheIPMediaBits) {
  configureBoard(1);
  const int device = ipm_Open("ipmB1C1", nullptr, EV_SYNC);
  const struct {
    long type;
    bool taken;
  } rows[] = {{0x9001, true}, {0x1000, true}, {0x0081, false}};
  for (const auto& row : rows) {
    // Each event is put, waited for and only then read by srl.initialize(), all on this thread, so
    // every row sees its own event.
    ASSERT_EQ(sr_putevt(device, static_cast<unsigned long>(row.type), 0, nullptr, 0), 0);
    ASSERT_EQ(sr_waitevt(30000), 0);
    SRLEvent srl;
    srl.initialize();
    IPMLEvent event;
    EXPECT_EQ(event.initialize(srl), row.taken) << row.type;
    // A refused event keeps no type, so getType() tells the two outcomes apart later on.
    EXPECT_EQ(event.getType().valid(), row.taken);
  }
  EXPECT_FALSE(IPMLEvent().initialize(SRLEvent()));
  std::ostringstream text;
  text << deliver(device, 0x9001, {});
  // The board hands out the handle, so the expected text is built from it in hexadecimal instead
  // of being written out.
  EXPECT_EQ(text.str(), "IPMEV_OPEN evt_type=0x9001 evt_dev=0x" + [&] {
    std::ostringstream hex;
    hex << std::hex << device;
    return hex.str();
  }());
  qsim::dlg::reset();
}

// Completions arrive in any order; the information is complete once the
// RTP entry, the RTCP entry and the time slot are all in.
TEST_F(IPMLDeviceTest, StaticInformationIsCompleteInAnyArrivalOrder) {
  // RTP and RTCP travel in separate events here, so neither can complete the information for the
  // other.
  const auto rtp = mediaInfo({{MEDIATYPE_LOCAL_RTP_INFO, 4000, "127.0.0.1"}});
  const auto rtcp = mediaInfo({{MEDIATYPE_LOCAL_RTCP_INFO, 4001, "127.0.0.1"}});
  const auto slot = xmitSlots({612});
  const std::vector<std::vector<std::pair<long, std::vector<std::uint8_t>>>> orders = {
      {{IPMEV_GET_LOCAL_MEDIA_INFO, rtcp}, {IPMEV_GET_XMITTS_INFO, slot}, {IPMEV_GET_LOCAL_MEDIA_INFO, rtp}},
      {{IPMEV_GET_XMITTS_INFO, slot}, {IPMEV_GET_LOCAL_MEDIA_INFO, rtp}, {IPMEV_GET_LOCAL_MEDIA_INFO, rtcp}},
  };
  for (const auto& order : orders) {
    // The second round opens the device again without closing it. The check before its first event
    // then expects incomplete information, so open() must drop what the first round gathered.
    ASSERT_TRUE(m_device.open(EV_SYNC));
    m_handle = m_device.getHandle().getValue();
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Checked before each of the three events, so the information has to stay incomplete after
      // one and after two of them.
      EXPECT_FALSE(m_device.staticInfoValid()) << i;
      EXPECT_TRUE(handle(order[i].first, order[i].second));
    }
    EXPECT_TRUE(m_device.staticInfoValid());
    EXPECT_EQ(m_device.getRtpPort().getValue(), 4000u);
    EXPECT_EQ(m_device.getRtcpPort().getValue(), 4001u);
    EXPECT_EQ(m_device.getIpAddress().getValue(), "127.0.0.1");
    unsigned long timeslot = 0;
    EXPECT_TRUE(m_device.getRxTimeslot(timeslot));
    EXPECT_EQ(timeslot, 612u);
  }
}

// The data is read within its length: entries that are announced but not
// there, an address without its NUL, slots announced but missing.
TEST_F(IPMLDeviceTest, EventDataIsReadWithinItsLength) {
  LogCapture log("quorvel.pstn.dialogic.IPML.device", ERROR);
  // With one byte cut off, the announced entry no longer fits. It is refused as a whole and the
  // port stays unset rather than being taken from the part that is there.
  auto truncated = mediaInfo({{MEDIATYPE_LOCAL_RTP_INFO, 4000, "127.0.0.1"}});
  truncated.resize(truncated.size() - 1);
  EXPECT_FALSE(handle(IPMEV_GET_LOCAL_MEDIA_INFO, truncated));
  EXPECT_FALSE(m_device.getRtpPort().valid());

  // The 32 characters leave no room for a NUL. All of them come back and nothing after them, so
  // the read ends with the field.
  auto unterminated = mediaInfo({{MEDIATYPE_LOCAL_RTP_INFO, 4000, std::string(32, '9')}});
  EXPECT_TRUE(handle(IPMEV_GET_LOCAL_MEDIA_INFO, unterminated));
  EXPECT_EQ(m_device.getIpAddress().getValue(), std::string(32, '9'));

  // Four refusals, but only three assertions are expected below: no media data, no slot data and a
  // count of zero. {1, 0, 0, 0} announces one slot and brings none; it is refused without an
  // assertion, as the truncated entry was.
  EXPECT_FALSE(handle(IPMEV_GET_LOCAL_MEDIA_INFO, {}));
  EXPECT_FALSE(handle(IPMEV_GET_XMITTS_INFO, {}));
  EXPECT_FALSE(handle(IPMEV_GET_XMITTS_INFO, xmitSlots({})));
  EXPECT_FALSE(handle(IPMEV_GET_XMITTS_INFO, {1, 0, 0, 0}));
  unsigned long timeslot = 0;
  EXPECT_FALSE(m_device.getRxTimeslot(timeslot));
  const std::vector<std::string> assertions = log.failedAssertions();
  ASSERT_EQ(assertions.size(), 3u);
  EXPECT_EQ(assertions[0].rfind("Assertion failed (pMediaInfo != 0)", 0), 0u);
  EXPECT_EQ(assertions[1].rfind("Assertion failed (tsInfo != 0)", 0), 0u);
  EXPECT_EQ(assertions[2].rfind("Assertion failed (tsInfo->sc_numts > 0)", 0), 0u);
  EXPECT_TRUE(log.contains(ERROR, "getRxTimeslot failed"));
}

// The first event comes before there is an owner and is not recorded, hence two entries for three
// events. The time-slot event is one the device uses itself, yet it is passed on too. With an
// owner set, the owner's answer becomes the result.
TEST_F(IPMLDeviceTest, EveryEventReachesTheOwnerUnchangedAndWithoutOwnerTheAnswerIsTrue) {
  EXPECT_TRUE(handle(IPMEV_STARTMEDIA, {}));
  std::vector<std::string> seen;
  m_device.setOwner(std::make_shared<RecordingOwner>(seen));
  EXPECT_TRUE(handle(IPMEV_STARTMEDIA, {}));
  EXPECT_TRUE(handle(IPMEV_GET_XMITTS_INFO, xmitSlots({7})));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("IPMEV_STARTMEDIA evt_type=0x9002", 0), 0u);
  EXPECT_EQ(seen[1].rfind("IPMEV_GET_XMITTS_INFO", 0), 0u);
  m_device.setOwner(std::make_shared<RecordingOwner>(seen, false));
  EXPECT_FALSE(handle(IPMEV_STARTMEDIA, {}));
}

// Codes count as enabled only once the library confirms them: a refused
// or failed enable leaves them to be asked again.
TEST_F(IPMLDeviceTest, EnableEventsSendsOnlyNewCodesAndRecordsThemOnConfirmation) {
  LogCapture log("quorvel.pstn.dialogic.IPML.device", ERROR);
  const std::string misuse = "IPMLDevice::enableEvents : you should call eventsEnabled before calling enableEvents";
  EXPECT_TRUE(m_device.eventsEnabled({}));
  // An empty list has nothing left to enable, so eventsEnabled() is true and enableEvents() counts
  // as misuse. Callers ask the first before calling the second.
  EXPECT_FALSE(m_device.enableEvents({}));
  EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{misuse});

  // The injected fault hits one call only: the same request succeeds a few lines below.
  qsim::dlg::fail("ipm_EnableEvents", {.error = EIPM_SIM_BADPARM});
  EXPECT_FALSE(m_device.enableEvents({QOSTYPE_RTPTIMEOUT}));
  EXPECT_FALSE(m_device.eventsEnabled({QOSTYPE_RTPTIMEOUT}));
  EXPECT_EQ(log.messages(ERROR).back().rfind("IPMLDevice::enableEvents : ipm_EnableEvents failed  : lasterr=9241, errmsgp=", 0),
            0u);

  // True means no more than that the request was accepted. The code counts as enabled only after
  // IPMEV_EVENT_ENABLED has been processed.
  EXPECT_TRUE(m_device.enableEvents({QOSTYPE_RTPTIMEOUT}));
  EXPECT_FALSE(m_device.eventsEnabled({QOSTYPE_RTPTIMEOUT}));
  EXPECT_TRUE(handle(IPMEV_EVENT_ENABLED, {}));
  EXPECT_TRUE(m_device.eventsEnabled({QOSTYPE_RTPTIMEOUT}));

  log.clear();
  EXPECT_FALSE(m_device.enableEvents({QOSTYPE_RTPTIMEOUT}));
  EXPECT_EQ(log.messages(ERROR), std::vector<std::string>{misuse});
  // Of the two codes only the jitter one is new, so it alone is sent. Until it is confirmed, a
  // query for both is false while the earlier code stays enabled.
  EXPECT_TRUE(m_device.enableEvents({QOSTYPE_RTPTIMEOUT, QOSTYPE_JITTER}));
  const auto sent = qsim::dlg::journal().latest(1, "ipm_EnableEvents");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].field("events"), std::to_string(QOSTYPE_JITTER));
  EXPECT_TRUE(m_device.eventsEnabled({QOSTYPE_RTPTIMEOUT}));
  EXPECT_FALSE(m_device.eventsEnabled({QOSTYPE_RTPTIMEOUT, QOSTYPE_JITTER}));
}

// No fault is injected: the mode 0 passed by each row is EV_SYNC, as the trace shows, and that
// alone gets the call refused.
TEST_F(IPMLDeviceTest, RefusedMediaCallsLogTwoBlanksBeforeTheColonOnBothLoggers) {
  LogCapture deviceLog("quorvel.pstn.dialogic.IPML.device", ERROR);
  LogCapture apiLog("quorvel.pstn.dialogic.api.IPML", DEBUG);
  IPM_MEDIA_INFO media{};
  // This local hides the fixture's handle() method for the rest of the test.
  const std::string handle = std::to_string(m_handle);
  const struct {
    std::function<bool()> call;
    std::string trace;
    const char* text;
  } rows[] = {
      {[&] { return m_device.startMedia(media, DATA_IP_DIR_RXTX, 0); }, "ipm_StartMedia(" + handle + ", &mediaInfo, 2, EV_SYNC)",
       "IPMLDevice::startMedia : ipm_StartMedia failed  : "},
      {[&] { return m_device.modifyMedia(media, DATA_IP_DIR_RXTX, 0); }, "ipm_ModifyMedia(" + handle + ", &mediaInfo, 2, EV_SYNC)",
       "IPMLDevice::modifyMedia : ipm_ModifyMedia failed  : "},
      {[&] { return m_device.stopMedia(0); }, "ipm_Stop(" + handle + ", STOP_MEDIA, EV_SYNC)",
       "IPMLDevice::stopMedia : ipm_Stop failed  : "},
  };
  for (const auto& row : rows) {
    deviceLog.clear();
    apiLog.clear();
    // EV_SYNC is refused by the board: every request is asynchronous.
    EXPECT_FALSE(row.call());
    // Only the start of the line is compared, up to "errmsgp=", so the library's own error text
    // may vary.
    const std::string expected = std::string(row.text) + "lasterr=" + std::to_string(EIPM_SIM_BADMODE) + ", errmsgp=";
    ASSERT_EQ(deviceLog.messages(ERROR).size(), 1u);
    EXPECT_EQ(deviceLog.messages(ERROR)[0].rfind(expected, 0), 0u) << deviceLog.messages(ERROR)[0];
    EXPECT_EQ(apiLog.messages(ERROR), deviceLog.messages(ERROR));
    EXPECT_EQ(apiLog.messages(DEBUG), std::vector<std::string>{row.trace});
  }
}

// The static information is made complete first, so that finding it invalid afterwards shows that
// close() cleared it. After a refused close the handle is gone as well, so a caller cannot use it
// to try again.
TEST_F(IPMLDeviceTest, CloseLeavesTheDeviceClosedEvenWhenRefused) {
  LogCapture log("quorvel.pstn.dialogic.IPML.device", ERROR);
  EXPECT_TRUE(handle(IPMEV_GET_LOCAL_MEDIA_INFO, mediaInfo({{MEDIATYPE_LOCAL_RTP_INFO, 1, "a"}, {MEDIATYPE_LOCAL_RTCP_INFO, 2, ""}})));
  EXPECT_TRUE(handle(IPMEV_GET_XMITTS_INFO, xmitSlots({3})));
  ASSERT_TRUE(m_device.staticInfoValid());
  qsim::dlg::fail("ipm_Close", {.error = EIPM_SIM_BADDEV});
  EXPECT_FALSE(m_device.close());
  EXPECT_TRUE(log.contains(ERROR, "failed to close IPMLDevice ipmB1C1"));
  EXPECT_FALSE(m_device.getHandle().valid());
  EXPECT_FALSE(m_device.staticInfoValid());
}

}  // namespace
