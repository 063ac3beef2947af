// Starting, streaming and stopping the RTP of an IP media endpoint on the
// simulated board: the media block each direction gives the device, the
// coder table, the listen to the peer's slot, the stops and the end of the
// endpoint while media runs.
#include <quorvel/CTBusPeerData>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>

#include "IPMLEngineFixture.h"
#include "MediaTestSupport.h"

using namespace IPMLTesting;

namespace {

constexpr const char* kMachineLogger = "quorvel.pstn.dialogic.IPML.eptSM";
constexpr long kPeerSlot = 777;
const char* const kDevice = "ipmB1C1";

MediaEndpointConfig* rtpConfig(int payloadType, int payloadSize, int port, const std::string& address) {
  auto* config = new MediaEndpointConfig;
  config->setIntParameter("Payload type", payloadType);
  config->setIntParameter("Payload size", payloadSize);
  config->setIntParameter("UDP Port", port);
  config->setStringParameter("IPv4 Address", address.c_str());
  return config;
}

// The table of a two-endpoint call whose endpoint 1 started receiving and
// published its slot; endpoint 0, the one under test, transmits it.
MediaCallData callWithStartedPeer() {
  MediaCallData call;
  call.m_vEptData.resize(2);
  call.m_vEptData[0].m_uiEptIndex = 0;
  call.m_vEptData[0].m_vTxPeerIndex = {1};
  call.m_vEptData[1].m_uiEptIndex = 1;
  call.m_vEptData[1].m_vRxPeerIndex = {0};
  call.m_vEptData[1].m_bRxStarted = true;
  call.m_vEptData[1].setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(kPeerSlot));
  return call;
}

std::vector<std::uint32_t> entryTypes() {
  std::vector<std::uint32_t> types;
  const auto device = qsim::dlg::ipmState(kDevice);
  for (const IPM_MEDIA& entry : device->media) types.push_back(entry.mediaType);
  return types;
}

class IPMLEptMedia : public IPMLEngineFixture {
protected:
  // An endpoint in IDLE on ipmB1C1 with both directions' configurations.
  MediaEngineEndpointNoT& idle(const std::string& tag, MediaEndpointConfig* rx = nullptr,
                               MediaEndpointConfig* tx = nullptr) {
    m_record = std::make_shared<MediaTesting::CallbackRecord>();
    MediaEngineEndpointNoT* proxy = endpoint(tag, "call", 0, new MediaTesting::RecordingCallback(m_record));
    EXPECT_TRUE(reaches(tag, "IDLE"));
    m_record->answers.clear();
    const auto device = qsim::dlg::ipmState(kDevice);
    if (rx == nullptr) rx = rtpConfig(0, 20, static_cast<int>(device->rtpPort), device->address);
    if (tx == nullptr) tx = rtpConfig(0, 20, 4000, "127.0.0.1");
    onMachine(tag, [&](IPMLEptSM& machine) {
      machine.m_pRxConfig.reset(rx);
      machine.m_pTxConfig.reset(tx);
    });
    return *proxy;
  }
  // Both directions streaming.
  MediaEngineEndpointNoT& streamingBoth(const std::string& tag) {
    MediaEngineEndpointNoT& proxy = idle(tag);
    EXPECT_TRUE(proxy.start(MediaEndpoint::RXTX_DIRECTION, callWithStartedPeer()));
    EXPECT_TRUE(reaches(tag, "STREAMING"));
    m_record->answers.clear();
    return proxy;
  }
  // Read on the engine's thread, where the answers are written.
  std::size_t answerCount() {
    std::size_t count = 0;
    runOn(*m_engine, [&] { count = m_record->answers.size(); });
    return count;
  }
  void expectStreamStates(const std::string& tag, IPMLEptSM::StreamState rx, IPMLEptSM::StreamState tx) {
    onMachine(tag, [&](IPMLEptSM& machine) {
      EXPECT_EQ(machine.m_rxState, rx);
      EXPECT_EQ(machine.getTxState(), tx);
    });
  }
  std::shared_ptr<MediaTesting::CallbackRecord> m_record;
};

using Answers = std::vector<std::string>;

