// IP media devices: the inventory's channels, their static information
// delivered to the grouping thread, the requests checked at once and
// completed later in order, faults, held completions and the journal.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "DlgSimTestSupport.h"
#include "dlgsim/ipm.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

#if defined(DLGSIM_RELEASE_HMP200)

namespace {

// A copy of one event, so that it can still be examined after the next one has been fetched.
struct IpmEvent {
  long device = 0;
  long type = 0;
  std::vector<uint8_t> data;
};

// Most requests here are issued in a row and their completions fetched afterwards, so tests
// compare the order of events as well as their content. The five channels take slots 600 to 604
// and, from m_rtp on, two ports each: channel 3 has slot 602, RTP on m_rtp + 4 and RTCP on m_rtp +
// 5.
class IpMediaTest : public DlgSimTest {
protected:
  // Channels on ports of the test port ledger: a started channel binds its port.
  void SetUp() override {
    DlgSimTest::SetUp();
    m_rtp = Quorvel::Testing::freeRtpPortRun(5);
    Inventory inventory;
    std::string error;
    ASSERT_TRUE(parseInventory("board dm3 DM3 SIM\nipm channels=5 slot=600 rtp=" + std::to_string(m_rtp) + "\n",
                               inventory, error))
        << error;
    ASSERT_TRUE(configure(inventory));
  }
  void TearDown() override {
    // Closes what the test left open, before the base class takes the simulation down. A test that
    // closes such a handle itself clears the list.
    for (int handle : m_opened) ipm_Close(handle, nullptr);
    DlgSimTest::TearDown();
  }

  // Opens a channel and puts it in the calling thread's group.
  int openGrouped(const char* name) {
    const int handle = ipm_Open(name, nullptr, EV_SYNC);
    EXPECT_GT(handle, 0) << name;
    const long device = handle;
    // Without this the handle's events would not reach nextGrouped(), which waits on the calling
    // thread's group only.
    EXPECT_EQ(sr_AddToThreadDeviceGroup(&device, 1), 0);
    m_opened.push_back(handle);
    return handle;
  }

  // The calling thread's next grouped event, within a bound a loaded machine cannot cross.
  static IpmEvent nextGrouped() {
    IpmEvent event;
    EXPECT_EQ(sr_WaitThreadDeviceGroup(30000), 0) << "no event";
    event.device = sr_getevtdev();
    event.type = sr_getevttype();
    const auto* data = static_cast<const uint8_t*>(sr_getevtdatap());
    // The bytes are copied while this is still the current event. An event without data leaves the
    // vector empty, which the size checks in the tests would catch.
    if (data != nullptr) event.data.assign(data, data + sr_getevtlen());
    return event;
  }
  // Does not wait, so it says only that no event is due at the present simulation time.
  static bool nothingGrouped() { return sr_WaitThreadDeviceGroup(0) == SR_TMOUT; }

  // Runs one line of the simulator's text commands, the way to check that they do the same as the
  // C++ calls.
  static qsim::Reply command(const std::string& line) { return qsim::Simulation::instance().commands().execute(line); }
  static qsim::JournalEntry lastEntry(const std::string& function) {
    const auto entries = journal().latest(1, function);
    // With no such entry the result is an empty one, so a test fails on its field comparison
    // rather than by reading past an empty list.
    return entries.empty() ? qsim::JournalEntry{} : entries[0];
  }

  static IPM_MEDIA port(uint32_t type, const char* address, uint32_t number) {
    IPM_MEDIA entry{};
    entry.mediaType = type;
    entry.data.port.port = number;
    // One byte less than the field is copied into a zeroed entry, so even an address that is too
    // long ends in a zero.
    std::strncpy(entry.data.port.address, address, sizeof entry.data.port.address - 1);
    return entry;
  }
  static IPM_MEDIA coder(uint32_t type, uint32_t coderType, uint32_t payloadType) {
    IPM_MEDIA entry{};
    entry.mediaType = type;
    entry.data.coder = IPM_CODER_INFO{coderType, 20, 1, 0, payloadType, 0};
    return entry;
  }
  // Both directions, receive entries first, as the engine fills a block.
  static IPM_MEDIA_INFO fullBlock(uint32_t localPort, uint32_t remotePort) {
    IPM_MEDIA_INFO block{};
    // Because the receive entries come first, a test makes a receive-only block by lowering the
    // count to 3. The RTCP ports are each one above their RTP port.
    block.count = 6;
    block.entries[0] = coder(MEDIATYPE_LOCAL_CODER_INFO, CODER_TYPE_G711ULAW64K, 0);
    block.entries[1] = port(MEDIATYPE_LOCAL_RTP_INFO, "127.0.0.1", localPort);
    block.entries[2] = port(MEDIATYPE_LOCAL_RTCP_INFO, "127.0.0.1", localPort + 1);
    block.entries[3] = coder(MEDIATYPE_REMOTE_CODER_INFO, CODER_TYPE_G711ULAW64K, 0);
    block.entries[4] = port(MEDIATYPE_REMOTE_RTP_INFO, "127.0.0.1", remotePort);
    block.entries[5] = port(MEDIATYPE_REMOTE_RTCP_INFO, "127.0.0.1", remotePort + 1);
    return block;
  }
  // Only issues the request and returns its result. The completion stays queued for the test to
  // take in its turn.
  static int setParm(int handle, uint32_t id, uint32_t value) {
    // The value lives only during the call, as the engine's does.
    auto held = std::make_unique<uint32_t>(value);
    const IPM_PARM_INFO parm{id, held.get()};
    return ipm_SetParm(handle, &parm, EV_ASYNC);
  }

