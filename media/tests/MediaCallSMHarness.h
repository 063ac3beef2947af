// A media call on the test's own thread: a fake task with a manual timer
// scheduler, fake engines whose endpoints record every request and answer
// only when the test says so, and recording callbacks.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/ConfigureMediaEvent>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallSM>
#include <quorvel/MediaCallSMEndpoint>
#include <quorvel/MediaCallSMTask>
#include <quorvel/MediaEndpointSMState>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/ParameterHashMap>
#include <quorvel/StackObjectPool>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "MediaTestSupport.h"

namespace MediaTesting {

inline constexpr MediaEndpoint::Direction RX = MediaEndpoint::RX_DIRECTION;
inline constexpr MediaEndpoint::Direction TX = MediaEndpoint::TX_DIRECTION;

// What a fake engine endpoint was asked; it outlives the endpoint, which
// the endpoint machines delete.
struct EngineEndpointRecord {
  // "<operation> <direction>", in order.
  std::vector<std::string> requests;
  // Operations answered false ("configure", "start", "stop", "notifyPeerEvent").
  std::set<std::string> refused;
  std::vector<std::pair<MediaEndpoint::Direction, std::unique_ptr<MediaPeerData>>> peerData;
  MediaCallData lastStartData;
  bool deleted = false;

  std::vector<std::string> take() { return std::exchange(requests, {}); }
};

class FakeEngineEndpoint : public MediaEngineEndpointImpl {
public:
  FakeEngineEndpoint(std::shared_ptr<EngineEndpointRecord> record, MediaEndpointSpec* spec, const char* id)
      : MediaEngineEndpointImpl(spec, id), m_record(std::move(record)) {}
  ~FakeEngineEndpoint() override { m_record->deleted = true; }

  bool getCapacity(Direction direction) override { return request("getCapacity", direction); }
  bool configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) override {
    const bool withConfig = config != nullptr;
    delete config;
    return request(withConfig ? "configure+cfg" : "configure", direction);
  }
  bool start(Direction direction, const MediaCallData& callData) override {
    m_record->lastStartData = callData;
    return request("start", direction);
  }
  bool stop(Direction direction) override { return request("stop", direction); }
  bool notifyPeerEvent(MediaNotificationEvent* notification) override {
    delete notification;
    return request("notifyPeerEvent", MediaEndpoint::UNDEF_DIRECTION);
  }
  void receivePeerData(Direction direction, const MediaPeerData& peerData) {
    m_record->peerData.emplace_back(direction, peerData.clone());
    request("sendPeerData", direction);
  }

private:
  bool request(const std::string& operation, Direction direction) {
    m_record->requests.push_back(operation + " " + MediaEndpoint::getDirectionString(direction));
    return m_record->refused.count(operation.substr(0, operation.find('+'))) == 0;
  }

  std::shared_ptr<EngineEndpointRecord> m_record;
};

class FakeEngine : public MediaEngineGetEndpointImpl {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char*) override {
    delete callback;
    delete spec;
    return nullptr;
  }
  bool sendPeerData(MediaEngineEndpointNoT& endpoint, MediaEndpoint::Direction direction,
                    const MediaPeerData& peerData) override {
    dynamic_cast<FakeEngineEndpoint&>(endpoint).receivePeerData(direction, peerData);
    return true;
  }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }
};

class FakeMediaTask : public MediaCallSMTask {
public:
  EndpointPtr endpointPoolGet() override { return m_pool.getObject(); }
  bool endpointPoolTakeBack(EndpointPtr& endpoint) override { return m_pool.takeBack(endpoint); }
  const ROConfiguration* getConfigCache() const override { return &m_config; }
  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return &m_scheduler; }
  void allEndpointInFinalState() override { ++m_iAllFinalReports; }
  std::ostream& write(std::ostream& os) const override { return os << "FakeMediaTask"; }

  ParameterHashMap m_config;
  Testing::ManualTimerScheduler m_scheduler;
  StackObjectPool<MediaCallSMEndpoint, MediaCallSMEndpoint> m_pool;
  int m_iAllFinalReports = 0;
};

// One endpoint as the test sees it: what its user and its engine endpoint
// were told.
struct EndpointProbe {
  std::shared_ptr<CallbackRecord> callback = std::make_shared<CallbackRecord>();
  std::shared_ptr<EngineEndpointRecord> engine = std::make_shared<EngineEndpointRecord>();
  TaskObjectProxyData<MediaCallSM> callerProxy;
  TaskObjectProxyData<MediaCallSM> engineProxy;
};

// A media call named "call-X" with the endpoints the test adds. Tasks own
// their timers: the scheduler goes after the call.
class MediaCallHarness {
public:
  MediaCallHarness() { m_call.initialize("call-X", &m_task); }
  ~MediaCallHarness() { m_call.reset(); }

  // Reads the configuration again (set parameters first).
  void reinitialize() {
    m_call.reset();
    m_call.initialize("call-X", &m_task);
  }

