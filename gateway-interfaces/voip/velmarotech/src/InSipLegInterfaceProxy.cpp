/*
 * Turns the SIP stack's callbacks for one incoming call into method objects on a queue, where they
 * become events for the call's state machine. The constructor queues the acquisition of a machine
 * under this object's identifier, and later requests find that machine through the identifier and
 * the container instead of a pointer. A callback only builds its request and queues it; the
 * machine sees the event when the request runs. Requests that carry a server transaction also
 * cover the case where no machine is found. The release goes in last, and a flag set right after
 * it turns away whatever follows.
 */
#include "InSipLegInterfaceProxy.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSipAckMessage.h"
#include "KvSipResponse.h"
#include "SipCallTask.h"
#include "SipCallEvents.h"
#include "UnknownRequest.h"
#include "VoipCallLeg.h"

QUORVEL_FILE_LOGGER(inSipLegLogger, "quorvel.voip.InSipLegInterfaceProxy")

namespace Quorvel {
namespace {

using InMethodObject = TaskObjectProxy<InStateMachine>::MethodObject;
using InSMPtr = TaskObjectProxy<InStateMachine>::ObjPtr;

// Derives straight from ACE_Method_Request because no machine exists under the identifier until
// this has run, so there is none to look up for it. It keeps references to the task and the
// container, which must therefore outlive the queued object.
class AcquireInStateMachine_MO : public ACE_Method_Request {
public:
  // The Call-ID is held by value: the constructor's caller may have dropped its string by the time
  // the request runs.
  AcquireInStateMachine_MO(SipCallTask& calls, TaskObjectContainer<InStateMachine>& container, unsigned id,
                           std::string callId)
      : m_calls(calls), m_container(container), m_uiID(id), m_strCallId(std::move(callId)) {}
  int call() override {
    QUORVEL_TRACE(inSipLegLogger(), "AcquireInStateMachine_MO");
    return m_calls.acquireInStateMachine(m_container, m_uiID, m_strCallId);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("AcquireInStateMachine_MO")

private:
  SipCallTask& m_calls;
  TaskObjectContainer<InStateMachine>& m_container;
  unsigned m_uiID;
  std::string m_strCallId;
};

// Names the machine by container and identifier and keeps no pointer to the proxy, because it is
// normally queued from the proxy's destructor and may run when the proxy is gone.
class InDestructor_MO : public ACE_Method_Request {
public:
  InDestructor_MO(SipCallTask& calls, TaskObjectContainer<InStateMachine>& container, unsigned id)
      : m_calls(calls), m_container(container), m_uiID(id) {}
  int call() override {
    QUORVEL_TRACE(inSipLegLogger(), "InDestructor_MO");
    return m_calls.releaseStateMachine(m_container, m_uiID);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("InDestructor_MO")

private:
  SipCallTask& m_calls;
  TaskObjectContainer<InStateMachine>& m_container;
  unsigned m_uiID;
};

// How the stack ended the call: no message (a server transaction timed
// out), a response, a BYE, an ACK or a CANCEL.
class Terminated_MO : public InMethodObject {
public:
  Terminated_MO(const TaskObjectProxyData<InStateMachine>& proxyData, KvSipIncomingCallinterface::Call call,
                KvHandle<KvSipMessage> message)
      : InMethodObject(proxyData), m_hCall(std::move(call)), m_hMessage(std::move(message)) {}
  QUORVEL_STATIC_MEM_ACCOUNT("Terminated_MO")

protected:
  // Maps the last message to one event. For example, a nil handle gives eTERMINATED_UPON_TIMEOUT,
  // and a CANCEL request gives eCANCEL. The event belongs to this function and dies when it
  // returns, so a state must not keep its address.
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), "Terminated_MO");
    std::unique_ptr<VoipEvent> event;
    // The nil test has to come first, since the next branch calls through the handle.
    if (m_hMessage.isNil()) {
      QUORVEL_DEBUG(inSipLegLogger(), "Server ransaction timed out and terminated by Velmarotech");
      event = std::make_unique<VoipEvent>(EventType::eTERMINATED_UPON_TIMEOUT);
    } else if (!m_hMessage->isRequest()) {
      // The status code is not read here: any response yields this event type, and the response
      // itself travels in the event.
      event = std::make_unique<SipResponseEvent>(EventType::e200_OK, KvHandle<KvSipResponse>(m_hMessage));
    } else {
      const KvHandle<KvSipRequest> request(m_hMessage);
      const std::string method = request->getMethod();
      if (method == "BYE") {
        // The transaction handle is left empty because the termination callback supplies none.
        event = std::make_unique<BYERequestEvent>(EventType::eBYE, m_hCall, KvHandle<KvSipServerTransaction>(), request);
      } else if (method == "ACK") {
        event = std::make_unique<VoipEvent>(EventType::eACK);
      } else if (method == "CANCEL") {
        event = std::make_unique<VoipEvent>(EventType::eCANCEL);
      } else {
        // With any other method the machine receives no event, and the failure goes back to
        // whoever runs the queue.
        Assertion::report("0", inSipLegLogger(), QUORVEL_FILE, __LINE__);
        return MOCALL_FAILURE;
      }
    }
    return machine->processEvent(*event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  KvSipIncomingCallinterface::Call m_hCall;
  KvHandle<KvSipMessage> m_hMessage;
};

// A request that carries its server transaction: when its call has no
// machine any more it is answered 481, or the peer would retransmit it
// until its transaction times out.
class TransactionRequest_MO : public InMethodObject, public UnknownRequestNoT {
public:
  TransactionRequest_MO(const TaskObjectProxyData<InStateMachine>& proxyData,
                        const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : InMethodObject(proxyData), UnknownRequestNoT(transaction, request) {}

  // The container is looked at when the request runs, not when it was queued, so the test sees the
  // effect of everything ahead of it in the queue. It must precede the base class's call(), which
  // needs a machine to hand to call_i().
  int call() override {
    if (getProxyData().getObjContainer()->getObject(getProxyData().getProxyID()).isNull()) {
      return guarded([this] {
        callGone();
        return MOCALL_SUCCESS;
      });
    }
    return InMethodObject::call();
  }

protected:
  // Runs the body and turns an exception into MOCALL_FAILURE, so that a throw while one request is
  // being handled does not travel up into the thread that runs the queue. The stack throws
  // handles, not exception objects, which is why the first clause catches a KvHandle.
  template <class F>
  static MOCallStatus guarded(F&& body) {
    try {
      return body();
    } catch (const KvHandle<KvException>& exception) {
      QUORVEL_ERROR(inSipLegLogger(), "Exception occured: " << exception->getMessageText());
    } catch (...) {
      QUORVEL_ERROR(inSipLegLogger(), "Unknow expection occured at line: " << __LINE__);
    }
    return MOCALL_FAILURE;
  }
};

// A request outside the call's own methods, chosen by its exact method.
class UnknownRequest_MO : public TransactionRequest_MO {
public:
  UnknownRequest_MO(const TaskObjectProxyData<InStateMachine>& proxyData, KvSipIncomingCallinterface::Call call,
                    const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : TransactionRequest_MO(proxyData, transaction, request), m_hCall(std::move(call)) {}
  QUORVEL_STATIC_MEM_ACCOUNT("UnknownRequest_MO<>")

protected:
  // Decides who deals with the request. INFO goes to infoRequest() and then to the machine, NOTIFY
  // goes to the machine alone, and OPTIONS and unsupported methods never reach it. The comparison
  // is case-sensitive, as SIP methods are, so "info" would end in unsupportedRequest().
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO");
    return guarded([&] {
      const std::string method = request()->getMethod();
      if (method == "INFO") {
        QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO::infoRequest");
        infoRequest();
        // This event carries the request but no transaction, so the machine is only told of the
        // INFO, after infoRequest() has dealt with it.
        return machine->processEvent(RequestEvent(EventType::eINFO, request())) ? MOCALL_SUCCESS : MOCALL_FAILURE;
      }
      if (method == "OPTIONS") {
        optionsRequest();
        return MOCALL_SUCCESS;
      }
      if (method == "NOTIFY") {
        QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO::notifyRequest");
        // Here the transaction goes along in the event, unlike for INFO, and nothing is done with
        // the request beforehand.
        return machine->processEvent(NotifyEvent(EventType::eNOTIFY, m_hCall, transaction(), request()))
                   ? MOCALL_SUCCESS
                   : MOCALL_FAILURE;
      }
      unsupportedRequest();
      return MOCALL_SUCCESS;
    });
  }

private:
  KvSipIncomingCallinterface::Call m_hCall;
};

// A REFER: the machine answers it on the transaction the event carries.
class ReferRequest_MO : public TransactionRequest_MO {
public:
  // The transaction is passed on twice: to the base class for the case where the machine is gone,
  // and into the event for the machine's own answer. The event is a member, so it lives as long as
  // the queued request.
  ReferRequest_MO(const TaskObjectProxyData<InStateMachine>& proxyData, const KvSipIncomingCallinterface::Call& call,
                  const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipReferMessage>& refer)
      : TransactionRequest_MO(proxyData, transaction, refer), m_event(call, transaction, refer) {}
  QUORVEL_STATIC_MEM_ACCOUNT("ReferRequest_MO<>")

protected:
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), "ReferRequest_MO");
    return machine->processEvent(m_event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  ReferEvent m_event;
};

// A time-out of the stack, logged before its event reaches the machine.
class TimeOut_MO : public VoipEvent_MO<InStateMachine> {
public:
  // Passes a null name to the base class, which then leaves the tracing to call_i() below;
  // otherwise the event would be traced twice. The name and the line are kept as bare pointers, so
  // they must be string literals or live as long as the request.
  TimeOut_MO(const TaskObjectProxyData<InStateMachine>& proxyData, VoipEvent* event, const char* name,
             LogLevel level, const char* line)
      : VoipEvent_MO<InStateMachine>(proxyData, event, inSipLegLogger(), nullptr),
        m_szName(name),
        m_level(level),
        m_szLine(line) {}

protected:
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), m_szName);
    QUORVEL_LOG(inSipLegLogger(), m_level, m_szLine);
    return VoipEvent_MO<InStateMachine>::call_i(machine);
  }

private:
  const char* m_szName;
  LogLevel m_level;
  const char* m_szLine;
};

}  // namespace

