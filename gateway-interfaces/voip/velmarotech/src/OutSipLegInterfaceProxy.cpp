/*
 * Turns what the SIP stack reports about an outgoing call into events for its OutStateMachine. A
 * callback normally does no call logic itself: it wraps its handles in a method object and queues
 * it, and the object, once run, passes an event to the machine. For responses, a terminated dialog
 * and unknown requests the event is chosen when the object runs; the other queued callbacks build
 * it at once. All objects go through enqueue, which refuses them as soon as enqueueReleaseObject
 * has run. A few callbacks are only logged or traced and never reach the machine.
 */
#include "OutSipLegInterfaceProxy.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <quorvel/Assertion>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TraceScope>

#include "KvSipAckMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipResponse.h"
#include "KvException.h"
#include "KvText.h"
#include "SipCallTask.h"
#include "OutCallEvents.h"
#include "UnknownRequest.h"
#include "VoipCallLeg.h"

QUORVEL_FILE_LOGGER(outSipLegProxyLogger, "quorvel.voip.OutSipLegInterfaceProxy")

namespace Quorvel {
namespace {

using OutMethodObject = TaskObjectProxy<OutStateMachine>::MethodObject;
using OutSMPtr = TaskObjectProxy<OutStateMachine>::ObjPtr;

// Turns the machine's verdict into the status of the method object: an event that processEvent
// refuses makes the object fail.
MOCallStatus deliver(const OutSMPtr& machine, const VoipEvent& event) {
  return machine->processEvent(event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

// No answer at all: the stack's client transaction gave up.
MOCallStatus deliverTimedOut(const OutSMPtr& machine) {
  QUORVEL_DEBUG(outSipLegProxyLogger(), "Client transaction timed out and terminated by Velmarotech");
  return deliver(machine, VoipEvent(EventType::eTERMINATED_UPON_TIMEOUT));
}

// What the three response method objects carry.
class OutResponse_MO : public OutMethodObject {
public:
  // The handles are taken by value and moved into members, so the object has its own when it runs,
  // long after the callback that queued it may have returned.
  OutResponse_MO(const TaskObjectProxyData<OutStateMachine>& proxyData, KvSipOutgoingCallinterface::Call call,
                 KvSipOutgoingCallinterface::Dialog dialog, KvHandle<KvSipResponse> response)
      : OutMethodObject(proxyData), m_hCall(std::move(call)), m_hDialog(std::move(dialog)),
        m_hResponse(std::move(response)) {}

protected:
  KvSipOutgoingCallinterface::Call m_hCall;
  KvSipOutgoingCallinterface::Dialog m_hDialog;
  KvHandle<KvSipResponse> m_hResponse;
};

class ProvisionalResponse_MO : public OutResponse_MO {
public:
  using OutResponse_MO::OutResponse_MO;
  QUORVEL_STATIC_MEM_ACCOUNT("ProvisionalResponse_MO")

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "ProvisionalResponse_MO::call_i");
    // A nil response counts as code 0, which provisionalType maps to e183_SESSION_PROGRESS. The
    // event is still delivered then, with a nil response handle inside.
    const unsigned code = m_hResponse.isNil() ? 0 : m_hResponse->getStatusCode();
    return deliver(machine, ProvisionalResponseEvent(OutSipLegInterfaceProxy::provisionalType(code), m_hCall,
                                                     m_hDialog, m_hResponse));
  }
};

class FailedToConnect_MO : public OutResponse_MO {
public:
  using OutResponse_MO::OutResponse_MO;
  QUORVEL_STATIC_MEM_ACCOUNT("FailedToConnect_MO")

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "FailedToConnect_MO::call_i");
    // Has to come before the status code is read: nil means that the INVITE got no final answer,
    // which is a timeout and not a refusal.
    if (m_hResponse.isNil()) return deliverTimedOut(machine);
    const unsigned code = m_hResponse->getStatusCode();
    EventType::eTYPE type = EventType::eINVALID_NUMBER;
    // False only means that the code is not in the table, and costs a WARN. The type is set in
    // either case and the event goes out: 404 gives eINVALID_NUMBER silently, 500 gives the same
    // type with the warning.
    if (!OutSipLegInterfaceProxy::failureType(code, type)) {
      QUORVEL_WARN(outSipLegProxyLogger(), "Unknown status code received as answer to INVITE: "
                                               << code << " " << kvText(m_hResponse->getReasonPhrase().c_str()));
    }
    return deliver(machine, FailedToConnectEvent(type, m_hCall, m_hDialog, m_hResponse));
  }
};

