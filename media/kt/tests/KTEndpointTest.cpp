// The engine-side endpoint: its configuration keys, its topology, its RTP
// port and CT-bus slot, its capacity and its end, on a running engine
// whose board calls are disabled.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/RedirectRxEndpointSpec>

#include "KTCTBusPeerData.h"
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
  // The test holds the other reference to `capacity`, so it can read the map after the endpoint
  // has taken, used and perhaps dropped the callback.
  CapacityCallback(std::shared_ptr<MediaTesting::CallbackRecord> record,
                   std::shared_ptr<MediaEndpointCapacity> capacity)
      : RecordingCallback(std::move(record)), m_capacity(std::move(capacity)) {}
  // The content is copied out before the pointer is passed on, so what the test reads later does
  // not depend on how long the endpoint keeps its map. A second answer overwrites the first.
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    *m_capacity = *capacity;
    return RecordingCallback::setCapacity(direction, capacity);
  }

private:
  std::shared_ptr<MediaEndpointCapacity> m_capacity;
};

// Each test runs against an engine started afresh by SetUp. That is why the tests can name exact
// pool values: port 5000 and slot 10 are the first ones handed out here, and they come first again
// once an endpoint has given them back.
class KTEndpointTest : public KTRunningEngineTest {
protected:
  // Calls KTTest::SetUp directly instead of the parent's SetUp, then starts the engine here, so
  // that the board settings can be extended with the key that disables the board calls.
  void SetUp() override {
    KTTest::SetUp();
    startEngine(with(boardSettings(), {{"quorvel.media.kt.disableKtApiCall", true}}));
  }

  // A configured endpoint, initialized with its endpoint spec.
  bool initialize(KTEndpoint& endpoint, MediaEndpointSpec* spec) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns bool. A failed configure is therefore reported and
    // initialize is still tried.
    EXPECT_TRUE(endpoint.configure(*makeConfig(boardSettings())));
    // The endpoint takes over `spec` even when this fails, so callers pass a fresh object and
    // never delete it. Null is accepted too: it is logged as an error and the call still succeeds.
    // The callback writes to m_record, which the test can inspect afterwards.
    return endpoint.initialize("call-1", engine(),
                               KTUnmadeEndpoints::CallbackPtr(new MediaTesting::RecordingCallback(m_record)), 7, spec,
                               CountedObjPtr<KTMediaObject, ReferenceCount>(), 3, "192.0.2.50");
  }

  // The pools' next values, given back at once.
  unsigned nextPort() {
    // Taking a value and returning it at once shows what the pool would give next without using it
    // up. While an endpoint holds 5000 this yields another port; after the endpoint has ended it
    // yields 5000 again.
    unsigned port = 0;
    EXPECT_TRUE(engine().acquireRTPPort(port));
    engine().releaseRTPPort(port);
    return port;
  }
  // Works like nextPort, but on the CT-bus slot pool, whose first value here is 10.
  unsigned nextSlot() {
    unsigned slot = 0;
    EXPECT_TRUE(engine().acquireCTBusTimeSlot(slot));
    engine().releaseCTBusTimeSlot(slot);
    return slot;
  }

  // Shared with the callback that initialize() creates, so the answers stay readable whatever the
  // endpoint does with that callback. gtest builds a new fixture for each test, so it starts out
  // empty.
  std::shared_ptr<MediaTesting::CallbackRecord> m_record = std::make_shared<MediaTesting::CallbackRecord>();
};

}  // namespace

// Each case configures a new endpoint and compares the return value, the log lines and the values
// that can be read back. No endpoint is initialized here, so no port or slot is involved.
TEST_F(KTEndpointTest, ConfigurationKeys) {
  struct Case {
    const char* name;
    // Laid over boardSettings(), so a case names just the keys that differ. A key given an empty
    // value is expected to be reported as not set.
    Settings settings;
    bool result;
    // Each of these must be among the captured lines; further lines do not fail the case.
    std::vector<std::pair<LogLevel, std::string>> lines;
    // Runs after a refused configuration as well, so it can also look at what was stored before
    // the refusal.
    std::function<void(const KTEndpoint&)> check;
  };
  const auto none = [](const KTEndpoint&) {};
  // The TOS value is given in decimal but logged in hexadecimal: 200 is 12 * 16 + 8, hence "c8" in
  // the expected line. Tone clamping set to true only brings a warning, and configure still
  // succeeds.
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
         // With no forced slot in the configuration there is no Tx slot to report yet. On a call
         // it arrives with the start event's call data or with the peer data.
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
    // Created inside the loop and before the endpoint, so it catches everything configure logs for
    // this case and nothing from the case before.
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    KTEndpoint endpoint;
    EXPECT_EQ(endpoint.configure(*makeConfig(with(boardSettings(), c.settings))), c.result);
    for (const auto& [level, line] : c.lines) EXPECT_TRUE(capture.contains(level, line)) << line;
    // For the board port case this shows that configure does not roll back: it returns false
    // because of the port "C", yet the initial delay of 80 read earlier stays in the endpoint.
    c.check(endpoint);
  }
}

