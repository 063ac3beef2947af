// Endpoint proxies, media calls, the call container and event delivery on
// a running engine over the simulated board: what the media framework asks
// reaches the endpoint in order, the endpoints of one call id share one
// media call, board events find their call by media id, and everything a
// set-up takes goes back.
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/FunctionRequest>
#include <quorvel/Task>

#include "KTEndpointProxy.h"
#include "KTEventProcessor.h"
#include "KTMediaEngine.h"
#include "KTProxyEvents.h"
#include "KTTestSupport.h"
#include "MediaTaskTestSupport.h"
#include "RtpMediaConfig.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/LoopbackPort.h"

using namespace KTTesting;
using MediaTaskTesting::SyncRecord;
using Quorvel::Testing::LogCapture;

namespace {

// Records its answers for the test's thread and keeps the last capacity.
template <class Base>
class CapacityRecorder : public MediaTesting::TextCallback<Base> {
public:
  explicit CapacityRecorder(std::shared_ptr<SyncRecord> record) : m_record(std::move(record)) {}
  ~CapacityRecorder() override { m_record->markDeleted(); }
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override {
    {
      const std::lock_guard<std::mutex> lock(s_mutex);
      s_capacities[m_record.get()] = *capacity;
    }
    return MediaTesting::TextCallback<Base>::setCapacity(direction, capacity);
  }
  static MediaEndpointCapacity capacityOf(const std::shared_ptr<SyncRecord>& record) {
    const std::lock_guard<std::mutex> lock(s_mutex);
    return s_capacities[record.get()];
  }

protected:
  void record(std::string answer) override { m_record->add(std::move(answer)); }

private:
  std::shared_ptr<SyncRecord> m_record;
  static inline std::mutex s_mutex;
  static inline std::map<const SyncRecord*, MediaEndpointCapacity> s_capacities;
};

class EngineCallback : public CapacityRecorder<MediaEngineEndpointCallback> {
public:
  using CapacityRecorder::CapacityRecorder;
  bool sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) override {
    delete peerData;
    return answer("sendPeerData", direction);
  }
};

using FrameworkCallback = CapacityRecorder<MediaEndpointCallback>;

std::size_t linesWith(const std::vector<std::string>& messages, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
    return message.find(part) != std::string::npos;
  }));
}

// The proxy id under which the endpoint's media call knows it.
unsigned proxyIdOf(const MediaEngineEndpointNoT& endpoint) {
  return dynamic_cast<const KTEndpointProxy&>(endpoint).getProxyData().getProxyID();
}

class KTEndpointProxyTest : public KTTest {
protected:
  void SetUp() override {
    KTTest::SetUp();
    ASSERT_TRUE(m_engine.configure(makeConfig(boardSettings())));
    Task::State current;
    ASSERT_TRUE(m_engine.addTaskStateObserver(&m_waiter, current));
    ASSERT_TRUE(m_engine.start());
    ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
  }
  void TearDown() override {
    stop();
    KTTest::TearDown();
  }
  void stop() {
    if (m_bStopped) return;
    m_bStopped = true;
    EXPECT_TRUE(m_engine.stop());
    EXPECT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
    EXPECT_TRUE(m_engine.waitUntilDone());
  }

  KTMediaEngineImpl& engine() { return m_engine.getImpl(); }

  void onEngine(const std::function<void()>& function) { KTTesting::onEngine(engine(), function); }

  // An engine endpoint made as the media task makes it.
  std::unique_ptr<MediaEngineEndpointNoT> newEndpoint(const char* callId, unsigned int endpointId,
                                                      const std::shared_ptr<SyncRecord>& record) {
    return std::unique_ptr<MediaEngineEndpointNoT>(
        engine().newEngineEndpoint(callId, endpointId, new EngineCallback(record), new SndRecvEndpointSpec, "ept"));
  }