TEST_F(IPMLEptMedia, ReceiveStartGivesTheLocalEntriesAndStreams) {
  start(1);
  MediaEngineEndpointNoT& proxy = idle("a");
  ASSERT_TRUE(proxy.start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(reaches("a", "STREAMING"));
  const auto device = qsim::dlg::ipmState(kDevice);
  EXPECT_EQ(entryTypes(), (std::vector<std::uint32_t>{5, 1, 3}));
  EXPECT_EQ(device->direction, 0);
  EXPECT_FALSE(device->listening.has_value());
  EXPECT_EQ(device->media[1].data.port.port, device->rtpPort);
  EXPECT_EQ(device->media[2].data.port.port, device->rtpPort + 1);
  EXPECT_EQ(m_record->answers, (Answers{"startStatus RX_DIRECTION EPT_OP_OK"}));
  expectStreamStates("a", IPMLEptSM::STREAMING, IPMLEptSM::IDLE);
}

// Both directions: six entries, then the listen to the peer's slot; the
// start is answered only once the listen is confirmed.
TEST_F(IPMLEptMedia, BothDirectionsListenToThePeersSlotBeforeSucceeding) {
  start(1);
  LogCapture log(kMachineLogger, DEBUG);
  MediaEngineEndpointNoT& proxy = idle("a");
  qsim::dlg::device(kDevice).holdCompletions();
  ASSERT_TRUE(proxy.start(MediaEndpoint::RXTX_DIRECTION, callWithStartedPeer()));
  ASSERT_TRUE(reaches("a", "STARTING_MEDIA"));
  // IPMEV_STARTMEDIA goes; the listen's completion is held again before the
  // engine's thread can take the first.
  runOn(*m_engine, [] {
    EXPECT_EQ(qsim::dlg::device(kDevice).releaseCompletions(), 1u);
    qsim::dlg::device(kDevice).holdCompletions();
  });
  ASSERT_TRUE(eventually([&] { return logged(log, DEBUG, "Listening on timeslot 777"); }));
  EXPECT_EQ(stateOf("a"), "STARTING_MEDIA");
  EXPECT_TRUE(m_record->answers.empty());
  qsim::dlg::device(kDevice).releaseCompletions();  // IPMEV_LISTEN
  ASSERT_TRUE(reaches("a", "STREAMING"));
  const auto device = qsim::dlg::ipmState(kDevice);
  EXPECT_EQ(entryTypes(), (std::vector<std::uint32_t>{5, 1, 3, 4, 0, 2}));
  EXPECT_EQ(device->direction, 2);
  EXPECT_EQ(device->listening, std::optional<long>(kPeerSlot));
  EXPECT_EQ(device->media[4].data.port.port, 4000u);
  EXPECT_EQ(device->media[5].data.port.port, 4001u);
  EXPECT_STREQ(device->media[5].data.port.address, "127.0.0.1");
  EXPECT_EQ(m_record->answers, (Answers{"startStatus RXTX_DIRECTION EPT_OP_OK"}));
}

// The coder of each payload type and size; what cannot be used fails the
// start before the device is asked, and the receive side is idle again.
TEST_F(IPMLEptMedia, CoderTableAndRefusedConfigurations) {
  const struct {
    int payloadType, payloadSize, port;
    const char* address;
    bool ok;
    std::uint32_t coder, frameMs, frames;
    LogLevel level;
    const char* logged;
  } rows[] = {
      {0, 20, 4000, "127.0.0.1", true, 103, 20, 1, DEBUG, "CODER_TYPE_G711ULAW64K"},
      {8, 30, 4000, "127.0.0.1", true, 101, 30, 1, DEBUG, "CODER_TYPE_G711ALAW64K"},
      {0, 40, 4000, "127.0.0.1", true, 103, 20, 1, INFO, "Payload size of 40 is not supported for PCMU codec. Using 20"},
      {4, 90, 4000, "127.0.0.1", true, 109, 30, 3, DEBUG, "CODER_TYPE_G7231_5_3K"},
      {4, 20, 4000, "127.0.0.1", true, 109, 30, 2, INFO, "is not supported for g723 codec. Using 60ms"},
      {18, 30, 4000, "127.0.0.1", true, 118, 10, 3, DEBUG, "IPML Media Endpoint using a packet size of 30ms"},
      {18, 50, 4000, "127.0.0.1", true, 118, 10, 2, INFO, "is not supported for g729 codec. Using 20ms"},
      {9, 20, 4000, "127.0.0.1", false, 0, 0, 0, ERROR, "9. Invalid RTP payload type"},
      {0, 20, 0, "127.0.0.1", false, 0, 0, 0, ERROR, "UDP Port 0 is out of range 1..65534"},
      {0, 20, 65535, "127.0.0.1", false, 0, 0, 0, ERROR, "UDP Port 65535 is out of range 1..65534"},
      {0, 20, 4000, "host.example", false, 0, 0, 0, ERROR, "is not a dotted-quad IPv4 address"},
      {0, 20, 4000, "127.0.0.256", false, 0, 0, 0, ERROR, "is not a dotted-quad IPv4 address"},
      {0, 20, 4000, "127.0.0.1.1234567890123456789012345", false, 0, 0, 0, ERROR, "is not a dotted-quad IPv4 address"},
  };
  start(1);
  LogCapture log(kMachineLogger, DEBUG);
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.logged);
    const std::string tag = "r" + std::to_string(round++);
    MediaEngineEndpointNoT& proxy =
        idle(tag, rtpConfig(row.payloadType, row.payloadSize, row.port, row.address));
    ASSERT_TRUE(proxy.start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
    ASSERT_TRUE(reaches(tag, row.ok ? "STREAMING" : "IDLE"));
    EXPECT_TRUE(logged(log, row.level, row.logged));
    if (row.ok) {
      const IPM_CODER_INFO coder = qsim::dlg::ipmState(kDevice)->media[0].data.coder;
      EXPECT_EQ(coder.coderType, row.coder);
      EXPECT_EQ(coder.frameMs, row.frameMs);
      EXPECT_EQ(coder.framesPerPacket, row.frames);
      EXPECT_EQ(coder.payloadType, static_cast<std::uint32_t>(row.payloadType));
      EXPECT_EQ(m_record->answers, (Answers{"startStatus RX_DIRECTION EPT_OP_OK"}));
    } else {
      EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
      EXPECT_EQ(m_record->answers, (Answers{"startStatus RX_DIRECTION EPT_OP_FAILED"}));
      expectStreamStates(tag, IPMLEptSM::IDLE, IPMLEptSM::IDLE);
    }
    release(tag);
    ASSERT_TRUE(allPooled());
    log.clear();
  }
}