  std::vector<int> m_opened;
  unsigned m_rtp = 0;
};

// Reads a field of an event's data at a byte offset. The copy avoids a misaligned access, and a
// field that does not fit wholly in the data gives 0 instead of a read past its end.
template <typename Value>
Value readAt(const std::vector<uint8_t>& data, size_t offset) {
  Value value{};
  if (offset + sizeof value <= data.size()) std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

// The listing functions are called twice: with no array they fail with -1 but set the count, and
// then they fill an array of that size. The function is a parameter so that any listing with this
// signature can be used.
std::vector<SRLDEVICEINFO> listedDevices(int (*list)(const char*, int*, SRLDEVICEINFO*), const char* board) {
  int count = 0;
  EXPECT_EQ(list(board, &count, nullptr), -1) << "the first call tells the count";
  std::vector<SRLDEVICEINFO> devices(static_cast<size_t>(count));
  EXPECT_EQ(list(board, &count, devices.data()), 0);
  return devices;
}

}  // namespace

TEST_F(IpMediaTest, TheDefaultInventoryHasSixteenChannelsOnTheirPortsAndSlots) {
  // Drops the five channels that SetUp configured, which is why fixed ports and slots are expected
  // here instead of ones from m_rtp.
  reset();  // the release's default
  int count = 0;
  ASSERT_EQ(SRLGetVirtualBoardsOnPhysicalBoard(1, &count, nullptr), -1);
  std::vector<SRLDEVICEINFO> boards(static_cast<size_t>(count));
  ASSERT_EQ(SRLGetVirtualBoardsOnPhysicalBoard(1, &count, boards.data()), 0);
  ASSERT_FALSE(boards.empty());
  // The IP media board is listed last, after the boards of other kinds.
  EXPECT_STREQ(boards.back().szDevName, "ipmB1");
  EXPECT_EQ(boards.back().iDevType, TYPE_R4_IPM_BOARD);
  const std::vector<SRLDEVICEINFO> channels = listedDevices(SRLGetSubDevicesOnVirtualBoard, "ipmB1");
  ASSERT_EQ(channels.size(), 16u);
  EXPECT_STREQ(channels[15].szDevName, "ipmB1C16");
  EXPECT_EQ(channels[15].iDevType, TYPE_R4_IPM_CHANNEL);
  const std::optional<IpmState> third = ipmState("ipmB1C3");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->address, "127.0.0.1");
  // The third channel is two steps from the first: the ports go up by 2 per channel and the slots
  // by 1, giving 602 below.
  EXPECT_EQ(third->rtpPort, 30004u);
  EXPECT_EQ(third->xmitSlot, 602);
}

TEST_F(IpMediaTest, AnIpmStatementSetsAddressPortsAndSlotsOrIsRefusedWithItsLine) {
  Inventory inventory;
  std::string error;
  ASSERT_TRUE(parseInventory("board dm3 DM3 SIM\nipm 127.0.0.2 channels=2 rtp=40000 slot=700\nipm channels=1\n",
                             inventory, error))
      << error;
  ASSERT_TRUE(configure(inventory));
  const std::optional<IpmState> second = ipmState("ipmB1C2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->address, "127.0.0.2");
  // 40000 + 2 * 1 for the second channel, and slot 700 + 1 below.
  EXPECT_EQ(second->rtpPort, 40002u);
  EXPECT_EQ(second->xmitSlot, 701);
  // Channels are numbered anew on each board, and the address given for the first board does not
  // carry over to the second.
  const std::optional<IpmState> other = ipmState("ipmB2C1");
  ASSERT_TRUE(other) << "a second statement makes a second board";
  EXPECT_EQ(other->address, "127.0.0.1");
  EXPECT_FALSE(ipmState("ipmB1C3"));

  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"ipm", "line 1: \"ipm\" before any board"},
      {"board dm3 DM3 X\nipm 127.0.0.300", "line 2: \"127.0.0.300\" is not an IPv4 address"},
      {"board dm3 DM3 X\nipm rtp=40001", "line 2: rtp must be an even port from 1024 leaving room for every channel's RTP and RTCP"},
      {"board dm3 DM3 X\nipm rtp=65534", "line 2: rtp must be an even port from 1024 leaving room for every channel's RTP and RTCP"},
      {"board dm3 DM3 X\nipm channels=0", "line 2: channels must be 1 to 256"},
      {"board dm3 DM3 X\nipm slot=4090", "line 2: slot beyond the bus"},
      {"board dm3 DM3 X\nipm 127.0.0.1 127.0.0.2",
       "line 2: expected \"ipm [<address>] [channels=<n>] [rtp=<first port>] [slot=<first slot>]\""},
  };
  for (const auto& bad : refused) {
    // A fresh inventory for every text, so that nothing parsed from an earlier one plays a part.
    Inventory kept;
    EXPECT_FALSE(parseInventory(bad.text, kept, error)) << bad.text;
    EXPECT_EQ(error, bad.error);
  }
}

