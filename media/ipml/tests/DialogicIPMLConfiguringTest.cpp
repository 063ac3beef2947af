// Configuring an IP media endpoint on the simulated board: the parameters a
// transmit or receive request sets on the device and their order, the echo
// canceller's tail codes, the requests refused, the failures of a step, the
// time-out, and the requests that wait while a step runs.
#include <quorvel/MediaCallData>
#include <quorvel/MediaEndpointConfig>

#include "DialogicIPMLEptConfiguringState.h"
#include "IPMLEngineFixture.h"
#include "MediaTestSupport.h"

using namespace IPMLTesting;

namespace {

using Parameters = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
constexpr const char* kConfiguringLogger = "quorvel.pstn.dialogic.IPML.eptSM";

// An engine configuration with typed echo-canceller values; unset ones keep
// their catalogue defaults.
TSHandle<ROConfiguration> ecConfig(std::optional<bool> enable, std::optional<int> taps, std::optional<bool> nlp) {
  auto* map = new ParameterHashMap;
  if (enable) map->setBoolParameter("quorvel.media.dialogic.ec.enable", *enable);
  if (taps) map->setIntParameter("quorvel.media.dialogic.ec.numTaps", *taps);
  if (nlp) map->setBoolParameter("quorvel.media.dialogic.ec.enableNLP", *nlp);
  map->setBoolParameter("quorvel.media.debug.ipml.enableIpmClose", false);
  ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
  return TSHandle<ROConfiguration>(map);
}

// A request's configuration; a payload type only when given.
MediaEndpointConfig* rfc2833(bool support, std::optional<int> payloadType) {
  auto* config = new MediaEndpointConfig;
  config->setBoolParameter("Rfc 2833 support", support);
  if (payloadType) config->setIntParameter("Rfc 2833 payload type", *payloadType);
  return config;
}

// The receive side as the device offers it.
MediaEndpointConfig* deviceRx(MediaEndpointConfig* config) {
  const auto device = qsim::dlg::ipmState("ipmB1C1");
  config->setStringParameter("IPv4 Address", device->address.c_str());
  config->setIntParameter("UDP Port", static_cast<int>(device->rtpPort));
  return config;
}

class IPMLEptConfiguring : public IPMLEngineFixture {
protected:
  // A new endpoint in IDLE on ipmB1C1, its set-up answer forgotten.
  MediaEngineEndpointNoT& idle(const std::string& tag) {
    m_record = std::make_shared<MediaTesting::CallbackRecord>();
    MediaEngineEndpointNoT* proxy = endpoint(tag, "call", 0, new MediaTesting::RecordingCallback(m_record));
    EXPECT_TRUE(reaches(tag, "IDLE"));
    m_record->answers.clear();
    m_parametersBefore = parameters().size();
    return *proxy;
  }
  // What the device confirmed since the endpoint reached IDLE.
  Parameters newParameters() {
    const Parameters all = parameters();
    return {all.begin() + static_cast<std::ptrdiff_t>(m_parametersBefore), all.end()};
  }
  static Parameters parameters() { return qsim::dlg::ipmState("ipmB1C1")->parameters; }
  bool configure(MediaEngineEndpointNoT& proxy, MediaEndpoint::Direction direction, MediaEndpointConfig* config) {
    return proxy.configure(direction, config, MediaCallData());
  }
  // The step of the configuring state now current.
  std::string innerStateOf(const std::string& tag) {
    std::string name;
    onMachine(tag, [&](IPMLEptSM& machine) {
      const auto* state = dynamic_cast<const IPMLEptConfiguringState*>(machine.currentState()->second.m_pState.get());
      ASSERT_NE(state, nullptr);
      name = state->getInnerStateName();
    });
    return name;
  }