// The acquisition is queued before the stack can have this object to call, so each callback's
// request stands behind it and finds the machine in place.
InSipLegInterfaceProxy::InSipLegInterfaceProxy(SipCallTask& calls, IDGenerator& generator,
                                               ActivationQueue& queue, TaskObjectContainer<InStateMachine>& container,
                                               const std::string& callId)
    : TaskObjectProxy<InStateMachine>(generator, queue, container), m_calls(calls) {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy ctor");
  enqueue(new AcquireInStateMachine_MO(calls, container, getID(), callId));
}

InSipLegInterfaceProxy::~InSipLegInterfaceProxy() {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy dtor");
  // The release may already have been queued through enqueueReleaseObject(); a second one would
  // only be dropped with a warning.
  if (!m_bReleased) enqueueReleaseObject();
  // The release is queued: a new adapter that gets the identifier queues
  // its acquisition behind it.
  TaskObjectProxyNoT::proxyDestruction();
}

// Takes ownership even when it refuses the request, hence the delete. Refusing matters because the
// identifier can be given out again after the release: a late request could otherwise act on the
// machine of another call.
void InSipLegInterfaceProxy::enqueue(ACE_Method_Request* request) {
  if (m_bReleased) {
    QUORVEL_WARN(inSipLegLogger(), "trying to enqueue a method object after the release object has been enqueued");
    delete request;
    return;
  }
  // Cleared so that the error text below cannot come from an earlier, unrelated failure.
  errno = 0;
  if (!TaskObjectProxyNoT::enqueue(request, "InSipLegInterfaceProxy")) {
    QUORVEL_ERROR(inSipLegLogger(), "InSipLegInterfaceProxy : Error calling enqueue: " << std::strerror(errno));
  }
}

