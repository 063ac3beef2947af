// The proxies through which objects that live outside the call engine task
// but belong to one call (the in-leg proxy, the out-leg callback proxies and
// the routing callback proxies) reach the call's machine. A proxy names the
// machine by an identifier in an object container; each of its operations
// builds the event on the caller's thread and posts it to the engine's
// queue, where it is handed to the machine filed under that identifier, or
// dropped without a word when the call is already released.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "CallSMInterface.h"

namespace Quorvel::GW {

class CallEngineImplNoT;

using CallSMContainer = TaskObjectContainer<CallSMInterface>;
using CallSMPtr = CallSMContainer::ObjPtr;

// "(" container in hexadecimal "," identifier "," "active" or "disabled" ")".
std::ostream& operator<<(std::ostream& os, const CallSMProxyData& proxyData);

class CallSMProxy : public TaskObjectProxy<CallSMInterface> {
public:
  class ProcessEvent_MO;

  // Takes an identifier from the generator.
  CallSMProxy(IDGenerator& generator, CallSMContainer& container, CallEngineImplNoT& engine);

  // Takes the event and posts it for the call's machine; the result of the post.
  bool processEvent(CallEngineEvent* event, const char* description);

protected:
  CallEngineImplNoT& getEngine() const { return m_engine; }
  // The inputs that in-leg and out-leg proxies share.
  bool postEvent(CallEngineEvent::EventType type) { return processEvent(new EventImpl(type, getProxyData()), nullptr); }
  // INVITE or TRANSFER with a copy of the leg information whose "transfer"
  // parameter says which; the caller's copy is left as it is.
  bool postLegInfo(CallEngineEvent::EventType type, const CallLegInfo& legInfo);
  bool postInfoMsg(const std::vector<Parameter>& parameters, const char* description);
  bool postOtherSignalingEvent(const Call::OtherSignalingEvent& event, const char* description);

  // Posts the request to the engine, waiting for room. Unlike enqueue,
  // true only when the request is queued: a refused one, also by a stopped
  // engine, is deleted.
  bool post(ACE_Method_Request* request, const char* description);

  // For a proxy made on a network interface's thread: the engine disables
  // it, and the identifier goes back to that thread's generator at once.
  // When the engine refuses the request the identifier is kept: the machine
  // stays filed under it, and a new proxy must not meet that machine.
  void postDestruction();
  // For a proxy made on the engine thread: the identifier goes back to the
  // engine thread's generator once the engine has disabled the proxy.
  void postDestructionOnEngineThread();

private:
  IDGenerator& m_idGenerator;
  CallEngineImplNoT& m_engine;
};

// Hands a prepared event to the call's machine on the engine thread.
class CallSMProxy::ProcessEvent_MO : public TaskObjectProxy<CallSMInterface>::MethodObject {
public:
  // Takes the event; a null one is reported.
  ProcessEvent_MO(const CallSMProxyData& proxyData, CallEngineEvent* event);

  QUORVEL_STATIC_MEM_ACCOUNT("CallSMProxy::ProcessEvent_MO")

protected:
  MOCallStatus call_i(const ObjPtr& machine) override;

private:
  std::unique_ptr<CallEngineEvent> m_pEvent;
};

}  // namespace Quorvel::GW
