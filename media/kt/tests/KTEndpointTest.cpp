// The engine-side endpoint: its configuration keys, its topology, its RTP
// port and CT-bus slot, its capacity and its end, on a running engine
// whose board calls are disabled.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/RedirectRxEndpointSpec>

#include "KTEndpoint.h"
#include "KTMediaEngine.h"
#include "KTProxyEvents.h"
#include "KTTestSupport.h"
#include "KTUtil.h"
#include "MediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace KTTesting;
using Quorvel::Testing::LogCapture;

namespace {

// A recording callback that also keeps the last capacity it was given.
class CapacityCallback : public MediaTesting::RecordingCallback {
public:
  CapacityCallback(std::shared_ptr<MediaTesting::CallbackRecord> record,
                   std::shared_ptr<MediaEndpointCapacity> capacity)
      : RecordingCallback(std::move(record)), m_capacity(std::move(capacity)) {}
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    *m_capacity = *capacity;
    return RecordingCallback::setCapacity(direction, capacity);
  }

private:
  std::shared_ptr<MediaEndpointCapacity> m_capacity;
};

class KTEndpointTest : public KTTest {
protected:
  void SetUp() override {
    KTTest::SetUp();
    ASSERT_TRUE(m_engine.configure(makeConfig(with(boardSettings(), {{"quorvel.media.kt.disableKtApiCall", true}}))));
    Task::State current;
    ASSERT_TRUE(m_engine.addTaskStateObserver(&m_waiter, current));
    ASSERT_TRUE(m_engine.start());
    ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
  }
  void TearDown() override {
    EXPECT_TRUE(m_engine.stop());
    EXPECT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
    EXPECT_TRUE(m_engine.waitUntilDone());
    KTTest::TearDown();
  }

  KTMediaEngineImpl& engine() { return m_engine.getImpl(); }

  // A configured endpoint, initialized with its endpoint spec.
  bool initialize(KTEndpoint& endpoint, MediaEndpointSpec* spec) {
    EXPECT_TRUE(endpoint.configure(*makeConfig(boardSettings())));
    return endpoint.initialize("call-1", engine(),
                               KTUnmadeEndpoints::CallbackPtr(new MediaTesting::RecordingCallback(m_record)), 7, spec,
                               CountedObjPtr<KTMediaObject, ReferenceCount>(), 3, "192.0.2.50");
  }

  // The pools' next values, given back at once.
  unsigned nextPort() {
    unsigned port = 0;
    EXPECT_TRUE(engine().acquireRTPPort(port));
    engine().releaseRTPPort(port);
    return port;
  }
  unsigned nextSlot() {
    unsigned slot = 0;
    EXPECT_TRUE(engine().acquireCTBusTimeSlot(slot));
    engine().releaseCTBusTimeSlot(slot);
    return slot;
  }

  KTMediaEngine m_engine;
  StateWaiter m_waiter;
  std::shared_ptr<MediaTesting::CallbackRecord> m_record = std::make_shared<MediaTesting::CallbackRecord>();
};

}  // namespace