void InSipLegInterfaceProxy::enqueueReleaseObject() {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy::enqueueReleaseObject");
  // The flag is set only after this call: set first, it would make enqueue() drop the release
  // itself and the machine would stay taken.
  enqueue(new InDestructor_MO(m_calls, getObjContainer(), getID()));
  m_bReleased = true;
}

void InSipLegInterfaceProxy::called(Call call, KvHandle<KvSipInviteMessage> invite) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::called");
  post(new CalledEvent(call, invite, &getObjContainer(), getID()), "Called_MO");
}

void InSipLegInterfaceProxy::prack(Call call, KvHandle<KvSipPrackMessage> prack) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::prack");
  post(new PrackEvent(EventType::ePRACK, call, prack), "Prack_MO");
}

void InSipLegInterfaceProxy::callConfirmed(Call call, KvHandle<KvSipAckMessage> ack) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::callConfirmed");
  post(new CallConfirmedEvent(EventType::eACK, call, ack), "CallConfirmed_MO");
}

// The message may be nil. It is examined only when the request runs, so this callback does no
// sorting of its own.
void InSipLegInterfaceProxy::terminated(Call call, KvHandle<KvSipMessage> message) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::terminated");
  enqueue(new Terminated_MO(getProxyData(), call, message));
}

void InSipLegInterfaceProxy::unknownRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                                            KvHandle<KvSipRequest> request) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::unknownRequest");
  enqueue(new UnknownRequest_MO(getProxyData(), call, transaction, request));
}

