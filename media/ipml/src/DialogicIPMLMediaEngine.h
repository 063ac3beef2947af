// The IP media engine: a task manager whose own thread runs every endpoint
// machine, with two sub-tasks started in order, the event thread of the
// devices and the process's shared media task. Other threads reach the
// machines only through the proxies below, which post to the engine's queue.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <ace/Method_Request.h>

#include <quorvel/CloneableEvent>
#include <quorvel/CountedObjPtr>
#include <quorvel/EventProcessor>
#include <quorvel/EventProcessorProxy>
#include <quorvel/JThread>
#include <quorvel/MOCallStatus>
#include <quorvel/MediaEngEptProxy>
#include <quorvel/MediaEngineSendPeerDataImpl>
#include <quorvel/MediaPeerData>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSReferenceCount>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectPool>
#include <quorvel/UserDefHandlerOrderTaskManager>

#include "DialogicIPMLDeviceManager.h"
#include "DialogicIPMLEptSM.h"
#include "RFC2833ToneRelayMap.h"

namespace Quorvel::Dialogic {

class IPMLMediaEngine : public virtual MediaEngine,
                        public MediaEngineSendPeerDataImpl<MediaPeerData>,
                        public UserDefHandlerOrderTaskManager {
public:
  using Processor = EventProcessor<CloneableEvent>;
  using ProxyData = TaskObjectProxyData<Processor>;
  using EptSMPool = TaskObjectPool<Processor, IPMLEptSM>;
  using DeviceManagerPtr = CountedObjPtr<IPMLDeviceManager, TSReferenceCount>;
  using ToneRelayMapPtr = CountedObjPtr<RFC2833ToneRelayMap, TSReferenceCount>;

  // The proxy-data sets of the pool.
  enum : unsigned { EVT_PROCESSOR_SET = 0, EPT_PROXY_SET = 1, NUM_SET = 2 };

  class EptProxy;
  class EvtProcessorProxy;
  class NewProxy_MO;
  class NewEngEpt_MO;
  class ProxyDtor_MO;
  class SameThreadProxyDtor_MO;

  IPMLMediaEngine();
  ~IPMLMediaEngine() override;

  bool configure(const TSHandle<ROConfiguration>& in_hConfig) override;
  // On the shared media task. Null, having deleted the callback and the
  // spec and registered nothing, unless the engine runs.
  MediaEngineEndpointNoT* newEngineEndpoint(const char* callId, unsigned eptId, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* name) override;
  using MediaEngineSendPeerDataImpl<MediaPeerData>::sendPeerData;
  // On the engine's thread; the caller owns the proxy. Null when no machine
  // is registered under the proxy data.
  EvtProcessorProxy* newEvtProcessorProxy(const ProxyData& proxyData);
  std::ostream& dumpSM(std::ostream& os);

  bool start() override { return UserDefHandlerOrderTaskManager::start(); }
  bool stop() override { return UserDefHandlerOrderTaskManager::stop(); }
  bool kill() override { return UserDefHandlerOrderTaskManager::kill(); }
  bool waitUntilDone() override { return UserDefHandlerOrderTaskManager::waitUntilDone(); }
  Task::State getTaskState() const override { return UserDefHandlerOrderTaskManager::getTaskState(); }
  const char* getTaskName() const override { return UserDefHandlerOrderTaskManager::getTaskName(); }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override {
    return UserDefHandlerOrderTaskManager::addTaskStateObserver(observer, currentState);
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override {
    return UserDefHandlerOrderTaskManager::removeTaskStateObserver(observer);
  }

  const DeviceManagerPtr& getDeviceManager() const { return m_pDeviceManager; }
  // The endpoint machines' state timers: the engine task's own unless
  // another was set (tests set theirs before any endpoint is made).
  LimitedObjPtr<TimerScheduler> getTimerScheduler() {
    return m_pTimerScheduler.isNull() ? LimitedObjPtr<TimerScheduler>(static_cast<UserDefHandlerOrderTaskManager*>(this))
                                      : m_pTimerScheduler;
  }
  void setTimerScheduler(LimitedObjPtr<TimerScheduler> scheduler) { m_pTimerScheduler = scheduler; }
  const ToneRelayMapPtr& getToneRelayMap() const { return m_pToneRelayMap; }
  // Engine thread only.
  unsigned getNumActiveIPMLSM() const { return m_uiActiveIPMLSM; }
  EptSMPool& getEptSMPool() { return m_eptSMPool; }
  using UserDefHandlerOrderTaskManager::getActivationQueue;
  using UserDefHandlerOrderTaskManager::getTaskNames;

protected:
  void onSvcEntry() override;

private:
  bool populateTaskManager();
  MOCallStatus newEngineEndpoint_i(ProxyData& proxyData, const char* callId, unsigned eptId,
                                   MediaEngineEndpointCallback* callback);
  MOCallStatus proxyDtor_i(ProxyData& proxyData);
  const Logger& logger() const { return MediaEngineGetEndpointImpl::getLogger(); }

  CountedObjPtr<JThread, TSReferenceCount> m_pEventThread;
  EptSMPool m_eptSMPool;
  unsigned m_uiActiveIPMLSM = 0;
  DeviceManagerPtr m_pDeviceManager;
  ToneRelayMapPtr m_pToneRelayMap;
  // The endpoint proxies take their ids on the shared media task and give
  // them back on the engine's thread, behind the release of their slot.
  TSStackIDGenerator m_eptProxyIDGenerator;
  // How far the table of endpoint proxies grew, for the dump.
  unsigned m_uiEptProxyTableSize = 0;
  LimitedObjPtr<TimerScheduler> m_pTimerScheduler;
};

std::ostream& operator<<(std::ostream& os, IPMLMediaEngine& engine);

// The endpoint that the media framework drives: each request becomes an
// event for the machine registered under the proxy's id.
class IPMLMediaEngine::EptProxy : public MediaEngEptProxy<MediaPeerData>, public ObjectWithLogger<CachedLLLogger> {
public:
  EptProxy(MediaEndpointSpec* spec, const char* name, IDGenerator& generator, IPMLMediaEngine& engine);
  // Posts the release of the slot; the id goes back behind it.
  ~EptProxy() override;

  bool getCapacity(Direction direction) override;
  // Takes the event in every case.
  bool notifyPeerEvent(MediaNotificationEvent* notification) override;

  QUORVEL_STATIC_MEM_ACCOUNT("IPMLMediaEngine::EptProxy")

private:
  IPMLMediaEngine& m_engine;
};

// What a lent device passes its events to: each becomes an event for the
// machine that borrowed the device.
class IPMLMediaEngine::EvtProcessorProxy : public EventProcessorProxy<CloneableEvent>,
                                           public EventProcessor<CloneableEvent>,
                                           public ObjectWithLogger<CachedLLLogger> {
public:
  explicit EvtProcessorProxy(IPMLMediaEngine& engine);
  ~EvtProcessorProxy() override;

  // Posts a copy; the caller keeps its event.
  bool processEvent(const CloneableEvent& event) override;

  QUORVEL_STATIC_MEM_ACCOUNT("IPMLMediaEngine::EvtProcessorProxy")

private:
  IPMLMediaEngine& m_engine;
};

class IPMLMediaEngine::NewProxy_MO {
public:
  NewProxy_MO(IPMLMediaEngine& engine, const ProxyData& proxyData, const char* callId, unsigned eptId)
      : m_engine(engine), m_proxyData(proxyData), m_strCallId(callId), m_uiEptId(eptId) {}

protected:
  IPMLMediaEngine& m_engine;
  ProxyData m_proxyData;
  std::string m_strCallId;
  unsigned m_uiEptId;
};

class IPMLMediaEngine::NewEngEpt_MO : public ACE_Method_Request, public IPMLMediaEngine::NewProxy_MO {
public:
  // Takes the callback; deleted with the request when it never runs.
  NewEngEpt_MO(IPMLMediaEngine& engine, const ProxyData& proxyData, const char* callId, unsigned eptId,
               MediaEngineEndpointCallback* callback)
      : NewProxy_MO(engine, proxyData, callId, eptId), m_pCallback(callback) {}
  int call() override {
    return m_engine.newEngineEndpoint_i(m_proxyData, m_strCallId.c_str(), m_uiEptId, m_pCallback.release());
  }
  QUORVEL_STATIC_MEM_ACCOUNT("IPMLMediaEngine::NewEngEpt_MO")

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
};

class IPMLMediaEngine::ProxyDtor_MO : public virtual ACE_Method_Request {
public:
  ProxyDtor_MO(IPMLMediaEngine& engine, const ProxyData& proxyData) : m_engine(engine), m_proxyData(proxyData) {}
  int call() override { return m_engine.proxyDtor_i(m_proxyData); }
  QUORVEL_STATIC_MEM_ACCOUNT("IPMLMediaEngine::ProxyDtor_MO")

protected:
  IPMLMediaEngine& m_engine;
  ProxyData m_proxyData;
};

// For the proxies made on the engine's thread: their ids go back there.
class IPMLMediaEngine::SameThreadProxyDtor_MO : public IPMLMediaEngine::ProxyDtor_MO {
public:
  SameThreadProxyDtor_MO(IPMLMediaEngine& engine, const ProxyData& proxyData, IDGenerator& generator)
      : ProxyDtor_MO(engine, proxyData), m_idGenerator(generator) {}
  int call() override {
    m_idGenerator.takeBack(m_proxyData.getProxyID());
    return ProxyDtor_MO::call();
  }
  QUORVEL_STATIC_MEM_ACCOUNT("IPMLMediaEngine::SameThreadProxyDtor_MO")

private:
  IDGenerator& m_idGenerator;
};

}  // namespace Quorvel::Dialogic