  std::shared_ptr<MediaTesting::CallbackRecord> m_record;
  std::size_t m_parametersBefore = 0;
};

const std::vector<std::string> kTxOk{"configureStatus TX_DIRECTION EPT_OP_OK"};
const std::vector<std::string> kRxOk{"configureStatus RX_DIRECTION EPT_OP_OK"};

// Transmit then receive, each from the start: the echo canceller only on
// transmit, each parameter after the device confirmed the one before, and
// no timer left once the endpoint is back in IDLE.
TEST_F(IPMLEptConfiguring, TransmitThenReceiveSetTheirParametersInOrder) {
  startWith(1, ecConfig({}, {}, {}));
  MediaEngineEndpointNoT& proxy = idle("a");
  ASSERT_TRUE(configure(proxy, MediaEndpoint::TX_DIRECTION, rfc2833(true, 101)));
  ASSERT_TRUE(reaches("a", "IDLE"));
  EXPECT_EQ(newParameters(), (Parameters{{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 3}, {0x1008, 101}}));
  EXPECT_EQ(m_record->answers, kTxOk);

  ASSERT_TRUE(configure(proxy, MediaEndpoint::RX_DIRECTION, deviceRx(rfc2833(true, 96))));
  ASSERT_TRUE(reaches("a", "IDLE"));
  sync();
  EXPECT_EQ(newParameters(),
            (Parameters{{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 3}, {0x1008, 101}, {0x1004, 3}, {0x1009, 96}}));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{kTxOk[0], kRxOk[0]}));
  onMachine("a", [](IPMLEptSM& machine) {
    int payloadType = 0;
    ASSERT_NE(machine.m_pTxConfig, nullptr);
    ASSERT_NE(machine.m_pRxConfig, nullptr);
    EXPECT_TRUE(machine.m_pTxConfig->getIntParameter("Rfc 2833 payload type", payloadType) && payloadType == 101);
    EXPECT_TRUE(machine.m_pRxConfig->getIntParameter("Rfc 2833 payload type", payloadType) && payloadType == 96);
  });
  runOn(*m_engine, [&] { EXPECT_TRUE(m_timers.m_timers.empty()); });
}