class Redirect_MO : public OutResponse_MO {
public:
  using OutResponse_MO::OutResponse_MO;
  QUORVEL_STATIC_MEM_ACCOUNT("Redirect_MO")

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "Redirect_MO::call_i");
    // Without a response there is no Contact to follow, so the machine is not told and the object
    // still counts as done.
    if (m_hResponse.isNil()) return MOCALL_SUCCESS;
    return deliver(machine, RedirectEvent(m_hCall, m_hDialog, m_hResponse));
  }
};

class Succeeded_MO : public OutResponse_MO {
public:
  using OutResponse_MO::OutResponse_MO;
  QUORVEL_STATIC_MEM_ACCOUNT("Succeeded_MO")

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "Succeeded_MO::call_i");
    // The class of the event alone says that the call was answered: the status code is not looked
    // at here, and the response handle goes on as it came.
    return deliver(machine, SucceededEvent(m_hCall, m_hDialog, m_hResponse));
  }
};

// The message that ended the dialog decides the event: none is a timeout, a request is the far
// end's doing, a response is sorted by its status code.
class DialogTerminated_MO : public OutMethodObject {
public:
  DialogTerminated_MO(const TaskObjectProxyData<OutStateMachine>& proxyData, KvSipOutgoingCallinterface::Call call,
                      KvSipOutgoingCallinterface::Dialog dialog, KvHandle<KvSipMessage> message)
      : OutMethodObject(proxyData), m_hCall(std::move(call)), m_hDialog(std::move(dialog)),
        m_hMessage(std::move(message)) {}
  QUORVEL_STATIC_MEM_ACCOUNT("DialogTerminated_MO")

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "DialogTerminated_MO::call_i");
    // Must stay first, as the checks below call into the message.
    if (m_hMessage.isNil()) return deliverTimedOut(machine);
    if (m_hMessage->isRequest()) {
      const KvHandle<KvSipRequest> request(m_hMessage);
      if (std::strcmp(kvText(request->getMethod()), "BYE") == 0) {
        // The empty braces take the place of the server transaction: dialogTerminated is given
        // none, so this event carries only the request.
        return deliver(machine, OutRequestEvent(EventType::eBYE, m_hCall, m_hDialog, {}, request));
      }
      // A request other than BYE is reported by type alone; the request itself does not travel
      // with the event.
      return deliver(machine, VoipEvent(EventType::eINVALID));
    }
    // The raw pointer serves only for the type check and the status code; m_hMessage keeps holding
    // the message meanwhile. A message that is neither request nor response is reported as a
    // failed assertion and gives no event.
    const auto* response = dynamic_cast<const KvSipResponse*>(m_hMessage.get());
    if (response == nullptr) {
      Assertion::report("pResponse != 0", outSipLegProxyLogger(), QUORVEL_FILE, __LINE__);
      return MOCALL_FAILURE;
    }
    // Stays in force for each code without a type of its own: 200, 481 and 487 are told apart,
    // while a 500, for example, arrives as eSIP_RESPONSE. The response goes along, so the machine
    // can still read the exact code.
    EventType::eTYPE type = EventType::eSIP_RESPONSE;
    switch (response->getStatusCode()) {
      case 200: type = EventType::e200_OK; break;
      case 481: type = EventType::e481_CALLEG_DOESNOTEXIST; break;
      case 487: type = EventType::e487_REQUEST_CANCELLED; break;
      default: break;
    }
    return deliver(machine, SipResponseEvent(type, KvHandle<KvSipResponse>(m_hMessage)));
  }

private:
  KvSipOutgoingCallinterface::Call m_hCall;
  KvSipOutgoingCallinterface::Dialog m_hDialog;
  KvHandle<KvSipMessage> m_hMessage;
};

// A request within the call that none of the call's own callbacks takes:
// answered here (200 to an INFO, the capabilities to OPTIONS, 405 to the
// rest, 481 once the call has no machine), an INFO and a NOTIFY also
// handed to the machine.
class OutUnknownRequest_MO : public OutMethodObject, public UnknownRequestNoT {
public:
  // Transaction and request go to the UnknownRequestNoT base, whose methods send the answers; call
  // and dialog are kept here for the NOTIFY event.
  OutUnknownRequest_MO(const TaskObjectProxyData<OutStateMachine>& proxyData, KvSipOutgoingCallinterface::Call call,
                       KvSipOutgoingCallinterface::Dialog dialog, const KvHandle<KvSipServerTransaction>& transaction,
                       const KvHandle<KvSipRequest>& request)
      : OutMethodObject(proxyData), UnknownRequestNoT(transaction, request), m_hCall(std::move(call)),
        m_hDialog(std::move(dialog)) {}
  QUORVEL_STATIC_MEM_ACCOUNT("UnknownRequest_MO<>")

