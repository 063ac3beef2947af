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
#include "KvVoipGatewayNetIf.h"
#include "SipCallEvents.h"
#include "UnknownRequest.h"
#include "VoipCallLeg.h"

QUORVEL_FILE_LOGGER(inSipLegLogger, "quorvel.voip.InSipLegInterfaceProxy")

namespace Quorvel {
namespace {

using InMethodObject = TaskObjectProxy<InStateMachine>::MethodObject;
using InSMPtr = TaskObjectProxy<InStateMachine>::ObjPtr;

class AcquireInStateMachine_MO : public ACE_Method_Request {
public:
  AcquireInStateMachine_MO(KvVoipGatewayNetIf& netIf, TaskObjectContainer<InStateMachine>& container, unsigned id,
                           std::string callId)
      : m_netIf(netIf), m_container(container), m_uiID(id), m_strCallId(std::move(callId)) {}
  int call() override {
    QUORVEL_TRACE(inSipLegLogger(), "AcquireInStateMachine_MO");
    return m_netIf.acquireInStateMachine(m_container, m_uiID, m_strCallId);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("AcquireInStateMachine_MO")

private:
  KvVoipGatewayNetIf& m_netIf;
  TaskObjectContainer<InStateMachine>& m_container;
  unsigned m_uiID;
  std::string m_strCallId;
};

class InDestructor_MO : public ACE_Method_Request {
public:
  InDestructor_MO(KvVoipGatewayNetIf& netIf, TaskObjectContainer<InStateMachine>& container, unsigned id)
      : m_netIf(netIf), m_container(container), m_uiID(id) {}
  int call() override {
    QUORVEL_TRACE(inSipLegLogger(), "InDestructor_MO");
    return m_netIf.releaseStateMachine(m_container, m_uiID);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("InDestructor_MO")

private:
  KvVoipGatewayNetIf& m_netIf;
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
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), "Terminated_MO");
    std::unique_ptr<VoipEvent> event;
    if (m_hMessage.isNil()) {
      QUORVEL_DEBUG(inSipLegLogger(), "Server ransaction timed out and terminated by Velmarotech");
      event = std::make_unique<VoipEvent>(EventType::eTERMINATED_UPON_TIMEOUT);
    } else if (!m_hMessage->isRequest()) {
      event = std::make_unique<SipResponseEvent>(EventType::e200_OK, KvHandle<KvSipResponse>(m_hMessage));
    } else {
      const KvHandle<KvSipRequest> request(m_hMessage);
      const std::string method = request->getMethod();
      if (method == "BYE") {
        event = std::make_unique<BYERequestEvent>(EventType::eBYE, m_hCall, KvHandle<KvSipServerTransaction>(), request);
      } else if (method == "ACK") {
        event = std::make_unique<VoipEvent>(EventType::eACK);
      } else if (method == "CANCEL") {
        event = std::make_unique<VoipEvent>(EventType::eCANCEL);
      } else {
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

// A request outside the call's own methods, chosen by its exact method.
class UnknownRequest_MO : public InMethodObject, public UnknownRequestNoT {
public:
  UnknownRequest_MO(const TaskObjectProxyData<InStateMachine>& proxyData, KvSipIncomingCallinterface::Call call,
                    const KvHandle<KvSipServerTransaction>& transaction, const KvHandle<KvSipRequest>& request)
      : InMethodObject(proxyData), UnknownRequestNoT(transaction, request), m_hCall(std::move(call)) {}

  // A request whose call has no machine any more is answered 481, or the
  // peer would retransmit it until its transaction times out.
  int call() override {
    if (getProxyData().getObjContainer()->getObject(getProxyData().getProxyID()).isNull()) {
      return guarded([this] {
        callGone();
        return MOCALL_SUCCESS;
      });
    }
    return InMethodObject::call();
  }
  QUORVEL_STATIC_MEM_ACCOUNT("UnknownRequest_MO<>")

protected:
  MOCallStatus call_i(const InSMPtr& machine) override {
    QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO");
    return guarded([&] {
      const std::string method = request()->getMethod();
      if (method == "INFO") {
        QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO::infoRequest");
        infoRequest();
        return machine->processEvent(RequestEvent(EventType::eINFO, request())) ? MOCALL_SUCCESS : MOCALL_FAILURE;
      }
      if (method == "OPTIONS") {
        optionsRequest();
        return MOCALL_SUCCESS;
      }
      if (method == "NOTIFY") {
        QUORVEL_TRACE(inSipLegLogger(), "UnknownRequest_MO::notifyRequest");
        return machine->processEvent(NotifyEvent(EventType::eNOTIFY, m_hCall, transaction(), request()))
                   ? MOCALL_SUCCESS
                   : MOCALL_FAILURE;
      }
      unsupportedRequest();
      return MOCALL_SUCCESS;
    });
  }

private:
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

  KvSipIncomingCallinterface::Call m_hCall;
};

}  // namespace

InSipLegInterfaceProxy::InSipLegInterfaceProxy(KvVoipGatewayNetIf& netIf, IDGenerator& generator,
                                               ActivationQueue& queue, TaskObjectContainer<InStateMachine>& container,
                                               const std::string& callId)
    : TaskObjectProxy<InStateMachine>(generator, queue, container), m_netIf(netIf) {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy ctor");
  enqueue(new AcquireInStateMachine_MO(netIf, container, getID(), callId));
}

InSipLegInterfaceProxy::~InSipLegInterfaceProxy() {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy dtor");
  if (!m_bReleased) enqueueReleaseObject();
  // The release is queued: a new adapter that gets the identifier queues
  // its acquisition behind it.
  TaskObjectProxyNoT::proxyDestruction();
}

void InSipLegInterfaceProxy::enqueue(ACE_Method_Request* request) {
  if (m_bReleased) {
    QUORVEL_WARN(inSipLegLogger(), "trying to enqueue a method object after the release object has been enqueued");
    delete request;
    return;
  }
  errno = 0;
  if (!TaskObjectProxyNoT::enqueue(request, "InSipLegInterfaceProxy")) {
    QUORVEL_ERROR(inSipLegLogger(), "InSipLegInterfaceProxy : Error calling enqueue: " << std::strerror(errno));
  }
}

void InSipLegInterfaceProxy::enqueueReleaseObject() {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy::enqueueReleaseObject");
  enqueue(new InDestructor_MO(m_netIf, getObjContainer(), getID()));
  m_bReleased = true;
}

void InSipLegInterfaceProxy::called(Call call, KvHandle<KvSipInviteMessage> invite) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::called");
  auto* event = new CalledEvent(call, invite, &getObjContainer(), getID());
  enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inSipLegLogger(), "Called_MO"));
}

void InSipLegInterfaceProxy::prack(Call call, KvHandle<KvSipPrackMessage> prack) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::prack");
  auto* event = new PrackEvent(EventType::ePRACK, call, prack);
  enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inSipLegLogger(), "Prack_MO"));
}

