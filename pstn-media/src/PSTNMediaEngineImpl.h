// The PSTN media engine: a task of its own whose one thread runs every
// endpoint machine, the per-call records and the tables that tie each live
// proxy to its machine. Other threads reach the machines only through the
// proxies below, which post events to the engine's queue.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/CloneableEvent>
#include <quorvel/CountedObjPtr>
#include <quorvel/CTBusMediaDevice>
#include <quorvel/EventProcessor>
#include <quorvel/InMemoryMediaDevice>
#include <quorvel/InMemoryMediaDeviceProxy>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/MediaEngEptProxy>
#include <quorvel/MediaEngineImpl>
#include <quorvel/MediaPeerData>
#include <quorvel/OpStatusCallbackProxy>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectPool>
#include <quorvel/TaskObjectProxyData>
#include <quorvel/ToneDetectionCallback>
#include <quorvel/ToneDetectorFactory>

#include "InMemoryMediaDriver.h"
#include "InterfaceHandle.h"

namespace Quorvel {

class PSTNMediaEptSM;

class PSTNMediaEngineImpl : public MediaEngineImpl<MediaPeerData>, public StaticReactorTaskImpl {
public:
  using Processor = EventProcessor<CloneableEvent>;
  using ProxyData = TaskObjectProxyData<Processor>;
  using EptPool = TaskObjectPool<Processor, PSTNMediaEptSM>;
  using EptHandle = CountedObjPtr<Processor, ReferenceCount>;
  using MediaDevFactoryPtr = CountedObjPtr<MediaDeviceFactory, TSReferenceCount>;
  using ToneDetectorFactoryPtr = CountedObjPtr<ToneDetectorFactory, TSReferenceCount>;
  using CTBusDeviceHandle = InterfaceHandle<CTBusMediaDevice>;
  using InMemoryDeviceHandle = InterfaceHandle<InMemoryMediaDevice>;

  // The containers of the endpoint pool, by the thread that makes their proxies.
  enum Container : unsigned {
    ENGINE_THREAD_CONTAINER = 0,   // OpStatusProxy, ToneDetectionCallbackProxy
    EPT_PROXY_CONTAINER = 1,       // EptProxy, made on the media engine task
    IN_MEMORY_CONTAINER = 2,       // InMemoryDeviceProxy, made on any thread
    NUM_CONTAINER = 3,
  };

  class Call;
  class EptProxy;
  class InMemoryDeviceProxy;
  class OpStatusProxy;
  class ToneDetectionCallbackProxy;
  class InMemoryMediaDriverPeerData;
  class NewProxy_MO;
  class NewEngEpt_MO;
  class GetMediaDevice_MO;
  class ProxyDtor_MO;
  class SameThreadProxyDtor_MO;

  PSTNMediaEngineImpl();
  ~PSTNMediaEngineImpl() override;

  // Only while STOPPED, and never with an empty configuration.
  bool configure(const TSHandle<ROConfiguration>& config) override;