// All cases share one engine and expect the same port and slot, so a case that failed to give back
// its port or slot would also break the next one.
TEST_F(KTEndpointTest, TopologyFromTheSpecAndResourcesTakenAndGivenBack) {
  struct Case {
    const char* name;
    // A factory instead of a pointer, because the endpoint takes ownership: the spec is made when
    // its case runs, and none is left over if an earlier assertion ends the test.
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
    // Succeeds for the null spec as well, which falls back to SEND_RECV after logging the error.
    ASSERT_TRUE(initialize(endpoint, c.spec()));
    EXPECT_TRUE(logged(capture, c.line.first, c.line.second));
    EXPECT_EQ(endpoint.getTopology(), c.topology);
    EXPECT_STREQ(endpoint.getCurrentStateName(), "STOPPED");
    EXPECT_EQ(endpoint.getRtpPort(), 5000u);
    unsigned slot = 0;
    // The Rx slot is known as soon as the endpoint is initialized, before any start, since
    // initialize takes it from the engine's pool.
    ASSERT_TRUE(endpoint.getRxTimeslot(slot));
    EXPECT_EQ(slot, 10u);
    // The pools now offer something else, which proves that the endpoint really holds 5000 and 10
    // and does not just report them.
    EXPECT_NE(nextPort(), 5000u);
    EXPECT_NE(nextSlot(), 10u);

    // The kill returns the resources while the endpoint object still exists. The checks below
    // therefore test the kill itself and not the destructor.
    ASSERT_TRUE(endpoint.kill());
    EXPECT_STREQ(endpoint.getCurrentStateName(), "IDLE");
    EXPECT_EQ(endpoint.getTopology(), KTEndpoint::NO_TOPOLOGY);
    // After the kill the endpoint must deny having a slot, because the pool may already have
    // handed it to another endpoint.
    EXPECT_FALSE(endpoint.getRxTimeslot(slot));
    EXPECT_EQ(nextPort(), 5000u);
    EXPECT_EQ(nextSlot(), 10u);
  }
}

// Empties one pool at a time to make initialize fail at each of its two acquisitions. The port is
// taken first and the slot second, so only the second failure has something to undo.
TEST_F(KTEndpointTest, FailedInitializationKeepsNothing) {
  // No RTP port: no CT-bus slot is taken either.
  std::vector<unsigned> ports;
  // Drains the pool: the loop ends when acquireRTPPort returns false. The ports are kept so that
  // they can be returned for the second half of the test.
  for (unsigned port = 0; engine().acquireRTPPort(port);) ports.push_back(port);
  {
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    auto deleted = std::make_shared<bool>(false);
    KTEndpoint endpoint;
    EXPECT_FALSE(initialize(endpoint, new FlaggedSpec(deleted)));
    // Checked while the endpoint is still alive, so the spec has to be deleted by the failed
    // initialize and not later by the endpoint's destructor.
    EXPECT_TRUE(*deleted);
    EXPECT_TRUE(logged(capture, ERROR, "Doduredov endpoint failled to get an UDP port for RTP"));
    EXPECT_EQ(nextSlot(), 10u);
  }
  // Given back from the last, so that the pool hands them out as before.
  for (auto port = ports.rbegin(); port != ports.rend(); ++port) engine().releaseRTPPort(*port);

  // No CT-bus slot: the port taken goes back at once.
  std::vector<unsigned> slots;
  // The ports are back by now, so the next initialize gets its port and fails only at the slot.
  for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) slots.push_back(slot);
  {
    const LogCapture capture("quorvel.media.kt.KTEndpoint");
    KTEndpoint endpoint;
    EXPECT_FALSE(initialize(endpoint, new SndRecvEndpointSpec));
    EXPECT_TRUE(logged(capture, ERROR, "Doduredov endpoint failled to get a CT Bus timeslot"));
    // Also checked before the endpoint goes out of scope: the port has to be returned by the
    // failing call itself.
    EXPECT_EQ(nextPort(), 5000u);
  }
  // Returned in reverse for the same reason as the ports above.
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) engine().releaseCTBusTimeSlot(*slot);
}

// The inner block ends the endpoint's life without a kill, so the destructor alone must return the
// port and the slot. Without that, each endpoint dropped early would shrink the pools for as long
// as the engine runs.
TEST_F(KTEndpointTest, DestroyedWithoutKillGivesItsPortAndSlotBack) {
  {
    KTEndpoint endpoint;
    ASSERT_TRUE(initialize(endpoint, new SndRecvEndpointSpec));
    EXPECT_NE(nextPort(), 5000u);
  }
  EXPECT_EQ(nextPort(), 5000u);
  EXPECT_EQ(nextSlot(), 10u);
}