TEST_F(KTEndpointTest, ConfigurationKeys) {
  struct Case {
    const char* name;
    Settings settings;
    bool result;
    std::vector<std::pair<LogLevel, std::string>> lines;
    std::function<void(const KTEndpoint&)> check;
  };
  const auto none = [](const KTEndpoint&) {};
  const std::vector<Case> cases = {
      {"defaults",
       {},
       true,
       {{DEBUG, "Media format on ct bus = pcmu"}},
       [](const KTEndpoint& e) {
         EXPECT_EQ(e.getInitialDelayMs(), 40);
         EXPECT_EQ(e.getMaxDelayMs(), 120);
         EXPECT_EQ(e.getDefaultCTBusMediaFormat().getValue(), 0u);
         unsigned slot = 0;
         EXPECT_FALSE(e.getTxTimeslot(slot));
       }},
      {"no CT-bus audio format",
       {{"quorvel.media.defaultCtBusAudioFormat", {}}},
       false,
       {{ERROR, "Property quorvel.media.defaultCtBusAudioFormat is not set"}},
       none},
      {"CT-bus audio format that is no payload type",
       {{"quorvel.media.defaultCtBusAudioFormat", std::string("mp3")}},
       false,
       {{ERROR,
         "Property quorvel.media.defaultCtBusAudioFormat set to invalid "
         "value mp3"}},
       none},
      {"a-law, delays, forced Tx slot and the rest",
       {{"quorvel.media.defaultCtBusAudioFormat", std::string("alaw")},
        {"quorvel.media.kt.initialDelayMs", 60},
        {"quorvel.media.kt.maxDelayMs", 200},
        {"quorvel.media.kt.txTimeSlot", 5},
        {"quorvel.media.toneClamping", true},
        {"quorvel.media.ip.tos", 200},
        {"quorvel.media.ethernet.8021pq.VoiceUserPriority", 6},
        {"quorvel.media.rtp.rfc2833DefaultPayloadType", 96}},
       true,
       {{DEBUG, "Media format on ct bus = pcma"},
        {DEBUG, "Overriding jitter buffer initial play-back delay to 60 msec"},
        {DEBUG, "Overriding jitter buffer max delay to 200 msec"},
        {WARN, "Forcing Tx timeslot to 5 should only be used in testing"},
        {WARN, "Tone clamping cannot be enabled with this version."},
        {DEBUG, "Setting ip TOS to c8"},
        {DEBUG, "Setting ethernet 802.1pq voice priority to 6"},
        {DEBUG, "Setting 2833 default payload type to 96"}},
       [](const KTEndpoint& e) {
         EXPECT_EQ(e.getInitialDelayMs(), 60);
         EXPECT_EQ(e.getMaxDelayMs(), 200);
         unsigned slot = 0;
         EXPECT_TRUE(e.getTxTimeslot(slot));
         EXPECT_EQ(slot, 5u);
       }},
      {"board port neither A nor B, after the keys before it",
       {{"quorvel.media.kt.port", std::string("C")}, {"quorvel.media.kt.initialDelayMs", 80}},
       false,
       {{DEBUG, "Overriding jitter buffer initial play-back delay to 80 msec"}},
       [](const KTEndpoint& e) { EXPECT_EQ(e.getInitialDelayMs(), 80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    KTEndpoint endpoint;
    EXPECT_EQ(endpoint.configure(*makeConfig(with(boardSettings(), c.settings))), c.result);
    for (const auto& [level, line] : c.lines) EXPECT_TRUE(capture.contains(level, line)) << line;
    c.check(endpoint);
  }
}

TEST_F(KTEndpointTest, TopologyFromTheSpecAndResourcesTakenAndGivenBack) {
  struct Case {
    const char* name;
    std::function<MediaEndpointSpec*()> spec;
    KTEndpoint::Topology topology;
    std::pair<LogLevel, std::string> line;
  };
  const std::vector<Case> cases = {
      {"null", [] { return nullptr; }, KTEndpoint::SEND_RECV, {ERROR, "Endpoint spec is null."}},
      {"redirect",
       [] { return new RedirectRxEndpointSpec("ept-1"); },
       KTEndpoint::REDIRECT_RX,
       {DEBUG, "Redirect endpoint"}},
      {"fork", [] { return new ForkTxEndpointSpec("ept-1"); }, KTEndpoint::FORK_TX, {DEBUG, "Fork endpoint"}},
      {"send-receive", [] { return new SndRecvEndpointSpec; }, KTEndpoint::SEND_RECV, {DEBUG, "SndRecv endpoint"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    KTEndpoint endpoint;
    ASSERT_TRUE(initialize(endpoint, c.spec()));
    EXPECT_TRUE(logged(capture, c.line.first, c.line.second));
    EXPECT_EQ(endpoint.getTopology(), c.topology);
    EXPECT_STREQ(endpoint.getCurrentStateName(), "STOPPED");
    EXPECT_EQ(endpoint.getRtpPort(), 5000u);
    unsigned slot = 0;
    ASSERT_TRUE(endpoint.getRxTimeslot(slot));
    EXPECT_EQ(slot, 10u);
    EXPECT_NE(nextPort(), 5000u);
    EXPECT_NE(nextSlot(), 10u);

    ASSERT_TRUE(endpoint.kill());
    EXPECT_STREQ(endpoint.getCurrentStateName(), "IDLE");
    EXPECT_EQ(endpoint.getTopology(), KTEndpoint::NO_TOPOLOGY);
    EXPECT_FALSE(endpoint.getRxTimeslot(slot));
    EXPECT_EQ(nextPort(), 5000u);
    EXPECT_EQ(nextSlot(), 10u);
  }
}

TEST_F(KTEndpointTest, FailedInitializationKeepsNothing) {
  // No RTP port: no CT-bus slot is taken either.
  std::vector<unsigned> ports;
  for (unsigned port = 0; engine().acquireRTPPort(port);) ports.push_back(port);
  {
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    auto deleted = std::make_shared<bool>(false);
    KTEndpoint endpoint;
    EXPECT_FALSE(initialize(endpoint, new FlaggedSpec(deleted)));
    EXPECT_TRUE(*deleted);
    EXPECT_TRUE(logged(capture, ERROR, "Doduredov endpoint failled to get an UDP port for RTP"));
    EXPECT_EQ(nextSlot(), 10u);
  }
  // Given back from the last, so that the pool hands them out as before.
  for (auto port = ports.rbegin(); port != ports.rend(); ++port) engine().releaseRTPPort(*port);

  // No CT-bus slot: the port taken goes back at once.
  std::vector<unsigned> slots;
  for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) slots.push_back(slot);
  {
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    KTEndpoint endpoint;
    EXPECT_FALSE(initialize(endpoint, new SndRecvEndpointSpec));
    EXPECT_TRUE(logged(capture, ERROR, "Doduredov endpoint failled to get a CT Bus timeslot"));
    EXPECT_EQ(nextPort(), 5000u);
  }
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) engine().releaseCTBusTimeSlot(*slot);
}

TEST_F(KTEndpointTest, DestroyedWithoutKillGivesItsPortAndSlotBack) {
  {
    KTEndpoint endpoint;
    ASSERT_TRUE(initialize(endpoint, new SndRecvEndpointSpec));
    EXPECT_NE(nextPort(), 5000u);
  }
  EXPECT_EQ(nextPort(), 5000u);
  EXPECT_EQ(nextSlot(), 10u);
}

TEST_F(KTEndpointTest, CapacityOfTheReceiveDirectionOnly) {
  KTEndpoint endpoint;
  ASSERT_TRUE(endpoint.configure(*makeConfig(boardSettings())));
  auto capacity = std::make_shared<MediaEndpointCapacity>();
  ASSERT_TRUE(
      endpoint.initialize("call-1", engine(), KTUnmadeEndpoints::CallbackPtr(new CapacityCallback(m_record, capacity)),
                          7, new SndRecvEndpointSpec, CountedObjPtr<KTMediaObject, ReferenceCount>(), 3, "192.0.2.50"));
  ASSERT_TRUE(endpoint.processEvent(KTMediaEvent(KTEventType::eGET_CAPACITY, MediaEndpoint::TX_DIRECTION)));
  EXPECT_TRUE(capacity->empty());
  ASSERT_TRUE(endpoint.processEvent(KTMediaEvent(KTEventType::eGET_CAPACITY, MediaEndpoint::RX_DIRECTION)));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{"setCapacity TX_DIRECTION", "setCapacity RX_DIRECTION"}));
  ASSERT_EQ(capacity->size(), 6u);
  EXPECT_EQ(std::string(static_cast<const char*>((*capacity)["IPv4 Address"].at(0))), "192.0.2.50");
  EXPECT_EQ(static_cast<int>((*capacity)["UDP Port"].at(0)), 5000);
  ASSERT_EQ((*capacity)["Payload type"].size(), 2u);
  EXPECT_EQ(static_cast<int>((*capacity)["Payload type"][0]), 0);
  EXPECT_EQ(static_cast<int>((*capacity)["Payload type"][1]), 8);
  EXPECT_TRUE((*capacity)["Payload size"].empty());
  EXPECT_TRUE(static_cast<bool>((*capacity)["Rfc 2833 support"].at(0)));
  EXPECT_EQ(static_cast<int>((*capacity)["Rfc 2833 payload type"].at(0)), 101);
  ASSERT_TRUE(endpoint.kill());
}

TEST_F(KTEndpointTest, DirectionConfigurations) {
  KTEndpoint endpoint;
  ASSERT_TRUE(initialize(endpoint, new SndRecvEndpointSpec));
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  auto* rx = new MediaEndpointConfig;
  ASSERT_TRUE(endpoint.processEvent(KTConfigureEvent(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, rx, 1)));
  EXPECT_EQ(endpoint.getConfig(MediaEndpoint::RX_DIRECTION), rx);
  ASSERT_TRUE(endpoint.processEvent(
      KTConfigureEvent(KTEventType::eCONFIGURE, MediaEndpoint::RXTX_DIRECTION, new MediaEndpointConfig, 1)));
  EXPECT_TRUE(logged(capture, ERROR, "Invalid configuration direction:RXTX_DIRECTION"));
  // A start cannot be served yet: it is answered as failed, never left waiting.
  ASSERT_TRUE(endpoint.processEvent(
      KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::RX_DIRECTION, MediaCallData(), 1)));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{"configureStatus RX_DIRECTION EPT_OP_OK",
                                                         "configureStatus RXTX_DIRECTION EPT_OP_OK",
                                                         "startStatus RX_DIRECTION EPT_OP_FAILED"}));
  ASSERT_TRUE(endpoint.kill());
  EXPECT_EQ(endpoint.getConfig(MediaEndpoint::RX_DIRECTION), nullptr);
}

