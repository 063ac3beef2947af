// One of the SIP plug-in's call threads: a task on which a share of the
// calls lives, with the call-leg machines, pools and tables of those calls.
// A call's legs all live on the task its call identifier hashes to, so the
// task is the one thread that touches them and a call's messages leave in
// the order its machines produce them. Other threads reach it only by
// posting to its queue: the SIP stack's callback adapters, the call
// engine's leg proxies and the media endpoints' callback proxies.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>

#include <quorvel/CountedObjPtr>
#include <quorvel/OutputStreamable>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSStackIDGenerator>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectPool>
#include <quorvel/WorkerTask>

#include "InStateMachine.h"
#include "OutStateMachine.h"
#include "VoipEndpointFactory.h"
#include "VoipStateMachineOwner.h"

class KvSipOutgoingCallinterface;

namespace Quorvel {

class CallOutInterface;
class KvVoipGatewayNetIf;
class MediaEndpointCallback;
class OutCallLeg;

class SipCallTask : public VoipEndpointFactory,
                    public VoipStateMachineOwner,
                    public virtual OutputStreamable,
                    public WorkerTask {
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

  // The interface gives the task its configuration, media engine, call
  // engine and state; the task tells it when all its machines are out of
  // service.
  SipCallTask(KvVoipGatewayNetIf& netIf, unsigned index);
  ~SipCallTask() override;
  SipCallTask(const SipCallTask&) = delete;
  SipCallTask& operator=(const SipCallTask&) = delete;

  // While stopped: the machines and their records go, before the media
  // engine whose endpoints they may still hold.
  void dropCalls();
  // Any thread: a proxy that acquires an outbound machine on this task.
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId);
  // Any thread: no machine of the task is in its call (an idle task is quiet).
  bool isQuiet() const { return m_bQuiet.load(); }
  // Any thread: the counts the interface writes.
  std::uint32_t activeIn() const { return m_uiActiveIn.load(std::memory_order_relaxed); }
  std::uint32_t activeOut() const { return m_uiActiveOut.load(std::memory_order_relaxed); }
  std::uint32_t outOfService() const { return m_uiOutOfService.load(std::memory_order_relaxed); }

  // The counts, then each active machine's own text, on one line; on the
  // task thread.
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
  bool acceptsRemoteRtpPort(unsigned port) const override;

  // Where the SIP stack's callback adapters of inbound calls register.
  TaskObjectVector<InStateMachine>& getKvObjectContainer() { return m_inStackProxyContainer; }
  IDGenerator& getKvThreadSafeIDGenerator() { return m_inStackProxyIDs; }
  InSMPool& getInSMPool() { return m_inSMPool; }
  OutSMPool& getOutSMPool() { return m_outSMPool; }
  const InSMHash& getActiveInSMHash() const { return m_activeInSMHash; }
  const OutSMHash& getActiveOutSMHash() const { return m_activeOutSMHash; }
  // Null when the call has no record.
  const CallData* findCallData(const std::string& callId) const;

  // The task's queue; Task's static enqueue of the same name would make
  // the plain name ambiguous (GCC refuses it).
  using ObjectWithActivationQueue::enqueue;

private:
  struct ReleaseTexts;

  // A machine from the pool for the call, entered in the active table.
  template <class Pool, class Hash>
  typename Hash::mapped_type activate(Pool& pool, Hash& hash, const std::string& callId, const char* assertion);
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
  // After every change of the tables or the out-of-service count: the
  // counts others read, and a word to the interface when the task turns
  // quiet while the interface waits for its machines to stop.
  void publishCounts();

  KvVoipGatewayNetIf& m_netIf;
  OutSMPool m_outSMPool{NUM_OUT_SLOTS};
  OutSMHash m_activeOutSMHash;
  InSMPool m_inSMPool{NUM_IN_SLOTS};
  InSMHash m_activeInSMHash;
  TaskObjectVector<InStateMachine> m_inStackProxyContainer;
  TSStackIDGenerator m_inStackProxyIDs;
  std::uint32_t m_uiNumSMOutOfService = 0;
  std::unordered_map<std::string, CallDataPtr> m_callDataHash;
  std::atomic<bool> m_bQuiet{true};
  std::atomic<std::uint32_t> m_uiActiveIn{0};
  std::atomic<std::uint32_t> m_uiActiveOut{0};
  std::atomic<std::uint32_t> m_uiOutOfService{0};
};

}  // namespace Quorvel
