// Starting, streaming and stopping the RTP of an IP media endpoint on the
// simulated board: the media block each direction gives the device, the
// coder table, the listen to the peer's slot, the stops and the end of the
// endpoint while media runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <quorvel/CTBusPeerData>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/ToneDetectedEvent>

#include "IPMLEngineFixture.h"
#include "MediaTestSupport.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Simulation.h"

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

// RFC 2833 settings of a configuration.
struct Rfc2833 {
  bool support;
  int payloadType;
};
MediaEndpointConfig* withRfc2833(MediaEndpointConfig* config, Rfc2833 settings) {
  config->setBoolParameter("Rfc 2833 support", settings.support);
  config->setIntParameter("Rfc 2833 payload type", settings.payloadType);
  return config;
}
// PCMU to a remote port, or from the device's own address and port.
MediaEndpointConfig* txConfig(int port, Rfc2833 settings) {
  return withRfc2833(rtpConfig(0, 20, port, "127.0.0.1"), settings);
}
MediaEndpointConfig* rxConfig(Rfc2833 settings, const char* device = "ipmB1C1") {
  const auto state = qsim::dlg::ipmState(device);
  return withRfc2833(rtpConfig(0, 20, static_cast<int>(state->rtpPort), state->address), settings);
}

using Parameters = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The journal's mark: calls recorded from now on follow it.
std::uint64_t journalMark() {
  const auto latest = qsim::dlg::journal().latest(1);
  return latest.empty() ? 0 : latest.back().sequence;
}
// The IP media calls on the device since the mark, in order.
std::vector<std::string> ipmCallsSince(std::uint64_t mark, const char* device = kDevice) {
  std::vector<std::string> calls;
  for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(1000)) {
    if (entry.sequence > mark && entry.field("device") == device && entry.function.rfind("ipm_", 0) == 0) {
      calls.push_back(entry.function);
    }
  }
  return calls;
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

// The machine's stored configuration's RFC 2833 payload type and port.
std::pair<int, int> storedPayloadAndPort(const std::unique_ptr<MediaEndpointConfig>& config) {
  int payloadType = -2, port = -2;
  if (config) {
    config->getIntParameter("Rfc 2833 payload type", payloadType);
    config->getIntParameter("UDP Port", port);
  }
  return {payloadType, port};
}

