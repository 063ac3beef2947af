/*
 * Turns calls made on outside threads into events and queues them for the call engine. The event
 * helpers end in processEvent, which wraps the event in a ProcessEvent_MO; when the engine runs
 * that object, call_i hands the event to the machine. Identifiers go back by two routes, depending
 * on which thread made the proxy, and both start with a request to the engine.
 */
#include "GWCallSMProxy.h"

#include <cerrno>
#include <ios>
#include <utility>

#include <quorvel/AceCleanupLogger>
#include <quorvel/ActivationQueue>
#include <quorvel/Assertion>
#include <quorvel/Task>

#include "GWCallEngineImpl.h"
#include "GWCallOutProxyFactory.h"

QUORVEL_FILE_LOGGER(callSMProxyLogger, "quorvel.gw.CallSMProxy")

namespace Quorvel::GW {

// The flags are put back after the pointer, so hexadecimal does not spread to the identifier or to
// what the caller writes next: on a decimal stream identifier 26 prints as 26, not 1a.
std::ostream& operator<<(std::ostream& os, const CallSMProxyData& proxyData) {
  const std::ios_base::fmtflags flags = os.flags();
  os << "(" << std::hex << static_cast<const void*>(proxyData.getObjContainer().get());
  os.flags(flags);
  return os << "," << proxyData.getProxyID() << "," << (proxyData.proxyActive() ? "active" : "disabled") << ")";
}

CallSMProxy::CallSMProxy(IDGenerator& generator, CallSMContainer& container, CallEngineImplNoT& engine)
    : TaskObjectProxy<CallSMInterface>(generator, engine.getActivationQueue(), container),
      m_idGenerator(generator),
      m_engine(engine) {}

bool CallSMProxy::processEvent(CallEngineEvent* event, const char* description) {
  return enqueue(new ProcessEvent_MO(getProxyData(), event), description);
}

bool CallSMProxy::postLegInfo(CallEngineEvent::EventType type, const CallLegInfo& legInfo) {
  CloneableObjPtr<CallLegInfo> marked(legInfo);
  // A leg information that does not clone into its own class is reported
  // by the event, which then carries none.
  if (marked.isNull()) return processEvent(new LegInfoEvent(type, getProxyData(), legInfo), nullptr);
  // Set on the clone before it moves into the event, so a TRANSFER carries "true" and another type
  // "false".
  marked->setParameter("transfer", ParameterValue(type == CallEngineEvent::TRANSFER ? "true" : "false"));
  return processEvent(new LegInfoEvent(type, getProxyData(), std::move(marked)), nullptr);
}

bool CallSMProxy::postInfoMsg(const std::vector<Parameter>& parameters, const char* description) {
  return processEvent(new InfoMsgEvent(CallEngineEvent::RECEIVED_INFO_MSG, getProxyData(),
                                       std::make_unique<std::vector<Parameter>>(parameters)),
                      description);
}

bool CallSMProxy::postOtherSignalingEvent(const Call::OtherSignalingEvent& event, const char* description) {
  return processEvent(new OtherSignalingEvent(CallEngineEvent::OTHER_SIGNALING_EVENT, getProxyData(), event),
                      description);
}

bool CallSMProxy::post(ACE_Method_Request* request, const char* description) {
  ActivationQueue& queue = m_engine.getActivationQueue();
  if (queue.enqueue(request) >= 0) return true;
  // errno still holds the queue's reason here; a call placed between the two would risk
  // overwriting it.
  Task::dropRefused(request, description, errno);
  return false;
}

void CallSMProxy::postDestruction() {
  if (post(new CallEngineImplNoT::ProxyDestruction_MO(m_engine, getObjContainer(), getID()), nullptr)) {
    TaskObjectProxyNoT::proxyDestruction();
  }
}

void CallSMProxy::postDestructionOnEngineThread() {
  enqueue(new CallEngineImplNoT::ProxyDestructionTTIDGen_MO(m_engine, getObjContainer(), getID(), m_idGenerator),
          nullptr);
}

CallSMProxy::ProcessEvent_MO::ProcessEvent_MO(const CallSMProxyData& proxyData, CallEngineEvent* event)
    : MethodObject(proxyData), m_pEvent(event) {
  Assertion(m_pEvent != nullptr, "! m_pEvent.isNull()", callSMProxyLogger(), QUORVEL_FILE, __LINE__);
}

MOCallStatus CallSMProxy::ProcessEvent_MO::call_i(const ObjPtr& machine) {
  // A null event fails in the same way as an event the machine refuses, and is not dereferenced.
  return m_pEvent != nullptr && machine->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

}  // namespace Quorvel::GW
