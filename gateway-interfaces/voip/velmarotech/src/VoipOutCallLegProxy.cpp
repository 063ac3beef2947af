/*
 * Turns each call on the proxy into a request on the call thread's queue. The constructor queues
 * the acquisition of a machine, the operations queue events for it, and the destructor queues its
 * release. The requests find the machine through the proxy's identifier, so they depend on running
 * in that order. The proxy itself never touches the machine.
 */
#include "VoipOutCallLegProxy.h"

#include <ace/Thread.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "SipCallTask.h"
#include "OutCallEvents.h"
#include "VoipCallLeg.h"

QUORVEL_FILE_LOGGER(outCallLegProxyLogger, "quorvel.voip.VoipOutCallLegProxy")

namespace Quorvel {
namespace {

unsigned long currentThreadNumber() { return static_cast<unsigned long>(ACE_Thread::self()); }

// On the call thread: takes an outbound machine for the proxy's identifier,
// or refuses the leg through the call engine's interface.
class AcquireOutStateMachine_MO : public ACE_Method_Request {
public:
  // Copies the call id, since the request runs after the caller's pointer may have gone. `callId`
  // must not be null here; the proxy's constructor passes empty text instead. The task and the
  // container are kept by reference and must outlive the request.
  AcquireOutStateMachine_MO(SipCallTask& calls, TaskObjectContainer<OutStateMachine>& container, unsigned id,
                            CallOutInterface* callOut, const char* callId)
      : m_calls(calls), m_container(container), m_uiID(id), m_pCallOut(callOut), m_strCallId(callId) {}
  // Never run: the plug-in did not take the interface.
  ~AcquireOutStateMachine_MO() override { delete m_pCallOut; }

  int call() override {
    QUORVEL_TRACE(outCallLegProxyLogger(), "AcquireOutStateMachine_MO");
    // The exchange clears the member as the interface is handed over, so the destructor then
    // deletes nothing. Passing the plain pointer would leave it with two owners.
    return m_calls.acquireOutStateMachine(m_container, m_uiID, std::exchange(m_pCallOut, nullptr), m_strCallId);
  }

  QUORVEL_STATIC_MEM_ACCOUNT("AcquireOutStateMachine_MO")

private:
  SipCallTask& m_calls;
  TaskObjectContainer<OutStateMachine>& m_container;
  unsigned m_uiID;
  CallOutInterface* m_pCallOut;
  std::string m_strCallId;
};

// Gives the machine back on the call thread. It holds the container and the identifier, not the
// proxy, which is being destroyed when this is queued.
class OutDestructor_MO : public ACE_Method_Request {
public:
  OutDestructor_MO(SipCallTask& calls, TaskObjectContainer<OutStateMachine>& container, unsigned id)
      : m_calls(calls), m_container(container), m_uiID(id) {}

  int call() override {
    QUORVEL_TRACE(outCallLegProxyLogger(), "OutDestructor_MO");
    return m_calls.releaseStateMachine(m_container, m_uiID);
  }

  QUORVEL_STATIC_MEM_ACCOUNT("OutDestructor_MO")

private:
  SipCallTask& m_calls;
  TaskObjectContainer<OutStateMachine>& m_container;
  unsigned m_uiID;
};

}  // namespace

VoipOutCallLegProxy::VoipOutCallLegProxy(IDGenerator& generator, ActivationQueue& queue,
                                         TaskObjectContainer<OutStateMachine>& container, SipCallTask& calls,
                                         CallOutInterface* callOut, const char* callId)
    : TaskObjectProxy<OutStateMachine>(generator, queue, container), m_calls(calls),
      m_logger(outCallLegProxyLogger()) {
  m_logger.logCallId(callId != nullptr ? callId : "");
  TraceScope trace(m_logger, "VoipOutCallLegProxy ctor");
  QUORVEL_DEBUG(m_logger, "VoipOutCallLegProxy ctor : thread_id = " << currentThreadNumber());
  // Ownership of `callOut` passes to the request here, so the proxy keeps no pointer to it. The
  // identifier is already valid, because the TaskObjectProxy base is constructed first.
  enqueue(new AcquireOutStateMachine_MO(calls, container, getID(), callOut, callId != nullptr ? callId : ""),
          "VoipOutCallLegProxy ctor");
}

VoipOutCallLegProxy::~VoipOutCallLegProxy() {
  TraceScope trace(m_logger, "VoipOutCallLegProxy dtor");
  QUORVEL_DEBUG(m_logger, "VoipOutCallLegProxy dtor : thread_id = " << currentThreadNumber());
  enqueue(new OutDestructor_MO(m_calls, getObjContainer(), getID()), "VoipOutCallLegProxy dtor");
  // Only after the release is queued: the next acquisition of this
  // identifier runs behind it.
  TaskObjectProxyNoT::proxyDestruction();
}

// Wraps the event with the proxy data that leads to the machine. `scopeLogger` serves only the
// trace of the posting itself; the request gets the file's logger, which does not depend on the
// proxy's lifetime.
bool VoipOutCallLegProxy::post(VoipEvent* event, const char* moName, const char* text, const Logger& scopeLogger) {
  TraceScope trace(scopeLogger, text);
  return enqueue(new VoipEvent_MO<OutStateMachine>(getProxyData(), event, outCallLegProxyLogger(), moName), text);
}

bool VoipOutCallLegProxy::invite(const CallInfo& callInfo) {
  // The event carries the proxy data as well as the call information, besides the copy that post()
  // gives to the request.
  if (post(new InviteEvent(getProxyData(), callInfo), "Invite_MO", "VoipOutCallLegProxy::invite")) return true;
  QUORVEL_ERROR(outCallLegProxyLogger(), "Invite_MO enqueue failed");
  return false;
}

bool VoipOutCallLegProxy::hangup() {
  return post(new VoipEvent(EventType::eAPI_HANGUP), "Hangup_MO", "VoipOutCallLegProxy::hangup");
}

// The call engine's notice reaches the machine as a command to start media.
bool VoipOutCallLegProxy::mediaAvailable() {
  return post(new VoipEvent(EventType::eAPI_MEDIA_START_CMD), "MediaAvailable_MO",
              "VoipOutCallLegProxy::mediaAvailable");
}

// Traced through the file's logger rather than m_logger, the one that was given the call id.
bool VoipOutCallLegProxy::sendInfoMsg(const std::vector<Parameter>& parameters) {
  return post(new SendInfoMsgEvent(parameters), "SendInfoMsg_MO", "VoipOutCallLegProxy::sendInfoMsg()",
              outCallLegProxyLogger());
}

bool VoipOutCallLegProxy::transferAccepted(RingType ringType) {
  return post(new TransferAcceptedEvent(ringType), "TransferAccepted_MO", "VoipOutCallLegProxy::transferAccepted");
}

bool VoipOutCallLegProxy::transferFailure(ConnectionFailureType failure) {
  return post(new TransferFailureEvent(failure), "TransferFailure_MO", "VoipOutCallLegProxy::transferFailure");
}

bool VoipOutCallLegProxy::transferSuccess() {
  return post(new VoipEvent(EventType::eAPI_TRANSFER_SUCCESS), "TransferSuccess_MO",
              "VoipOutCallLegProxy::transferSuccess");
}

}  // namespace Quorvel