  int call() override {
    // The machine is looked up by the proxy's identifier before the base class takes over, because
    // a request needs an answer even when no machine is left to handle it.
    if (!getProxyData().getObjContainer()->getObject(getProxyData().getProxyID()).isNull()) {
      return OutMethodObject::call();
    }
    try {
      // An exception while answering is logged and goes no further; the object reports success
      // either way, as there is no machine left to care.
      callGone();
    } catch (const KvHandle<KvException>& exception) {
      QUORVEL_ERROR(outSipLegProxyLogger(), "Exception occured: " << exception->getMessageText());
    }
    return MOCALL_SUCCESS;
  }

protected:
  MOCallStatus call_i(const OutSMPtr& machine) override {
    TraceScope trace(outSipLegProxyLogger(), "UnknownRequest_MO::call_i");
    try {
      // The comparison is exact, as SIP method names are case-sensitive: "info" would end in
      // unsupportedRequest.
      const std::string method = kvText(request()->getMethod());
      if (method == "INFO") {
        // The answer goes out before the machine sees the event, so it does not depend on what
        // processEvent returns. The event therefore carries the request but no transaction.
        infoRequest();
        return deliver(machine, RequestEvent(EventType::eINFO, request()));
      }
      if (method == "NOTIFY") {
        // No answer is sent on this path. The transaction travels with the event, since whoever
        // answers the NOTIFY needs it.
        return deliver(machine, OutRequestEvent(EventType::eNOTIFY, m_hCall, m_hDialog, transaction(), request()));
      }
      if (method == "OPTIONS") {
        optionsRequest();
      } else {
        unsupportedRequest();
      }
      // OPTIONS and unsupported methods end here: they are answered without the machine hearing of
      // them.
      return MOCALL_SUCCESS;
    } catch (const KvHandle<KvException>& exception) {
      QUORVEL_ERROR(outSipLegProxyLogger(), "Exception occured: " << exception->getMessageText());
    }
    return MOCALL_FAILURE;
  }

private:
  KvSipOutgoingCallinterface::Call m_hCall;
  KvSipOutgoingCallinterface::Dialog m_hDialog;
};

}  // namespace

// The generator goes to the base class and is also kept, with the calls object, because
// enqueueReleaseObject hands both to the release object.
OutSipLegInterfaceProxy::OutSipLegInterfaceProxy(SipCallTask& calls, IDGenerator& generator,
                                                 ActivationQueue& queue,
                                                 TaskObjectContainer<OutStateMachine>& container)
    : TaskObjectProxy<OutStateMachine>(generator, queue, container), m_calls(calls), m_generator(generator) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy ctor");
}

// enqueueReleaseObject may already have been called before destruction; m_bReleased then keeps a
// second release object from being made.
OutSipLegInterfaceProxy::~OutSipLegInterfaceProxy() {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy dtor");
  // The release object gives the identifier back, on the call thread,
  // once the binding is gone.
  if (!m_bReleased) enqueueReleaseObject();
}

// Only 100 and 180 have types of their own. Everything else, such as 181, 182 or the 0 that stands
// for a nil response, counts as session progress.
EventType::eTYPE OutSipLegInterfaceProxy::provisionalType(unsigned statusCode) {
  switch (statusCode) {
    case 100: return EventType::e100_TRYING;
    case 180: return EventType::e180_RINGING;
    default: return EventType::e183_SESSION_PROGRESS;
  }
}

// Sets the type on every path; the result tells only whether the code is a known one. So 486 gives
// eREMOTE_BUSY and true, while 500 gives eINVALID_NUMBER and false, and the caller can use the
// type in both cases.
bool OutSipLegInterfaceProxy::failureType(unsigned statusCode, EventType::eTYPE& type) {
  switch (statusCode) {
    // Only these redirection codes are listed; another 3xx, such as 380, falls to the default and
    // is treated as an unknown code.
    case 300:
    case 301:
    case 302:
    case 305: type = EventType::e3XX_REDIRECTION; return true;
    case 403:
    case 404:
    case 406:
    case 410:
    case 483:
    case 484:
    case 485:
    case 488:
    case 604: type = EventType::eINVALID_NUMBER; return true;
    // A 408 that was really received is eNO_ANSWER; no response at all takes another path and
    // becomes eTERMINATED_UPON_TIMEOUT.
    case 408: type = EventType::eNO_ANSWER; return true;
    case 480:
    case 486:
    case 503:
    case 600:
    case 603: type = EventType::eREMOTE_BUSY; return true;
    default: type = EventType::eINVALID_NUMBER; return false;
  }
}