class IPMLEptMedia : public IPMLEngineFixture {
protected:
  // Ports of their own: the channels bind them once media starts, and other
  // test processes run beside this one.
  void SetUp() override { m_firstRtpPort = Quorvel::Testing::freeRtpPortRun(2); }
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
  // Both directions streaming, without RFC 2833.
  MediaEngineEndpointNoT& streamingBoth(const std::string& tag) { return streamingWith(tag, {false, 96}); }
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
  // Streaming in these directions with these RFC 2833 settings on both
  // sides, the transmit side to port 4000.
  MediaEngineEndpointNoT& streamingWith(const std::string& tag, Rfc2833 settings,
                                        MediaEndpoint::Direction streams = MediaEndpoint::RXTX_DIRECTION) {
    MediaEngineEndpointNoT& proxy = idle(tag, rxConfig(settings), txConfig(4000, settings));
    EXPECT_TRUE(proxy.start(streams, callWithStartedPeer()));
    EXPECT_TRUE(reaches(tag, "STREAMING"));
    m_record->answers.clear();
    m_parametersBefore = qsim::dlg::ipmState(kDevice)->parameters.size();
    return proxy;
  }
  Parameters newParameters() {
    const Parameters all = qsim::dlg::ipmState(kDevice)->parameters;
    return {all.begin() + static_cast<std::ptrdiff_t>(m_parametersBefore), all.end()};
  }
  std::pair<int, int> stored(const std::string& tag, MediaEndpoint::Direction direction) {
    std::pair<int, int> found;
    onMachine(tag, [&](IPMLEptSM& machine) {
      const bool tx = direction == MediaEndpoint::TX_DIRECTION;
      found = storedPayloadAndPort(tx ? machine.m_pTxConfig : machine.m_pRxConfig);
    });
    return found;
  }
  std::shared_ptr<MediaTesting::CallbackRecord> m_record;
  // The device's parameters before the request under test.
  std::size_t m_parametersBefore = 0;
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

// With one direction streaming, a stop of the other is done already: it is
// answered at once, as in IDLE, the streaming direction is left alone and
// a request behind it is served.
TEST_F(IPMLEptMedia, AStopOfTheDirectionThatDoesNotStreamIsAnsweredAtOnce) {
  const struct {
    MediaEndpoint::Direction streams, stopped;
  } rows[] = {
      {MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION},
      {MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION},
  };
  start(1);
  for (const auto& row : rows) {
    const std::string tag = MediaEndpoint::getDirectionString(row.streams);
    SCOPED_TRACE(tag);
    LogCapture log(kMachineLogger, DEBUG);
    MediaEngineEndpointNoT& proxy = streamingWith(tag, {false, 96}, row.streams);
    const std::uint64_t mark = journalMark();
    ASSERT_TRUE(proxy.stop(row.stopped));
    ASSERT_TRUE(proxy.stop(row.streams));
    ASSERT_TRUE(eventually([&] { return answerCount() == 2; }));
    EXPECT_EQ(m_record->answers,
              (Answers{std::string("stopStatus ") + MediaEndpoint::getDirectionString(row.stopped) + " EPT_OP_OK",
                       "stopStatus " + tag + " EPT_OP_OK"}));
    EXPECT_TRUE(log.failedAssertions().empty());
    EXPECT_FALSE(logged(log, DEBUG, "STREAMING --> MODIFYING_MEDIA"));
    EXPECT_EQ(ipmCallsSince(mark).front(), "ipm_Stop");
    ASSERT_TRUE(reaches(tag, "IDLE"));
    release(tag);
    ASSERT_TRUE(allPooled());
  }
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

// The end of the endpoint while a stop, a modification or a configure
// request waits for the device: the request is answered, then the endpoint
// ends out of service with nothing running and no listen left, through the
// final stop when a direction still streams. One device serves every call:
// nothing is left behind.
TEST_F(IPMLEptMedia, ProxyDestructionDuringAnOperationEndsAfterIt) {
  using Request = std::function<bool(MediaEngineEndpointNoT&)>;
  const auto stop = [](MediaEndpoint::Direction direction) -> Request {
    return [direction](MediaEngineEndpointNoT& proxy) { return proxy.stop(direction); };
  };
  const auto configureTx = [](Rfc2833 settings) -> Request {
    return [settings](MediaEngineEndpointNoT& proxy) {
      return proxy.configure(MediaEndpoint::TX_DIRECTION, txConfig(4100, settings), MediaCallData());
    };
  };
  const struct {
    const char* name;
    MediaEndpoint::Direction streams;
    Request request;
    const char* during;
    const char* answer;
  } rows[] = {
      {"stop both", MediaEndpoint::RXTX_DIRECTION, stop(MediaEndpoint::RXTX_DIRECTION), "STOPPING_MEDIA",
       "stopStatus RXTX_DIRECTION EPT_OP_OK"},
      {"stop transmit", MediaEndpoint::RXTX_DIRECTION, stop(MediaEndpoint::TX_DIRECTION), "MODIFYING_MEDIA",
       "stopStatus TX_DIRECTION EPT_OP_OK"},
      {"stop receive", MediaEndpoint::RXTX_DIRECTION, stop(MediaEndpoint::RX_DIRECTION), "MODIFYING_MEDIA",
       "stopStatus RX_DIRECTION EPT_OP_OK"},
      {"restart", MediaEndpoint::RXTX_DIRECTION, configureTx({true, 101}), "MODIFYING_STREAMING_MEDIA",
       "configureStatus TX_DIRECTION EPT_OP_OK"},
      {"re-pointing", MediaEndpoint::RXTX_DIRECTION, configureTx({false, 96}), "MODIFYING_STREAMING_MEDIA",
       "configureStatus TX_DIRECTION EPT_OP_OK"},
      {"configuring", MediaEndpoint::RX_DIRECTION, configureTx({true, 101}), "CONFIGURING_STREAMING",
       "configureStatus TX_DIRECTION EPT_OP_OK"},
  };
  start(1);
  const qsim::dlg::Counters before = qsim::dlg::counters();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = row.name;
    MediaEngineEndpointNoT& proxy = streamingWith(tag, {false, 96}, row.streams);
    qsim::dlg::device(kDevice).holdCompletions();
    ASSERT_TRUE(row.request(proxy));
    ASSERT_TRUE(reaches(tag, row.during));
    auto record = m_record;
    release(tag);
    sync();
    qsim::dlg::device(kDevice).releaseCompletions();
    ASSERT_TRUE(allPooled());
    EXPECT_EQ(record->answers, (Answers{row.answer}));
    EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->mediaRunning);
    EXPECT_FALSE(qsim::dlg::ipmState(kDevice)->listening.has_value());
    EXPECT_EQ(active(), 0u);
  }
  EXPECT_EQ(qsim::dlg::counters().handles, before.handles);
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

// Reconfiguring while streaming.
using IPMLEptStreamingReconfiguration = IPMLEptMedia;

// A new configuration for a streaming direction: the RFC 2833 settings that
// changed are set while the media is stopped (DTMF mode first), then the
// media starts again with the new configuration; with the same settings the
// running media is re-pointed to the new remote end, without a stop.
TEST_F(IPMLEptStreamingReconfiguration, ChangedRfc2833SettingsAreSetBetweenAStopAndARestart) {
  const std::vector<std::string> restartWithTwo{"ipm_Stop", "ipm_SetParm", "ipm_SetParm", "ipm_StartMedia"};
  const std::vector<std::string> restartWithOne{"ipm_Stop", "ipm_SetParm", "ipm_StartMedia"};
  const struct {
    const char* name;
    MediaEndpoint::Direction direction;
    Rfc2833 before, after;
    std::vector<std::string> calls;
    Parameters parameters;
    const char* logged;
  } rows[] = {
      {"both, transmit", MediaEndpoint::TX_DIRECTION, {false, 96}, {true, 101}, restartWithTwo,
       {{0x1004, 3}, {0x1008, 101}},
       "IPMLEptModifyingStreamingMedia::::set2833Payload : Setting RFC28833 event payload to \"101\""},
      {"both, receive", MediaEndpoint::RX_DIRECTION, {false, 96}, {true, 101}, restartWithTwo,
       {{0x1004, 3}, {0x1009, 101}}, "Must reconfigure RFC2833 payload type before restarting the media (2)"},
      {"support off", MediaEndpoint::TX_DIRECTION, {true, 101}, {false, 101}, restartWithOne, {{0x1004, 1}},
       "Support for 2833 changed: DMTF mode will need to be reconfigured"},
      {"payload type", MediaEndpoint::TX_DIRECTION, {true, 96}, {true, 100}, restartWithOne, {{0x1008, 100}},
       "Must reconfigure RFC2833 payload type before restarting the media"},
      {"none, transmit", MediaEndpoint::TX_DIRECTION, {true, 101}, {true, 101}, {"ipm_ModifyMedia"}, {},
       "IPMLEptModifyingStreamingMedia::entryAction : dir = TX_DIRECTION, config = "},
      {"none, receive", MediaEndpoint::RX_DIRECTION, {true, 101}, {true, 101}, {"ipm_ModifyMedia"}, {},
       "Modifying media. HMP direction = DATA_IP_DIR_NONE"},
  };
  start(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = row.name;
    LogCapture log(kMachineLogger, DEBUG);
    MediaEngineEndpointNoT& proxy = streamingWith(tag, row.before);
    const std::uint64_t mark = journalMark();
    const bool tx = row.direction == MediaEndpoint::TX_DIRECTION;
    ASSERT_TRUE(proxy.configure(row.direction, tx ? txConfig(4100, row.after) : rxConfig(row.after), MediaCallData()));
    ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
    EXPECT_EQ(stateOf(tag), "STREAMING");
    const std::string answer = std::string("configureStatus ") + MediaEndpoint::getDirectionString(row.direction);
    EXPECT_EQ(m_record->answers, (Answers{answer + " EPT_OP_OK"}));
    EXPECT_EQ(ipmCallsSince(mark), row.calls);
    EXPECT_EQ(newParameters(), row.parameters);
    EXPECT_TRUE(logged(log, DEBUG, row.logged));
    const auto device = qsim::dlg::ipmState(kDevice);
    EXPECT_TRUE(device->mediaRunning);
    EXPECT_EQ(device->direction, 2);
    EXPECT_EQ(device->listening, std::optional<long>(kPeerSlot));
    ASSERT_EQ(device->media.size(), 6u);
    EXPECT_EQ(device->media[4].data.port.port, tx ? 4100u : 4000u);
    EXPECT_EQ(stored(tag, row.direction).first, row.after.payloadType);
    expectStreamStates(tag, IPMLEptSM::STREAMING, IPMLEptSM::STREAMING);
    release(tag);
    ASSERT_TRUE(allPooled());
  }
}

// A configure request for a direction that does not stream while the other
// does runs the configuring steps and comes back to STREAMING; a failed
// step is answered as failed, and the running media is left as it was.
TEST_F(IPMLEptStreamingReconfiguration, ConfiguringTheIdleDirectionWhileTheOtherStreams) {
  enum Fault { NONE, ERROR_EVENT };
  const struct {
    const char* name;
    MediaEndpoint::Direction streams, configured;
    Fault fault;
    std::function<MediaEndpointConfig*()> config;
    Parameters parameters;
    const char* status;
  } rows[] = {
      {"transmit", MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION, NONE,
       [] { return txConfig(4000, {true, 101}); },
       {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 3}, {0x1008, 101}}, "EPT_OP_OK"},
      {"receive", MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION, NONE,
       [] { return rxConfig({false, 96}); }, {{0x1004, 1}}, "EPT_OP_OK"},
      {"transmit, bad payload type", MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION, NONE,
       [] { return txConfig(4000, {true, 128}); }, {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 3}},
       "EPT_OP_FAILED"},
      {"receive, another port", MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION, NONE,
       [] { return withRfc2833(rtpConfig(0, 20, 4000, "127.0.0.1"), {false, 96}); }, {}, "EPT_OP_FAILED"},
      {"transmit, a step failing", MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION, ERROR_EVENT,
       [] { return txConfig(4000, {false, 96}); }, {}, "EPT_OP_FAILED"},
  };
  start(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = row.name;
    LogCapture log(kMachineLogger, DEBUG);
    MediaEngineEndpointNoT& proxy = streamingWith(tag, {false, 96}, row.streams);
    const std::vector<IPM_MEDIA> media = qsim::dlg::ipmState(kDevice)->media;
    if (row.fault == ERROR_EVENT) {
      qsim::dlg::fail("ipm_SetParm", {.error = EIPM_SIM_BADPARM, .failEvent = IPMEV_ERROR});
    }
    ASSERT_TRUE(proxy.configure(row.configured, row.config(), MediaCallData()));
    ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
    EXPECT_EQ(stateOf(tag), "STREAMING");
    EXPECT_TRUE(logged(log, DEBUG, "STREAMING --> CONFIGURING_STREAMING"));
    EXPECT_EQ(m_record->answers, (Answers{std::string("configureStatus ") +
                                          MediaEndpoint::getDirectionString(row.configured) + " " + row.status}));
    EXPECT_EQ(newParameters(), row.parameters);
    const auto device = qsim::dlg::ipmState(kDevice);
    EXPECT_TRUE(device->mediaRunning);
    EXPECT_EQ(device->media.size(), media.size());
    release(tag);
    ASSERT_TRUE(allPooled());
  }
}