void InSipLegInterfaceProxy::callConfirmed(Call call, KvHandle<KvSipAckMessage> ack) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::callConfirmed");
  auto* event = new CallConfirmedEvent(EventType::eACK, call, ack);
  enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inSipLegLogger(), "CallConfirmed_MO"));
}

void InSipLegInterfaceProxy::terminated(Call call, KvHandle<KvSipMessage> message) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::terminated");
  enqueue(new Terminated_MO(getProxyData(), call, message));
}

void InSipLegInterfaceProxy::unknownRequest(Call call, KvHandle<KvSipServerTransaction> transaction,
                                            KvHandle<KvSipRequest> request) {
  QUORVEL_TRACE(inSipLegLogger(), "InSipLegInterfaceProxy::unknownRequest");
  enqueue(new UnknownRequest_MO(getProxyData(), call, transaction, request));
}

void InSipLegInterfaceProxy::notifyResponse(Call, KvHandle<KvSipResponse>) {}

void InSipLegInterfaceProxy::reinviteAck(Call call, KvHandle<KvSipAckMessage> ack) {
  TraceScope trace(inSipLegLogger(), "InSipLegInterfaceProxy::reinviteAck");
  if (ack.isNil() || ack->getBodyLength() == 0 || ::strcasecmp(ack->getBodyType().c_str(), "application/sdp") != 0) {
    return;
  }
  auto* event = new ReinviteAckWithSDPEvent(EventType::eREINVITE_ACK_WITH_SDP, call, ack);
  enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inSipLegLogger(), "ReinviteAckWithSDP_MO"));
}

}  // namespace Quorvel