  // The engine's own task.
  bool start() override { return StaticReactorTaskImpl::start(); }
  bool stop() override { return StaticReactorTaskImpl::stop(); }
  bool kill() override { return StaticReactorTaskImpl::kill(); }
  bool waitUntilDone() override { return StaticReactorTaskImpl::waitUntilDone(); }
  Task::State getTaskState() const override { return StaticReactorTaskImpl::getTaskState(); }
  const char* getTaskName() const override { return StaticReactorTaskImpl::getTaskName(); }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override {
    return StaticReactorTaskImpl::addTaskStateObserver(observer, currentState);
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override {
    return StaticReactorTaskImpl::removeTaskStateObserver(observer);
  }

  // Before start, on the caller's thread.
  void setMediaDeviceFactory(const MediaDevFactoryPtr& factory) { m_pMediaDevFactory = factory; }
  void setToneDetectorFactory(const ToneDetectorFactoryPtr& factory) { m_pToneDetectorFactory = factory; }

  // On the media engine task: the proxy through which the media call
  // drives the endpoint; null when its request could not be posted. Takes
  // the callback and the endpoint's description (`MediaEndpointSpec`) in every case.
  MediaEngineEndpointNoT* newEngineEndpoint(const char* callId, unsigned int endpointIndex,
                                            MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec,
                                            const char* name) override;

  // Any thread: a device that drives the in-memory device of that
  // endpoint; null when its request could not be posted.
  InMemoryMediaDevice* getDevice(const char* callId, unsigned endpointIndex);

  // Engine thread only, for the endpoint machines.
  CTBusDeviceHandle getCTBusMediaDevice(const ROConfiguration& spec);
  InMemoryDeviceHandle getInMemoryMediaDevice(const ROConfiguration& spec);
  OpStatusCallback* getInMemoryMediaDeviceCallback(const ProxyData& eptProxyData, MediaEndpoint::Direction direction);
  ToneDetectionCallback* getToneDetectionCallback(const ProxyData& eptProxyData);
  const MediaDevFactoryPtr& getMediaDevFactory() const { return m_pMediaDevFactory; }
  const ToneDetectorFactoryPtr& getToneDetectorFactory() const { return m_pToneDetectorFactory; }
  const TSHandle<ROConfiguration>& getEngineConfig() const { return m_hConfig; }

  // For tests and benchmarks: what the engine thread holds.
  std::size_t getNumCall() const { return m_callHash.size(); }
  std::size_t getNumProxy() const { return m_proxyCallHash.size(); }
  EptPool& getEptPool() { return m_eptPool; }

protected:
  void onSvcEntry() override;
  void handleMOCallStop() override;

private:
  struct ProxyDataHash {
    std::size_t operator()(const ProxyData& data) const {
      return std::hash<const void*>()(data.getObjContainer().get()) ^ (std::hash<unsigned>()(data.getProxyID()) << 1);
    }
  };
  using CallPtr = CountedObjPtr<Call, ReferenceCount>;
  using CallHash = std::unordered_map<std::string, CallPtr>;
  using ProxyCallHash = std::unordered_map<ProxyData, CallPtr, ProxyDataHash>;

  MOCallStatus newEngineEndpoint_i(const ProxyData& proxyData, const std::string& callId, unsigned endpointIndex,
                                   MediaEngineEndpointCallback* callback);
  MOCallStatus getDevice_i(const ProxyData& proxyData, const std::string& callId, unsigned endpointIndex);
  MOCallStatus proxyDtor_i(ProxyData proxyData);
  // Steps shared by the proxies made on the engine thread: binds the new
  // proxy to the machine of the endpoint proxy and lists it with its call;
  // false (after the assertion) when either is not found.
  bool bindEngineThreadProxy(const ProxyData& eptProxyData, const ProxyData& newProxyData, const char* traceName);
  void logInsert(const char* traceName, const ProxyData& proxyData) const;
  // Unbinds the identifier in its container and invalidates the data.
  static void unbind(ProxyData& proxyData);

  // Destroyed in reverse: factories first, then the tables, then the pool.
  EptPool m_eptPool;
  TSStackIDGenerator m_eptProxyIDGenerator;
  TSStackIDGenerator m_inMemoryIDGenerator;
  CallHash m_callHash;
  ProxyCallHash m_proxyCallHash;
  MediaDevFactoryPtr m_pMediaDevFactory;
  ToneDetectorFactoryPtr m_pToneDetectorFactory;
  bool m_bSharedTaskStarted = false;   // engine thread only
};

// The engine's record of one call id: the endpoint machines of the call,
// at most one per endpoint index. Held by its entry in the call table and
// by every proxy entry that names it.
class PSTNMediaEngineImpl::Call {
public:
  explicit Call(const std::string& callId);

