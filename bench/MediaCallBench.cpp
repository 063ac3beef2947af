// Set-up and teardown of a two-endpoint media call, as every gateway call
// has one: both endpoints join, are configured and started in both
// directions, then their proxies go and the engines confirm the stops.
#include <benchmark/benchmark.h>

#include <quorvel/ConfigureMediaEvent>
#include <quorvel/Logger>
#include <quorvel/MediaCallSM>
#include <quorvel/MediaCallSMEndpoint>
#include <quorvel/MediaCallSMTask>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/ParameterHashMap>
#include <quorvel/StackObjectPool>
#include <quorvel-testing/ManualTimerScheduler.h>

namespace {

using namespace Quorvel;

// Accepts every request; the benchmark gives the statuses.
class AcceptingEndpoint : public MediaEngineEndpointImpl {
public:
  AcceptingEndpoint() : MediaEngineEndpointImpl(nullptr, "bench") {}
  bool getCapacity(Direction) override { return true; }
  // The configuration belongs to the callee, so it is deleted here even though nothing reads it. A
  // null one is harmless to delete.
  bool configure(Direction, MediaEndpointConfig* config, const MediaCallData&) override {
    delete config;
    return true;
  }
  // True means only that the request was accepted. The outcome comes later as a status event,
  // which the benchmark sends through its answer lambda.
  bool start(Direction, const MediaCallData&) override { return true; }
  bool stop(Direction) override { return true; }
};

// The user's side of an endpoint: it agrees to each report and does nothing with it. The two
// methods that receive a pointer to an object, setCapacity and notifyEvent, own that object and
// must delete it, or each report would leak.
class SilentCallback : public MediaEndpointCallback {
public:
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity* capacity) override;
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent* notification) override;
};

bool SilentCallback::setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity* capacity) {
  delete capacity;
  return true;
}

bool SilentCallback::notifyEvent(MediaNotificationEvent* notification) {
  delete notification;
  return true;
}

// Passed to addEndpoint only to complete its arguments. The benchmark creates the engine endpoints
// itself, so newEngineEndpoint has none to give and returns null, and peer data is accepted and
// dropped.
class NoPeerDataEngine : public MediaEngineGetEndpointImpl {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int, MediaEngineEndpointCallback*,
                                            MediaEndpointSpec*, const char*) override {
    return nullptr;
  }
  bool sendPeerData(MediaEngineEndpointNoT&, MediaEndpoint::Direction, const MediaPeerData&) override { return true; }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }
};

// What the call needs from its surroundings: a pool for its endpoints, a configuration and a timer
// scheduler. All three are members handed out by pointer or used in place, so the task must
// outlive the call.
class BenchTask : public MediaCallSMTask {
public:
  EndpointPtr endpointPoolGet() override { return m_pool.getObject(); }
  bool endpointPoolTakeBack(EndpointPtr& endpoint) override { return m_pool.takeBack(endpoint); }
  const ROConfiguration* getConfigCache() const override { return &m_config; }
  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return &m_scheduler; }
  // Nothing to do here, because the benchmark itself resets the call once it has sent the last
  // stop status.
  void allEndpointInFinalState() override {}
  std::ostream& write(std::ostream& os) const override { return os; }

  // Left empty, so no setting is supplied to the call.
  ParameterHashMap m_config;
  Testing::ManualTimerScheduler m_scheduler;   // the timers of the states only pile up here
  StackObjectPool<MediaCallSMEndpoint, MediaCallSMEndpoint> m_pool;
};

void BM_TwoEndpointCallSetUpAndTeardown(benchmark::State& state) {
  // As a gateway runs: the media lines of every call are off.
  Logger("quorvel").setLogLevel(WARN);
  // Task and engine are declared before the call, so they are destroyed after it and the pointers
  // it was given stay valid until its end.
  BenchTask task;
  NoPeerDataEngine engine;
  MediaCallSM call;
  // Row i is an endpoint: column 0 identifies the user's proxy, column 1 the engine's. The ids 1
  // to 4 are distinct, so endpoint 1 is asked through id 3 and answers through id 4.
  const TaskObjectProxyData<MediaCallSM> proxies[2][2] = {
      {{nullptr, 1, true}, {nullptr, 2, true}}, {{nullptr, 3, true}, {nullptr, 4, true}}};
  // Plays the engine's part: reports success for one request, under the engine side's proxy. It
  // runs in the same thread, so the call has handled the status when this returns.
  const auto answer = [&](unsigned int i, MediaEvent::Type type, MediaEndpoint::Direction direction) {
    call.processEvent(OpStatusMediaEvent(type, direction, proxies[i][1], MediaEndpointCallback::EPT_OP_OK));
  };
  for (auto _ : state) {
    call.initialize("bench-call", &task);
    for (unsigned int i = 0; i < 2; ++i) {
      call.addEndpoint(proxies[i][0], new SilentCallback, proxies[i][1], new AcceptingEndpoint, &engine,
                       i == 0 ? "sip" : "pstn");
    }
    // Each request is answered before the next is made, so a start always follows a confirmed
    // configuration. Two directions, two endpoints and four events each make 16 events.
    for (auto direction : {MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION}) {
      for (unsigned int i = 0; i < 2; ++i) {
        call.processEvent(ConfigureMediaEvent(direction, proxies[i][0], nullptr));
        answer(i, MediaEvent::eCONFIGURE_STATUS, direction);
        call.processEvent(ProxyMediaEvent(MediaEvent::eSTART_ENDPOINT, direction, proxies[i][0]));
        answer(i, MediaEvent::eSTART_ENDPOINT_STATUS, direction);
      }
    }
    // One destructor event covers both directions, but the engine confirms each stop separately,
    // so there are two answers. These 6 events bring a pass to 22.
    for (unsigned int i = 0; i < 2; ++i) {
      call.processEvent(ProxyMediaEvent(MediaEvent::eMEDIA_PROXY_DTOR, MediaEndpoint::RXTX_DIRECTION, proxies[i][0]));
      answer(i, MediaEvent::eSTOP_ENDPOINT_STATUS, MediaEndpoint::RX_DIRECTION);
      answer(i, MediaEvent::eSTOP_ENDPOINT_STATUS, MediaEndpoint::TX_DIRECTION);
    }
    // Makes the same object ready for initialize in the next pass.
    call.reset();
    // No timer is fired here, so without clearing both lists they would grow with every pass and
    // distort the later ones.
    task.m_scheduler.m_timers.clear();
    task.m_scheduler.m_delays.clear();
  }
  // One item is a whole call, from initialize to reset.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoEndpointCallSetUpAndTeardown);

}  // namespace