// A transmit start whose peer has published no slot fails: it would listen
// to nothing.
TEST_F(IPMLEptMedia, TransmitStartWithoutThePeersSlotFails) {
  start(1);
  LogCapture log(kMachineLogger, ERROR);
  MediaEngineEndpointNoT& proxy = idle("a");
  ASSERT_TRUE(proxy.start(MediaEndpoint::TX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(reaches("a", "IDLE"));
  EXPECT_EQ(m_record->answers, (Answers{"startStatus TX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_TRUE(logged(log, ERROR, "Tx ept failed to get Rx peer's timeslot"));
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());
}

// Stopping both directions stops the device and releases the listen;
// stopping only the transmit side modifies the media to the receive side
// and unlistens; starting it again listens again.
TEST_F(IPMLEptMedia, StopsAndModifications) {
  start(1);
  MediaEngineEndpointNoT& proxy = streamingBoth("a");
  ASSERT_TRUE(proxy.stop(MediaEndpoint::TX_DIRECTION));
  ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
  EXPECT_EQ(stateOf("a"), "STREAMING");
  EXPECT_EQ(m_record->answers, (Answers{"stopStatus TX_DIRECTION EPT_OP_OK"}));
  EXPECT_EQ(entryTypes(), (std::vector<std::uint32_t>{5, 1, 3}));
  EXPECT_EQ(qsim::dlg::ipmState(kDevice)->direction, 0);
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());

  ASSERT_TRUE(proxy.start(MediaEndpoint::TX_DIRECTION, callWithStartedPeer()));
  ASSERT_TRUE(eventually([&] { return answerCount() == 2; }));
  EXPECT_EQ(m_record->answers[1], "startStatus TX_DIRECTION EPT_OP_OK");
  EXPECT_EQ(qsim::dlg::ipmState(kDevice)->direction, 2);
  EXPECT_EQ(qsim::dlg::ipmState(kDevice)->listening, std::optional<long>(kPeerSlot));

  ASSERT_TRUE(proxy.stop(MediaEndpoint::RXTX_DIRECTION));
  ASSERT_TRUE(reaches("a", "IDLE"));
  EXPECT_EQ(m_record->answers.back(), "stopStatus RXTX_DIRECTION EPT_OP_OK");
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());
  expectStreamStates("a", IPMLEptSM::IDLE, IPMLEptSM::IDLE);
}

// A device that never answers a stop is taken as stopped.
TEST_F(IPMLEptMedia, StopTimeOutCountsAsSuccess) {
  start(1);
  LogCapture log(kMachineLogger, WARN);
  MediaEngineEndpointNoT& proxy = idle("a");
  ASSERT_TRUE(proxy.start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(reaches("a", "STREAMING"));
  m_record->answers.clear();
  qsim::dlg::device(kDevice).holdCompletions();
  ASSERT_TRUE(proxy.stop(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(reaches("a", "STOPPING_MEDIA"));
  fireTimer();
  EXPECT_EQ(stateOf("a"), "IDLE");
  EXPECT_EQ(m_record->answers, (Answers{"stopStatus RX_DIRECTION EPT_OP_OK"}));
  EXPECT_TRUE(logged(log, WARN, "got a timeout in state STOPPING_MEDIAAssuming that the ipml device is properly stopped."));
  qsim::dlg::device(kDevice).releaseCompletions();
}

// The end of the endpoint while both directions stream stops the device,
// releases the listen and gives the device back; during a start, the start
// completes and is answered first.
TEST_F(IPMLEptMedia, ProxyDestructionWhileMediaRunsEndsWithTheDeviceReleased) {
  start(1);
  LogCapture log(kMachineLogger, WARN);
  streamingBoth("a");
  release("a");
  ASSERT_TRUE(allPooled());
  EXPECT_TRUE(logged(log, WARN, "received an ePROXY_DTOR event in STREAMING state"));
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());
  EXPECT_TRUE(m_record->answers.empty());

  MediaEngineEndpointNoT& proxy = idle("b");
  qsim::dlg::device(kDevice).holdCompletions();
  ASSERT_TRUE(proxy.start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(reaches("b", "STARTING_MEDIA"));
  auto record = m_record;
  release("b");
  sync();
  EXPECT_EQ(qsim::dlg::device(kDevice).releaseCompletions(), 1u);
  ASSERT_TRUE(allPooled());
  EXPECT_EQ(record->answers, (Answers{"startStatus RX_DIRECTION EPT_OP_OK"}));
  EXPECT_TRUE(logged(log, WARN, "received an ePROXY_DTOR event, going to the final state."));
  EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
}

// The end of the endpoint while a stop or a modification waits for the
// device: the operation is answered, then the endpoint ends out of service
// with nothing running and no listen left, through the final stop when a
// direction still streams.
TEST_F(IPMLEptMedia, ProxyDestructionDuringAnOperationEndsAfterIt) {
  const struct {
    MediaEndpoint::Direction stop;
    const char* during;
    const char* answer;
  } rows[] = {
      {MediaEndpoint::RXTX_DIRECTION, "STOPPING_MEDIA", "stopStatus RXTX_DIRECTION EPT_OP_OK"},
      {MediaEndpoint::TX_DIRECTION, "MODIFYING_MEDIA", "stopStatus TX_DIRECTION EPT_OP_OK"},
      {MediaEndpoint::RX_DIRECTION, "MODIFYING_MEDIA", "stopStatus RX_DIRECTION EPT_OP_OK"},
  };
  start(1);
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    const std::string tag = "p" + std::to_string(round++);
    MediaEngineEndpointNoT& proxy = streamingBoth(tag);
    qsim::dlg::device(kDevice).holdCompletions();
    ASSERT_TRUE(proxy.stop(row.stop));
    ASSERT_TRUE(reaches(tag, row.during));
    auto record = m_record;
    release(tag);
    sync();
    qsim::dlg::device(kDevice).releaseCompletions();
    ASSERT_TRUE(allPooled());
    EXPECT_EQ(record->answers, (Answers{row.answer}));
    EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
    EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());
  }
}

// A device that never answers the final stop does not hold the endpoint.
TEST_F(IPMLEptMedia, FinalStopTimeOutEndsTheEndpoint) {
  start(1);
  LogCapture log(kMachineLogger, WARN);
  streamingBoth("a");
  qsim::dlg::device(kDevice).holdCompletions();
  release("a");
  ASSERT_TRUE(eventually([&] { return logged(log, WARN, "received an ePROXY_DTOR event in STREAMING state"); }));
  fireTimer();
  ASSERT_TRUE(allPooled());
  EXPECT_TRUE(logged(log, WARN,
                     "got a timeout in state STOP_MEDIA_AND_GO_TO_FINAL_STATEAssuming that the ipml device is properly "
                     "stopped. Going to final state."));
  qsim::dlg::device(kDevice).releaseCompletions();
}

// Twice as many streaming calls as devices, one after another: every device
// comes back each time, so none runs out and no machine is left active.
TEST_F(IPMLEptMedia, CallsBeyondTheDeviceCountReuseReleasedDevices) {
  start(1);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    streamingBoth("c");
    release("c");
    ASSERT_TRUE(allPooled());
    EXPECT_EQ(active(), 0u);
    EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
  }
}

}  // namespace