TEST(KTMediaEvents, TextsAndCopies) {
  EXPECT_STREQ(KTEventType::getTypeString(KTEventType::eRTP_EVENT_STOP), "eRTP_EVENT_STOP");
  EXPECT_STREQ(KTEventType::getTypeString(static_cast<KTEventType::Type>(11)), "???");
  std::ostringstream text;
  text << KTMediaEvent() << '|' << KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::TX_DIRECTION, 3) << '|'
       << KTToneEvent(KTEventType::eTONE_START, 0x10003);
  EXPECT_EQ(text.str(), "eUNDEF UNDEF_DIRECTION |eSTOP TX_DIRECTION  Proxy ID 3|eTONE_START UNDEF_DIRECTION " +
                            std::string(KTUtil::getToneName(0x10003)));

  // A configuration is copied with the event, or absent in both.
  auto* config = new MediaEndpointConfig;
  config->setIntParameter("x", 1);
  const KTConfigureEvent configure(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, config, 1);
  const std::unique_ptr<KTConfigureEvent> copy(configure.clone());
  ASSERT_NE(copy->getConfig(), nullptr);
  EXPECT_NE(copy->getConfig(), config);
  int value = 0;
  EXPECT_TRUE(copy->getConfig()->getIntParameter("x", value));
  EXPECT_EQ(value, 1);
  const KTConfigureEvent empty(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, nullptr, 1);
  EXPECT_EQ(std::unique_ptr<KTConfigureEvent>(empty.clone())->getConfig(), nullptr);

  // Peer data is the event's own copy.
  auto peer = std::make_unique<CTBusPeerData>(7);
  const KTPeerDataEvent peerEvent(KTEventType::eRECV_PEERDATA, MediaEndpoint::TX_DIRECTION, *peer, 1);
  peer.reset();
  EXPECT_EQ(std::unique_ptr<KTPeerDataEvent>(peerEvent.clone())->getPeerData()->getTimeslot(), 7u);

  MediaCallData data = MediaTesting::sendReceiveCall(2);
  const KTMediaCallDataEvent start(KTEventType::eSTART, MediaEndpoint::TX_DIRECTION, data, 1);
  data.m_vEptData.clear();
  EXPECT_EQ(std::unique_ptr<KTMediaCallDataEvent>(start.clone())->getMediaCallData().m_vEptData.size(), 2u);
}