TEST_F(IpMediaTest, OpenGivesNewHandlesAndAnUnknownNameTheErrorInformation) {
  const int first = ipm_Open("ipmB1C1", nullptr, EV_SYNC);
  // The same name may be open more than once. Each open has its own handle and needs its own
  // close.
  const int second = ipm_Open("ipmB1C1", nullptr, EV_SYNC);
  ASSERT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(ipm_Open("ipmB1C99", nullptr, EV_SYNC), -1);
  // A failed open leaves no handle to ask, so the error is read from SRL_DEVICE.
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), EIPM_SIM_BADDEV);
  EXPECT_STREQ(ATDV_ERRMSGP(SRL_DEVICE), "EIPM_SIM_BADDEV: not an open IP media device");
  EXPECT_EQ(ipm_Open("dxxxB1C1", nullptr, EV_SYNC), -1) << "not an IP media channel";
  EXPECT_EQ(ipm_Close(first, nullptr), 0);
  // The handle is no longer valid. The refused call is not counted either: the device shows two
  // closes at the end, not three.
  EXPECT_EQ(ipm_Close(first, nullptr), -1);
  EXPECT_EQ(ipm_Close(second, nullptr), 0);
  EXPECT_EQ(device("ipmB1C1").closes(), 2u);
}

TEST_F(IpMediaTest, StaticInformationReachesOnlyTheGroupingThread) {
  const int handle = openGrouped("ipmB1C3");
  IPM_MEDIA_INFO asked{};
  asked.count = 1;
  asked.entries[0].mediaType = MEDIATYPE_LOCAL_RTP_INFO;
  ASSERT_EQ(ipm_GetLocalMediaInfo(handle, &asked, EV_ASYNC), 0);
  // The block is changed while the first answer is still waiting. That the first event
  // nevertheless names the RTP entry shows that the request was read during the call.
  asked.entries[0].mediaType = MEDIATYPE_LOCAL_RTCP_INFO;
  ASSERT_EQ(ipm_GetLocalMediaInfo(handle, &asked, EV_ASYNC), 0);
  ASSERT_EQ(ipm_GetXmitSlot(handle, nullptr, EV_ASYNC), 0);

  // Starts as true, so the check fails unless the thread really ran and found nothing.
  bool otherThreadGotOne = true;
  std::thread([&otherThreadGotOne] { otherThreadGotOne = sr_WaitThreadDeviceGroup(0) == 0; }).join();
  EXPECT_FALSE(otherThreadGotOne);
  // The plain wait must not see the events either, although this is the thread that grouped the
  // device.
  EXPECT_EQ(sr_waitevt(0), SR_TMOUT) << "not an ungrouped event";

  const IpmEvent rtp = nextGrouped();
  EXPECT_EQ(rtp.device, handle);
  EXPECT_EQ(rtp.type, IPMEV_GET_LOCAL_MEDIA_INFO);
  // A 4-byte count and one 40-byte entry. Within the data the entry's type is at offset 4, the
  // port number at 8 and the address text at 12.
  ASSERT_EQ(rtp.data.size(), 4u + 40u);
  EXPECT_EQ(readAt<uint32_t>(rtp.data, 0), 1u);
  EXPECT_EQ(readAt<uint32_t>(rtp.data, 4), static_cast<uint32_t>(MEDIATYPE_LOCAL_RTP_INFO));
  // Channel 3's RTP port; the second answer has the odd port above it.
  EXPECT_EQ(readAt<uint32_t>(rtp.data, 8), m_rtp + 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(rtp.data.data() + 12), "127.0.0.1");
  const IpmEvent rtcp = nextGrouped();
  EXPECT_EQ(rtcp.type, IPMEV_GET_LOCAL_MEDIA_INFO);
  EXPECT_EQ(readAt<uint32_t>(rtcp.data, 4), static_cast<uint32_t>(MEDIATYPE_LOCAL_RTCP_INFO));
  EXPECT_EQ(readAt<uint32_t>(rtcp.data, 8), m_rtp + 5);
  const IpmEvent slots = nextGrouped();
  EXPECT_EQ(slots.type, IPMEV_GET_XMITTS_INFO);
  // A count and one slot number, 4 bytes each.
  ASSERT_EQ(slots.data.size(), 8u);
  EXPECT_EQ(readAt<uint32_t>(slots.data, 0), 1u);
  EXPECT_EQ(readAt<int32_t>(slots.data, 4), 602);
  EXPECT_TRUE(nothingGrouped());
}

