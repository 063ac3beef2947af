/*
 * Runs the calls of the gateway on one task thread. getCall, on an interface thread, makes a proxy
 * and queues a request; on the engine thread incomingCall takes a machine from the pool, files it
 * in the proxy's container and in the table by name, and initialises it. When a proxy goes,
 * proxyDestruction_i disables it and cleanupCall_i releases the machine once the table holds the
 * last reference. The table, the scratch name and the duration figures belong to the engine thread
 * and have no lock; the active and started counters are atomic for readers elsewhere.
 */
#include "GWCallEngineImpl.h"

#include "GWEstablishOutLegSM.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <ace/OS_NS_string.h>

#include <quorvel/ActivationQueue>
#include <quorvel/Assertion>
#include <quorvel/FileAppender>
#include <quorvel/StackObjectPool>
#include <quorvel/StaticAccountMemAllocator>
#include <quorvel/TraceScope>

namespace Quorvel::GW {

// One OM of the engine, read on the engine thread.
class CallEngineImplNoT::CallEngineOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  using Reader = std::function<ParameterValue()>;

  explicit CallEngineOMHandler(Reader reader) : m_reader(std::move(reader)) {}
  bool getOM(const char* /*name*/, ParameterValue& value) override {
    value = m_reader();
    return true;
  }

private:
  Reader m_reader;
};

namespace {

// Seconds, or the undefined value while nothing was recorded.
ParameterValue durationOM(const Fallible<double>& seconds) {
  return seconds.valid() ? ParameterValue(seconds.getValue()) : ParameterValue();
}

}  // namespace

CallEngineImplNoT::CallEngineImplNoT(const TSHandle<ROConfiguration>& configuration, Clock clock)
    : StaticReactorTaskImpl(configuration, "Gateway Call Engine"),
      m_logger("quorvel.gw.CallEngineImpl"),
      m_clock(std::move(clock)),
      m_routingSessionFactory(*this),
      m_callHash(100),
      m_callOutProxyFactory(*this),
      m_pEstablishOutLegPool(new StackObjectPool<EstablishOutLegSM, EstablishOutLegSM>()) {
  TraceScope trace(m_logger, "CallEngineImplNoT ctor");
  populateOMHash();
}

CallEngineImplNoT::~CallEngineImplNoT() { TraceScope trace(m_logger, "CallEngineImplNoT dtor"); }

unsigned CallEngineImplNoT::getNumEstablishmentsMade() const { return m_pEstablishOutLegPool->getNumNewObject(); }

void CallEngineImplNoT::populateOMHash() {
  m_omHash.clear();
  // Readers capture the engine, not a value, so an OM shows the figure at the moment it is asked
  // for.
  const auto add = [this](const char* name, CallEngineOMHandler::Reader reader) {
    m_omHash.emplace(name, OMHandlerPtr(new CallEngineOMHandler(std::move(reader))));
  };
  add("quorvel.om.gw.CallEngine.numActiveCall", [this] { return ParameterValue(static_cast<int>(m_om.m_uiNumActiveCall)); });
  add("quorvel.om.gw.CallEngine.maxNumActiveCall",
      [this] { return ParameterValue(static_cast<int>(m_om.m_uiMaxNumActiveCall)); });
  add("quorvel.om.gw.CallEngine.numStartedCall",
      [this] { return ParameterValue(static_cast<int>(m_om.m_uiNumStartedCall)); });
  add("quorvel.om.gw.CallEngine.avgCallDuration", [this] { return durationOM(m_om.m_callDuration.getAvg()); });
  add("quorvel.om.gw.CallEngine.minCallDuration", [this] { return durationOM(m_om.m_callDuration.getMin()); });
  add("quorvel.om.gw.CallEngine.maxCallDuration", [this] { return durationOM(m_om.m_callDuration.getMax()); });
  // The records are written by the files of the logging configuration.
  add("quorvel.om.gw.CallEngine.numLostCdrLine", [] {
    // The count is clamped as 64 bits before it is narrowed: 2147483648 lost lines show as
    // 2147483647 where int has 32 bits, not as a negative number.
    return ParameterValue(static_cast<int>(std::min<std::uint64_t>(FileAppender::lostRecordLines(), INT_MAX)));
  });
}

