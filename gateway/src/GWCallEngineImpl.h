// The call engine: the one task that owns every call of the gateway. A
// network interface offers each inbound call with getCall on its own
// thread; from then on every input of the call and everything the call
// does runs on the engine's single thread, as requests taken from its
// queue. Per call the engine takes a call machine from its pool, files it
// under the machine's name, releases it when nothing else holds it, and
// counts calls and call durations for its OMs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <ace/Method_Request.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/LimitedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/MinMaxAvgComputer>
#include <quorvel/StaticMemAllocator>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TSReferenceCount>
#include <quorvel/TSTaskObjectPool>

#include "CallSMInterface.h"
#include "GWCallOutProxyFactory.h"
#include "GWCallSMProxy.h"
#include "GWRoutingSessionFactory.h"
#include "OMReporterTaskImpl.h"

namespace Quorvel::GW {

class CallEngineImplNoT : public StaticReactorTaskImpl, public OMReporterTaskImpl, public virtual CallEngine {
public:
  using RoutingEnginePtr = CountedObjPtr<RoutingEngine, TSReferenceCount>;
  // The time that call durations are measured with.
  using Clock = std::function<ACE_Time_Value()>;

  class CallInProxy;
  class CleanupCall_MO;
  class ProxyDestruction_MO;
  class ProxyDestructionTTIDGen_MO;

  // The task "Gateway Call Engine" on that configuration.
  CallEngineImplNoT(const TSHandle<ROConfiguration>& configuration, Clock clock);
  ~CallEngineImplNoT() override;

  // Any thread. Takes the leg: destroys it when it refuses the call (null).
  CallInInterface* getCall(InCallLeg* leg, const char* callId) override;
  bool getOM(const char* name, OMObserver* observer) override;
  // Before the start only.
  virtual void setRoutingEngine(const RoutingEnginePtr& routingEngine);
  // Any thread: the call machine of that name has finished.
  bool cleanupCall(const char* callSMName);

  // Any thread.
  unsigned getNumActiveCalls() const { return m_om.m_uiNumActiveCall; }
  unsigned getNumStartedCalls() const { return m_om.m_uiNumStartedCall; }

  // Engine thread, or once the engine has ended: the most calls active at
  // once, and how many call machines and establishments the pools made.
  unsigned getMaxNumActiveCalls() const { return m_om.m_uiMaxNumActiveCall; }
  virtual unsigned getNumCallSMMade() const = 0;
  unsigned getNumEstablishmentsMade() const;

  // Engine thread only, from here on.
  MOCallStatus incomingCall(const CallSMProxyData& proxyData, InCallLeg* leg, const char* callId);
  MOCallStatus cleanupCall_i(const char* callSMName);
  MOCallStatus proxyDestruction_i(const CallSMProxyData& proxyData);

  // The machine filed under that name; null when there is none.
  CallSMPtr findCall(const char* callSMName) const;
  const RoutingEnginePtr& getRoutingEngine() const { return m_pRoutingEngine; }

  // A new proxy of class P, made with the engine thread's generator and
  // container, for the call filed under that name, which is registered
  // under the proxy's identifier; `proxyData` receives the proxy's data.
  // Null, with `proxyData` reset, when no call has that name.
  template <class P>
  P* newProxyForCall(const char* callSMName, CallSMProxyData& proxyData) {
    proxyData = CallSMProxyData();
    const CallSMPtr call = findCall(callSMName);
    if (call.isNull()) return nullptr;
    if (m_pEngineThreadContainer.isNull()) getThreadProxyData(m_pEngineThreadContainer, m_pEngineThreadIDGenerator);
    P* proxy = new P(*m_pEngineThreadIDGenerator, *m_pEngineThreadContainer, *this);
    proxyData = proxy->getProxyData();
    m_pEngineThreadContainer->insertObject(proxy->getID(), call);
    return proxy;
  }

protected:
  // The calling thread's container of call machines and identifier
  // generator, for the proxies made on that thread.
  virtual void getThreadProxyData(LimitedObjPtr<CallSMContainer>& container, LimitedObjPtr<IDGenerator>& generator) = 0;
  virtual CallSMPtr poolGet() = 0;
  // Whether the pool took the machine; the pointer is emptied either way.
  virtual bool poolTakeBack(CallSMPtr& call) = 0;

  void onSvcEntry() override;
  // Stops and releases every call still in the table.
  void handleMOCallKill() override;

private:
  using CallHash = std::unordered_map<std::string, CallSMPtr>;
  class CallEngineOMHandler;

  // Active and started calls are read by other threads.
  struct OMs {
    std::atomic<unsigned> m_uiNumActiveCall{0};
    unsigned m_uiMaxNumActiveCall = 0;
    std::atomic<unsigned> m_uiNumStartedCall{0};
    MinMaxAvgComputer m_callDuration{100};   // seconds
  };

  void populateOMHash();
  // A machine from the pool, started now.
  CallSMPtr takeCallSM();
  // Records the call's duration and gives the machine back to the pool;
  // whether the pool took it.
  bool releaseCallSM(CallSMPtr& call);
  // A call whose machine did not initialise, already out of the table: out
  // of the proxy's container and back to the pool, its leg destroyed.
  void dropUninitializedCall(CallSMPtr& call, const CallSMProxyData& proxyData, InCallLeg* leg);