// The echo canceller's settings as a transmit request without RFC 2833 sets
// them: the tail code of each number of taps, the canceller off, NLP on.
TEST_F(IPMLEptConfiguring, EchoCancellerSettingsFollowTheConfiguration) {
  const struct {
    std::optional<bool> enable;
    std::optional<int> taps;
    std::optional<bool> nlp;
    Parameters expected;
    const char* logged;
  } rows[] = {
      {{}, 64, {}, {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 64ms"},
      {{}, 32, {}, {{0x1005, 1}, {0x1000, 3}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 32ms"},
      {{}, 24, {}, {{0x1005, 1}, {0x1000, 8}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 24ms"},
      {{}, 16, {}, {{0x1005, 1}, {0x1000, 2}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 16ms"},
      {{}, 8, {}, {{0x1005, 1}, {0x1000, 1}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 8ms"},
      {{}, 15, {}, {{0x1005, 1}, {0x1000, 1}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 8ms"},
      {{}, 39, {}, {{0x1005, 1}, {0x1000, 3}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 32ms"},
      {{}, 40, {}, {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 64ms"},
      {{}, 0, {}, {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 64ms"},
      {{}, -5, {}, {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 1}}, "IPML sw echo cancellation tail is 64ms"},
      {{}, 100, true, {{0x1005, 1}, {0x1000, 4}, {0x101E, 1}, {0x1004, 1}}, "IPML sw echo cancellation NLP is enabled"},
      {false, 16, true, {{0x1005, 0}, {0x1004, 1}}, "IPML sw echo cancellation is disabled"},
  };
  // One engine serves the rows: each endpoint gets the row's configuration
  // in place of the engine's, as if the engine had been configured so.
  startWith(1, ecConfig({}, {}, {}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.logged + std::string(" taps=") + std::to_string(row.taps.value_or(0)));
    LogCapture log(kConfiguringLogger, DEBUG);
    MediaEngineEndpointNoT& proxy = idle("a");
    onMachine("a", [&](IPMLEptSM& machine) { machine.m_hConfig = ecConfig(row.enable, row.taps, row.nlp); });
    ASSERT_TRUE(configure(proxy, MediaEndpoint::TX_DIRECTION, rfc2833(false, {})));
    ASSERT_TRUE(reaches("a", "IDLE"));
    EXPECT_EQ(newParameters(), row.expected);
    EXPECT_EQ(m_record->answers, kTxOk);
    EXPECT_TRUE(logged(log, DEBUG, row.logged));
    EXPECT_TRUE(logged(log, DEBUG, "RFC 2833 is disabled"));
    release("a");
    ASSERT_TRUE(allPooled());
  }
}

// Each refused request or failed step answers FAILED in its own direction
// and takes the endpoint out of service; what the device confirmed shows
// how far the request went.
TEST_F(IPMLEptConfiguring, RefusedRequestsAndFailedStepsEndOutOfService) {
  enum Fault { NONE, REFUSED, ERROR_EVENT };
  const auto otherAddress = [] {
    auto* config = deviceRx(rfc2833(false, {}));
    config->setStringParameter("IPv4 Address", "10.1.2.3");
    return config;
  };
  const auto otherPort = [] {
    auto* config = deviceRx(rfc2833(false, {}));
    config->setIntParameter("UDP Port", static_cast<int>(qsim::dlg::ipmState("ipmB1C1")->rtpPort) + 2);
    return config;
  };
  const auto portAsText = [] {
    auto* config = deviceRx(rfc2833(false, {}));
    config->setStringParameter("UDP Port", std::to_string(qsim::dlg::ipmState("ipmB1C1")->rtpPort).c_str());
    return config;
  };
  const auto noAddress = [] {
    auto* config = rfc2833(false, {});
    config->setIntParameter("UDP Port", static_cast<int>(qsim::dlg::ipmState("ipmB1C1")->rtpPort));
    return config;
  };
  const struct {
    const char* name;
    MediaEndpoint::Direction direction;
    std::function<MediaEndpointConfig*()> config;
    Fault fault;
    Parameters expected;
    std::string answer;
    std::string error;
  } rows[] = {
      {"another address", MediaEndpoint::RX_DIRECTION, otherAddress, NONE, {}, "RX_DIRECTION",
       "invalid IP address in config : 10.1.2.3"},
      {"no address", MediaEndpoint::RX_DIRECTION, noAddress, NONE, {}, "RX_DIRECTION",
       "invalid IP address in config : "},
      {"another port", MediaEndpoint::RX_DIRECTION, otherPort, NONE, {}, "RX_DIRECTION",
       "invalid RTP local port in config : "},
      {"a port as text", MediaEndpoint::RX_DIRECTION, portAsText, NONE, {}, "RX_DIRECTION",
       "invalid RTP local port in config : "},
      {"payload type 95", MediaEndpoint::RX_DIRECTION, [] { return deviceRx(rfc2833(true, 95)); }, NONE,
       {{0x1004, 3}}, "RX_DIRECTION", "95 : invalid value for dtmf payload. Should be in [96,127]"},
      {"payload type 128", MediaEndpoint::TX_DIRECTION, [] { return rfc2833(true, 128); }, NONE,
       {{0x1005, 1}, {0x1000, 4}, {0x101E, 0}, {0x1004, 3}}, "TX_DIRECTION",
       "128 : invalid value for dtmf payload. Should be in [96,127]"},
      {"payload type -1", MediaEndpoint::RX_DIRECTION, [] { return deviceRx(rfc2833(true, -1)); }, NONE,
       {{0x1004, 3}}, "RX_DIRECTION", "-1 : invalid value for dtmf payload. Should be in [96,127]"},
      {"no payload type", MediaEndpoint::RX_DIRECTION, [] { return deviceRx(rfc2833(true, {})); }, NONE,
       {{0x1004, 3}}, "RX_DIRECTION", ""},
      {"both directions", MediaEndpoint::RXTX_DIRECTION, [] { return rfc2833(false, {}); }, NONE, {},
       "RXTX_DIRECTION", ""},
      {"a step refused", MediaEndpoint::TX_DIRECTION, [] { return rfc2833(false, {}); }, REFUSED, {},
       "TX_DIRECTION", ""},
      {"a step failing", MediaEndpoint::RX_DIRECTION, [] { return deviceRx(rfc2833(false, {})); }, ERROR_EVENT, {},
       "RX_DIRECTION", "failed to set IPML parameter"},
  };
  startWith(1, ecConfig({}, {}, {}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log(kConfiguringLogger, DEBUG);
    MediaEngineEndpointNoT& proxy = idle(row.name);
    const std::size_t setParmsBefore = qsim::dlg::journal().latest(100000, "ipm_SetParm").size();
    if (row.fault != NONE) {
      qsim::dlg::fail("ipm_SetParm", {.error = EIPM_SIM_BADPARM, .failEvent = row.fault == ERROR_EVENT ? IPMEV_ERROR : 0});
    }
    ASSERT_TRUE(configure(proxy, row.direction, row.config()));
    ASSERT_TRUE(reaches(row.name, "OUT_OF_SERVICE"));
    EXPECT_EQ(newParameters(), row.expected);
    EXPECT_EQ(m_record->answers, std::vector<std::string>{"configureStatus " + row.answer + " EPT_OP_FAILED"});
    if (!row.error.empty()) EXPECT_EQ(linesWith(log.messages(ERROR), row.error).size(), 1u) << row.error;
    if (row.direction == MediaEndpoint::RXTX_DIRECTION) {
      EXPECT_EQ(qsim::dlg::journal().latest(100000, "ipm_SetParm").size(), setParmsBefore);
    }
  }
}

// A step that never completes: after the state's time-out the endpoint is
// out of service and the request is answered as failed.
TEST_F(IPMLEptConfiguring, AStepWithoutCompletionTimesOut) {
  startWith(1, ecConfig({}, {}, {}));
  LogCapture log(kConfiguringLogger, WARN);
  MediaEngineEndpointNoT& proxy = idle("a");
  qsim::dlg::device("ipmB1C1").holdCompletions();
  ASSERT_TRUE(configure(proxy, MediaEndpoint::TX_DIRECTION, rfc2833(false, {})));
  ASSERT_TRUE(reaches("a", "CONFIGURING"));
  EXPECT_EQ(innerStateOf("a"), "CONFIGURING::EC_ACTIVE");
  fireTimer();
  EXPECT_EQ(stateOf("a"), "OUT_OF_SERVICE");
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{"configureStatus TX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_TRUE(logged(log, WARN, "IPMLEptSM got a timeout in state CONFIGURING"));
  qsim::dlg::device("ipmB1C1").releaseCompletions();
}

// A stop request and the end of the endpoint that arrive while a step waits
// are kept, and handled once the configuring is over.
TEST_F(IPMLEptConfiguring, RequestsDuringAStepWaitForItsEnd) {
  startWith(1, ecConfig({}, {}, {}));
  LogCapture log(kConfiguringLogger, DEBUG);
  MediaEngineEndpointNoT& proxy = idle("a");
  qsim::dlg::device("ipmB1C1").holdCompletions();
  ASSERT_TRUE(configure(proxy, MediaEndpoint::RX_DIRECTION, deviceRx(rfc2833(false, {}))));
  ASSERT_TRUE(reaches("a", "CONFIGURING"));
  ASSERT_TRUE(proxy.stop(MediaEndpoint::RX_DIRECTION));
  sync();
  EXPECT_EQ(innerStateOf("a"), "CONFIGURING::DTMF_MODE");
  EXPECT_TRUE(m_record->answers.empty());
  EXPECT_EQ(qsim::dlg::device("ipmB1C1").releaseCompletions(), 1u);
  ASSERT_TRUE(reaches("a", "IDLE"));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{kRxOk[0], "stopStatus RX_DIRECTION EPT_OP_OK"}));

  qsim::dlg::device("ipmB1C1").holdCompletions();
  ASSERT_TRUE(configure(proxy, MediaEndpoint::RX_DIRECTION, deviceRx(rfc2833(false, {}))));
  ASSERT_TRUE(reaches("a", "CONFIGURING"));
  release("a");
  ASSERT_TRUE(eventually([&] {
    return logged(log, DEBUG, "unexpected end of call in state CONFIGURING::DTMF_MODE. Will be processed later");
  }));
  EXPECT_EQ(qsim::dlg::device("ipmB1C1").releaseCompletions(), 1u);
  ASSERT_TRUE(allPooled());
  // The configuring ran to its end before the endpoint went.
  EXPECT_EQ(m_record->answers.back(), kRxOk[0]);
  EXPECT_TRUE(logged(log, DEBUG, "IDLE --> OUT_OF_SERVICE"));
}

}  // namespace