CallInInterface* CallEngineImplNoT::getCall(InCallLeg* leg, const char* callId) {
  if (leg == nullptr) {
    QUORVEL_ERROR(m_logger, "invoked CallEngineImplNoT::getCall with a null InCallLeg");
    return nullptr;
  }
  // Owned from here on, so the early return below destroys the leg as well.
  std::unique_ptr<InCallLeg> ownedLeg(leg);
  LimitedObjPtr<CallSMContainer> container;
  LimitedObjPtr<IDGenerator> generator;
  getThreadProxyData(container, generator);
  if (container.isNull() || generator.isNull()) {
    Assertion(!container.isNull(), "!pObjContainer.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    Assertion(!generator.isNull(), "!pIdGenerator.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  // Built from the calling thread's own generator and container, which ties the proxy to that
  // thread.
  auto proxy = std::make_unique<CallInProxy>(*generator, *container, *this);
  // Whatever the refusal, the leg went with the request: the caller must
  // not get a proxy of a call that does not exist.
  if (const int error = proxy->insert(ownedLeg.release(), callId); error != 0) {
    if (error == EWOULDBLOCK) {
      QUORVEL_WARN(m_logger, "CallEngine rejected incoming call because it is overloaded");
    } else if (error == ESHUTDOWN) {
      QUORVEL_WARN(m_logger, "CallEngine rejected incoming call because it is not running");
    } else {
      QUORVEL_ERROR(m_logger, "CallEngine rejected incoming call : " << ACE_OS::strerror(error));
    }
    // The proxy is destroyed here too; as its insertion was refused, its destructor takes the
    // branch that posts nothing.
    return nullptr;
  }
  return proxy.release();
}

bool CallEngineImplNoT::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "CallEngineImplNoT::getOM");
}

void CallEngineImplNoT::setRoutingEngine(const RoutingEnginePtr& routingEngine) {
  Assertion(!routingEngine.isNull(), "!pRoutingEngine.isNull()", m_logger, QUORVEL_FILE, __LINE__);
  // The engine thread reads this pointer without a lock, so it may not change under a running
  // engine.
  if (getTaskState() == Task::RUNNING_STATE) {
    QUORVEL_ERROR(m_logger, "setRoutingEngine should not be invoked while the call-engine is running");
    return;
  }
  if (routingEngine.get() != m_pRoutingEngine.get()) m_pRoutingEngine = routingEngine;
}

bool CallEngineImplNoT::cleanupCall(const char* callSMName) {
  return enqueue(new CleanupCall_MO(*this, callSMName), "CallEngineImplNoT::cleanupCall");
}

MOCallStatus CallEngineImplNoT::incomingCall(const CallSMProxyData& proxyData, InCallLeg* leg, const char* callId) {
  QUORVEL_DEBUG(m_logger, proxyData << " is a CallIn proxy");
  bool logMemAccounting = false;
  if (getConfiguration()->getBoolParameter("quorvel.gw.CallEngine.logMemAccountingStats", logMemAccounting) &&
      logMemAccounting) {
    StaticAccountMemAllocator::logMemAccountingStats();
  }
  CallSMPtr call = takeCallSM();
  // Both registrations come before initialize, because newProxyForCall looks the machine up by
  // name: a proxy asked for during initialisation must already find its call. A failure has to
  // undo both.
  if (!proxyData.getObjContainer().isNull()) proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), call);

  m_strCallSMName = call->getName();
  const auto [entry, inserted] = m_callHash.emplace(m_strCallSMName, call);
  Assertion(inserted, "insertion_result.second == true", m_logger, QUORVEL_FILE, __LINE__);
  QUORVEL_DEBUG(m_logger, "inserted CallSM with id " << m_strCallSMName);

  // The machine takes the leg only when it initialises.
  if (!call->initialize(callId, leg, proxyData, this, this, m_pEstablishOutLegPool.get(), &m_routingSessionFactory,
                        &m_callOutProxyFactory, getConfiguration().get())) {
    QUORVEL_ERROR(m_logger, "failed to initialize Call");
    // When the name was already taken, emplace leaves the entry of the other call in place, and
    // erasing it here would drop that call.
    if (inserted) m_callHash.erase(entry);
    dropUninitializedCall(call, proxyData, leg);
    return MOCALL_FAILURE;
  }
  // Counting starts after initialisation has succeeded, so a failed call needs no correction. With
  // 3 active and a maximum of 3, this call makes both 4.
  const unsigned numActiveCall = ++m_om.m_uiNumActiveCall;
  if (m_om.m_uiMaxNumActiveCall < numActiveCall) m_om.m_uiMaxNumActiveCall = numActiveCall;
  ++m_om.m_uiNumStartedCall;
  QUORVEL_DEBUG(m_logger, "there are " << numActiveCall << " active call(s)");
  return MOCALL_SUCCESS;
}