  LoggingIdLogger m_logger;
  Clock m_clock;
  RoutingEnginePtr m_pRoutingEngine;
  RoutingSessionFactoryImpl m_routingSessionFactory;
  CallHash m_callHash;
  CallOutProxyFactory m_callOutProxyFactory;
  OMs m_om;
  // The scratch copy of the name of the machine being worked on.
  std::string m_strCallSMName;
  LimitedObjPtr<CallSMContainer> m_pEngineThreadContainer;
  LimitedObjPtr<IDGenerator> m_pEngineThreadIDGenerator;
  // The calls' out-leg establishments, used on the engine thread only.
  std::unique_ptr<StackObjectPool<EstablishOutLegSM, EstablishOutLegSM>> m_pEstablishOutLegPool;
};

// The call engine over the call machines of class CallSM, pooled.
template <class CallSM>
class CallEngineImpl : public CallEngineImplNoT {
public:
  explicit CallEngineImpl(const TSHandle<ROConfiguration>& configuration, Clock clock = &ACE_OS::gettimeofday)
      : CallEngineImplNoT(configuration, std::move(clock)) {}

  unsigned getNumCallSMMade() const override { return m_callSMPool.getNumNewObject(); }

protected:
  void getThreadProxyData(LimitedObjPtr<CallSMContainer>& container, LimitedObjPtr<IDGenerator>& generator) override {
    auto& proxyData = m_callSMPool.getThreadProxyData();
    container = &proxyData;
    generator = &proxyData.getIDGenerator();
  }
  CallSMPtr poolGet() override { return m_callSMPool.getObject(); }
  bool poolTakeBack(CallSMPtr& call) override { return m_callSMPool.takeBack(call); }

private:
  TSTaskObjectPool<CallSMInterface, CallSM> m_callSMPool;
};

// The engine's side of an inbound leg, used and destroyed on the network
// interface thread that asked for the call.
class CallEngineImplNoT::CallInProxy : public CallInInterface, public CallSMProxy {
public:
  class InsertObject_MO;

  CallInProxy(IDGenerator& generator, CallSMContainer& container, CallEngineImplNoT& engine);
  ~CallInProxy() override;

  // Posts, without waiting, the request that files the new call and
  // takes the leg; 0, or the error number of the refusal, which destroyed
  // the leg with the request.
  int insert(InCallLeg* leg, const char* callId);

  bool invite(const CallLegInfo& legInfo) override { return postLegInfo(CallEngineEvent::INVITE, legInfo); }
  bool transfer(const CallLegInfo& target) override { return postLegInfo(CallEngineEvent::TRANSFER, target); }
  bool remoteHungUp() override { return postEvent(CallEngineEvent::HUNGUP); }
  bool answerNotConfirmed() override { return processEvent(new AnswerNotConfirmedEvent(getProxyData()), nullptr); }
  bool mediaAvailable() override { return postEvent(CallEngineEvent::MEDIA_AVAILABLE); }
  bool receivedInfoMsg(const std::vector<Parameter>& parameters) override;
  bool otherSignalingEvent(const Call::OtherSignalingEvent& event) override;

  QUORVEL_STATIC_MEM_ACCOUNT("CallEngineImplNoT::CallInProxy")

private:
  bool m_bInserted = false;
};

// Creates and files the call of a new in-leg proxy; a request that never
// runs destroys the leg.
class CallEngineImplNoT::CallInProxy::InsertObject_MO : public ACE_Method_Request {
public:
  InsertObject_MO(CallEngineImplNoT& engine, const CallSMProxyData& proxyData, InCallLeg* leg, const char* callId)
      : m_engine(engine), m_proxyData(proxyData), m_pLeg(leg), m_strCallId(callId != nullptr ? callId : "") {}
  int call() override { return m_engine.incomingCall(m_proxyData, m_pLeg.release(), m_strCallId.c_str()); }

private:
  CallEngineImplNoT& m_engine;
  CallSMProxyData m_proxyData;
  std::unique_ptr<InCallLeg> m_pLeg;
  std::string m_strCallId;
};

class CallEngineImplNoT::CleanupCall_MO : public ACE_Method_Request {
public:
  CleanupCall_MO(CallEngineImplNoT& engine, const char* callSMName) : m_engine(engine), m_strCallSMName(callSMName) {}
  int call() override { return m_engine.cleanupCall_i(m_strCallSMName.c_str()); }

  QUORVEL_STATIC_MEM_ACCOUNT("CallEngineImplNoT::CleanupCall_MO")

private:
  CallEngineImplNoT& m_engine;
  std::string m_strCallSMName;
};

// A proxy made on a network interface's thread is gone.
class CallEngineImplNoT::ProxyDestruction_MO : public ACE_Method_Request {
public:
  ProxyDestruction_MO(CallEngineImplNoT& engine, CallSMContainer& container, unsigned id)
      : m_engine(engine), m_proxyData(&container, id, true) {}
  int call() override { return m_engine.proxyDestruction_i(m_proxyData); }

  QUORVEL_STATIC_MEM_ACCOUNT("CallEngineImplNoT::ProxyDestruction_MO")

private:
  CallEngineImplNoT& m_engine;
  CallSMProxyData m_proxyData;
};

// A proxy made on the engine thread is gone: its identifier goes back to
// the engine thread's generator once the proxy is disabled.
class CallEngineImplNoT::ProxyDestructionTTIDGen_MO : public ACE_Method_Request {
public:
  ProxyDestructionTTIDGen_MO(CallEngineImplNoT& engine, CallSMContainer& container, unsigned id,
                             IDGenerator& generator)
      : m_engine(engine), m_proxyData(&container, id, true), m_idGenerator(generator) {}
  int call() override {
    const MOCallStatus status = m_engine.proxyDestruction_i(m_proxyData);
    m_idGenerator.takeBack(m_proxyData.getProxyID());
    return status;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("CallEngineImplNoT::ProxyDestructionTTIDGen_MO")

private:
  CallEngineImplNoT& m_engine;
  CallSMProxyData m_proxyData;
  IDGenerator& m_idGenerator;
};

}  // namespace Quorvel::GW
