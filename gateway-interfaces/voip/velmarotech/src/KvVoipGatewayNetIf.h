// The SIP network-interface plug-in: one task (a task manager whose
// sub-tasks are the SIP media engine and the client-registration task) on
// which every call-leg machine, pool and table lives. Other threads reach
// it only by posting to its queue: the SIP stack's callback adapters, the
// call engine's leg proxies and the media endpoints' callback proxies. It
// owns the SIP stack's start and shutdown, once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/DynLibObjPtr>
#include <quorvel/LimitedObjPtr>
#include <quorvel/MaxCountClass>
#include <quorvel/MediaEngine>
#include <quorvel/OAMGatewayNetIf>
#include <quorvel/OutputStreamable>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectPool>
#include <quorvel/UserDefHandlerOrderTaskManager>

#include "ClientRegistrationFactory.h"
#include "ClientRegistrator.h"
#include "InStateMachine.h"
#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"
#include "OutStateMachine.h"
#include "VoipEndpointFactory.h"
#include "VoipStateMachineOwner.h"

class KvSipOutgoingCallinterface;

namespace Quorvel {

class MediaEndpointCallback;

class KvVoipGatewayNetIf : public virtual OAMGatewayNetIf,
                           public VoipEndpointFactory,
                           public VoipStateMachineOwner,
                           public virtual OutputStreamable,
                           public OMReporterTaskImpl,
                           public OAMCmdExecuterTaskImpl,
                           public UserDefHandlerOrderTaskManager {
public:
  using InSMPtr = CountedObjPtr<InStateMachine, ReferenceCount>;
  using OutSMPtr = CountedObjPtr<OutStateMachine, ReferenceCount>;
  using InSMPool = TaskObjectPool<InStateMachine, InStateMachine>;
  using OutSMPool = TaskObjectPool<OutStateMachine, OutStateMachine>;
  using InSMHash = std::unordered_map<std::string, InSMPtr>;
  using OutSMHash = std::unordered_map<std::string, OutSMPtr>;

  // Slots of the pools: each kind of proxy has its own identifiers.
  enum InSlot : unsigned { IN_CALL_LEG_PROXIES = 0, IN_MEDIA_PROXIES = 1, NUM_IN_SLOTS = 2 };
  enum OutSlot : unsigned { OUT_CALL_LEG_PROXIES = 0, OUT_MEDIA_PROXIES = 1, OUT_STACK_PROXIES = 2, NUM_OUT_SLOTS = 3 };

  // How the endpoints of one call are named: its first send-receive
  // endpoint joins the call's media identifier.
  struct CallData {
    std::uint32_t m_uiNumSM = 0;
    bool m_bEptIdGenerated = false;
    std::string m_strEptId;
    bool m_bSndRecvEptUsed = false;
    QUORVEL_STATIC_MEM_ACCOUNT("CallData")
  };
  using CallDataPtr = CountedObjPtr<CallData, ReferenceCount>;

  static constexpr const char* TASK_NAME = "Sip Gateway Network Interface";

  KvVoipGatewayNetIf();
  ~KvVoipGatewayNetIf() override;
  KvVoipGatewayNetIf(const KvVoipGatewayNetIf&) = delete;
  KvVoipGatewayNetIf& operator=(const KvVoipGatewayNetIf&) = delete;

  // Once, while STOPPED: loads the media engine (unless one was set) and
  // sets up the sub-tasks and client registration. False (logged) when the
  // interface cannot work.
  bool configure(const TSHandle<ROConfiguration>& config);

  // Any thread. A stop lets refused INVITEs take their ACK before the SIP
  // stack goes, holding the task thread; a kill cuts that wait short.
  bool kill() override;

  void setCallEngine(LimitedObjPtr<CallEngine> engine) override { m_pCallEngine = engine; }
  // Only while STOPPED.
  bool setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) override;
  // The call engine's thread: a proxy that acquires an outbound machine.
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId) override;

  // No OM and no command of its own.
  bool getOM(const char* name, OMObserver* observer) override;
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override {
    return OAMCmdExecuterTaskImpl::executeCommand(cmd, observer);
  }
  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  void getSupportedCommands(StringVector& commands) const override;

  // The counts, then each active machine's own text, on one line.
  std::ostream& write(std::ostream& os) const override;

  // Everything below runs on the task thread.
  void stopAllStateMachines();
  void stateMachineOutOfService(const VoipStateMachineNoT& machine) override;

  MOCallStatus acquireInStateMachine(TaskObjectContainer<InStateMachine>& container, unsigned proxyId,
                                     const std::string& callId);
  // Takes the call-out interface.
  MOCallStatus acquireOutStateMachine(TaskObjectContainer<OutStateMachine>& container, unsigned proxyId,
                                      CallOutInterface* callOut, const std::string& callId);
  MOCallStatus releaseStateMachine(TaskObjectContainer<InStateMachine>& container, unsigned proxyId);
  MOCallStatus releaseStateMachine(TaskObjectContainer<OutStateMachine>& container, unsigned proxyId);
  // The SIP stack's callback of an outbound leg's call; null for a machine
  // that is not active.
  KvSipOutgoingCallinterface* newSipOutgoingCallinterface(const char* machineId);
  MediaEndpoint* getEndpoint(const char* callId, unsigned streamIndex, const VoipStateMachineNoT* machine,
                             Media::StreamMode mode, bool redirectTopology) override;

  // Where the SIP stack's callback adapters of inbound calls register.
  TaskObjectVector<InStateMachine>& getKvObjectContainer() { return m_inStackProxyContainer; }
  IDGenerator& getKvThreadSafeIDGenerator() { return m_inStackProxyIDs; }
  InSMPool& getInSMPool() { return m_inSMPool; }
  OutSMPool& getOutSMPool() { return m_outSMPool; }
  const InSMHash& getActiveInSMHash() const { return m_activeInSMHash; }
  const OutSMHash& getActiveOutSMHash() const { return m_activeOutSMHash; }
  // Null when the call has no record.
  const CallData* findCallData(const std::string& callId) const;
  std::uint32_t getNumSMOutOfService() const { return m_uiNumSMOutOfService; }
  const DynLibObjPtr<MediaEngine>& getMediaEngine() const { return m_hMediaEngine; }

  // The task's queue; Task's static enqueue of the same name would make
  // the plain name ambiguous (GCC refuses it).
  using ObjectWithActivationQueue::enqueue;
  bool Enqueue(ACE_Method_Request* request) { return enqueue(request, "KvVoipGatewayNetIf::Enqueue"); }