// Takes over the request: callers pass a new object and must not touch it afterwards. They get no
// result, a failure shows only in the log.
void OutSipLegInterfaceProxy::enqueue(ACE_Method_Request* request) {
  if (m_bReleased) {
    QUORVEL_WARN(outSipLegProxyLogger(),
                 "trying to enqueue a method object after the release object has been enqueued");
    // The refused object never reaches the queue, so nobody else would free it.
    delete request;
    return;
  }
  // Cleared first so that the logged text cannot stem from an earlier, unrelated error.
  errno = 0;
  if (!TaskObjectProxyNoT::enqueue(request, "OutSipLegInterfaceProxy")) {
    QUORVEL_ERROR(outSipLegProxyLogger(), "OutSipLegInterfaceProxy : Error calling enqueue: " << std::strerror(errno));
  }
}

void OutSipLegInterfaceProxy::enqueueReleaseObject() {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::enqueueReleaseObject");
  enqueue(new ReleaseSameThread_MO<TaskObjectContainer<OutStateMachine>>(m_calls, getObjContainer(), getID(),
                                                                         m_generator));
  // Set only after the call above: with the flag already up, enqueue would delete the release
  // object instead of queuing it, and the identifier would not be given back.
  m_bReleased = true;
}

// MO must have the constructor of OutResponse_MO. The response is not examined here, not even for
// nil; that is left to the object's call_i.
template <class MO>
void OutSipLegInterfaceProxy::postResponse(const char* scope, const Call& call, const Dialog& dialog,
                                           const KvHandle<KvSipResponse>& response) {
  TraceScope trace(outSipLegProxyLogger(), scope);
  enqueue(new MO(getProxyData(), call, dialog, response));
}

// The machine gets no event for a reliable provisional response; the WARN is the only trace of it.
void OutSipLegInterfaceProxy::reliableProvisionalResponse(Call, Dialog, KvHandle<KvSipResponse>) {
  QUORVEL_WARN(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::reliableProvisionalResponse : ignored");
}

void OutSipLegInterfaceProxy::provisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) {
  postResponse<ProvisionalResponse_MO>("OutSipLegInterfaceProxy::provisionalResponse", call, dialog, response);
}

void OutSipLegInterfaceProxy::failedToConnect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) {
  postResponse<FailedToConnect_MO>("OutSipLegInterfaceProxy::failedToConnect", call, dialog, response);
}

void OutSipLegInterfaceProxy::redirect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) {
  postResponse<Redirect_MO>("OutSipLegInterfaceProxy::redirect", call, dialog, response);
}

void OutSipLegInterfaceProxy::succeeded(Call call, Dialog dialog, KvHandle<KvSipResponse> response) {
  postResponse<Succeeded_MO>("OutSipLegInterfaceProxy::succeeded", call, dialog, response);
}

// The message may be a request, a response or nil; DialogTerminated_MO sorts that out when it
// runs.
void OutSipLegInterfaceProxy::dialogTerminated(Call call, Dialog dialog, KvHandle<KvSipMessage> message) {
  QUORVEL_TRACE(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::dialogTerminated");
  enqueue(new DialogTerminated_MO(getProxyData(), call, dialog, message));
}

void OutSipLegInterfaceProxy::unknownRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                                             KvHandle<KvSipRequest> request) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::unknownRequest");
  enqueue(new OutUnknownRequest_MO(getProxyData(), call, dialog, transaction, request));
}

// Queues neither an event nor the release object: the machine hears of the end through callbacks
// such as dialogTerminated, and the release is left to enqueueReleaseObject.
void OutSipLegInterfaceProxy::terminated(Call, KvHandle<KvSipMessage>) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::terminated");
}

// For callbacks whose event needs no decision at run time. The event must come from new, as it has
// to outlive this call inside the queued object.
void OutSipLegInterfaceProxy::postEvent(const char* scope, VoipEvent* event, const char* name) {
  TraceScope trace(outSipLegProxyLogger(), scope);
  enqueue(new VoipEvent_MO<OutStateMachine>(getProxyData(), event, outSipLegProxyLogger(), name));
}