// Both directions are answered through the callback, but only the receive side describes anything.
// The transmit side gets an empty map and no failure.
TEST_F(KTEndpointTest, CapacityOfTheReceiveDirectionOnly) {
  KTEndpoint endpoint;
  ASSERT_TRUE(endpoint.configure(*makeConfig(boardSettings())));
  auto capacity = std::make_shared<MediaEndpointCapacity>();
  // Written out instead of using the fixture's initialize(), which would install a plain
  // RecordingCallback and lose the capacity's content.
  ASSERT_TRUE(
      endpoint.initialize("call-1", engine(), KTUnmadeEndpoints::CallbackPtr(new CapacityCallback(m_record, capacity)),
                          7, new SndRecvEndpointSpec, CountedObjPtr<KTMediaObject, ReferenceCount>(), 3, "192.0.2.50"));
  ASSERT_TRUE(endpoint.processEvent(KTMediaEvent(KTEventType::eGET_CAPACITY, MediaEndpoint::TX_DIRECTION)));
  // The map is empty from the start, so this alone would not show that an answer came. The list of
  // answers checked below does.
  EXPECT_TRUE(capacity->empty());
  ASSERT_TRUE(endpoint.processEvent(KTMediaEvent(KTEventType::eGET_CAPACITY, MediaEndpoint::RX_DIRECTION)));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{"setCapacity TX_DIRECTION", "setCapacity RX_DIRECTION"}));
  // Asserted before the lookups: if reading with [] adds an absent key, as it does in a std::map,
  // a missing "Payload size" would look just like one that is present and empty.
  ASSERT_EQ(capacity->size(), 6u);
  EXPECT_EQ(std::string(static_cast<const char*>((*capacity)["IPv4 Address"].at(0))), "192.0.2.50");
  EXPECT_EQ(static_cast<int>((*capacity)["UDP Port"].at(0)), 5000);
  ASSERT_EQ((*capacity)["Payload type"].size(), 2u);
  // 0 and 8 are the static RTP payload types of PCMU and PCMA, the two formats that the
  // configuration test selects as "pcmu" and "alaw".
  EXPECT_EQ(static_cast<int>((*capacity)["Payload type"][0]), 0);
  EXPECT_EQ(static_cast<int>((*capacity)["Payload type"][1]), 8);
  EXPECT_TRUE((*capacity)["Payload size"].empty());
  EXPECT_TRUE(static_cast<bool>((*capacity)["Rfc 2833 support"].at(0)));
  EXPECT_EQ(static_cast<int>((*capacity)["Rfc 2833 payload type"].at(0)), 101);
  ASSERT_TRUE(endpoint.kill());
}