  // The endpoint's index; -1 when the call refused it.
  int add(const char* id, FakeEngine& engine, MediaEndpointSpec* spec = nullptr) {
    EndpointProbe probe;
    const unsigned int n = static_cast<unsigned int>(m_probes.size());
    probe.callerProxy = TaskObjectProxyData<MediaCallSM>(nullptr, 2 * n + 1, true);
    probe.engineProxy = TaskObjectProxyData<MediaCallSM>(nullptr, 2 * n + 2, true);
    auto* engineEndpoint = new FakeEngineEndpoint(probe.engine, spec, id);
    const unsigned int index = m_call.numEndpoint();
    m_probes.push_back(probe);
    if (!m_call.addEndpoint(probe.callerProxy, new RecordingCallback(probe.callback), probe.engineProxy,
                            engineEndpoint, &engine, id)) {
      return -1;
    }
    m_indexProbe.resize(index + 1);
    m_indexProbe[index] = n;
    return static_cast<int>(index);
  }

  EndpointProbe& probe(unsigned int i) { return m_probes[m_indexProbe[i]]; }

  // A user request through the endpoint's proxy.
  bool request(unsigned int i, MediaEvent::Type type, MediaEndpoint::Direction direction) {
    return m_call.processEvent(ProxyMediaEvent(type, direction, probe(i).callerProxy));
  }
  bool configure(unsigned int i, MediaEndpoint::Direction direction, MediaEndpointConfig* config = nullptr) {
    return m_call.processEvent(ConfigureMediaEvent(direction, probe(i).callerProxy, config));
  }
  // The engine's answer through the endpoint's callback proxy.
  bool status(unsigned int i, MediaEvent::Type type, MediaEndpoint::Direction direction,
              MediaEndpointCallback::EptOpStatus status = MediaEndpointCallback::EPT_OP_OK) {
    return m_call.processEvent(OpStatusMediaEvent(type, direction, probe(i).engineProxy, status));
  }

  std::string state(unsigned int i, MediaEndpoint::Direction direction) const {
    return m_call.getEndpoint(i)->getSM(direction).getStateName();
  }
  const MediaCallSMEndpoint& endpoint(unsigned int i) const { return *m_call.getEndpoint(i); }

  // The pending timer of that machine's current state, or -1.
  long pendingTimer(unsigned int i, MediaEndpoint::Direction direction) const {
    const MediaEndpointSM* sm = &m_call.getEndpoint(i)->getSM(direction);
    for (const auto& [id, timer] : m_task.m_scheduler.m_timers) {
      const auto* state = dynamic_cast<const MediaEndpointSMState*>(timer.m_pData);
      if (state != nullptr && &state->getSM() == sm) return id;
    }
    return -1;
  }
  bool fireTimer(unsigned int i, MediaEndpoint::Direction direction) {
    const long id = pendingTimer(i, direction);
    return id >= 0 && m_task.m_scheduler.fire(id);
  }

  FakeMediaTask m_task;
  MediaCallSM m_call;
  std::vector<EndpointProbe> m_probes;       // in the order added
  std::vector<unsigned int> m_indexProbe;    // endpoint index -> probe
};

}  // namespace MediaTesting

#include <gtest/gtest.h>
#include <quorvel-testing/CapturingAppender.h>

namespace MediaTesting {

// Every scenario fails on an assertion it did not expect.
class MediaCallTest : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(failedAssertions(), expectedAssertions); }

  // As LogCapture has them, also when a logger put its ids in front.
  std::vector<std::string> failedAssertions() const {
    std::vector<std::string> out;
    for (const std::string& message : capture.messages(Quorvel::ERROR)) {
      const std::size_t begin = message.find("Assertion failed (");
      if (begin == std::string::npos) continue;
      out.push_back(message.substr(begin, message.rfind(" line=") - begin));
    }
    return out;
  }

  // The line as the endpoint machine of that index and direction logs it.
  static std::string eptLine(unsigned int i, MediaEndpoint::Direction direction, const std::string& text) {
    return "call-id=call-X ept-id=" + std::to_string(i) + " " + MediaEndpoint::getDirectionString(direction) + " " +
           text;
  }
  static std::string callLine(const std::string& text) { return "call-id=call-X " + text; }

  // Configured and stopped, both directions.
  void configureBoth(unsigned int i) {
    for (auto direction : {RX, TX}) {
      call.configure(i, direction);
      call.status(i, MediaEvent::eCONFIGURE_STATUS, direction);
    }
  }
  void startRx(unsigned int i) {
    call.request(i, MediaEvent::eSTART_ENDPOINT, RX);
    call.status(i, MediaEvent::eSTART_ENDPOINT_STATUS, RX);
  }
  // Both endpoints of a two-endpoint call configured and started, each
  // receive side before the transmit side it feeds.
  void startPair() {
    configureBoth(0);
    configureBoth(1);
    startRx(0);
    startRx(1);
    for (unsigned int i : {0u, 1u}) {
      call.request(i, MediaEvent::eSTART_ENDPOINT, TX);
      call.status(i, MediaEvent::eSTART_ENDPOINT_STATUS, TX);
    }
  }
  void forgetRecords() {
    for (auto& probe : call.m_probes) {
      probe.callback->answers.clear();
      probe.engine->requests.clear();
    }
  }

  Quorvel::Testing::LogCapture capture{"quorvel", Quorvel::DEBUG};
  FakeEngine engine;
  FakeEngine otherEngine;
  MediaCallHarness call;
  std::vector<std::string> expectedAssertions;
};

// A call of two send-receive endpoints, A (0) and B (1), peers of each other.
class MediaCallPairTest : public MediaCallTest {
protected:
  void SetUp() override {
    ASSERT_EQ(call.add("A", engine), 0);
    ASSERT_EQ(call.add("B", engine), 1);
  }
};

}  // namespace MediaTesting