  // What the engine holds now, read on its thread.
  struct Holdings {
    std::size_t calls = 0;
    std::size_t callsByMediaId = 0;
    std::size_t idleMediaCalls = 0;
    std::uint32_t newMediaCalls = 0;
    std::vector<unsigned> nextPorts;
    std::size_t freeSlots = 0;
    bool operator==(const Holdings&) const = default;
  };
  Holdings holdings() {
    Holdings h;
    onEngine([&] {
      h.calls = engine().getCallContainer().size();
      h.callsByMediaId = engine().getCallContainer().sizeByMediaId();
      h.idleMediaCalls = engine().getMediaCallPool().getNumIdleObject();
      h.newMediaCalls = engine().getMediaCallPool().getNumNewObject();
      // The next few ports (the pool holds 22001), and every free slot, are
      // taken and given back in their order.
      std::vector<unsigned> values(4);
      for (unsigned& port : values) EXPECT_TRUE(engine().acquireRTPPort(port));
      for (auto port = values.rbegin(); port != values.rend(); ++port) engine().releaseRTPPort(*port);
      std::sort(values.begin(), values.end());
      h.nextPorts = values;
      values.clear();
      for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) values.push_back(slot);
      h.freeSlots = values.size();
      for (auto slot = values.rbegin(); slot != values.rend(); ++slot) engine().releaseCTBusTimeSlot(*slot);
    });
    return h;
  }

  KTMediaEngine m_engine;
  StateWaiter m_waiter;
  bool m_bStopped = false;
};

}  // namespace