// Follows one endpoint from an accepted configuration through a refused one and a failed start to
// the kill, using the real board paths with the board calls disabled.
TEST_F(KTEndpointTest, DirectionConfigurations) {
  KTEndpoint endpoint;
  ASSERT_TRUE(initialize(endpoint, new SndRecvEndpointSpec));
  const LogCapture capture("quorvel.media.kt.KTEndpoint");
  // The test keeps this pointer only to compare it. The object passes through the event to the
  // endpoint, so it must not be deleted here.
  auto* rx = new MediaEndpointConfig;
  ASSERT_TRUE(endpoint.processEvent(KTConfigureEvent(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, rx, 1)));
  // The very same object and not a copy: it outlives the temporary event that carried it.
  EXPECT_EQ(endpoint.getConfig(MediaEndpoint::RX_DIRECTION), rx);
  // processEvent returns true although the direction is refused. The refusal shows in the log and
  // in the callback's answer, so callers cannot rely on the return value for it.
  ASSERT_TRUE(endpoint.processEvent(
      KTConfigureEvent(KTEventType::eCONFIGURE, MediaEndpoint::RXTX_DIRECTION, new MediaEndpointConfig, 1)));
  EXPECT_TRUE(logged(capture, ERROR, "Invalid configuration direction:RXTX_DIRECTION"));
  // The refused direction is answered as failed. A start whose board path
  // cannot be made announces the Rx slot, then is answered as failed.
  ASSERT_TRUE(endpoint.processEvent(
      KTMediaCallDataEvent(KTEventType::eSTART, MediaEndpoint::RX_DIRECTION, MediaCallData(), 1)));
  EXPECT_EQ(m_record->answers, (std::vector<std::string>{"configureStatus RX_DIRECTION EPT_OP_OK",
                                                         "configureStatus RXTX_DIRECTION EPT_OP_FAILED",
                                                         "sendPeerData RX_DIRECTION",
                                                         "startStatus RX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_STREQ(endpoint.getCurrentStateName(), "ERROR");
  // The Rx slot goes to the peer as the engine's own CT-bus peer data, which copies as itself.
  unsigned rxSlot = 0;
  // The slot survives the failed start: an endpoint in ERROR keeps its resources until it is
  // killed.
  ASSERT_TRUE(endpoint.getRxTimeslot(rxSlot));
  ASSERT_EQ(m_record->peerData.size(), 1u);
  const auto* announced = dynamic_cast<const KTCTBusPeerData*>(m_record->peerData.front().second.get());
  ASSERT_NE(announced, nullptr);
  EXPECT_EQ(announced->getTimeslot(), rxSlot);
  // Cloned through the base pointer. The copy must still be a KTCTBusPeerData with the same slot,
  // or code that casts to that type would no longer recognize copied peer data.
  const std::unique_ptr<MediaPeerData> copy(announced->clone());
  ASSERT_NE(dynamic_cast<const KTCTBusPeerData*>(copy.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const KTCTBusPeerData*>(copy.get())->getTimeslot(), rxSlot);
  ASSERT_TRUE(endpoint.kill());
  // The kill drops the stored configuration, so `rx` must not be dereferenced from here on.
  EXPECT_EQ(endpoint.getConfig(MediaEndpoint::RX_DIRECTION), nullptr);
}

// A plain TEST, since events can be built, printed and copied without an engine.
TEST(KTMediaEvents, TextsAndCopies) {
  EXPECT_STREQ(KTEventType::getTypeString(KTEventType::eRTP_EVENT_STOP), "eRTP_EVENT_STOP");
  // A number outside the known types must give a printable text, because event names go into log
  // lines.
  EXPECT_STREQ(KTEventType::getTypeString(static_cast<KTEventType::Type>(11)), "???");
  std::ostringstream text;
  // The base text ends with a space after the direction and the proxy part begins with another,
  // hence the two spaces before "Proxy ID". The transition table below matches log lines that
  // contain this text, so a change of format breaks both tests.
  text << KTMediaEvent() << '|' << KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::TX_DIRECTION, 3) << '|'
       << KTToneEvent(KTEventType::eTONE_START, 0x10003);
  EXPECT_EQ(text.str(), "eUNDEF UNDEF_DIRECTION |eSTOP TX_DIRECTION  Proxy ID 3|eTONE_START UNDEF_DIRECTION " +
                            std::string(KTUtil::getToneName(0x10003)));

  // A configuration is copied with the event, or absent in both.
  auto* config = new MediaEndpointConfig;
  config->setIntParameter("x", 1);
  // The event takes over `config`, so a clone needs an object of its own; sharing the pointer
  // would have two events responsible for one configuration.
  const KTConfigureEvent configure(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, config, 1);
  const std::unique_ptr<KTConfigureEvent> copy(configure.clone());
  ASSERT_NE(copy->getConfig(), nullptr);
  EXPECT_NE(copy->getConfig(), config);
  int value = 0;
  EXPECT_TRUE(copy->getConfig()->getIntParameter("x", value));
  EXPECT_EQ(value, 1);
  // Null is a legal configuration here, and clone must pass it on without trying to copy it.
  const KTConfigureEvent empty(KTEventType::eCONFIGURE, MediaEndpoint::RX_DIRECTION, nullptr, 1);
  EXPECT_EQ(std::unique_ptr<KTConfigureEvent>(empty.clone())->getConfig(), nullptr);

  // Peer data is the event's own copy.
  auto peer = std::make_unique<CTBusPeerData>(7);
  const KTPeerDataEvent peerEvent(KTEventType::eRECV_PEERDATA, MediaEndpoint::TX_DIRECTION, *peer, 1);
  // The original is destroyed before the event is read, so an event that merely kept a reference
  // would fail here.
  peer.reset();
  EXPECT_EQ(std::unique_ptr<KTPeerDataEvent>(peerEvent.clone())->getPeerData()->getTimeslot(), 7u);

  MediaCallData data = MediaTesting::sendReceiveCall(2);
  const KTMediaCallDataEvent start(KTEventType::eSTART, MediaEndpoint::TX_DIRECTION, data, 1);
  // Emptied after the event was built: the clone still has the 2 endpoints that sendReceiveCall(2)
  // made, which shows that the event holds the call data by value.
  data.m_vEptData.clear();
  EXPECT_EQ(std::unique_ptr<KTMediaCallDataEvent>(start.clone())->getMediaCallData().m_vEptData.size(), 2u);
}

namespace {

// An endpoint whose board paths answer as the test scripts them, writing
// each call into the callback's record so that calls and answers show in
// their order.
class ScriptedEndpoint : public KTEndpoint {
public:
  // Must be set before the first event, since run() dereferences it unchecked. It has to be the
  // same record that the callback uses, or the order between board calls and answers would be
  // lost.
  std::shared_ptr<MediaTesting::CallbackRecord> record;
  // Bare operation names without arguments: "modifyTx" fails that path whatever its receiving
  // flag.
  std::vector<std::string> failing;

private:
  // Notes the call even when it is going to fail, then looks up the part before the first space.
  // "modifyTx receiving=1" is recorded whole but looked up as "modifyTx"; "setupRx" has no space,
  // so find gives npos and substr keeps the entire name.
  bool run(const std::string& operation) {
    record->answers.push_back(operation);
    return std::find(failing.begin(), failing.end(), operation.substr(0, operation.find(' '))) == failing.end();
  }
  // Private overrides are enough: the base class reaches them through its own virtual functions,
  // and no test calls them directly.
  bool setupRx() override { return run("setupRx"); }
  bool setupTx() override { return run("setupTx"); }
  bool setupRxAfterTx() override { return run("setupRxAfterTx"); }
  bool setupTxAfterRx() override { return run("setupTxAfterRx"); }
  bool unsetupRx() override { return run("unsetupRx"); }
  bool unsetupTx() override { return run("unsetupTx"); }
  bool unsetupRxKeepTx() override { return run("unsetupRxKeepTx"); }
  bool unsetupTxKeepRx() override { return run("unsetupTxKeepRx"); }
  // The override is handed ownership of the configuration, so it is deleted before the scripted
  // result is known, on success and on failure alike.
  bool modifyRx(MediaEndpointConfig* config) override {
    delete config;
    return run("modifyRx");
  }
  // `receiving` goes into the record because it is what differs between the states: the table
  // expects 0 in TRANSMITTING and 1 in RECEIVING-TRANSMITTING.
  bool modifyTx(MediaEndpointConfig* config, bool receiving) override {
    delete config;
    return run(std::string("modifyTx receiving=") + (receiving ? "1" : "0"));
  }
  bool startTelephonyEvent(int event) override { return run("startTelephonyEvent " + std::to_string(event)); }
  bool stopTelephonyEvent(int event) override { return run("stopTelephonyEvent " + std::to_string(event)); }
};

// START and START_WITH_PEER both become an eSTART event. They differ only in whether the call data
// already contains the other endpoint's slot, which decides if a Tx start can proceed or has to
// wait.
enum class Ev { START, START_WITH_PEER, STOP, PEER, CONFIGURE, CAPACITY, KILL, TONE_START, TONE_STOP, RTP_EVENT };

constexpr auto RX = MediaEndpoint::RX_DIRECTION;
constexpr auto TX = MediaEndpoint::TX_DIRECTION;
constexpr auto RXTX = MediaEndpoint::RXTX_DIRECTION;
// Used for kinds that carry no direction of their own, such as KILL and the tones; makeEvent
// ignores the argument for those.
constexpr auto UNDEF = MediaEndpoint::UNDEF_DIRECTION;

// Endpoint 0 of a two-endpoint call; endpoint 1's receive side plays on slot 33.
std::unique_ptr<KTMediaEvent> makeEvent(Ev kind, MediaEndpoint::Direction direction) {
  MediaCallData call = MediaTesting::sendReceiveCall(2);
  switch (kind) {
    case Ev::START:
      return std::make_unique<KTMediaCallDataEvent>(KTEventType::eSTART, direction, call, 1);
    case Ev::START_WITH_PEER:
      // Puts slot 33 into the call data as endpoint 1's peer data. Without it a Tx start finds no
      // slot and stays pending until a PEER event brings one.
      MediaTesting::startReceiveSide(call, 1, new CTBusPeerData(33));
      return std::make_unique<KTMediaCallDataEvent>(KTEventType::eSTART, direction, call, 1);
    case Ev::STOP:
      return std::make_unique<KTProxyEvent>(KTEventType::eSTOP, direction, 1);
    case Ev::PEER:
      return std::make_unique<KTPeerDataEvent>(KTEventType::eRECV_PEERDATA, direction, CTBusPeerData(33), 1);
    case Ev::CONFIGURE:
      return std::make_unique<KTConfigureEvent>(KTEventType::eCONFIGURE, direction, new MediaEndpointConfig, 1);
    case Ev::CAPACITY:
      return std::make_unique<KTProxyEvent>(KTEventType::eGET_CAPACITY, direction, 1);
    case Ev::KILL:
      return std::make_unique<KTMediaEvent>(KTEventType::eKILL, UNDEF);
    case Ev::TONE_START:
      // The table expects this tone to arrive at the board path as event 5.
      return std::make_unique<KTToneEvent>(KTEventType::eTONE_START, 0x20006);  // digit 5
    case Ev::TONE_STOP:
      return std::make_unique<KTToneEvent>(KTEventType::eTONE_STOP, 0x20006);
    case Ev::RTP_EVENT:
      return std::make_unique<KTMediaEvent>(KTEventType::eRTP_EVENT_START, direction);
  }
  // Every enumerator returns above; this covers a value outside the enumeration and gives the
  // function a return on all paths.
  return nullptr;
}

// One event on the way to a starting point. makeEvent turns it into a real event when a row is
// run.
struct Step {
  Ev kind;
  MediaEndpoint::Direction direction;
};

// The events that bring a fresh endpoint to each starting point, every board path succeeding.
const std::map<std::string, std::vector<Step>> kStartingPoints = {
    {"STOPPED", {}},
    {"STOPPED, Tx start pending", {{Ev::START, TX}}},
    {"RECEIVING", {{Ev::START, RX}}},
    {"RECEIVING, Tx start pending", {{Ev::START, RX}, {Ev::START, TX}}},
    {"TRANSMITTING", {{Ev::START_WITH_PEER, TX}}},
    {"RECEIVING-TRANSMITTING", {{Ev::START, RX}, {Ev::START_WITH_PEER, TX}}},
    {"IDLE", {{Ev::KILL, UNDEF}}},
};

}  // namespace

// Each row brings a new scripted endpoint to a starting point, sends it one event, and compares
// the return value, the exact order of board calls and answers, the next state and, where given, a
// log line.
TEST_F(KTEndpointTest, TransitionTable) {
  const std::string peer = "sendPeerData RX_DIRECTION";
  const std::string startRxOk = "startStatus RX_DIRECTION EPT_OP_OK", startRxFailed = "startStatus RX_DIRECTION EPT_OP_FAILED";
  const std::string startTxOk = "startStatus TX_DIRECTION EPT_OP_OK", startTxFailed = "startStatus TX_DIRECTION EPT_OP_FAILED";
  const std::string stopRxOk = "stopStatus RX_DIRECTION EPT_OP_OK", stopRxFailed = "stopStatus RX_DIRECTION EPT_OP_FAILED";
  const std::string stopTxOk = "stopStatus TX_DIRECTION EPT_OP_OK", stopTxFailed = "stopStatus TX_DIRECTION EPT_OP_FAILED";
  const std::string confRxOk = "configureStatus RX_DIRECTION EPT_OP_OK";
  const std::string confTxOk = "configureStatus TX_DIRECTION EPT_OP_OK";
  // One transition. `from` is a key of kStartingPoints or "ERROR", which the loop below handles
  // separately.
  struct Row {
    const char* from;
    Ev kind;
    MediaEndpoint::Direction direction;
    // Applies to the row's own event only; the events leading up to it run with every path
    // succeeding, except the one that produces ERROR.
    std::vector<std::string> failing;  // board paths that fail
    // Compared as a whole, so an empty list demands that the event causes neither a board call nor
    // an answer.
    std::vector<std::string> sequence;  // board paths and answers, in order
    const char* next;
    // Stays true even where a board path fails, since that failure is reported by the answer and
    // the ERROR state. A start for RXTX in RECEIVING is the one row that expects false.
    bool result = true;
    const char* line = nullptr;  // a log line part
  };
  // When one side fails while the other is up, the other is taken down too before ERROR. The order
  // of answer and clean-up is part of the expectation: a failed Tx set-up in RECEIVING answers
  // before "unsetupRx" if the slot came with the start, but after it if the slot came later as
  // peer data. Stopping a pending Tx start touches no board path and answers twice, first the
  // start and then the stop, so that the requester is not left waiting for the start.
  const std::vector<Row> rows = {
      // STOPPED
      {"STOPPED", Ev::START, RX, {}, {peer, "setupRx", startRxOk}, "RECEIVING"},
      {"STOPPED", Ev::START, RX, {"setupRx"}, {peer, "setupRx", startRxFailed}, "ERROR", true,
       "Not able to setup endpoint receiving end."},
      {"STOPPED", Ev::START_WITH_PEER, TX, {}, {"setupTx", startTxOk}, "TRANSMITTING", true,
       "Start Tx receceived and CT Bus Tx slot known"},
      {"STOPPED", Ev::START_WITH_PEER, TX, {"setupTx"}, {"setupTx", startTxFailed}, "ERROR", true,
       "Not able to setup endpoint transmitting end."},
      {"STOPPED", Ev::START, TX, {}, {}, "STOPPED", true, "Can't startTx until we get the CT Bus Tx timeslot"},
      {"STOPPED, Tx start pending", Ev::PEER, TX, {}, {"setupTx", startTxOk}, "TRANSMITTING", true,
       "startTx now that we have received CT Bus Tx slot."},
      {"STOPPED, Tx start pending", Ev::PEER, TX, {"setupTx"}, {"setupTx", startTxFailed}, "ERROR"},
      {"STOPPED, Tx start pending", Ev::STOP, TX, {}, {startTxOk, stopTxOk}, "STOPPED", true,
       "Stop Tx while pending start"},
      {"STOPPED", Ev::START, RXTX, {}, {}, "STOPPED", true, "Unsupported media event: eSTART RXTX_DIRECTION"},
      {"STOPPED", Ev::STOP, RX, {}, {}, "STOPPED", true, "Unexpected event eSTOP RX_DIRECTION  Proxy ID 1 in StoppedState"},
      {"STOPPED", Ev::PEER, TX, {}, {}, "STOPPED"},
      {"STOPPED", Ev::CONFIGURE, TX, {}, {confTxOk}, "STOPPED"},
      {"STOPPED", Ev::CONFIGURE, RXTX, {}, {"configureStatus RXTX_DIRECTION EPT_OP_FAILED"}, "STOPPED"},
      {"STOPPED", Ev::CAPACITY, RX, {}, {"setCapacity RX_DIRECTION"}, "STOPPED"},
      {"STOPPED", Ev::TONE_START, UNDEF, {}, {}, "STOPPED"},
      {"STOPPED", Ev::RTP_EVENT, UNDEF, {}, {}, "STOPPED", true, "Unexpected event eRTP_EVENT_START"},
      {"STOPPED", Ev::KILL, UNDEF, {}, {}, "IDLE"},
      // RECEIVING
      {"RECEIVING", Ev::START, RX, {}, {startRxOk}, "RECEIVING"},
      {"RECEIVING", Ev::START, RXTX, {}, {}, "RECEIVING", false},
      {"RECEIVING", Ev::START_WITH_PEER, TX, {}, {"setupTxAfterRx", startTxOk}, "RECEIVING-TRANSMITTING", true,
       "Start Tx receceived and CT Bus Tx timeslot known"},
      {"RECEIVING", Ev::START_WITH_PEER, TX, {"setupTxAfterRx"}, {"setupTxAfterRx", startTxFailed, "unsetupRx"},
       "ERROR", true, "Not able to setup endpoint transmitting end. Going in error state."},
      {"RECEIVING", Ev::START, TX, {}, {}, "RECEIVING", true, "Can't start tx until we get the CT Bus Tx timeslot"},
      {"RECEIVING, Tx start pending", Ev::PEER, TX, {}, {"setupTxAfterRx", startTxOk}, "RECEIVING-TRANSMITTING"},
      {"RECEIVING, Tx start pending", Ev::PEER, TX, {"setupTxAfterRx"}, {"setupTxAfterRx", "unsetupRx", startTxFailed},
       "ERROR"},
      {"RECEIVING, Tx start pending", Ev::STOP, TX, {}, {startTxOk, stopTxOk}, "RECEIVING"},
      {"RECEIVING", Ev::STOP, RX, {}, {"unsetupRx", stopRxOk}, "STOPPED"},
      {"RECEIVING", Ev::STOP, RX, {"unsetupRx"}, {"unsetupRx", stopRxFailed}, "ERROR", true,
       "Not able to unsetup endpoint receiving end."},
      {"RECEIVING", Ev::STOP, TX, {}, {}, "RECEIVING", true, "in ReceivingState"},
      {"RECEIVING", Ev::CONFIGURE, TX, {}, {confTxOk}, "RECEIVING"},
      {"RECEIVING", Ev::CONFIGURE, RX, {}, {"modifyRx", confRxOk}, "RECEIVING"},
      {"RECEIVING", Ev::CONFIGURE, RX, {"modifyRx"}, {"modifyRx", "unsetupRx", "configureStatus RX_DIRECTION EPT_OP_FAILED"},
       "ERROR", true, "Not able to modify endpoint in Rx direction"},
      {"RECEIVING", Ev::CAPACITY, TX, {}, {"setCapacity TX_DIRECTION"}, "RECEIVING"},
      {"RECEIVING", Ev::TONE_START, UNDEF, {}, {}, "RECEIVING"},
      {"RECEIVING", Ev::KILL, UNDEF, {}, {"unsetupRx"}, "IDLE"},
      // TRANSMITTING
      {"TRANSMITTING", Ev::START, RX, {}, {peer, "setupRxAfterTx", startRxOk}, "RECEIVING-TRANSMITTING"},
      {"TRANSMITTING", Ev::START, RX, {"setupRxAfterTx"}, {peer, "setupRxAfterTx", "unsetupTx", startRxFailed},
       "ERROR", true, "Not able to setup endpoint receiving end while in TransmittingState. Going in error state."},
      {"TRANSMITTING", Ev::START, TX, {}, {}, "TRANSMITTING", true, "in TransmittingState"},
      {"TRANSMITTING", Ev::STOP, TX, {}, {"unsetupTx", stopTxOk}, "STOPPED"},
      {"TRANSMITTING", Ev::STOP, TX, {"unsetupTx"}, {"unsetupTx", stopTxFailed}, "ERROR", true,
       "Not able to stop transmitting endpoint"},
      {"TRANSMITTING", Ev::PEER, TX, {}, {}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::CONFIGURE, TX, {}, {"modifyTx receiving=0", confTxOk}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::CONFIGURE, TX, {"modifyTx"},
       {"modifyTx receiving=0", "unsetupTx", "configureStatus TX_DIRECTION EPT_OP_FAILED"}, "ERROR", true,
       "Not able to modify endpoint Tx direction"},
      {"TRANSMITTING", Ev::CONFIGURE, RX, {}, {confRxOk}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::CONFIGURE, RXTX, {}, {"configureStatus RXTX_DIRECTION EPT_OP_FAILED"}, "TRANSMITTING", true,
       "Unexpected configure direction RXTX_DIRECTION in TransmittingState"},
      {"TRANSMITTING", Ev::CAPACITY, RX, {}, {"setCapacity RX_DIRECTION"}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::TONE_START, UNDEF, {}, {"startTelephonyEvent 5"}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::TONE_STOP, UNDEF, {}, {"stopTelephonyEvent 5"}, "TRANSMITTING"},
      {"TRANSMITTING", Ev::KILL, UNDEF, {}, {"unsetupTx"}, "IDLE"},
      // RECEIVING-TRANSMITTING
      {"RECEIVING-TRANSMITTING", Ev::START, RX, {}, {}, "RECEIVING-TRANSMITTING", true,
       "in ReceivingTransmitting State"},
      {"RECEIVING-TRANSMITTING", Ev::STOP, RX, {}, {"unsetupRxKeepTx", stopRxOk}, "TRANSMITTING"},
      {"RECEIVING-TRANSMITTING", Ev::STOP, RX, {"unsetupRxKeepTx"}, {"unsetupRxKeepTx", "unsetupTx", stopRxFailed},
       "ERROR"},
      {"RECEIVING-TRANSMITTING", Ev::STOP, TX, {}, {"unsetupTxKeepRx", stopTxOk}, "RECEIVING"},
      {"RECEIVING-TRANSMITTING", Ev::STOP, TX, {"unsetupTxKeepRx"}, {"unsetupTxKeepRx", "unsetupRx", stopTxFailed},
       "ERROR", true, "Not able to unsetup endpoint transmitting end."},
      {"RECEIVING-TRANSMITTING", Ev::PEER, TX, {}, {}, "RECEIVING-TRANSMITTING", true, "Unexpected event eRECV_PEERDATA"},
      {"RECEIVING-TRANSMITTING", Ev::CONFIGURE, TX, {}, {"modifyTx receiving=1", confTxOk}, "RECEIVING-TRANSMITTING"},
      {"RECEIVING-TRANSMITTING", Ev::CONFIGURE, TX, {"modifyTx"},
       {"modifyTx receiving=1", "unsetupTxKeepRx", "unsetupRx", "configureStatus TX_DIRECTION EPT_OP_FAILED"}, "ERROR",
       true, "Not able to modify endpoint in Tx direction"},
      {"RECEIVING-TRANSMITTING", Ev::CONFIGURE, RX, {"modifyRx"},
       {"modifyRx", "unsetupTxKeepRx", "unsetupRx", "configureStatus RX_DIRECTION EPT_OP_FAILED"}, "ERROR"},
      {"RECEIVING-TRANSMITTING", Ev::CAPACITY, RX, {}, {"setCapacity RX_DIRECTION"}, "RECEIVING-TRANSMITTING"},
      {"RECEIVING-TRANSMITTING", Ev::TONE_START, UNDEF, {}, {"startTelephonyEvent 5"}, "RECEIVING-TRANSMITTING"},
      {"RECEIVING-TRANSMITTING", Ev::KILL, UNDEF, {}, {"unsetupTxKeepRx", "unsetupRx"}, "IDLE"},
      // ERROR (reached by a failed receive set-up)
      {"ERROR", Ev::START, TX, {}, {startTxFailed}, "ERROR", true, "Trying to start KTEndpoint while in error state"},
      {"ERROR", Ev::STOP, RX, {}, {stopRxOk}, "ERROR"},
      {"ERROR", Ev::PEER, TX, {}, {}, "ERROR"},
      {"ERROR", Ev::CONFIGURE, RX, {}, {"configureStatus RX_DIRECTION EPT_OP_FAILED"}, "ERROR", true,
       "Trying to configure KTEndpoint while in error state"},
      {"ERROR", Ev::CAPACITY, TX, {}, {"getCapacityFailure TX_DIRECTION"}, "ERROR", true,
       "Trying to get KTEndpoint capacity while in error state"},
      {"ERROR", Ev::RTP_EVENT, UNDEF, {}, {}, "ERROR", true, "in ErrorState"},
      {"ERROR", Ev::KILL, UNDEF, {}, {}, "IDLE"},
      // IDLE
      {"IDLE", Ev::START, RX, {}, {}, "IDLE"},
      {"IDLE", Ev::RTP_EVENT, UNDEF, {}, {}, "IDLE", true, "in IdleState"},
  };
  for (const Row& row : rows) {
    std::ostringstream name;
    // The event made here serves only to print its text into the trace; the one that is sent is
    // built separately.
    name << row.from << ": " << *makeEvent(row.kind, row.direction);
    SCOPED_TRACE(name.str());
    ScriptedEndpoint endpoint;
    // A record per row, shared by the endpoint and its callback. The fixture's initialize() would
    // send the answers to m_record and separate them from the board calls.
    endpoint.record = std::make_shared<MediaTesting::CallbackRecord>();
    ASSERT_TRUE(endpoint.configure(*makeConfig(boardSettings())));
    ASSERT_TRUE(endpoint.initialize("call-1", engine(),
                                    KTUnmadeEndpoints::CallbackPtr(new MediaTesting::RecordingCallback(endpoint.record)),
                                    0, new SndRecvEndpointSpec, CountedObjPtr<KTMediaObject, ReferenceCount>(), 3,
                                    "192.0.2.50"));
    // ERROR is reached by a receive start whose set-up fails.
    const bool toError = std::string(row.from) == "ERROR";
    const auto& steps = kStartingPoints.at(toError ? "STOPPED" : row.from);
    for (const Step& step : steps) ASSERT_TRUE(endpoint.processEvent(*makeEvent(step.kind, step.direction)));
    if (toError) {
      endpoint.failing = {"setupRx"};
      ASSERT_TRUE(endpoint.processEvent(*makeEvent(Ev::START, RX)));
    }
    // Cuts the name at the comma: "RECEIVING, Tx start pending" is checked as "RECEIVING", because
    // a pending start does not show in the state's name. A name without a comma is compared whole.
    ASSERT_STREQ(endpoint.getCurrentStateName(), std::string(row.from).substr(0, std::string(row.from).find(',')).c_str());
    // Removes what the preparatory events recorded, so that the sequence holds only the effect of
    // the row's event.
    endpoint.record->answers.clear();
    // Set after the starting point is reached, otherwise the scripted failure would hit the
    // preparation. For ERROR rows it also replaces the "setupRx" failure used to get there.
    endpoint.failing = row.failing;
    // Starts this late so that a line logged on the way to the starting point cannot satisfy the
    // row.
    const LogCapture capture("quorvel.media.kt.KTEndpoint", DEBUG);
    EXPECT_EQ(endpoint.processEvent(*makeEvent(row.kind, row.direction)), row.result);
    EXPECT_EQ(endpoint.record->answers, row.sequence);
    EXPECT_STREQ(endpoint.getCurrentStateName(), row.next);
    if (row.line != nullptr) {
      bool found = false;
      // The table does not give a level, so the text may appear at any of these three.
      for (const LogLevel level : {DEBUG, WARN, ERROR}) found = found || logged(capture, level, row.line);
      EXPECT_TRUE(found) << row.line;
    }
    // Lets every path succeed again, so that the clean-up below does not run into the row's
    // scripted failure.
    endpoint.failing.clear();
    // Killed while the object is still a ScriptedEndpoint. In the base class destructor the
    // overrides no longer apply, so a teardown left until then would use KTEndpoint's own board
    // paths. Endpoints already killed by their row or starting point are skipped.
    if (!endpoint.isInFinalState()) endpoint.kill();
  }
}
