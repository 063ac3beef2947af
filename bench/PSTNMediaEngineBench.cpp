// The PSTN media engine: one endpoint's whole life on the engine task,
// from its creation through configure, start and stop of its receive side
// to its release and the return of its machine to the pool, on a board
// whose CT-bus devices answer at once.
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <benchmark/benchmark.h>

#include <quorvel/CTBusMediaDevice>
#include <quorvel/Logger>
#include <quorvel/MediaCallData>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaPeerData>

#include "PSTNMediaEngine.h"
#include "PSTNMediaEngineImpl.h"

namespace {

using namespace Quorvel;

class BenchCTBusDevice : public CTBusMediaDevice {
public:
  bool getRxTimeslot(unsigned long& slot) override {
    slot = 5;
    return true;
  }
  bool listen(unsigned long) override { return true; }
  bool unlisten() override { return true; }
};

// One CT-bus device per endpoint, as a board gives for a line.
class BenchBoard : public MediaDeviceFactory {
public:
  bool isDeviceTypeSupported(std::int32_t type, const ROConfiguration&) override { return type == CTBUS_MEDIA_DEVICE; }
  int acquireDevice(std::int32_t type, const ROConfiguration&, DeviceHandle& out_device) override {
    out_device = type == CTBUS_MEDIA_DEVICE ? DeviceHandle(new BenchCTBusDevice) : DeviceHandle();
    return out_device.isNull() ? 1 : 0;
  }
};

class BenchCallback : public MediaEngineEndpointCallback {
public:
  // Tells the promise when the machine lets go of its callback.
  explicit BenchCallback(std::shared_ptr<std::promise<void>> released) : m_released(std::move(released)) {}
  ~BenchCallback() override { m_released->set_value(); }
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity*) override { return true; }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent*) override { return true; }
  bool sendPeerData(MediaEndpoint::Direction, MediaPeerData* peerData) override {
    delete peerData;
    return true;
  }

private:
  std::shared_ptr<std::promise<void>> m_released;
};

// Create, configure, start, stop and release, one endpoint after another:
// each iteration waits until the machine is back in the pool.
void BM_EndpointLifeCycle(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);
  PSTNMediaEngine engine;
  engine.setMediaDeviceFactory(CountedObjPtr<MediaDeviceFactory, TSReferenceCount>(new BenchBoard));
  if (!engine.start()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  PSTNMediaEngineImpl& impl = engine.getImpl();
  const MediaCallData callData;
  long cycles = 0;
  for (auto _ : state) {
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> done = released->get_future();
    std::unique_ptr<MediaEngineEndpointNoT> endpoint(
        impl.newEngineEndpoint("bench-call", 0, new BenchCallback(released), nullptr, "bench"));
    auto* config = new MediaEndpointConfig;
    config->setIntParameter("Line Dev", 1);
    endpoint->configure(MediaEndpoint::RX_DIRECTION, config);
    endpoint->start(MediaEndpoint::RX_DIRECTION, callData);
    endpoint->stop(MediaEndpoint::RX_DIRECTION);
    endpoint.reset();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      state.SkipWithError("an endpoint was not released");
      break;
    }
    ++cycles;
  }
  state.SetItemsProcessed(cycles);
  state.counters["machines built"] = static_cast<double>(impl.getEptPool().getNumNewObject());
  engine.stop();
  engine.waitUntilDone();
}
BENCHMARK(BM_EndpointLifeCycle)->UseRealTime();

}  // namespace