  const std::string& getCallId() const { return m_strCallId; }
  bool isEmpty() const { return m_vEptSMHandle.empty(); }
  std::size_t getNumEpt() const { return m_vEptSMHandle.size(); }
  void addEpt(const EptHandle& hEpt);
  // The machine of that endpoint index, or an empty handle.
  EptHandle findEpt(unsigned endpointIndex) const;
  // Forgets the proxy's binding; gives the machine back to the pool when no
  // proxy addresses it any more.
  bool disableProxy(ProxyData& proxyData, EptPool& pool);

private:
  LoggingIdLogger m_logger;
  std::string m_strCallId;
  std::vector<EptHandle> m_vEptSMHandle;
};

// The engine endpoint that the media framework drives: every operation
// becomes an event for the machine bound to its identifier.
class PSTNMediaEngineImpl::EptProxy : public MediaEngEptProxy<MediaPeerData>, public ObjectWithLogger<CachedLLLogger> {
public:
  EptProxy(MediaEndpointSpec* spec, const char* name, IDGenerator& generator, PSTNMediaEngineImpl& engine);
  // Tells the engine first; the base then gives the identifier back on the
  // engine's thread, behind the release.
  ~EptProxy() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::EptProxy")

private:
  PSTNMediaEngineImpl& m_engine;
};

// An in-memory device of another endpoint, reached by identifier.
class PSTNMediaEngineImpl::InMemoryDeviceProxy : public InMemoryMediaDeviceProxy {
public:
  InMemoryDeviceProxy(PSTNMediaEngineImpl& engine, IDGenerator& generator);
  ~InMemoryDeviceProxy() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::InMemoryDeviceProxy")

private:
  PSTNMediaEngineImpl& m_engine;
};

// The status callback of one in-memory device operation, for one direction.
class PSTNMediaEngineImpl::OpStatusProxy : public OpStatusCallbackProxy {
public:
  class EventWithDir : public OpStatusCallbackProxy::Event, public virtual EventWithMediaDirection {
  public:
    EventWithDir(const ProxyData& proxyData, bool success, MediaEndpoint::Direction direction)
        : Event(proxyData.getObjContainer().get(), proxyData.getProxyID(), success), m_direction(direction) {}
    EventWithDir(const EventWithDir&) = default;

    MediaEndpoint::Direction getDirection() const override { return m_direction; }
    EventWithDir* clone() const override { return new EventWithDir(*this); }
    std::ostream& write(std::ostream& os) const override;

    QUORVEL_STATIC_MEM_ACCOUNT("EventWithDir")

  private:
    MediaEndpoint::Direction m_direction;
  };

  OpStatusProxy(PSTNMediaEngineImpl& engine, MediaEndpoint::Direction direction);
  ~OpStatusProxy() override;

  bool opSuccess() override;
  bool opFailure() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::OpStatusProxy")

private:
  bool post(bool success, const char* name);

  PSTNMediaEngineImpl& m_engine;
  MediaEndpoint::Direction m_direction;
};

// What a tone detector of the board calls: each tone becomes an event for
// the receive side. Never waits for room in the engine's queue.
class PSTNMediaEngineImpl::ToneDetectionCallbackProxy : public ToneDetectionCallback,
                                                        public EventProcessorProxy<CloneableEvent> {
public:
  explicit ToneDetectionCallbackProxy(PSTNMediaEngineImpl& engine);
  ~ToneDetectionCallbackProxy() override;

  bool toneDetected(unsigned toneId, unsigned toneEventId) override;

  QUORVEL_STATIC_MEM_ACCOUNT("ToneDetectionCallbackProxy")

private:
  PSTNMediaEngineImpl& m_engine;
};

// Peer data that names one endpoint's in-memory device.
class PSTNMediaEngineImpl::InMemoryMediaDriverPeerData : public InMemoryMediaDriver, public MediaPeerData {
public:
  InMemoryMediaDriverPeerData(PSTNMediaEngineImpl& engine, const std::string& callId, unsigned endpointIndex)
      : m_engine(engine), m_strCallId(callId), m_uiEndpointIndex(endpointIndex) {}
  InMemoryMediaDriverPeerData(const InMemoryMediaDriverPeerData&) = default;

  InMemoryMediaDevice* getInMemoryMediaDevice() const override {
    return m_engine.getDevice(m_strCallId.c_str(), m_uiEndpointIndex);
  }
  InMemoryMediaDriverPeerData* clone() const override { return new InMemoryMediaDriverPeerData(*this); }
  const std::string& getCallId() const { return m_strCallId; }
  unsigned getEndpointIndex() const { return m_uiEndpointIndex; }

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::InMemoryMediaDriverPeerData")

private:
  PSTNMediaEngineImpl& m_engine;
  std::string m_strCallId;
  unsigned m_uiEndpointIndex;
};

}  // namespace Quorvel
