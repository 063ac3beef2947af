/*
 * Runs the SIP call machines of one worker task. An acquire takes a machine from its pool, enters
 * it in the table of active machines under its UUID, binds it to the stack adapter's identifier in
 * a container and counts it on the record of its call. A release undoes the binding, and the
 * machine returns to the pool only when the table holds the last share. Media endpoints and
 * proxies are made for machines that are in a table. The published counts let the interface learn
 * when all active machines are out of service.
 */
#include "SipCallTask.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/MediaEngine>
#include <quorvel/RedirectRxEndpointSpec>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/TraceScope>

#include "KvVoipGatewayNetIf.h"
#include "OutSipLegInterfaceProxy.h"
#include "RtpCallbackProxy.h"
#include "VoipCallLeg.h"
#include "VoipInCallLegProxy.h"
#include "VoipOutCallLegProxy.h"

QUORVEL_FILE_LOGGER(callTaskLogger, "quorvel.voip.KvVoipGatewayNetIf")

namespace Quorvel {
namespace {

// Tells every machine of the table to stop. A machine's stop may end its
// call and so touch the tables: the walk is over a copy.
template <class Hash>
void stopEach(const Hash& table, const char* counted, const char* assertion) {
  QUORVEL_DEBUG(callTaskLogger(), table.size() << counted);
  // The copy also holds a share of each machine, so none is destroyed while its stop() runs.
  const Hash machines = table;
  for (const auto& [id, machine] : machines) {
    if (machine.isNull()) {
      Assertion::report(assertion, callTaskLogger(), QUORVEL_FILE, __LINE__);
      continue;
    }
    machine->stop();
  }
}

// Gives back the stack adapter's binding of an inbound machine whose call
// has ended. Skipped when the binding went meanwhile or the machine already
// serves another call under the same identifier.
class ReleaseEndedInCall_MO : public ACE_Method_Request {
public:
  ReleaseEndedInCall_MO(SipCallTask& calls, TaskObjectContainer<InStateMachine>& container, unsigned id,
                        const InStateMachine* machine, std::string callId)
      : m_calls(calls), m_container(container), m_uiID(id), m_pMachine(machine), m_strCallId(std::move(callId)) {}
  int call() override {
    TraceScope trace(callTaskLogger(), "ReleaseEndedInCall_MO::call");
    // A binding that is gone or serves another call leaves nothing to do, which counts as success.
    if (!stillBound()) return MOCALL_SUCCESS;
    return m_calls.releaseStateMachine(m_container, m_uiID);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ReleaseEndedInCall_MO")

private:
  // The binding's share goes before the release: the pool takes a machine
  // back only from its last holder.
  bool stillBound() const {
    // A null result differs from m_pMachine, so the comparison ends before the call identifier is
    // read from it.
    const CountedObjPtr<InStateMachine, ReferenceCount> bound = m_container.getObject(m_uiID);
    return bound.get() == m_pMachine && m_strCallId == bound->getCallId();
  }

  SipCallTask& m_calls;
  TaskObjectContainer<InStateMachine>& m_container;
  unsigned m_uiID;
  // Serves for comparison only and is not dereferenced. A counted share here would keep the table
  // from being the last holder, and the pool would not get the machine back.
  const InStateMachine* m_pMachine;
  // Needed besides the pointer: a pooled machine can come back at the same address for another
  // call.
  std::string m_strCallId;
};

}  // namespace

const Logger& rtpCallbackProxyLogger() { return callTaskLogger(); }

// The identifier goes back to the generator only after the binding was released; the other way
// round, a new proxy could get an identifier that still leads to the old machine.
template <class ContainerType>
int ReleaseSameThread_MO<ContainerType>::call() {
  TraceScope trace(callTaskLogger(), "ReleaseSameThread_MO::call");
  m_calls.releaseStateMachine(m_container, m_uiID);
  m_generator.takeBack(m_uiID);
  return MOCALL_SUCCESS;
}

// The body of call() is in this source file, so the two container types in use are instantiated
// here for the other sources to link.
template class ReleaseSameThread_MO<TaskObjectContainer<InStateMachine>>;
template class ReleaseSameThread_MO<TaskObjectContainer<OutStateMachine>>;

SipCallTask::SipCallTask(KvVoipGatewayNetIf& netIf, unsigned index)
    : WorkerTask(netIf.getConfiguration(), ("Sip Call Task " + std::to_string(index)).c_str()), m_netIf(netIf) {
  // Room for 100 entries avoids early rehashing; it is no limit, and the tables grow beyond it.
  m_activeOutSMHash.reserve(100);
  m_activeInSMHash.reserve(100);
  m_callDataHash.reserve(100);
}

SipCallTask::~SipCallTask() { dropCalls(); }

void SipCallTask::dropCalls() {
  // Each table is emptied before its pool, so that the table holds no more shares of the machines
  // when the pool is cleared.
  m_callDataHash.clear();
  m_activeInSMHash.clear();
  m_inSMPool.clear();
  m_activeOutSMHash.clear();
  m_outSMPool.clear();
}

std::ostream& SipCallTask::write(std::ostream& os) const {
  TraceScope trace(callTaskLogger(), "SipCallTask::write");
  os << "There are a total of " << m_activeInSMHash.size() << " active VOIP IN state machines, and "
     << m_activeOutSMHash.size() << " active VOIP OUT state machines. Of these, " << m_uiNumSMOutOfService
     << " are out-of-service.";
  // A generic lambda, because the two tables hold different machine types. A null entry is
  // reported and skipped, so the rest is still written.
  const auto writeEach = [&os](const auto& table, const char* assertion) {
    for (const auto& [id, machine] : table) {
      if (machine.isNull()) {
        Assertion::report(assertion, callTaskLogger(), QUORVEL_FILE, __LINE__);
      } else {
        machine->write(os);
      }
    }
  };
  os << "In voip state machines:";
  writeEach(m_activeInSMHash, "!inSMIter->second.isNull()");
  os << "Out voip state machines:";
  writeEach(m_activeOutSMHash, "!outSMIter->second.isNull()");
  return os;
}

// Asks the machines to stop but takes none out of the tables itself; they leave through
// releaseStateMachine.
void SipCallTask::stopAllStateMachines() {
  TraceScope trace(callTaskLogger(), "SipCallTask::stopAllStateMachines");
  stopEach(m_activeInSMHash, " active in state machine(s)", "!inSMIter->second.isNull()");
  stopEach(m_activeOutSMHash, " active out state machine(s)", "!outSMIter->second.isNull()");
}

// Counts up once per report, and takeBack counts down once per machine returned, so a machine may
// report only once per use. With 3 active machines and 2 out of service, the third report gives 3
// of 3, and publishCounts then finds the task quiet.
void SipCallTask::stateMachineOutOfService(const VoipStateMachineNoT& machine) {
  TraceScope trace(callTaskLogger(), "SipCallTask::stateMachineOutOfService");
  ++m_uiNumSMOutOfService;
  const std::uint32_t total = totalActive();
  QUORVEL_DEBUG(callTaskLogger(), "State machine " << machine.getCallId() << " is out-of-service. There are "
                                                   << m_uiNumSMOutOfService << " OOS state machines on a total of "
                                                   << total << " active state machines");
  if (m_uiNumSMOutOfService > total) {
    Assertion::report("m_uiNumSMOutOfService <= totalActiveSM", callTaskLogger(), QUORVEL_FILE, __LINE__);
  }
  publishCounts();
}

void SipCallTask::publishCounts() {
  // Relaxed stores give no order among the three counts: a reader on another thread may see a new
  // inbound count beside an old outbound one.
  m_uiActiveIn.store(static_cast<std::uint32_t>(m_activeInSMHash.size()), std::memory_order_relaxed);
  m_uiActiveOut.store(static_cast<std::uint32_t>(m_activeOutSMHash.size()), std::memory_order_relaxed);
  m_uiOutOfService.store(m_uiNumSMOutOfService, std::memory_order_relaxed);
  // An empty task is quiet as well, since 0 equals 0. The exchange below returns the previous
  // state, so the interface is told on the change to quiet and not again while the task stays so.
  const bool quiet = m_uiNumSMOutOfService == totalActive();
  // Sequentially consistent with the interface's own flag: either it sees
  // the task quiet when it looks, or the task sees it waiting and tells it.
  if (m_bQuiet.exchange(quiet) != quiet && quiet) m_netIf.callTaskTurnedQuiet();
}

// ---------------------------------------------------------------- pools

template <class Pool, class Hash>
typename Hash::mapped_type SipCallTask::activate(Pool& pool, Hash& hash, const std::string& callId,
                                                 const char* assertion) {
  // On return the table and the caller each hold a share. The key is the UUID and not the call
  // identifier, because several machines can serve one call identifier, as the count in its record
  // shows.
  typename Hash::mapped_type machine = pool.getObject();
  machine->setCallId(callId.c_str());
  if (!hash.emplace(machine->getUUID(), machine).second) {
    Assertion::report(assertion, callTaskLogger(), QUORVEL_FILE, __LINE__);
  }
  return machine;
}

MOCallStatus SipCallTask::acquireInStateMachine(TaskObjectContainer<InStateMachine>& container, unsigned proxyId,
                                                const std::string& callId) {
  TraceScope trace(callTaskLogger(), "SipCallTask::acquireInStateMachine");
  InSMPtr machine = activate(m_inSMPool, m_activeInSMHash, callId,
                             "m_activeInSMHash. insert(InSMHash::value_type(m_strScratch, pInSM)). second == true");
  const std::string uuid = machine->getUUID();
  InCallIfPtr callIf;
  auto& slot = m_inSMPool.getProxyDataAt(IN_CALL_LEG_PROXIES);
  auto* inCallLeg = new VoipInCallLegProxy(slot.getIDGenerator(), getActivationQueue(), slot, *this, machine);
  const LimitedObjPtr<CallEngine>& callEngine = m_netIf.getCallEngine();
  if (callEngine.isNull()) {
    Assertion::report("m_pCallEngine.isNull() == false", callTaskLogger(), QUORVEL_FILE, __LINE__);
    // No engine has received the proxy, so it is deleted here. callIf stays null and is passed on
    // to initialize() like that.
    delete inCallLeg;
  } else {
    callIf = InCallIfPtr(callEngine->getCall(inCallLeg, machine->getCallId()));
  }
  machine->configure(getConfiguration(), this);
  // At this point the machine is neither bound in the container nor counted on a call record, so
  // on failure the table entry is all that has to be undone.
  if (!machine->initialize(machine, *this, *this, callIf)) {
    QUORVEL_ERROR(callTaskLogger(), "Failed to initialize InStateMachine");
    // As the outbound path does: a machine left active would hold every stop.
    m_activeInSMHash.erase(uuid);
    publishCounts();
    return MOCALL_FAILURE;
  }
  container.insertObject(proxyId, machine);
  // Not left to the adapter's end: the stack lets the adapter go only once
  // the call's last exchange is over (a 2xx waiting for its ACK, a held BYE),
  // which can be seconds after the machine's call has ended.
  machine->setEndOfCallRelease([this, &container, proxyId, bound = machine.get(), callId] {
    // The release is queued to run as a later request of this task, not inside the call the
    // machine is making. The lambda keeps a bare pointer, since a share stored in the machine
    // itself would keep it alive for ever. The container is held by reference and has to outlive
    // the request.
    enqueue(new ReleaseEndedInCall_MO(*this, container, proxyId, bound, callId), "InStateMachine::done");
  });
  // Counted only once setup has succeeded; takeBack removes this count again.
  addCallData(callId);
  publishCounts();
  QUORVEL_DEBUG(callTaskLogger(), "acquireInStateMachine : " << m_activeInSMHash.size()
                                                             << " active in state machine(s)."
                                                             << " call-id=" << callId << " uuid=" << uuid);
  // Checked last, unlike in the outbound path: the machine is bound and counted by now, so a call
  // rejected here ends through stop() and the usual release.
  if (m_netIf.getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_WARN(callTaskLogger(), "in sip call rejected because not in the RUNNING state");
    machine->stop();
  }
  return MOCALL_SUCCESS;
}

MOCallStatus SipCallTask::acquireOutStateMachine(TaskObjectContainer<OutStateMachine>& container, unsigned proxyId,
                                                 CallOutInterface* callOut, const std::string& callId) {
  TraceScope trace(callTaskLogger(), "SipCallTask::acquireOutStateMachine");
  const OutCallIfPtr callIf(callOut);
  // Checked before a machine is taken, so a rejection only has to tell the engine. The result is
  // still success, because the failure has been delivered through callIf.
  if (m_netIf.getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_WARN(callTaskLogger(), "Out sip call rejected because the SIP provider is not in the RUNNING state");
    if (!callIf.isNull()) callIf->inviteRejected(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
    return MOCALL_SUCCESS;
  }
  OutSMPtr machine = activate(m_outSMPool, m_activeOutSMHash, callId,
                              "m_activeOutSMHash. insert(OutSMHash::value_type(m_strScratch, pOutSM)). second == true");
  const std::string uuid = machine->getUUID();
  machine->configure(getConfiguration(), this);
  if (!machine->initialize(callIf, *this, *this)) {
    QUORVEL_ERROR(callTaskLogger(), "Failed to initialize OutStateMachine");
    // As with an inbound machine, only the table entry exists so far; the container and the call
    // record have not been touched.
    m_activeOutSMHash.erase(uuid);
    // The engine would wait for ever on a leg that is gone.
    if (!callIf.isNull()) callIf->inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
    return MOCALL_SUCCESS;
  }
  container.insertObject(proxyId, machine);
  addCallData(callId);
  publishCounts();
  QUORVEL_DEBUG(callTaskLogger(), "acquireOutStateMachine : " << m_activeOutSMHash.size()
                                                              << " active out state machine(s)."
                                                              << " call-id=" << callId << " uuid=" << uuid);
  return MOCALL_SUCCESS;
}

// Expects the entry's own share to have been cleared, with `machine` as the last holder. With 4
// active machines, 2 of them out of service, taking back one of those two leaves 3 and 1.
template <class SMPtr, class Pool, class Hash>
void SipCallTask::takeBack(SMPtr& machine, Pool& pool, Hash& hash, typename Hash::iterator entry) {
  // The call identifier is read while the machine still belongs to this call, before the pool has
  // it.
  removeCallData(machine->getCallId());
  hash.erase(entry);
  pool.takeBack(machine);
  if (m_uiNumSMOutOfService > 0) {
    --m_uiNumSMOutOfService;
    QUORVEL_DEBUG(callTaskLogger(), "Reducing the number of OOS state machine to:" << m_uiNumSMOutOfService);
  } else {
    // A machine that never reported: the count must not wrap.
    Assertion::report("m_uiNumSMOutOfService>0", callTaskLogger(), QUORVEL_FILE, __LINE__);
  }
  publishCounts();
}

// What tells the two forms of the release apart in the log.
struct SipCallTask::ReleaseTexts {
  const char* scope;  // "SipCallTask::releaseStateMachine(inSM)"
  const char* machine;  // "InStateMachine"
  const char* notFinal;  // "inStateMachine"
  const char* active;  // " active in state machine(s)"
  // An inbound machine may be released after its table entry went.
  bool missingIsWarning;
};

// Drops the binding first and then decides about the machine. A call for an identifier already
// released finds no machine and succeeds, so the release queued at the end of a call and a later
// one for the same adapter can both run.
template <class SM, class Pool, class Hash>
MOCallStatus SipCallTask::release(TaskObjectContainer<SM>& container, unsigned proxyId, Pool& pool, Hash& hash,
                                  const ReleaseTexts& texts) {
  using SMPtr = CountedObjPtr<SM, ReferenceCount>;
  TraceScope trace(callTaskLogger(), texts.scope);
  SMPtr machine = container.getObject(proxyId);
  container.releaseObject(proxyId);
  if (machine.isNull()) return MOCALL_SUCCESS;
  // Copied, because the local share is given up before the table is searched and the texts are
  // logged.
  const std::string callId = machine->getCallId();
  const std::string uuid = machine->getUUID();
  QUORVEL_DEBUG(callTaskLogger(), texts.scope << " : call-id=" << callId << " uuid=" << uuid);
  // Without this the test for the last holder could not succeed. Table, container and this
  // variable make 3 shares; releaseObject leaves 2, and this line leaves the table's alone.
  machine = SMPtr();
  auto found = hash.find(uuid);
  if (found == hash.end()) {
    if (texts.missingIsWarning) {
      QUORVEL_WARN(callTaskLogger(), "unable to find in state machine in active hash");
      return MOCALL_SUCCESS;
    }
    Assertion::report("found != m_activeOutSMHash.end()", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  // While something else holds a share, such as the binding of a media proxy, the entry stays in
  // the table until a later release finds it unique.
  if (!found->second.unique()) {
    QUORVEL_DEBUG(callTaskLogger(), "Pool did NOT take back " << texts.machine << " (" << callId << ")");
  } else {
    QUORVEL_DEBUG(callTaskLogger(), "Pool took back an " << texts.machine << " (" << callId << ")");
    SMPtr last = found->second;
    if (!last->isInFinalState()) {
      QUORVEL_WARN(callTaskLogger(),
                   "Trying to release an " << texts.notFinal << " that is not in a final state (" << callId << ")");
      // Ends a machine that is still busy, before the pool can hand it to another call.
      last->kill();
    }
    // Leaves `last` as the only holder, which the pool needs to take the machine back. The entry
    // itself is erased in takeBack.
    found->second = SMPtr();
    takeBack(last, pool, hash, found);
  }
  QUORVEL_DEBUG(callTaskLogger(), hash.size() << texts.active);
  return MOCALL_SUCCESS;
}

// For an inbound machine a missing table entry gives a warning and success; the outbound form
// below reports an assertion and fails.
MOCallStatus SipCallTask::releaseStateMachine(TaskObjectContainer<InStateMachine>& container, unsigned proxyId) {
  static const ReleaseTexts texts{"SipCallTask::releaseStateMachine(inSM)", "InStateMachine", "inStateMachine",
                                  " active in state machine(s)", true};
  return release(container, proxyId, m_inSMPool, m_activeInSMHash, texts);
}

MOCallStatus SipCallTask::releaseStateMachine(TaskObjectContainer<OutStateMachine>& container, unsigned proxyId) {
  static const ReleaseTexts texts{"SipCallTask::releaseStateMachine(outSM)", "OutStateMachine", "outStateMachine",
                                  " active out state machine(s)", false};
  return release(container, proxyId, m_outSMPool, m_activeOutSMHash, texts);
}

// The first machine of a call creates the record, and others with the same identifier share it.
// Two machines give a count of 2; the first one taken back leaves 1 and the record stays, the
// second leaves 0 and removeCallData erases it.
void SipCallTask::addCallData(const std::string& callId) {
  CallDataPtr& record = m_callDataHash[callId];
  if (record.isNull()) record = CallDataPtr(new CallData);
  ++record->m_uiNumSM;
}

void SipCallTask::removeCallData(const std::string& callId) {
  auto foundCall = m_callDataHash.find(callId);
  if (foundCall == m_callDataHash.end()) {
    Assertion::report("foundCall != end()", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (foundCall->second->m_uiNumSM == 0) {
    Assertion::report("foundCall->second->m_uiNumSM > 0", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // The endpoint identifier goes with the record, so a later call under the same call identifier
  // has a new one generated.
  if (--foundCall->second->m_uiNumSM == 0) m_callDataHash.erase(foundCall);
}

// Null for an unknown call. The record belongs to the table, so the pointer must not be kept
// beyond the call's last machine.
const SipCallTask::CallData* SipCallTask::findCallData(const std::string& callId) const {
  const auto found = m_callDataHash.find(callId);
  return found == m_callDataHash.end() ? nullptr : found->second.get();
}

// Makes the proxy only; no machine is taken or bound here.
OutCallLeg* SipCallTask::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  TraceScope trace(callTaskLogger(), "SipCallTask::getOutCallLeg");
  auto& slot = m_outSMPool.getProxyDataAt(OUT_CALL_LEG_PROXIES);
  return new VoipOutCallLegProxy(slot.getIDGenerator(), getActivationQueue(), slot, *this, callback, callId);
}

KvSipOutgoingCallinterface* SipCallTask::newSipOutgoingCallinterface(const char* machineId) {
  TraceScope trace(callTaskLogger(), "SipCallTask::newSipOutgoingCallinterface");
  // The argument has to be the machine's UUID, the key of the table, and not the call identifier.
  const auto found = m_activeOutSMHash.find(machineId);
  if (found == m_activeOutSMHash.end()) {
    Assertion::report("found != m_activeOutSMHash.end()", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  auto& slot = m_outSMPool.getProxyDataAt(OUT_STACK_PROXIES);
  auto* adapter = new OutSipLegInterfaceProxy(*this, slot.getIDGenerator(), getActivationQueue(), slot);
  // Binds the machine under the adapter's own identifier. This adds a share, so the pool cannot
  // get the machine back before the binding is released.
  slot.insertObject(adapter->getID(), found->second);
  return adapter;
}

// The endpoints of one call are tied together by an identifier kept in its record. The first
// send-receive endpoint is made under that identifier, while redirect and fork endpoints name it
// in their specification. The call must have a machine counted on it, or there is no record and
// the result is null.
MediaEndpoint* SipCallTask::getEndpoint(const char* callId, unsigned streamIndex, const VoipStateMachineNoT* machine,
                                        Media::StreamMode mode, bool redirectTopology) {
  TraceScope trace(callTaskLogger(), "SipCallTask::getEndpoint");
  const auto foundCall = m_callDataHash.find(callId);
  if (foundCall == m_callDataHash.end()) {
    Assertion::report("foundCall != m_callDataHash.end()", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  CallData& call = *foundCall->second;
  // Generated on first need and then kept, so that the later streams of the call refer to the same
  // identifier.
  if (!call.m_bEptIdGenerated) {
    call.m_bEptIdGenerated = true;
    MediaEngine::generateEptId(call.m_strEptId);
  }
  MediaEndpointCallback* proxy = getMediaProxy(streamIndex, machine);
  if (proxy == nullptr) {
    Assertion::report("! pMediaProxy.isNull()", callTaskLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  MediaEngine& engine = *m_netIf.getMediaEngine();
  // Tested before the mode, so a redirect topology wins even for a send-only stream.
  if (redirectTopology) {
    return engine.getEndpointNoId(proxy, callId, new RedirectRxEndpointSpec(call.m_strEptId.c_str()));
  }
  if (mode == Media::SENDONLY_MODE) {
    return engine.getEndpointNoId(proxy, callId, new ForkTxEndpointSpec(call.m_strEptId.c_str()));
  }
  // Only one endpoint per call can carry the identifier: of two send-receive streams the first is
  // made under it, the second through getEndpointNoId.
  if (!call.m_bSndRecvEptUsed) {
    call.m_bSndRecvEptUsed = true;
    return engine.getEndpoint(proxy, callId, call.m_strEptId.c_str(), new SndRecvEndpointSpec);
  }
  return engine.getEndpointNoId(proxy, callId, new SndRecvEndpointSpec);
}

bool SipCallTask::acceptsRemoteRtpPort(unsigned port) const {
  return m_netIf.getMediaEngine()->acceptsRemoteRtpPort(port);
}

// Looks the machine up by its UUID to get a counted share, which the plain reference cannot give,
// and binds that share under the new proxy's identifier.
template <class SM, class Pool, class Hash>
MediaEndpointCallback* SipCallTask::newMediaProxy(const VoipStateMachineNoT& machine, unsigned streamIndex, Pool& pool,
                                                  const Hash& hash, const char* assertion, const char* creating) {
  const auto found = hash.find(machine.getUUID());
  if (found == hash.end()) {
    Assertion::report(assertion, callTaskLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  QUORVEL_DEBUG(callTaskLogger(), creating);
  // Slot 1 holds the media proxies in both pools; the static_assert in getMediaProxy stops the
  // build if either constant moves away from it.
  auto& slot = pool.getProxyDataAt(1);
  auto* proxy = new RtpCallbackProxy<SM>(*this, slot.getIDGenerator(), getActivationQueue(), slot, streamIndex);
  slot.insertObject(proxy->getID(), found->second);
  return proxy;
}

MediaEndpointCallback* SipCallTask::getMediaProxy(unsigned streamIndex, const VoipStateMachineNoT* machine) {
  TraceScope trace(callTaskLogger(), "SipCallTask::getMediaProxy");
  QUORVEL_DEBUG(callTaskLogger(), "Get the associated state machine pointer");
  static_assert(OUT_MEDIA_PROXIES == 1 && IN_MEDIA_PROXIES == 1, "the media proxies' slot");
  // The type decides which pool and table serve the machine. A null pointer fails both casts and
  // ends at the error below with a null result.
  if (dynamic_cast<const OutStateMachine*>(machine) != nullptr) {
    QUORVEL_DEBUG(callTaskLogger(), "Outgoing state machine");
    return newMediaProxy<OutStateMachine>(*machine, streamIndex, m_outSMPool, m_activeOutSMHash,
                                          "found != m_activeOutSMHash.end()",
                                          "Create the media proxy for out call leg");
  }
  if (dynamic_cast<const InStateMachine*>(machine) != nullptr) {
    QUORVEL_DEBUG(callTaskLogger(), "Ingoing state machine");
    return newMediaProxy<InStateMachine>(*machine, streamIndex, m_inSMPool, m_activeInSMHash,
                                         "found != m_activeInSMHash.end()", "Create the media proxy for in call leg");
  }
  QUORVEL_ERROR(callTaskLogger(), "Wrong state machine received.");
  return nullptr;
}

}  // namespace Quorvel