protected:
  void onSvcEntry() override;
  void onSvcExit() override;
  // A second stop while STOPPING tells the machines again.
  void onMOCallStop() override;
  void handleMOCallStop() override;
  void handleMOCallKill() override;
  void onStopCompleted() override;

private:
  class EngineTaskShare;
  class TonePlayerFactoryShare;

  struct ReleaseTexts;

  // Unregisters, then runs the manager's own step once when no machine is
  // still in its call (true); false when some are.
  template <class Step>
  bool forwardWhenAllStopped(const Step& managerStep);

  MediaEndpointCallback* getMediaProxy(unsigned streamIndex, const VoipStateMachineNoT* machine);
  template <class SM, class Pool, class Hash>
  MediaEndpointCallback* newMediaProxy(const VoipStateMachineNoT& machine, unsigned streamIndex, Pool& pool,
                                       const Hash& hash, const char* assertion, const char* creating);
  // One registration of a machine goes; the last one pools it.
  template <class SM, class Pool, class Hash>
  MOCallStatus release(TaskObjectContainer<SM>& container, unsigned proxyId, Pool& pool, Hash& hash,
                       const ReleaseTexts& texts);
  void addCallData(const std::string& callId);
  void removeCallData(const std::string& callId);
  // The machine goes back to its pool; the out-of-service count follows.
  template <class SMPtr, class Pool, class Hash>
  void takeBack(SMPtr& machine, Pool& pool, Hash& hash, typename Hash::iterator entry);
  std::uint32_t totalActive() const {
    return static_cast<std::uint32_t>(m_activeInSMHash.size() + m_activeOutSMHash.size());
  }

  MaxCountClass<KvVoipGatewayNetIf, 1> m_instanceLimit;
  DynLibObjPtr<MediaEngine> m_hMediaEngine;
  OutSMPool m_outSMPool{NUM_OUT_SLOTS};
  OutSMHash m_activeOutSMHash;
  InSMPool m_inSMPool{NUM_IN_SLOTS};
  InSMHash m_activeInSMHash;
  TaskObjectVector<InStateMachine> m_inStackProxyContainer;
  TSStackIDGenerator m_inStackProxyIDs;
  LimitedObjPtr<CallEngine> m_pCallEngine;
  std::uint32_t m_uiNumSMOutOfService = 0;
  bool m_bStopForwarded = false;
  ClientRegistrator::FactoryPtr m_hClientRegistrationFactory;
  ClientRegistrator m_clientRegistrator;
  bool m_bTonePlayerFactoryRegistered = false;
  std::unordered_map<std::string, CallDataPtr> m_callDataHash;
};

}  // namespace Quorvel
