// The media-engine plug-ins of the two legs of a test call, built twice
// from this source: engine A (LEG_ENGINE_OWN_TASK 0) makes its endpoints in
// the media engine task; engine B (LEG_ENGINE_OWN_TASK 1) keeps them on a
// task of its own and hands the media task proxies to them. Endpoint n of a
// call transmits on the time slot "test.media.timeslot" + n. What the
// endpoints learn goes to a journal the test takes through
// TakeLegEngineJournal.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/CTBusPeerData>
#include <quorvel/DynCastAssert>
#include <quorvel/EventProcessor>
#include <quorvel/MediaCallData>
#include <quorvel/MediaEngEptProxy>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineImpl>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/ROConfiguration>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TSHandle>
#include <quorvel/WorkerTask>

#ifndef LEG_ENGINE_OWN_TASK
#error LEG_ENGINE_OWN_TASK must be 0 or 1
#endif

namespace {

using namespace Quorvel;

std::mutex s_journalMutex;
std::vector<std::string> s_journal;

void note(const std::string& line) {
  const std::lock_guard<std::mutex> lock(s_journalMutex);
  s_journal.push_back(line);
}

// One endpoint's behaviour, wherever it runs: every request succeeds; the
// receive side publishes its time slot as it starts, the transmit side
// notes the slot it listens to.
class LegEndpointLogic {
public:
  LegEndpointLogic(MediaEngineEndpointCallback* callback, std::string id, unsigned int index, unsigned long timeslot)
      : m_pCallback(callback), m_strId(std::move(id)), m_uiIndex(index), m_timeslot(timeslot) {}

  bool getCapacity(MediaEndpoint::Direction direction) { return m_pCallback->getCapacityFailure(direction); }
  bool configure(MediaEndpoint::Direction direction) {
    return m_pCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool start(MediaEndpoint::Direction direction, const MediaCallData& callData) {
    if (direction == MediaEndpoint::RX_DIRECTION) {
      m_pCallback->sendPeerData(direction, new CTBusPeerData(m_timeslot));
    } else {
      unsigned long listened = 0;
      if (CTBusPeerData::getStartedRxPeerTimeslot(m_uiIndex, callData, listened)) {
        note(m_strId + " listens on " + std::to_string(listened));
      }
    }
    return m_pCallback->startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  bool stop(MediaEndpoint::Direction direction) {
    return m_pCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
  std::string m_strId;
  unsigned int m_uiIndex;
  unsigned long m_timeslot;
};

// Engine A's endpoint, driven by the media call on the media engine task.
class LocalLegEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  LocalLegEndpoint(MediaEndpointSpec* spec, const char* id, LegEndpointLogic* logic)
      : MediaEngineEndpointImpl(spec, id), m_logic(logic) {}

  bool getCapacity(Direction direction) override { return m_logic->getCapacity(direction); }
  bool configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) override {
    delete config;
    return m_logic->configure(direction);
  }
  bool start(Direction direction, const MediaCallData& callData) override { return m_logic->start(direction, callData); }
  bool stop(Direction direction) override { return m_logic->stop(direction); }
  bool sendPeerData(Direction, const CTBusPeerData&) override { return true; }
  using MediaEngineEndpointNoT::configure;
  using MediaEngineEndpointNoT::start;

private:
  std::unique_ptr<LegEndpointLogic> m_logic;
};

// Engine B's endpoint on B's task: the events its proxy posts.
class RemoteLegEndpoint : public EventProcessor<CloneableEvent> {
public:
  explicit RemoteLegEndpoint(LegEndpointLogic* logic) : m_logic(logic) {}