TEST_F(IpMediaTest, RequestsCompleteOnceInRequestOrderAndRecordWhatTheySet) {
  const int handle = openGrouped("ipmB1C2");
  IPM_QOS_THRESHOLD_INFO thresholds{};
  thresholds.count = 2;
  thresholds.entries[0] = IPM_QOS_THRESHOLD{QOSTYPE_LOSTPACKETS, 500, 1000, 1000, 20, 90, 10};
  thresholds.entries[1] = IPM_QOS_THRESHOLD{QOSTYPE_RTPTIMEOUT, 1000, 0, 0, 100, 0, 0};
  ASSERT_EQ(ipm_SetQoSThreshold(handle, &thresholds, EV_ASYNC), 0);
  const int events[] = {QOSTYPE_LOSTPACKETS, QOSTYPE_RTPTIMEOUT};
  ASSERT_EQ(ipm_EnableEvents(handle, events, 2, EV_ASYNC), 0);
  const std::pair<uint32_t, uint32_t> parms[] = {{IPM_PARM_EC_ACTIVE, 1}, {IPM_PARM_EC_TAIL, 4}, {IPM_PARM_EC_NLP, 0},
                                                 {IPM_PARM_DTMF_MODE, 3}, {IPM_PARM_TX_2833_PAYLOAD, 101},
                                                 {IPM_PARM_RX_2833_PAYLOAD, 96}};
  for (const auto& [id, value] : parms) ASSERT_EQ(setParm(handle, id, value), 0);
  // Payload types have 7 bits, so 128 is one too many. The call still returns 0 and the failure
  // comes as an event in its turn.
  ASSERT_EQ(setParm(handle, IPM_PARM_TX_2833_PAYLOAD, 128), 0) << "accepted, then failed";
  const IPM_MEDIA_INFO block = fullBlock(30002, 4000);
  ASSERT_EQ(ipm_StartMedia(handle, &block, DATA_IP_DIR_RXTX, EV_ASYNC), 0);
  long slot = 100;
  const SC_TSINFO listen{1, &slot};
  ASSERT_EQ(ipm_Listen(handle, &listen, EV_ASYNC), 0);
  IPM_MEDIA_INFO receiveOnly = block;
  // Keeps the three receive entries, which are the first in the block.
  receiveOnly.count = 3;
  ASSERT_EQ(ipm_ModifyMedia(handle, &receiveOnly, DATA_IP_DIR_RX, EV_ASYNC), 0);
  const IPM_RFC2833_SIGNAL signal{5, 1};
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &signal, EV_ASYNC), 0);
  ASSERT_EQ(ipm_UnListen(handle, EV_ASYNC), 0);
  ASSERT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC), 0);

  // All fifteen requests are issued before the first event is taken, so this also shows that
  // completions queue up without overtaking each other. The error stands in the place of the ninth
  // request, and the ones after it go on as usual.
  const long expected[] = {IPMEV_SET_QOS_THRESHOLD_INFO, IPMEV_EVENT_ENABLED, IPMEV_SET_PARM, IPMEV_SET_PARM,
                           IPMEV_SET_PARM, IPMEV_SET_PARM, IPMEV_SET_PARM, IPMEV_SET_PARM, IPMEV_ERROR,
                           IPMEV_STARTMEDIA, IPMEV_LISTEN, IPMEV_MODIFYMEDIA, IPMEV_SEND_SIGNAL_TO_IP,
                           IPMEV_UNLISTEN, IPMEV_STOPPED};
  for (long type : expected) {
    const IpmEvent event = nextGrouped();
    EXPECT_EQ(event.type, type);
    EXPECT_NE(event.type & 0x9000, 0);
  }
  EXPECT_TRUE(nothingGrouped()) << "each request completes once";
  // The requests that succeeded after the failed one have not cleared its error.
  EXPECT_EQ(ATDV_LASTERR(handle), EIPM_SIM_BADPARM) << "the failed payload type";

  const std::optional<IpmState> state = ipmState("ipmB1C2");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->thresholds.size(), 2u);
  EXPECT_EQ(state->thresholds[0].percentSuccessThreshold, 90u);
  EXPECT_EQ(state->thresholds[1].intervalMs, 1000u);
  EXPECT_EQ(state->enabledEvents, (std::vector<int>{QOSTYPE_LOSTPACKETS, QOSTYPE_RTPTIMEOUT}));
  // Exactly the six accepted values in the order they were set: the refused 128 neither adds an
  // entry nor replaces the 101.
  EXPECT_EQ(state->parameters, (std::vector<std::pair<uint32_t, uint32_t>>(std::begin(parms), std::end(parms))));
  // The modification's three entries replaced the six of the start instead of being merged with
  // them.
  ASSERT_EQ(state->media.size(), 3u) << "the modification's block";
  EXPECT_EQ(state->media[1].data.port.port, 30002u);
  ASSERT_EQ(state->signals.size(), 1u);
  EXPECT_EQ(state->signals[0].signalId, 5u);
  EXPECT_FALSE(state->mediaRunning);
  EXPECT_FALSE(state->listening);
}