// Configuring both directions at once while streaming is refused and
// answered; the media runs on.
TEST_F(IPMLEptStreamingReconfiguration, BothDirectionsAtOnceAreRefused) {
  start(1);
  LogCapture log(kMachineLogger, ERROR);
  MediaEngineEndpointNoT& proxy = streamingWith("a", {false, 96});
  ASSERT_TRUE(proxy.configure(MediaEndpoint::RXTX_DIRECTION, txConfig(4100, {false, 96}), MediaCallData()));
  ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
  EXPECT_EQ(m_record->answers, (Answers{"configureStatus RXTX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_EQ(stateOf("a"), "STREAMING");
  ASSERT_EQ(log.failedAssertions().size(), 1u);
  EXPECT_EQ(qsim::dlg::ipmState(kDevice)->media[4].data.port.port, 4000u);
}

// Failures of a modification: before the media is stopped the media runs on
// as it was; after the stop it is started again with the previous
// configuration and parameters; when even that fails nothing streams, the
// listen is released and the endpoint is idle. Every failure is answered as
// failed and the previous configuration is kept.
TEST_F(IPMLEptStreamingReconfiguration, AFailedModificationPutsThePreviousMediaBack) {
  const struct {
    const char* name;
    const char* function;
    int times;
    Rfc2833 after;
    const char* state;
    Parameters parameters;
  } rows[] = {
      {"the stop fails", "ipm_Stop", 1, {true, 101}, "STREAMING", {}},
      {"the re-pointing fails", "ipm_ModifyMedia", 1, {false, 96}, "STREAMING", {}},
      {"the restart fails", "ipm_StartMedia", 1, {true, 101}, "STREAMING",
       {{0x1004, 3}, {0x1008, 101}, {0x1004, 1}, {0x1008, 96}}},
      {"both restarts fail", "ipm_StartMedia", 2, {true, 101}, "IDLE",
       {{0x1004, 3}, {0x1008, 101}, {0x1004, 1}, {0x1008, 96}}},
  };
  start(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = row.name;
    LogCapture log(kMachineLogger, ERROR);
    MediaEngineEndpointNoT& proxy = streamingWith(tag, {false, 96});
    qsim::dlg::fail(row.function, {.error = EIPM_SIM_BADPARM, .failEvent = IPMEV_ERROR, .times = row.times});
    ASSERT_TRUE(proxy.configure(MediaEndpoint::TX_DIRECTION, txConfig(4100, row.after), MediaCallData()));
    ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
    ASSERT_TRUE(reaches(tag, row.state));
    EXPECT_EQ(m_record->answers, (Answers{"configureStatus TX_DIRECTION EPT_OP_FAILED"}));
    EXPECT_EQ(newParameters(), row.parameters);
    EXPECT_EQ(stored(tag, MediaEndpoint::TX_DIRECTION), std::make_pair(96, 4000));
    const auto device = qsim::dlg::ipmState(kDevice);
    if (std::string(row.state) == "STREAMING") {
      EXPECT_TRUE(device->mediaRunning);
      EXPECT_EQ(device->media[4].data.port.port, 4000u);
      EXPECT_EQ(device->listening, std::optional<long>(kPeerSlot));
      expectStreamStates(tag, IPMLEptSM::STREAMING, IPMLEptSM::STREAMING);
    } else {
      EXPECT_FALSE(device->mediaRunning);
      EXPECT_FALSE(device->listening.has_value());
      expectStreamStates(tag, IPMLEptSM::IDLE, IPMLEptSM::IDLE);
    }
    release(tag);
    ASSERT_TRUE(allPooled());
  }
}

// A payload type the device does not take for RFC 2833 is refused before
// any device call: the media runs on as it was, with its configuration.
TEST_F(IPMLEptStreamingReconfiguration, ARefusedPayloadTypeLeavesTheMediaRunning) {
  const struct {
    MediaEndpoint::Direction direction;
    std::function<MediaEndpointConfig*()> config;
    const char* error;
  } rows[] = {
      {MediaEndpoint::TX_DIRECTION, [] { return txConfig(4100, {true, 200}); },
       "200 : invalid value for dtmf payload. Should be in [96,127]"},
      {MediaEndpoint::RX_DIRECTION, [] { return rxConfig({true, 95}); },
       "95 : invalid value for dtmf payload. Should be in [96,127]"},
  };
  start(1);
  for (const auto& row : rows) {
    const std::string tag = MediaEndpoint::getDirectionString(row.direction);
    SCOPED_TRACE(tag);
    LogCapture log(kMachineLogger, ERROR);
    MediaEngineEndpointNoT& proxy = streamingWith(tag, {true, 101});
    const std::uint64_t mark = journalMark();
    ASSERT_TRUE(proxy.configure(row.direction, row.config(), MediaCallData()));
    ASSERT_TRUE(eventually([&] { return answerCount() == 1; }));
    EXPECT_EQ(m_record->answers, (Answers{"configureStatus " + tag + " EPT_OP_FAILED"}));
    EXPECT_EQ(stateOf(tag), "STREAMING");
    EXPECT_TRUE(ipmCallsSince(mark).empty());
    EXPECT_TRUE(logged(log, ERROR, row.error));
    EXPECT_TRUE(qsim::dlg::ipmState(kDevice)->mediaRunning);
    EXPECT_EQ(qsim::dlg::ipmState(kDevice)->media[4].data.port.port, 4000u);
    EXPECT_EQ(stored(tag, row.direction).first, 101);
    expectStreamStates(tag, IPMLEptSM::STREAMING, IPMLEptSM::STREAMING);
    release(tag);
    ASSERT_TRUE(allPooled());
  }
}

// A device that never answers: after the state's time-out the media is
// started again as it was and the request answered as failed.
TEST_F(IPMLEptStreamingReconfiguration, AModificationWithoutAnswerTimesOut) {
  start(1);
  MediaEngineEndpointNoT& proxy = streamingWith("a", {false, 96});
  qsim::dlg::device(kDevice).holdCompletions();
  ASSERT_TRUE(proxy.configure(MediaEndpoint::TX_DIRECTION, txConfig(4100, {true, 101}), MediaCallData()));
  ASSERT_TRUE(reaches("a", "MODIFYING_STREAMING_MEDIA"));
  fireTimer();
  EXPECT_EQ(stateOf("a"), "MODIFYING_STREAMING_MEDIA");
  EXPECT_TRUE(m_record->answers.empty());
  qsim::dlg::device(kDevice).releaseCompletions();
  ASSERT_TRUE(reaches("a", "STREAMING"));
  EXPECT_EQ(m_record->answers, (Answers{"configureStatus TX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_TRUE(qsim::dlg::ipmState(kDevice)->mediaRunning);
  EXPECT_EQ(qsim::dlg::ipmState(kDevice)->media[4].data.port.port, 4000u);
  runOn(*m_engine, [&] { EXPECT_TRUE(m_timers.m_timers.empty()); });
}

// A kill during a modification waits for its end: the request is answered
// first, then the state that follows takes the kill (STREAMING only notes
// it).
TEST_F(IPMLEptStreamingReconfiguration, AKillDuringAModificationIsHandledAfterIt) {
  start(1);
  LogCapture log(kMachineLogger, WARN);
  MediaEngineEndpointNoT& proxy = streamingWith("a", {false, 96});
  qsim::dlg::device(kDevice).holdCompletions();
  ASSERT_TRUE(proxy.configure(MediaEndpoint::TX_DIRECTION, txConfig(4100, {true, 101}), MediaCallData()));
  ASSERT_TRUE(reaches("a", "MODIFYING_STREAMING_MEDIA"));
  onMachine("a", [](IPMLEptSM& machine) { EXPECT_TRUE(machine.processEvent(BasicEvent::Evt(BasicEvent::eKILL))); });
  EXPECT_FALSE(logged(log, WARN, "unexpected event ("));
  qsim::dlg::device(kDevice).releaseCompletions();
  ASSERT_TRUE(log.waitForCount(WARN, "unexpected event (", 1));
  EXPECT_TRUE(logged(log, WARN, ") in state STREAMING. ignoring"));
  sync();
  EXPECT_EQ(m_record->answers, (Answers{"configureStatus TX_DIRECTION EPT_OP_OK"}));
  EXPECT_FALSE(m_record->deleted);
}

// A far end on 127.0.0.1: sends RTP of one payload type and keeps the
// payloads of the RTP that comes, read with a parser of its own.
class FarEnd {
public:
  explicit FarEnd(int payloadType)
      : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), m_payloadType(payloadType) {
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~FarEnd() { ::close(m_fd); }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;
  int port() const { return m_port; }

  // The audio in 20 ms packets, all at once.
  void sendAudio(std::uint16_t to, const std::vector<std::uint8_t>& audio) {
    const sockaddr_in address = loopback(to);
    std::uint16_t sequence = 1;
    for (std::size_t at = 0; at + 160 <= audio.size(); at += 160, ++sequence) {
      const std::uint32_t timestamp = 160u * sequence;
      const auto byte = [](std::uint32_t value) { return static_cast<std::uint8_t>(value); };
      std::vector<std::uint8_t> datagram{0x80,
                                         byte(m_payloadType),
                                         byte(sequence >> 8u),
                                         byte(sequence),
                                         byte(timestamp >> 24u),
                                         byte(timestamp >> 16u),
                                         byte(timestamp >> 8u),
                                         byte(timestamp),
                                         0x0A,
                                         0x0B,
                                         0x0C,
                                         0x0D};
      const auto first = audio.begin() + static_cast<long>(at);
      datagram.insert(datagram.end(), first, first + 160);
      ASSERT_EQ(::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address),
                static_cast<ssize_t>(datagram.size()));
    }
  }
  // Whether the payloads that came so far hold the audio, in order.
  bool heard(const std::vector<std::uint8_t>& audio) {
    std::uint8_t buffer[2048];
    for (ssize_t got; (got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) {
      // Version 2, no CSRC, no extension, this far end's payload type.
      if (got > 12 && buffer[0] == 0x80 && (buffer[1] & 0x7F) == m_payloadType) {
        m_payloads.insert(m_payloads.end(), buffer + 12, buffer + got);
      }
    }
    return std::search(m_payloads.begin(), m_payloads.end(), audio.begin(), audio.end()) != m_payloads.end();
  }
  // The RFC 4733 packets that came so far, in order, when this far end's
  // payload type is that of the telephone events.
  struct EventPacket {
    std::uint32_t timestamp;
    int code;
    bool end;
  };
  const std::vector<EventPacket>& eventPackets() {
    std::uint8_t buffer[2048];
    for (ssize_t got; (got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) {
      if (got < 16 || buffer[0] != 0x80 || (buffer[1] & 0x7F) != m_payloadType) continue;
      std::uint32_t timestamp = 0;
      for (int i = 4; i < 8; ++i) timestamp = (timestamp << 8u) | buffer[i];
      m_events.push_back({timestamp, buffer[12], (buffer[13] & 0x80u) != 0});
    }
    return m_events;
  }

private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  int m_fd;
  int m_payloadType;
  int m_port = 0;
  std::vector<std::uint8_t> m_payloads;
  std::vector<EventPacket> m_events;
};

// Four tones, each mapped to one digit of "1234", reach the far end as four
// telephone events, each with its own start and its own end packets: each
// once the digit before has reached the far end whole, and each as soon as
// the end of the digit before went to the device, before its completion
// (where a start sent beside that end would take over its end packets).
TEST_F(IPMLEptMedia, ABurstOfDigitsReachesTheFarEndAsOneEventEach) {
  Quorvel::Testing::TempDir dir;
  const std::string file = dir.path() + "/relay.cfg";
  std::ofstream(file) << "1 1\n2 2\n3 3\n4 4\n";
  start(1, {{"quorvel.media.postConnectToneRelay.configFilename", file}});
  for (const bool afterTheWire : {true, false}) {
    SCOPED_TRACE(afterTheWire ? "once the digit before reached the far end" : "at each end sent to the device");
    const std::string tag = afterTheWire ? "after the wire" : "at ends";
    FarEnd farEnd(101);
    MediaEngineEndpointNoT& proxy = idle(tag);
    ASSERT_TRUE(proxy.configure(MediaEndpoint::RX_DIRECTION, rxConfig({true, 101}), MediaCallData()));
    ASSERT_TRUE(
        proxy.configure(MediaEndpoint::TX_DIRECTION, txConfig(farEnd.port(), {true, 101}), MediaCallData()));
    ASSERT_TRUE(proxy.start(MediaEndpoint::RXTX_DIRECTION, callWithStartedPeer()));
    ASSERT_TRUE(eventually([&] { return answerCount() == 3; }));
    ASSERT_EQ(m_record->answers.back(), "startStatus RXTX_DIRECTION EPT_OP_OK");
    const std::uint64_t mark = journalMark();
    const auto endsSent = [&] {
      std::size_t ends = 0;
      for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(1000, "ipm_SendRFC2833SignalIDToIP")) {
        ends += entry.sequence > mark && entry.field("state") == "0";
      }
      return ends;
    };
    // An event is the packets of one timestamp.
    struct Event {
      std::uint32_t timestamp;
      std::set<int> codes;
      std::size_t starts = 0, ends = 0;
    };
    std::vector<Event> events;
    const auto ended = [&] {
      events.clear();
      for (const FarEnd::EventPacket& packet : farEnd.eventPackets()) {
        if (events.empty() || events.back().timestamp != packet.timestamp) events.push_back({packet.timestamp, {}});
        events.back().codes.insert(packet.code);
        ++(packet.end ? events.back().ends : events.back().starts);
      }
      return static_cast<std::size_t>(
          std::count_if(events.begin(), events.end(), [](const Event& event) { return event.ends > 0; }));
    };
    for (std::uint32_t digit = 1; digit <= 4; ++digit) {
      if (digit > 1 && afterTheWire) ASSERT_TRUE(eventually([&] { return ended() == digit - 1; }));
      if (digit > 1 && !afterTheWire) ASSERT_TRUE(eventually([&] { return endsSent() == digit - 1; }));
      ASSERT_TRUE(proxy.notifyPeerEvent(new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, digit, 0)));
    }
    EXPECT_TRUE(eventually([&] { return ended() >= 4; })) << events.size() << " events";
    ASSERT_EQ(events.size(), 4u);
    for (int digit = 1; digit <= 4; ++digit) {
      SCOPED_TRACE(digit);
      const Event& event = events[static_cast<std::size_t>(digit - 1)];
      EXPECT_EQ(event.codes, std::set<int>{digit});
      EXPECT_GE(event.starts, 1u);
      EXPECT_GE(event.ends, 1u);
    }
    release(tag);
    ASSERT_TRUE(allPooled());
  }
}

// Two endpoints of one call, each on its own device and far end: each
// publishes its receive slot, the call's data gives it to the other, whose
// transmit side listens to it. What one far end sends reaches the other
// unchanged, both ways, across the simulated bus.
TEST_F(IPMLEptMedia, TwoEndpointsOfOneCallExchangeSlotsAndCarryAudioBothWays) {
  start(2);
  // G.711 of the bus's own law, so that nothing is converted on the way.
  const int payloadType = qsim::Simulation::instance().bus().encoding() == qsim::Encoding::Alaw ? 8 : 0;
  struct Side {
    std::string tag;
    std::shared_ptr<MediaTesting::CallbackRecord> record = std::make_shared<MediaTesting::CallbackRecord>();
    MediaEngineEndpointNoT* proxy = nullptr;
    std::string device;
    int rtpPort = 0;
    unsigned long slot = 0;
  };
  Side sides[2] = {{.tag = "a"}, {.tag = "b"}};
  FarEnd farEnds[2] = {FarEnd(payloadType), FarEnd(payloadType)};
  for (unsigned i = 0; i < 2; ++i) {
    Side& side = sides[i];
    side.proxy = endpoint(side.tag, "call", i, new MediaTesting::RecordingCallback(side.record));
    ASSERT_TRUE(reaches(side.tag, "IDLE"));
    onMachine(side.tag, [&](IPMLEptSM& machine) {
      side.device = machine.m_pIPMLDevice->getDeviceInfo().getName();
      side.rtpPort = static_cast<int>(machine.m_pIPMLDevice->getRtpPort().getValue());
      ASSERT_EQ(side.record->peerData.size(), 1u);
      const auto* published = dynamic_cast<const CTBusPeerData*>(side.record->peerData[0].second.get());
      ASSERT_NE(published, nullptr);
      side.slot = published->getTimeslot();
    });
    const auto state = qsim::dlg::ipmState(side.device);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(side.slot, static_cast<unsigned long>(state->xmitSlot));
    ASSERT_TRUE(side.proxy->configure(MediaEndpoint::RX_DIRECTION,
                                      rtpConfig(payloadType, 20, side.rtpPort, state->address), MediaCallData()));
    ASSERT_TRUE(side.proxy->configure(MediaEndpoint::TX_DIRECTION,
                                      rtpConfig(payloadType, 20, farEnds[i].port(), "127.0.0.1"), MediaCallData()));
  }
  ASSERT_NE(sides[0].device, sides[1].device);
  MediaCallData call = MediaTesting::sendReceiveCall(2);
  for (unsigned i = 0; i < 2; ++i) MediaTesting::startReceiveSide(call, i, new CTBusPeerData(sides[i].slot));
  for (Side& side : sides) ASSERT_TRUE(side.proxy->start(MediaEndpoint::RXTX_DIRECTION, call));
  for (Side& side : sides) {
    ASSERT_TRUE(reaches(side.tag, "STREAMING"));
    std::vector<std::string> answers;
    runOn(*m_engine, [&] { answers = side.record->answers; });
    EXPECT_EQ(answers, (Answers{"sendPeerData RX_DIRECTION", "configureStatus RX_DIRECTION EPT_OP_OK",
                                "configureStatus TX_DIRECTION EPT_OP_OK", "startStatus RXTX_DIRECTION EPT_OP_OK"}));
  }
  // Each transmits what the other receives.
  EXPECT_EQ(qsim::dlg::ipmState(sides[0].device)->listening, std::optional<long>(sides[1].slot));
  EXPECT_EQ(qsim::dlg::ipmState(sides[1].device)->listening, std::optional<long>(sides[0].slot));

  for (unsigned from = 0; from < 2; ++from) {
    SCOPED_TRACE("from " + sides[from].tag);
    std::vector<std::uint8_t> audio(160 * 10);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(0x21 + 7 * i + 50 * from);
    farEnds[from].sendAudio(static_cast<std::uint16_t>(sides[from].rtpPort), audio);
    FarEnd& other = farEnds[1 - from];
    EXPECT_TRUE(eventually([&] { return other.heard(audio); }));
  }

  for (Side& side : sides) {
    ASSERT_TRUE(side.proxy->stop(MediaEndpoint::RXTX_DIRECTION));
    ASSERT_TRUE(reaches(side.tag, "IDLE"));
    release(side.tag);
  }
  ASSERT_TRUE(allPooled());
  for (const Side& side : sides) {
    EXPECT_FALSE(qsim::dlg::ipmState(side.device)->mediaRunning);
    EXPECT_FALSE(qsim::dlg::ipmState(side.device)->listening.has_value());
  }
}

}  // namespace