TEST_F(KTEndpointProxyTest, TwoEndpointsOfOneCallShareItsMediaCallThroughGetEndpoint) {
  LogCapture capture("quorvel.media.kt");
  auto r1 = std::make_shared<SyncRecord>();
  auto r2 = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEndpoint> e1(
      m_engine.getEndpoint(new FrameworkCallback(r1), "call-1", "ept0", new SndRecvEndpointSpec));
  std::unique_ptr<MediaEndpoint> e2(
      m_engine.getEndpoint(new FrameworkCallback(r2), "call-1", "ept1", new SndRecvEndpointSpec));
  ASSERT_TRUE(e1 && e2);
  ASSERT_TRUE(e1->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(e2->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(r1->waitFor("setCapacity RX_DIRECTION"));
  ASSERT_TRUE(r2->waitFor("setCapacity RX_DIRECTION"));

  MediaEndpointCapacity capacity = FrameworkCallback::capacityOf(r1);
  ASSERT_EQ(capacity.size(), 6u);
  EXPECT_STREQ(static_cast<const char*>(capacity["IPv4 Address"].at(0)), "192.0.2.50");
  EXPECT_EQ(static_cast<int>(capacity["UDP Port"].at(0)), 5000);
  ASSERT_EQ(capacity["Payload type"].size(), 2u);
  EXPECT_EQ(static_cast<int>(capacity["Payload type"][0]), 0);
  EXPECT_EQ(static_cast<int>(capacity["Payload type"][1]), 8);
  EXPECT_TRUE(capacity["Payload size"].empty());
  EXPECT_TRUE(static_cast<bool>(capacity["Rfc 2833 support"].at(0)));
  EXPECT_EQ(static_cast<int>(capacity["Rfc 2833 payload type"].at(0)), 101);
  EXPECT_EQ(static_cast<int>(FrameworkCallback::capacityOf(r2)["UDP Port"].at(0)), 5002);

  onEngine([&] {
    const KTCallContainer::CallPtr call = engine().getCallContainer().find("call-1");
    ASSERT_FALSE(call.isNull());
    EXPECT_EQ(call->getNumEndpoints(), 2u);
    EXPECT_EQ(engine().getMediaCallPool().getNumNewObject(), 1u);
  });
  // Each endpoint has a media object of its own.
  std::size_t mediaObjects = 0;
  for (const std::string& line : capture.messages(DEBUG))
    mediaObjects += line.find("Creating media object") != std::string::npos;
  EXPECT_EQ(mediaObjects, 2u);

  e1.reset();
  EXPECT_TRUE(capture.waitFor(DEBUG, "KT Pool did NOT take back KTMediaCall, pool still  contains 0 KTMediaCall"));
  EXPECT_EQ(holdings().calls, 1u);
  e2.reset();
  EXPECT_TRUE(capture.waitFor(DEBUG, "KT Pool did take back KTMediaCall, pool now contains 1 KTMediaCall"));
  EXPECT_TRUE(r1->waitDeleted());
  EXPECT_TRUE(r2->waitDeleted());
  const Holdings after = holdings();
  EXPECT_EQ(after.calls, 0u);
  EXPECT_EQ(after.callsByMediaId, 0u);
  EXPECT_EQ(after.freeSlots, 3u);
  EXPECT_EQ(after.idleMediaCalls, 1u);
}

TEST_F(KTEndpointProxyTest, RequestsArriveInOrderAndStrayEventsAreDropped) {
  auto record = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> endpoint = newEndpoint("call-2", 0, record);
  ASSERT_TRUE(endpoint);
  auto* config = new MediaEndpointConfig;
  ASSERT_TRUE(endpoint->configure(MediaEndpoint::RX_DIRECTION, config));
  ASSERT_TRUE(endpoint->getCapacity(MediaEndpoint::TX_DIRECTION));
  ASSERT_TRUE(engine().sendPeerData(*endpoint, MediaEndpoint::TX_DIRECTION, CTBusPeerData(7)));
  ASSERT_TRUE(endpoint->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(record->waitFor("startStatus RX_DIRECTION EPT_OP_FAILED"));
  EXPECT_EQ(record->answers(),
            (std::vector<std::string>{"configureStatus RX_DIRECTION EPT_OP_OK", "setCapacity TX_DIRECTION",
                                      "sendPeerData RX_DIRECTION", "startStatus RX_DIRECTION EPT_OP_FAILED"}));

  // The media id is never 0, the tone players' own: a fax tone reported
  // for 0, or for a media id no call holds, reaches no call.
  std::uint32_t mediaId = 0;
  onEngine([&] { mediaId = engine().getCallContainer().find("call-2")->getMediaId(); });
  EXPECT_NE(mediaId, 0u);
  const LogCapture capture("quorvel.media.kt");
  KTEventProcessorProxy board(engine().getActivationQueue(), engine().getCallContainer());
  ASSERT_TRUE(board.processEvent(new KTToneEvent(KTEventType::eTONE_START, 0x10001), 0));
  ASSERT_TRUE(board.processEvent(new KTToneEvent(KTEventType::eTONE_START, 0x10001), mediaId + 1000));
  onEngine([] {});
  EXPECT_FALSE(capture.contains(DEBUG, "Processing a fax tone."));
  ASSERT_TRUE(board.processEvent(new KTToneEvent(KTEventType::eTONE_START, 0x10003), mediaId));
  onEngine([] {});
  EXPECT_TRUE(capture.contains(DEBUG, "Found KTMediaCall with media id " + std::to_string(mediaId)));
  std::size_t faxTones = 0;
  for (const std::string& line : capture.messages(DEBUG))
    faxTones += line.find("Processing a fax tone.") != std::string::npos;
  EXPECT_EQ(faxTones, 1u);

  // An event for a proxy id that the pool does not hold is dropped.
  int status = -1;
  onEngine([&] {
    KT_MediaEngine_MO stray(engine(),
                            TaskObjectProxyData<KTMediaCall>(&engine().getMediaCallPool().getProxyDataAt(0), 999, true),
                            new KTProxyEvent(KTEventType::eSTOP, MediaEndpoint::TX_DIRECTION, 999));
    status = stray.call();
  });
  EXPECT_EQ(status, MOCALL_SUCCESS);

  // A second media call under a present call id is refused by the
  // container, whose media-id map stays as it was.
  onEngine([&] {
    const LogCapture assertions("quorvel");
    KTCallContainer::CallPtr twin(new KTMediaCall);
    twin->configure(TSHandle<ROConfiguration>(), "call-2", &engine());
    engine().getCallContainer().addCall(twin);
    EXPECT_EQ(assertions.failedAssertions(),
              std::vector<std::string>{"Assertion failed (insertionResult1.second) file=KTCallContainer.cpp"});
    EXPECT_EQ(engine().getCallContainer().sizeByMediaId(), 1u);
    EXPECT_TRUE(engine().getCallContainer().find(twin->getMediaId()).isNull());
  });
  endpoint.reset();
  EXPECT_TRUE(record->waitDeleted());
  EXPECT_EQ(holdings().calls, 0u);
}

TEST_F(KTEndpointProxyTest, EndpointsThatCannotBeMadeAreAnsweredAndLeaveTheCallsOthersAsTheyWere) {
  const Holdings before = holdings();
  auto first = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> e1 = newEndpoint("call-3", 0, first);
  ASSERT_TRUE(e1->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(first->waitFor("setCapacity RX_DIRECTION"));
  const KTMediaObject* media = nullptr;
  onEngine([&] { media = engine().getCallContainer().find("call-3")->getMediaObject(proxyIdOf(*e1)).get(); });
  ASSERT_NE(media, nullptr);

  // No CT-bus slot left: the second endpoint cannot be made.
  std::vector<unsigned> slots;
  for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) slots.push_back(slot);
  auto second = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> e2 = newEndpoint("call-3", 1, second);
  ASSERT_TRUE(e2->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(e2->configure(MediaEndpoint::TX_DIRECTION, new MediaEndpointConfig));
  ASSERT_TRUE(e2->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(e2->stop(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(second->waitFor("stopStatus RX_DIRECTION EPT_OP_FAILED"));
  EXPECT_EQ(second->answers(), (std::vector<std::string>{
                                   "getCapacityFailure RX_DIRECTION", "configureStatus TX_DIRECTION EPT_OP_FAILED",
                                   "startStatus RX_DIRECTION EPT_OP_FAILED", "stopStatus RX_DIRECTION EPT_OP_FAILED"}));
  EXPECT_FALSE(second->deleted());
  for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) engine().releaseCTBusTimeSlot(*slot);

  // The first endpoint keeps its media object; the next one is made.
  auto third = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> e3 = newEndpoint("call-3", 2, third);
  ASSERT_TRUE(e3->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(third->waitFor("setCapacity RX_DIRECTION"));
  onEngine([&] {
    const KTCallContainer::CallPtr call = engine().getCallContainer().find("call-3");
    EXPECT_EQ(call->getMediaObject(proxyIdOf(*e1)).get(), media);
    EXPECT_FALSE(call->getMediaObject(proxyIdOf(*e3)).isNull());
    EXPECT_TRUE(call->getMediaObject(proxyIdOf(*e2)).isNull());
    EXPECT_EQ(call->getNumEndpoints(), 2u);
  });

  e2.reset();
  EXPECT_TRUE(second->waitDeleted());
  e1.reset();
  e3.reset();
  EXPECT_TRUE(third->waitDeleted());
  const Holdings after = holdings();
  EXPECT_EQ(after.calls, 0u);
  EXPECT_EQ(after.nextPorts, before.nextPorts);
  EXPECT_EQ(after.freeSlots, before.freeSlots);
}

TEST_F(KTEndpointProxyTest, AnEndpointAcquiredOutsideRunningIsAnsweredThenFreedAtItsRelease) {
  stop();
  auto record = std::make_shared<SyncRecord>();
  auto& container = engine().getMediaCallPool().getProxyDataAt(0);
  const LogCapture capture("quorvel.media.kt.KTMediaEngineImpl");
  engine().acquireKTEndpoint(container, 4, "call-4", 0, KTUnmadeEndpoints::CallbackPtr(new EngineCallback(record)),
                             new SndRecvEndpointSpec);
  EXPECT_TRUE(capture.contains(ERROR,
                               "Doduredov media engine is not in running state. Cannot acquire media engine endpoint "
                               "(State = STOPPED)."));
  engine().answerUnmadeEndpoint(4, KTProxyEvent(KTEventType::eGET_CAPACITY, MediaEndpoint::RX_DIRECTION, 4));
  EXPECT_EQ(record->answers(), std::vector<std::string>{"getCapacityFailure RX_DIRECTION"});
  EXPECT_FALSE(record->deleted());
  engine().releaseKTEndpoint(container, 4);
  EXPECT_TRUE(record->deleted());

  // Refused outside RUNNING, a new endpoint frees what it was given.
  auto refused = std::make_shared<SyncRecord>();
  auto specDeleted = std::make_shared<bool>(false);
  EXPECT_EQ(engine().newEngineEndpoint("call-5", 0, new EngineCallback(refused), new FlaggedSpec(specDeleted), "ept"),
            nullptr);
  EXPECT_TRUE(refused->deleted());
  EXPECT_TRUE(*specDeleted);
}

TEST_F(KTEndpointProxyTest, AThousandSetUpsAndReleasesLeaveEverythingAsItWas) {
  const Holdings before = holdings();
  auto record = std::make_shared<SyncRecord>();
  constexpr int s_iSetUps = 1000;
  for (int i = 0; i < s_iSetUps; ++i) {
    const std::string callId = "call-" + std::to_string(i);
    std::unique_ptr<MediaEngineEndpointNoT> endpoint = newEndpoint(callId.c_str(), 0, record);
    ASSERT_TRUE(endpoint->getCapacity(MediaEndpoint::RX_DIRECTION));
  }
  ASSERT_TRUE(record->waitForCount("setCapacity RX_DIRECTION", s_iSetUps));
  Holdings after = holdings();
  // The first set-up made the one media call that all the others reused.
  EXPECT_EQ(after.newMediaCalls, 1u);
  EXPECT_EQ(after.idleMediaCalls, 1u);
  after.newMediaCalls = before.newMediaCalls;
  after.idleMediaCalls = before.idleMediaCalls;
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.calls, 0u);
}

// Two endpoints of one call and one of another are left at the stop: the
// engine says so once, kills the calls, and every media call is back in
// its pool, though their proxies' releases come after the engine's thread
// has gone.
TEST_F(KTEndpointProxyTest, CallsLeftAtTheStopAreKilledAndSaidOnce) {
  auto record = std::make_shared<SyncRecord>();
  std::vector<std::unique_ptr<MediaEngineEndpointNoT>> endpoints;
  for (const auto& [callId, endpointId] : {std::pair{"call-6", 0u}, {"call-6", 1u}, {"call-7", 0u}}) {
    endpoints.push_back(newEndpoint(callId, endpointId, record));
    ASSERT_TRUE(endpoints.back()->getCapacity(MediaEndpoint::RX_DIRECTION));
  }
  ASSERT_TRUE(record->waitForCount("setCapacity RX_DIRECTION", 3));
  const LogCapture capture("quorvel.media.kt.KTMediaEngineImpl");
  stop();
  EXPECT_EQ(linesWith(capture.messages(WARN), "Still some active calls while stopping the media."), 1u);
  // The engine's thread is gone: what it left is read here.
  EXPECT_EQ(engine().getCallContainer().size(), 0u);
  EXPECT_EQ(engine().getMediaCallPool().getNumIdleObject(), engine().getMediaCallPool().getNumNewObject());
  EXPECT_TRUE(record->deleted());
  endpoints.clear();
}

// Endpoints released while the engine stops are released as at any time,
// quietly, before the stop completes: no call is left at the stop.
TEST_F(KTEndpointProxyTest, EndpointsReleasedDuringTheStopAreReleased) {
  auto record = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> endpoint = newEndpoint("call-8", 0, record);
  ASSERT_TRUE(endpoint->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(record->waitFor("setCapacity RX_DIRECTION"));
  const LogCapture capture("quorvel.media.kt.KTMediaEngineImpl");
  // The engine's thread waits while the stop and then the release are
  // queued behind it: the release runs once the stop has begun.
  std::promise<void> queued;
  ASSERT_TRUE(Task::enqueue(engine().getActivationQueue(),
                            new FunctionRequest([future = queued.get_future().share()] { future.wait(); }), "test"));
  m_bStopped = true;
  EXPECT_TRUE(m_engine.stop());
  endpoint.reset();
  queued.set_value();
  EXPECT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
  EXPECT_TRUE(m_engine.waitUntilDone());
  EXPECT_TRUE(record->deleted());
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{});
  EXPECT_EQ(linesWith(capture.messages(WARN), "Still some active calls while stopping the media."), 0u);
  EXPECT_EQ(engine().getMediaCallPool().getNumIdleObject(), engine().getMediaCallPool().getNumNewObject());
}

TEST_F(KTEndpointProxyTest, TransmitStartWaitsForThePeersSlotThenFailuresLeadToErrorAndTheReleaseToIdle) {
  auto record = std::make_shared<SyncRecord>();
  std::unique_ptr<MediaEngineEndpointNoT> endpoint = newEndpoint("call-3", 0, record);
  ASSERT_TRUE(endpoint);
  LogCapture capture("quorvel.media.kt", DEBUG);
  // No started peer: the start waits, and a stop answers it.
  ASSERT_TRUE(endpoint->start(MediaEndpoint::TX_DIRECTION, MediaTesting::sendReceiveCall(2)));
  ASSERT_TRUE(endpoint->stop(MediaEndpoint::TX_DIRECTION));
  ASSERT_TRUE(record->waitFor("stopStatus TX_DIRECTION EPT_OP_OK"));
  EXPECT_TRUE(logged(capture, DEBUG, "Can't startTx until we get the CT Bus Tx timeslot"));
  EXPECT_TRUE(logged(capture, DEBUG, "Stop Tx while pending start"));
  // Waiting again, completed by the peer's slot: the transmit direction
  // has no configuration, so the start fails and the endpoint is in ERROR.
  ASSERT_TRUE(endpoint->start(MediaEndpoint::TX_DIRECTION, MediaTesting::sendReceiveCall(2)));
  ASSERT_TRUE(engine().sendPeerData(*endpoint, MediaEndpoint::TX_DIRECTION, CTBusPeerData(11)));
  ASSERT_TRUE(endpoint->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
  ASSERT_TRUE(endpoint->stop(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(endpoint->configure(MediaEndpoint::RX_DIRECTION, new MediaEndpointConfig));
  ASSERT_TRUE(endpoint->getCapacity(MediaEndpoint::RX_DIRECTION));
  ASSERT_TRUE(record->waitFor("getCapacityFailure RX_DIRECTION"));
  EXPECT_EQ(record->answers(),
            (std::vector<std::string>{"startStatus TX_DIRECTION EPT_OP_OK", "stopStatus TX_DIRECTION EPT_OP_OK",
                                      "startStatus TX_DIRECTION EPT_OP_FAILED", "startStatus RX_DIRECTION EPT_OP_FAILED",
                                      "stopStatus RX_DIRECTION EPT_OP_OK", "configureStatus RX_DIRECTION EPT_OP_FAILED",
                                      "getCapacityFailure RX_DIRECTION"}));
  EXPECT_TRUE(logged(capture, DEBUG, "startTx now that we have received CT Bus Tx slot."));
  EXPECT_TRUE(logged(capture, ERROR, "invalid rtp configuration for Tx direction."));
  EXPECT_TRUE(logged(capture, ERROR, "Not able to setup endpoint transmitting end."));
  EXPECT_TRUE(logged(capture, WARN, "Trying to start KTEndpoint while in error state"));
  // The release kills the endpoint: IDLE gives its port and slot back.
  const Holdings before = holdings();
  endpoint.reset();
  EXPECT_TRUE(record->waitDeleted());
  EXPECT_TRUE(capture.waitFor(DEBUG, "call-id=call-3 ept-id=0 ERROR --> IDLE"));
  EXPECT_EQ(holdings().freeSlots, before.freeSlots + 1);
}

namespace {

// Keeps the CT-bus slot that the endpoint's receive start announces, as the
// media framework hands it to the other leg's transmit direction.
class SlotAnnouncingCallback : public EngineCallback {
public:
  SlotAnnouncingCallback(std::shared_ptr<SyncRecord> record, std::shared_ptr<std::promise<unsigned long>> slot)
      : EngineCallback(std::move(record)), m_slot(std::move(slot)) {}
  bool sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) override {
    if (const auto* bus = dynamic_cast<const CTBusPeerData*>(peerData); bus != nullptr && m_slot)
      std::exchange(m_slot, nullptr)->set_value(bus->getTimeslot());
    return EngineCallback::sendPeerData(direction, peerData);
  }

private:
  std::shared_ptr<std::promise<unsigned long>> m_slot;
};

// An engine with the slots two RTP legs of a call take (a receive slot and
// an internal one each), on a loopback address of its own.
class KTTwoLegCallTest : public KTRunningEngineTest {
protected:
  void SetUp() override {
    KTTest::SetUp();
    startEngine(with(boardSettings(), {{"quorvel.media.kt.ipAddress", m_address},
                                       {"quorvel.media.kt.ctBusTimeSlots", std::string("10-13")}}));
  }

  std::size_t freeSlots() {
    std::size_t count = 0;
    onEngine(engine(), [&] {
      std::vector<unsigned> slots;
      for (unsigned slot = 0; engine().acquireCTBusTimeSlot(slot);) slots.push_back(slot);
      count = slots.size();
      for (const unsigned slot : slots) engine().releaseCTBusTimeSlot(slot);
    });
    return count;
  }

  MediaEndpointConfig* configFor(bool transmit) const {
    RtpMediaConfig rtp;
    rtp.setPayloadType(0);
    rtp.setIPv4(m_address.c_str());
    rtp.setUdpPort(transmit ? 6000 : 0);
    rtp.setPayloadSizeMs(20);
    rtp.enable2833Support();
    rtp.set2833PayloadType(101);
    auto* config = new MediaEndpointConfig;
    rtp.copyInto(*config);
    return config;
  }

  std::string m_address = Quorvel::Testing::freeLoopbackAddress();
};

// The handles of the board calls' field since the mark, in order.
std::vector<KTAPI_HANDLE> handles(std::uint64_t after, const std::string& function, const std::string& field) {
  std::vector<KTAPI_HANDLE> out;
  for (const qsim::JournalEntry& entry : since(after, function))
    if (!entry.field(field).empty()) out.push_back(static_cast<KTAPI_HANDLE>(std::stoul(entry.field(field), nullptr, 16)));
  return out;
}

}  // namespace

// Two RTP legs of one call, as a SIP call routed back out over SIP makes
// them: each streams both ways through a media object of its own, the two
// meeting on the CT bus; an RFC 2833 digit plays on the media object of the
// connection that received it, a digit heard on one leg's media object goes
// to that leg's peer only, and the stops give every slot back.
TEST_F(KTTwoLegCallTest, EachLegStreamsBothWaysThroughAMediaObjectOfItsOwn) {
  const std::size_t slotsBefore = freeSlots();
  const std::uint64_t start = mark();
  std::vector<std::shared_ptr<SyncRecord>> records;
  std::vector<std::unique_ptr<MediaEngineEndpointNoT>> legs;
  std::vector<unsigned long> rxSlots;
  for (unsigned leg = 0; leg < 2; ++leg) {
    auto record = std::make_shared<SyncRecord>();
    auto slot = std::make_shared<std::promise<unsigned long>>();
    std::future<unsigned long> announced = slot->get_future();
    legs.emplace_back(engine().newEngineEndpoint("call-7", leg, new SlotAnnouncingCallback(record, slot),
                                                 new SndRecvEndpointSpec, "ept"));
    ASSERT_TRUE(legs.back());
    ASSERT_TRUE(legs.back()->configure(MediaEndpoint::RX_DIRECTION, configFor(false)));
    ASSERT_TRUE(legs.back()->start(MediaEndpoint::RX_DIRECTION, MediaCallData()));
    ASSERT_TRUE(record->waitFor("startStatus RX_DIRECTION EPT_OP_OK")) << testing::PrintToString(record->answers());
    ASSERT_EQ(announced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    rxSlots.push_back(announced.get());
    records.push_back(record);
  }
  EXPECT_NE(rxSlots[0], rxSlots[1]);
  for (unsigned leg = 0; leg < 2; ++leg) {
    ASSERT_TRUE(engine().sendPeerData(*legs[leg], MediaEndpoint::TX_DIRECTION, CTBusPeerData(rxSlots[1 - leg])));
    ASSERT_TRUE(legs[leg]->configure(MediaEndpoint::TX_DIRECTION, configFor(true)));
    ASSERT_TRUE(legs[leg]->start(MediaEndpoint::TX_DIRECTION, MediaCallData()));
    ASSERT_TRUE(records[leg]->waitFor("startStatus TX_DIRECTION EPT_OP_OK"))
        << testing::PrintToString(records[leg]->answers());
  }
  EXPECT_EQ(since(start, "KTApiMediaOpen").size(), 2u);
  const std::vector<KTAPI_HANDLE> connections = handles(start, "KTApiRtpCnctOpen", "rtp");
  ASSERT_EQ(connections.size(), 2u);
  std::uint32_t mediaId = 0;
  CountedObjPtr<KTMediaObject, ReferenceCount> media[2];
  onEngine(engine(), [&] {
    const KTCallContainer::CallPtr call = engine().getCallContainer().find("call-7");
    ASSERT_FALSE(call.isNull());
    mediaId = call->getMediaId();
    media[0] = call->getMediaObject(proxyIdOf(*legs[0]));
    media[1] = call->getMediaObject(proxyIdOf(*legs[1]));
  });
  ASSERT_FALSE(media[0].isNull() || media[1].isNull());
  EXPECT_NE(media[0].get(), media[1].get());

  // The second leg's peer sends a digit (1, the tone bank's): its tone
  // plays on that leg's media object, towards the first leg.
  const std::uint64_t relayed = mark();
  ASSERT_TRUE(qsim::kt::injectRelayRecords(
      engine().getBoardInstance(),
      {KTAPI_RTP_TONE_RELAY_RECORD{.rtpHandle = connections[1], .payloadType = 101, .timestamp = 800, .event = 1,
                                   .duration = 160, .userId = mediaId}}));
  ASSERT_TRUE(awaitBoardCall("KTApiMediaTonePlayerStart", relayed));
  const std::vector<KTAPI_HANDLE> played = handles(relayed, "KTApiMediaTonePlayerStart", "port");
  ASSERT_EQ(played.size(), 1u);
  onEngine(engine(), [&] {
    EXPECT_TRUE(media[1]->hasTonePort(played[0]));
    EXPECT_FALSE(media[0]->hasTonePort(played[0]));
  });

  // The first leg's media object hears a digit on the CT bus: only the
  // first leg's connection sends it on.
  std::vector<KTAPI_HANDLE> dtmfPorts;
  for (const qsim::JournalEntry& entry : since(start, "KTApiMediaToneDetectionEnable"))
    if (std::stoul(entry.field("tone"), nullptr, 16) == KTAPI_TONE_GROUP_DTMF)
      dtmfPorts.push_back(static_cast<KTAPI_HANDLE>(std::stoul(entry.field("port"), nullptr, 16)));
  ASSERT_EQ(dtmfPorts.size(), 2u);
  KTAPI_HANDLE firstLegPort = 0;
  onEngine(engine(), [&] { firstLegPort = media[0]->hasTonePort(dtmfPorts[0]) ? dtmfPorts[0] : dtmfPorts[1]; });
  const std::uint64_t heard = mark();
  ASSERT_TRUE(qsim::kt::injectToneEvent({.mediaPort = firstLegPort,
                                         .userId = mediaId,
                                         .toneId = KTAPI_TONE_DTMF_0 + 5,
                                         .state = KTAPI_TONE_STATE_PRESENT}));
  ASSERT_TRUE(awaitBoardCall("KTApiRtpCnctTelEventStart", heard));
  onEngine(engine(), [] {});
  EXPECT_EQ(handles(heard, "KTApiRtpCnctTelEventStart", "rtp"), std::vector<KTAPI_HANDLE>{connections[0]});

  for (unsigned leg = 0; leg < 2; ++leg) {
    ASSERT_TRUE(legs[leg]->stop(MediaEndpoint::TX_DIRECTION));
    ASSERT_TRUE(legs[leg]->stop(MediaEndpoint::RX_DIRECTION));
    ASSERT_TRUE(records[leg]->waitFor("stopStatus RX_DIRECTION EPT_OP_OK"));
  }
  media[0] = media[1] = nullptr;
  legs.clear();
  for (const auto& record : records) EXPECT_TRUE(record->waitDeleted());
  onEngine(engine(), [&] { EXPECT_EQ(engine().getCallContainer().size(), 0u); });
  EXPECT_EQ(since(start, "KTApiMediaClose").size(), 2u);
  EXPECT_EQ(freeSlots(), slotsBefore);
}