// Responses to a NOTIFY cause no event, so the machine never learns of them.
void InSipLegInterfaceProxy::notifyResponse(Call, KvHandle<KvSipResponse>) {}

void InSipLegInterfaceProxy::reinviteAck(Call call, KvHandle<KvSipAckMessage> ack) {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteAck");
  // Only an ACK with an SDP body matters here: it holds the answer when the re-INVITE itself made
  // no offer. The nil test guards the two calls after it, and the type is compared without regard
  // to case, so "Application/SDP" passes too.
  if (ack.isNil() || ack->getBodyLength() == 0 || ::strcasecmp(ack->getBodyType().c_str(), "application/sdp") != 0) {
    return;
  }
  post(new ReinviteAckWithSDPEvent(EventType::eREINVITE_ACK_WITH_SDP, call, ack), "ReinviteAckWithSDP_MO");
}

void InSipLegInterfaceProxy::referRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                                          KvHandle<KvSipReferMessage> refer) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::referRequest");
  enqueue(new ReferRequest_MO(getProxyData(), call, transaction, refer));
}

void InSipLegInterfaceProxy::reinviteRequest(Call call, KvHandle<KvSipInviteMessage> invite) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteRequest");
  post(new ReinviteReqEvent(call, invite, &getObjContainer(), getID()), "ReinviteRequest_MO");
}

void InSipLegInterfaceProxy::reinviteCancel(Call call, KvHandle<KvSipRequest> cancel) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteCancel");
  // As with BYE, the callback brings no transaction, so the event gets an empty handle.
  post(new ReinviteCancelEvent(EventType::eREINVITE_CANCEL, call, KvHandle<KvSipServerTransaction>(), cancel),
       "ReinviteCancel_MO");
}

void InSipLegInterfaceProxy::reinviteResponse(Call call, KvHandle<KvSipResponse> response) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteResponse");
  post(new ReinviteResponseEvent(call, response), nullptr);
}

void InSipLegInterfaceProxy::reinviteTimeOut(Call, KvHandle<KvSipInviteMessage>) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteTimeOut");
  // The event carries its type alone; the call and the INVITE are not passed on.
  enqueue(new TimeOut_MO(getProxyData(), new VoipEvent(EventType::eREINVITE_TIMED_OUT), "ReinviteTimeOut_MO", INFO,
                         "Request timed-out"));
}

void InSipLegInterfaceProxy::onSessionTimeOut(Call call) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::onSessionTimeOut");
  enqueue(new TimeOut_MO(getProxyData(), new SessionTimeOutEvent(EventType::eSESSION_TIMED_OUT, call),
                         "OnSessionTimeOut_MO", WARN, "Session timed out"));
}

void InSipLegInterfaceProxy::onSessionRefreshTime(Call call) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::onSessionRefreshTime");
  post(new SessionRefreshEvent(EventType::eSESSION_REFRESH_TIME, call), "OnSessionRefreshTime_MO");
}

void InSipLegInterfaceProxy::replacesDialog(Call call, KvHandle<KvSipDialog> replacing, KvHandle<KvSipDialog> replaced,
                                            KvHandle<KvSipInviteMessage> invite) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::replacesDialog");
  // The event takes the replaced dialog before the replacing one, the reverse of this callback's
  // parameters. Both have the same type, so the compiler would not notice a swap.
  post(new ReplacesEvent(call, invite, replaced, replacing), "ReplacesDialog_MO");
}

// The request gets this object's proxy data, by which the machine is looked up when it runs. The
// event must be allocated with new and not be touched by the caller afterwards.
void InSipLegInterfaceProxy::post(VoipEvent* event, const char* name) {
  enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inSipLegLogger(), name));
}

}  // namespace Quorvel