  bool processEvent(const CloneableEvent& event) override {
    const auto* mediaEvent = dynamic_cast<const MediaEvent*>(&event);
    if (mediaEvent == nullptr) return false;
    const MediaEndpoint::Direction direction = mediaEvent->getDirection();
    switch (mediaEvent->getType()) {
      case MediaEvent::eGET_CAPACITY: return m_logic->getCapacity(direction);
      case MediaEvent::eCONFIGURE: return m_logic->configure(direction);
      case MediaEvent::eSTART_ENDPOINT: {
        const auto* start = dynamic_cast<const MediaCallDataEventImpl*>(mediaEvent);
        return start != nullptr && m_logic->start(direction, start->getMediaCallData());
      }
      case MediaEvent::eSTOP_ENDPOINT: return m_logic->stop(direction);
      case MediaEvent::eSEND_PEER_DATA: return true;
      default: return false;
    }
  }

private:
  std::unique_ptr<LegEndpointLogic> m_logic;
};

// Binds an endpoint object to its proxy's identifier on B's task.
class BindEndpoint_MO : public ACE_Method_Request {
public:
  using ObjPtr = TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr;
  // Adopts the endpoint: its count is touched on B's task only.
  BindEndpoint_MO(TaskObjectContainer<EventProcessor<CloneableEvent>>& container, unsigned id,
                  EventProcessor<CloneableEvent>* endpoint)
      : m_container(container), m_uiID(id), m_pEndpoint(endpoint) {}
  int call() override {
    m_container.insertObject(m_uiID, m_pEndpoint);
    return MOCALL_SUCCESS;
  }

private:
  TaskObjectContainer<EventProcessor<CloneableEvent>>& m_container;
  unsigned m_uiID;
  ObjPtr m_pEndpoint;
};

class LegMediaEngine : public MediaEngineImpl<CTBusPeerData> {
public:
  explicit LegMediaEngine(const TSHandle<ROConfiguration>& config) : MediaEngineImpl<CTBusPeerData>(config) {}

  bool configure(const TSHandle<ROConfiguration>& config) override {
    MediaEngineImpl<CTBusPeerData>::configure(config);
    int timeslot = -1;
    config->getIntParameter("test.media.timeslot", timeslot);
    m_firstTimeslot = static_cast<unsigned long>(timeslot);
    return timeslot >= 0;
  }

#if LEG_ENGINE_OWN_TASK
  bool start() override { return m_task.start() && MediaEngineImpl<CTBusPeerData>::start(); }
  // The media engine task first: its stop waits for this task's answers.
  bool stop() override {
    const bool stopped = MediaEngineImpl<CTBusPeerData>::stop();
    return m_task.stop() && m_task.waitUntilDone() && stopped;
  }

  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int index, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    auto* proxy = new MediaEngEptProxy<CTBusPeerData>(spec, id, m_idGenerator, m_task.getActivationQueue(),
                                                      m_endpoints);
    auto* logic = new LegEndpointLogic(callback, id, index, m_firstTimeslot + index);
    m_task.enqueue(new BindEndpoint_MO(m_endpoints, proxy->getID(), new RemoteLegEndpoint(logic)),
                   "LegMediaEngine::newEngineEndpoint");
    return proxy;
  }
#else
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int index, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    return new LocalLegEndpoint(spec, id, new LegEndpointLogic(callback, id, index, m_firstTimeslot + index));
  }
#endif

private:
  unsigned long m_firstTimeslot = 0;
#if LEG_ENGINE_OWN_TASK
  WorkerTask m_task{"Leg Engine B Task"};
  TSStackIDGenerator m_idGenerator;
  TaskObjectVector<EventProcessor<CloneableEvent>> m_endpoints;
#endif
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(MediaEngine** out,
                                                                          const TSHandle<ROConfiguration>& config) {
  auto* engine = new LegMediaEngine(config);
  if (!engine->configure(config)) {
    delete engine;
    return -1;
  }
  *out = engine;
  return 0;
}

extern "C" __attribute__((visibility("default"))) void TakeLegEngineJournal(std::vector<std::string>* out) {
  const std::lock_guard<std::mutex> lock(s_journalMutex);
  out->swap(s_journal);
  s_journal.clear();
}