// The transaction goes into the event, because the REFER is not answered here.
void OutSipLegInterfaceProxy::referRequest(Call call, Dialog dialog, KvHandle<KvSipServerTransaction> transaction,
                                           KvHandle<KvSipReferMessage> refer) {
  postEvent("OutSipLegInterfaceProxy::referRequest",
            new OutRequestEvent(EventType::eREFER, call, dialog, transaction, KvHandle<KvSipRequest>(refer)),
            "Refer_MO");
}

void OutSipLegInterfaceProxy::reinviteRequest(Call call, Dialog dialog, KvHandle<KvSipInviteMessage> invite) {
  postEvent("OutSipLegInterfaceProxy::reinviteRequest", new OutReinviteEvent(call, dialog, invite), "Reinvite_MO");
}

// This callback is given no server transaction, so an empty handle fills that place in the event.
void OutSipLegInterfaceProxy::reinviteCancel(Call call, Dialog dialog, KvHandle<KvSipRequest> cancel) {
  postEvent("OutSipLegInterfaceProxy::reinviteCancel",
            new OutRequestEvent(EventType::eREINVITE_CANCEL, call, dialog, KvHandle<KvSipServerTransaction>(), cancel),
            "ReinviteCancel_MO");
}

// The machine answers the replacing dialog and hangs the replaced one up.
void OutSipLegInterfaceProxy::replacesDialog(Call call, Dialog replacing, Dialog replaced,
                                             KvHandle<KvSipInviteMessage> invite) {
  // Mind the order: the callback names the replacing dialog first, the event takes the replaced
  // one first. Both have the same type, so the compiler would accept them swapped, and the wrong
  // dialog would be hung up.
  postEvent("OutSipLegInterfaceProxy::replacesDialog", new OutReplacesEvent(call, invite, replaced, replacing),
            "Replaces_MO");
}

void OutSipLegInterfaceProxy::referResponse(Call, Dialog, KvHandle<KvSipResponse>) {
  QUORVEL_WARN(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::referResponse : ignored");
}

// A NOTIFY that the stack reports here is dropped with a WARN; one that arrives through
// unknownRequest does reach the machine, as eNOTIFY.
void OutSipLegInterfaceProxy::notifyRequest(Call, Dialog, KvHandle<KvSipServerTransaction>,
                                            KvHandle<KvSipNotifyMessage>) {
  QUORVEL_WARN(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::notifyRequest : ignored");
}

void OutSipLegInterfaceProxy::notifyResponse(Call, Dialog, KvHandle<KvSipResponse>) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::notifyResponse");
}

void OutSipLegInterfaceProxy::reinviteAck(Call call, Dialog, KvHandle<KvSipAckMessage> ack) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::reinviteAck");
  // The nil test has to lead, as the other two read the ACK. SDP counts only with a non-empty body
  // whose type is application/sdp in any letter case; an ACK with that type but length 0 is a
  // plain eREINVITE_ACK.
  const bool withSdp = !ack.isNil() && ack->getBodyLength() > 0 &&
                       ::strcasecmp(kvText(ack->getBodyType().c_str()), "application/sdp") == 0;
  // The ACK handle goes along in both cases and may be nil with eREINVITE_ACK.
  auto* event = new OutAckEvent(withSdp ? EventType::eREINVITE_ACK_WITH_SDP : EventType::eREINVITE_ACK, call, ack);
  enqueue(new VoipEvent_MO<OutStateMachine>(getProxyData(), event, outSipLegProxyLogger(),
                                            withSdp ? "ReinviteAckWithSDP_MO" : "VoipEvent_MO"));
}

void OutSipLegInterfaceProxy::reinviteTimeOut(Call, Dialog, KvHandle<KvSipInviteMessage>) {
  TraceScope trace(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::reinviteTimeOut");
  // Only the type is passed on; the INVITE that timed out is not part of the event.
  enqueue(new VoipEvent_MO<OutStateMachine>(getProxyData(), new VoipEvent(EventType::eREINVITE_TIMED_OUT),
                                            outSipLegProxyLogger(), "ReinviteTimeOut_MO"));
}

void OutSipLegInterfaceProxy::multipleResponse(Call, Dialog, KvHandle<KvSipResponse>) {
  QUORVEL_WARN(outSipLegProxyLogger(), "OutSipLegInterfaceProxy::multipleResponse : ignored");
}

}  // namespace Quorvel