TEST_F(IpMediaTest, BadRequestsAreRefusedAtOnceWithTheirErrorAndNoEvent) {
  // Each block below is a good one with a single fault, so a refusal can only come from that
  // fault.
  const int handle = openGrouped("ipmB1C4");
  IPM_MEDIA_INFO tooMany = fullBlock(30006, 4000);
  tooMany.count = IPM_MAX_MEDIA_ENTRIES + 1;
  IPM_MEDIA_INFO none = fullBlock(30006, 4000);
  none.count = 0;
  IPM_MEDIA_INFO badType = fullBlock(30006, 4000);
  // The entry types in a full block run from 0 to 5, so 6 is the first unknown one.
  badType.entries[2].mediaType = 6;
  IPM_MEDIA_INFO badAddress = fullBlock(30006, 4000);
  // Fills the whole field, leaving no terminating zero inside it.
  std::memset(badAddress.entries[4].data.port.address, 'x', sizeof badAddress.entries[4].data.port.address);
  IPM_MEDIA_INFO badCoder = fullBlock(30006, 4000);
  badCoder.entries[0].data.coder.coderType = 7;
  const IPM_MEDIA_INFO good = fullBlock(30006, 4000);
  IPM_MEDIA_INFO rtpAsked{};
  rtpAsked.count = 1;
  rtpAsked.entries[0].mediaType = MEDIATYPE_REMOTE_RTP_INFO;
  long slot = 4096;
  const SC_TSINFO offTheBus{1, &slot};
  const int unknownEvent[] = {7};
  const IPM_RFC2833_SIGNAL badState{5, 2};
  IPM_QOS_THRESHOLD_INFO badThreshold{};
  badThreshold.count = 1;
  badThreshold.entries[0].qosType = 0x1000;
  const uint32_t value = 1;
  const IPM_PARM_INFO unknownParm{0x1001, &value};
  const IPM_PARM_INFO noValue{IPM_PARM_DTMF_MODE, nullptr};

  // The calls run in this order on one handle, and every start among them has to be refused: the
  // modification of stopped media would otherwise find it running. The lambdas refer to the locals
  // above, which outlive the loop.
  const struct {
    const char* what;
    std::function<int()> call;
    long error;
  } cases[] = {
      {"a synchronous start", [&] { return ipm_StartMedia(handle, &good, DATA_IP_DIR_RX, EV_SYNC); }, EIPM_SIM_BADMODE},
      {"too many entries", [&] { return ipm_StartMedia(handle, &tooMany, DATA_IP_DIR_RX, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"no entry", [&] { return ipm_StartMedia(handle, &none, DATA_IP_DIR_RX, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"an entry type 6", [&] { return ipm_StartMedia(handle, &badType, DATA_IP_DIR_RX, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"an unterminated address", [&] { return ipm_StartMedia(handle, &badAddress, DATA_IP_DIR_RX, EV_ASYNC); },
       EIPM_SIM_BADPARM},
      {"an unknown coder", [&] { return ipm_StartMedia(handle, &badCoder, DATA_IP_DIR_RX, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"direction 3", [&] { return ipm_StartMedia(handle, &good, 3, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"a null block", [&] { return ipm_StartMedia(handle, nullptr, DATA_IP_DIR_RX, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"a modification of stopped media", [&] { return ipm_ModifyMedia(handle, &good, DATA_IP_DIR_RX, EV_ASYNC); },
       EIPM_SIM_NOTSTARTED},
      {"a remote entry asked as local", [&] { return ipm_GetLocalMediaInfo(handle, &rtpAsked, EV_ASYNC); },
       EIPM_SIM_BADPARM},
      {"a slot block", [&] { return ipm_GetXmitSlot(handle, &offTheBus, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"a slot off the bus", [&] { return ipm_Listen(handle, &offTheBus, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"stop operation 5", [&] { return ipm_Stop(handle, 5, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"an unknown event", [&] { return ipm_EnableEvents(handle, unknownEvent, 1, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"no events", [&] { return ipm_EnableEvents(handle, unknownEvent, 0, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"signal state 2", [&] { return ipm_SendRFC2833SignalIDToIP(handle, &badState, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"an unknown QoS type", [&] { return ipm_SetQoSThreshold(handle, &badThreshold, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"an unknown parameter", [&] { return ipm_SetParm(handle, &unknownParm, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"a parameter without value", [&] { return ipm_SetParm(handle, &noValue, EV_ASYNC); }, EIPM_SIM_BADPARM},
      {"a closed handle", [&] { return ipm_Stop(9999, STOP_MEDIA, EV_ASYNC); }, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    // The closed handle has -1 here because there is no device whose last error could be read.
    if (c.error > 0) EXPECT_EQ(ATDV_LASTERR(handle), c.error) << c.what;
  }
  // A refusal is told by the return value alone, so nothing may be queued after the whole table.
  EXPECT_TRUE(nothingGrouped());

  ASSERT_EQ(ipm_StartMedia(handle, &good, DATA_IP_DIR_RX, EV_ASYNC), 0);
  // The first start's event has not been taken yet, but the media already counts as started. The
  // second call is refused and adds no event, so a single completion follows.
  EXPECT_EQ(ipm_StartMedia(handle, &good, DATA_IP_DIR_RX, EV_ASYNC), -1) << "media already started";
  EXPECT_EQ(ATDV_LASTERR(handle), EIPM_SIM_BUSY);
  EXPECT_EQ(nextGrouped().type, IPMEV_STARTMEDIA);
  EXPECT_TRUE(nothingGrouped());
}

TEST_F(IpMediaTest, FaultsRefuseOrFailOncePerDeviceOrAlways) {
  const int third = openGrouped("ipmB1C3");
  const int fourth = openGrouped("ipmB1C4");
  const IPM_MEDIA_INFO block = fullBlock(30004, 4000);
  // Without a failing event the fault makes the call itself return -1, and by default it is used
  // up after one call.
  fail("ipm_StartMedia", Fault{.error = 77, .device = "ipmB1C3"});
  // The call on the other channel comes first, to show that it neither meets the fault nor uses it
  // up.
  EXPECT_EQ(ipm_StartMedia(fourth, &block, DATA_IP_DIR_RX, EV_ASYNC), 0) << "another device";
  EXPECT_EQ(ipm_StartMedia(third, &block, DATA_IP_DIR_RX, EV_ASYNC), -1);
  EXPECT_EQ(ATDV_LASTERR(third), 77);
  EXPECT_EQ(ipm_StartMedia(third, &block, DATA_IP_DIR_RX, EV_ASYNC), 0) << "once";
  // Only the two accepted starts have events, in the order of their calls.
  EXPECT_EQ(nextGrouped().device, fourth);
  EXPECT_EQ(nextGrouped().device, third);

  // With a failing event the call returns 0 and the error arrives later. A times value of 0 means
  // that the fault never wears out, so all three calls fail, on both channels.
  fail("ipm_ModifyMedia", Fault{.error = 78, .failEvent = IPMEV_MODIFYMEDIA_FAIL, .times = 0});
  for (int handle : {third, fourth, third}) {
    EXPECT_EQ(ipm_ModifyMedia(handle, &block, DATA_IP_DIR_RX, EV_ASYNC), 0);
    const IpmEvent failed = nextGrouped();
    EXPECT_EQ(failed.device, handle);
    EXPECT_EQ(failed.type, IPMEV_MODIFYMEDIA_FAIL);
    EXPECT_EQ(ATDV_LASTERR(handle), 78);
  }
  EXPECT_EQ(ipmState("ipmB1C3")->direction, DATA_IP_DIR_RX) << "the failed modification changed nothing";
  fail("ipm_Stop", Fault{.error = 79, .failEvent = IPMEV_ERROR, .times = 2});
  EXPECT_EQ(ipm_Stop(third, STOP_MEDIA, EV_ASYNC), 0);
  EXPECT_EQ(nextGrouped().type, IPMEV_ERROR);
  // A stop that failed leaves the media running.
  EXPECT_TRUE(ipmState("ipmB1C3")->mediaRunning);
  fail("ipm_Open", Fault{.error = 80});
  EXPECT_EQ(ipm_Open("ipmB1C5", nullptr, EV_SYNC), -1);
  // As with any failed open, the error is found on SRL_DEVICE.
  EXPECT_EQ(ATDV_LASTERR(SRL_DEVICE), 80);
}

TEST_F(IpMediaTest, HeldCompletionsWaitForTheirReleaseAndDelayedOnesForTheirTime) {
  const int held = openGrouped("ipmB1C1");
  const int free = openGrouped("ipmB1C2");
  device("ipmB1C1").holdCompletions();
  ASSERT_EQ(ipm_GetXmitSlot(held, nullptr, EV_ASYNC), 0);
  ASSERT_EQ(ipm_Stop(held, STOP_MEDIA, EV_ASYNC), 0);
  // Requested last, yet its event comes first, because the hold affects only the device it was set
  // on.
  ASSERT_EQ(ipm_GetXmitSlot(free, nullptr, EV_ASYNC), 0);
  EXPECT_EQ(nextGrouped().device, free);
  EXPECT_TRUE(nothingGrouped());
  // The number is that of the completions let go, and they then arrive in the order of their
  // requests.
  EXPECT_EQ(device("ipmB1C1").releaseCompletions(), 2u);
  EXPECT_EQ(nextGrouped().type, IPMEV_GET_XMITTS_INFO);
  EXPECT_EQ(nextGrouped().type, IPMEV_STOPPED);

  // The name may be a pattern; this one covers every channel of the first board.
  ASSERT_TRUE(delayCompletions("ipmB1C*", 100));
  ASSERT_EQ(ipm_GetXmitSlot(free, nullptr, EV_ASYNC), 0);
  // 80 ms of simulation time is short of the delay of 100, and the next 20 complete it.
  advance(80);
  EXPECT_TRUE(nothingGrouped());
  advance(20);
  EXPECT_EQ(nextGrouped().type, IPMEV_GET_XMITTS_INFO);

  EXPECT_EQ(command("dlg hold ipmB1C2").render(), "ok name=ipmB1C2\n");
  ASSERT_EQ(ipm_UnListen(free, EV_ASYNC), 0);
  // The delay of 100 ms is still set and has now passed, but a hold takes precedence: the
  // completion waits for the release.
  advance(100);
  EXPECT_TRUE(nothingGrouped()) << "held rather than delayed";
  EXPECT_EQ(command("dlg release ipmB1C2").render(), "ok name=ipmB1C2 released=1\n");
  EXPECT_EQ(nextGrouped().type, IPMEV_UNLISTEN);
  EXPECT_FALSE(command("dlg hold ipmB9C1").ok);
}

TEST_F(IpMediaTest, QosAlarmsComeForEnabledTypesOnly) {
  const int handle = openGrouped("ipmB1C3");
  std::string error;
  // The channel is open but has not enabled the type, so the alarm is refused with a text and no
  // event.
  EXPECT_FALSE(injectQosAlarm("ipmB1C3", QOSTYPE_RTPTIMEOUT, 1, error));
  EXPECT_EQ(error, "QoS alarm type 6 is not enabled on ipmB1C3");
  EXPECT_FALSE(injectQosAlarm("ipmB1C5", QOSTYPE_RTPTIMEOUT, 1, error));
  EXPECT_EQ(error, "ipmB1C5 is not open");
  const int events[] = {QOSTYPE_RTPTIMEOUT};
  ASSERT_EQ(ipm_EnableEvents(handle, events, 1, EV_ASYNC), 0);
  EXPECT_EQ(nextGrouped().type, IPMEV_EVENT_ENABLED);
  EXPECT_EQ(command("dlg qos ipmB1C3 type=6 state=1").render(), "ok name=ipmB1C3 type=6 state=1\n");
  const IpmEvent alarm = nextGrouped();
  EXPECT_EQ(alarm.type, IPMEV_QOS_ALARM);
  // The alarm's type and its state, 4 bytes each.
  ASSERT_EQ(alarm.data.size(), 8u);
  EXPECT_EQ(readAt<uint32_t>(alarm.data, 0), 6u);
  EXPECT_EQ(readAt<uint32_t>(alarm.data, 4), 1u);
  // Enabling type 6 has not enabled the others.
  EXPECT_EQ(command("dlg qos ipmB1C3 type=2 state=1").render(),
            "err QoS alarm type 2 is not enabled on ipmB1C3\n");
  EXPECT_FALSE(command("dlg qos ipmB1C3 type=x state=1").ok);
}

TEST_F(IpMediaTest, TheJournalAndTheDeviceCommandShowWhatTheChannelWasTold) {
  const int handle = openGrouped("ipmB1C3");
  const IPM_MEDIA_INFO block = fullBlock(30004, 4002);
  ASSERT_EQ(ipm_StartMedia(handle, &block, DATA_IP_DIR_RXTX, EV_ASYNC), 0);
  // The entry is there as soon as the call returns and already names the event that will complete
  // it.
  const qsim::JournalEntry start = lastEntry("ipm_StartMedia");
  EXPECT_EQ(start.field("direction"), "2");
  // Entries in block order, separated by commas. A coder shows as entry type, coder type, frame
  // length and payload type, so 5:103/20x1/0 is the local coder; a port shows as entry type,
  // address and number.
  EXPECT_EQ(start.field("media"),
            "5:103/20x1/0,1:127.0.0.1:30004,3:127.0.0.1:30005,4:103/20x1/0,0:127.0.0.1:4002,2:127.0.0.1:4003");
  EXPECT_EQ(start.field("event"), "IPMEV_STARTMEDIA");
  ASSERT_EQ(setParm(handle, IPM_PARM_DTMF_MODE, 3), 0);
  EXPECT_EQ(lastEntry("ipm_SetParm").field("parm"), "0x1004");
  EXPECT_EQ(lastEntry("ipm_SetParm").field("value"), "3");
  IPM_QOS_THRESHOLD_INFO thresholds{};
  thresholds.count = 1;
  thresholds.entries[0] = IPM_QOS_THRESHOLD{QOSTYPE_RTPTIMEOUT, 1000, 0, 0, 100, 0, 0};
  ASSERT_EQ(ipm_SetQoSThreshold(handle, &thresholds, EV_ASYNC), 0);
  // The threshold's values in the order of the structure's fields.
  EXPECT_EQ(lastEntry("ipm_SetQoSThreshold").field("threshold1"), "6/1000/0/0/100/0/0");
  const IPM_RFC2833_SIGNAL signal{5, 0};
  ASSERT_EQ(ipm_SendRFC2833SignalIDToIP(handle, &signal, EV_ASYNC), 0);
  EXPECT_EQ(lastEntry("ipm_SendRFC2833SignalIDToIP").field("signal"), "5");
  EXPECT_EQ(lastEntry("ipm_SendRFC2833SignalIDToIP").field("state"), "0");
  // A refused call is recorded too, with the name of its error as the result.
  EXPECT_EQ(ipm_Stop(handle, STOP_MEDIA, EV_SYNC), -1);
  EXPECT_EQ(lastEntry("ipm_Stop").field("result"), "EIPM_SIM_BADMODE");
  long slot = 100;
  const SC_TSINFO listen{1, &slot};
  ASSERT_EQ(ipm_Listen(handle, &listen, EV_ASYNC), 0);

  // The rtp field is the channel's own port from the inventory, not the local port in the block,
  // while the remote address is the one the block gave. None of the completion events has been
  // taken yet, and the state shows all the same.
  EXPECT_EQ(command("dlg device ipmB1C3").render(),
            "ok name=ipmB1C3 opens=1 closes=0 listening=100 rtp=127.0.0.1:" + std::to_string(m_rtp + 4) +
                " media=running direction=2 "
            "remote=127.0.0.1:4002 coder=103/0\n");
  bool routed = false;
  // Checks the listen on the bus itself, independently of what the device says about it.
  for (const qsim::Route& route : qsim::Simulation::instance().bus().routes())
    routed = routed || (route.slot == 100 && !route.listeners.empty());
  EXPECT_TRUE(routed);
  EXPECT_EQ(command("dlg fail ipm_StartMedia error=5 device=ipmB1C3").render(), "ok function=ipm_StartMedia\n");
  ASSERT_EQ(ipm_Close(handle, nullptr), 0);
  // The handle is closed already and must not be closed again in TearDown.
  m_opened.clear();
  EXPECT_FALSE(device("ipmB1C3").listening()) << "the close ends the listen and the media";
  EXPECT_EQ(command("dlg device ipmB1C3").render().find("media=running"), std::string::npos);
}

namespace {

// Runs in a child process and reports through its output, as the parent cannot see the child's
// simulation.
void openWithTheEnvironment() {
  std::printf("ipm_Open=%d\n", ipm_Open("ipmB1C1", nullptr, EV_SYNC));
  std::printf("error=%ld message=%s\n", ATDV_LASTERR(SRL_DEVICE), ATDV_ERRMSGP(SRL_DEVICE));
}

}  // namespace

TEST(IpMediaProcessStart, AFailedScriptLineFailsTheOpenNamingTheFileAndLine) {
  Quorvel::Testing::TempDir dir;
  std::ofstream(dir.file("far-end.sim")) << "dlg policy * answer@10\ndlg policy B1-T1 ring@10\n";
  // The script's path comes from the environment, so the test gives it to a process of its own
  // rather than to this one, whose simulation other tests share.
  const auto child = Quorvel::Testing::runInChild(openWithTheEnvironment,
                                                  {{"QUORVEL_SIM_SCRIPT", dir.file("far-end.sim")}});
  // The bad script makes the open fail, but the process itself ends normally.
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_NE(child.output.find("ipm_Open=-1\nerror=" + std::to_string(EIPM_SIM_CONTROL)), std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find(dir.file("far-end.sim") + ":2: dlg policy B1-T1 ring@10"), std::string::npos)
      << child.output;
}

#else

TEST(IpMediaInventory, TheIpmStatementIsRefusedInThisBuild) {
  Inventory inventory;
  std::string error;
  EXPECT_FALSE(parseInventory("board springware Springware X\nipm channels=2\n", inventory, error));
  EXPECT_EQ(error, "line 2: \"ipm\" needs the HMP 2.0 build");
}

#endif