// The container's reference goes first, so that the caller's pointer is the last one when the pool
// is offered the machine. It bypasses releaseCallSM, which keeps calls that never began out of the
// duration figures.
void CallEngineImplNoT::dropUninitializedCall(CallSMPtr& call, const CallSMProxyData& proxyData, InCallLeg* leg) {
  if (!proxyData.getObjContainer().isNull()) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  poolTakeBack(call);
  delete leg;
}

// Reached both from a finished machine's queued request and from the end of a proxy, so the same
// call can be named more than once. A name no longer in the table therefore counts as success.
MOCallStatus CallEngineImplNoT::cleanupCall_i(const char* callSMName) {
  // The argument may be the scratch text itself, or a text the release destroys.
  if (callSMName != m_strCallSMName.c_str()) m_strCallSMName = callSMName;
  const auto found = m_callHash.find(m_strCallSMName);
  if (found == m_callHash.end()) {
    QUORVEL_TRACE(m_logger, "call is already erased, nothing to do");
    return MOCALL_SUCCESS;
  }
  if (found->second.isNull()) {
    Assertion(false, "! callSMIter->second.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  // The table's own reference must be the only one left. If something else still holds the machine
  // the call stays filed, and a later cleanup has to ask again.
  if (!found->second.unique()) {
    QUORVEL_DEBUG(m_logger, "there are other active proxies, did NOT release the call");
    return MOCALL_SUCCESS;
  }
  // The machine must handle its stop while it is still filed and referenced, before the pool can
  // hand it to another call.
  found->second->stop();
  // The release itself happens inside this argument; removing the check would also remove the
  // release. It empties the pointer in the table, while the entry stays until the erase below.
  Assertion(releaseCallSM(found->second), "poolTakeBack(callSMIter->second)", m_logger, QUORVEL_FILE, __LINE__);
  // The counter is unsigned, so decrementing it at 0 would wrap to its largest value instead of
  // going negative.
  if (m_om.m_uiNumActiveCall == 0) {
    Assertion(false, "m_om.m_uiNumActiveCall > 0", m_logger, QUORVEL_FILE, __LINE__);
  } else {
    --m_om.m_uiNumActiveCall;
  }
  // Logs the scratch copy, since the text behind callSMName may have gone with the machine.
  QUORVEL_DEBUG(m_logger, "this was the last active proxy. released call (" << m_strCallSMName
                                                                            << ") : " << m_om.m_uiNumActiveCall
                                                                            << " still active");
  m_callHash.erase(found);
  Assertion(m_om.m_uiNumActiveCall == m_callHash.size(), "m_om.m_uiNumActiveCall == m_callHash.size()", m_logger,
            QUORVEL_FILE, __LINE__);
  return MOCALL_SUCCESS;
}

MOCallStatus CallEngineImplNoT::proxyDestruction_i(const CallSMProxyData& proxyData) {
  if (proxyData.getObjContainer().isNull()) {
    Assertion(false, "! in_proxyData.getObjContainer().isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  CallSMPtr call = proxyData.getObjContainer()->getObject(proxyData.getProxyID());
  if (call.isNull()) {
    QUORVEL_DEBUG(m_logger, "this proxy " << proxyData << " is already disabled, nothing left to do");
    return MOCALL_SUCCESS;
  }
  QUORVEL_DEBUG(m_logger, "this proxy " << proxyData << " is still active, disabling it");
  // disableProxy clears the active flag in the data it is given, so it gets a copy of the const
  // argument.
  CallSMProxyData disabled(proxyData);
  call->disableProxy(disabled);
  m_strCallSMName = call->getName();
  // This local reference must go before the cleanup: with the table's it makes two, and unique()
  // would then refuse the release. The name was copied first because it belongs to the machine.
  call = CallSMPtr();
  return cleanupCall_i(m_strCallSMName.c_str());
}

CallSMPtr CallEngineImplNoT::findCall(const char* callSMName) const {
  const auto found = m_callHash.find(callSMName);
  return found == m_callHash.end() ? CallSMPtr() : found->second;
}

// From this state on, setRoutingEngine refuses a change.
void CallEngineImplNoT::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

void CallEngineImplNoT::handleMOCallKill() {
  if (!m_callHash.empty()) {
    QUORVEL_WARN(m_logger, "there are " << m_callHash.size() << " active call(s) in "
                                        << "CallEngineImplNoT::handleMOCallKill");
  }
  // Unlike cleanupCall_i this does not wait for the last reference. A machine still used by a
  // proxy is refused by the pool, but the table lets go of it all the same. Entries are emptied in
  // the loop and removed together afterwards, because erasing the current one would break the
  // iteration.
  for (auto& [name, call] : m_callHash) {
    if (call.isNull()) {
      Assertion(false, "! pCall.isNull()", m_logger, QUORVEL_FILE, __LINE__);
      continue;
    }
    call->stop();
    if (!releaseCallSM(call)) {
      QUORVEL_DEBUG(m_logger, "CallSM pool did not take back a CallSM because it was still used by a proxy");
    }
  }
  m_callHash.clear();
  // releaseCallSM does not touch this counter, so it is set to match the emptied table.
  m_om.m_uiNumActiveCall = 0;
  StaticReactorTaskImpl::handleMOCallKill();
}

CallSMPtr CallEngineImplNoT::takeCallSM() {
  CallSMPtr call = poolGet();
  // Set at every take, because a pooled machine may still carry the start time of its previous
  // call.
  call->setStartTime(m_clock());
  return call;
}

bool CallEngineImplNoT::releaseCallSM(CallSMPtr& call) {
  // Must be read before poolTakeBack, which empties the pointer. A call of 2 seconds and 500000
  // microseconds is recorded as 2.5.
  const ACE_Time_Value duration = m_clock() - call->getStartTime();
  m_om.m_callDuration.addData(static_cast<double>(duration.sec()) + static_cast<double>(duration.usec()) / 1e6);
  return poolTakeBack(call);
}

CallEngineImplNoT::CallInProxy::CallInProxy(IDGenerator& generator, CallSMContainer& container,
                                            CallEngineImplNoT& engine)
    : CallSMProxy(generator, container, engine) {}

CallEngineImplNoT::CallInProxy::~CallInProxy() {
  TraceScope trace(getEngine().m_logger, "CallEngineImplNoT::CallInProxy::~CallInProxy");
  // Nothing was filed under an identifier whose insertion was refused.
  if (m_bInserted) {
    postDestruction();
  } else {
    TaskObjectProxyNoT::proxyDestruction();
  }
}

int CallEngineImplNoT::CallInProxy::insert(InCallLeg* leg, const char* callId) {
  // The request owns the leg from here, so each way out that does not queue it destroys both.
  auto request = std::make_unique<InsertObject_MO>(getEngine(), getProxyData(), leg, callId);
  // A full queue refuses at once rather than stall the interface thread.
  ACE_Time_Value noWait = ACE_Time_Value::zero;   // an absolute time long past
  if (getEngine().getActivationQueue().enqueue(request.get(), &noWait) >= 0) {
    // The queue owns the request now and the engine thread may already be running it, so this
    // gives up the pointer without touching the object.
    request.release();
    m_bInserted = true;
    return 0;
  }
  // Copied before the request and its leg are destroyed on return, as their destructors could
  // change errno. getCall picks its log message by this value.
  const int error = errno;
  return error;
}

bool CallEngineImplNoT::CallInProxy::receivedInfoMsg(const std::vector<Parameter>& parameters) {
  return postInfoMsg(parameters, "CallEngineImplNoT::CallInProxy::receivedInfoMsg()");
}

bool CallEngineImplNoT::CallInProxy::otherSignalingEvent(const Call::OtherSignalingEvent& event) {
  return postOtherSignalingEvent(event, "CallEngineImplNoT::CallInProxy::otherSignalingEvent()");
}

}  // namespace Quorvel::GW
