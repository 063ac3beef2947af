#include "OutAnsweredStates.h"

#include <memory>

#include <quorvel/CPAFailureNotificationEvent>
#include <quorvel/CPASuccessNotificationEvent>
#include <quorvel/CPDResult>
#include <quorvel/TraceScope>

#include "KvSipUnknownHeader.h"
#include "OutSipLeg.h"

namespace Quorvel {

// ---------------------------------------------------------------- WAIT_FOR_CPA_RESULT

Call::ConnectionType WaitForCPAResult::connectionTypeOf(const VoipEvent& event) const {
  const auto* responseEvent = dynamic_cast<const SipResponseEvent*>(&event);
  if (responseEvent == nullptr) {
    Assertion::report("pRespEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return Call::ConnectionType(0);
  }
  const KvHandle<KvSipResponse> response = responseEvent->getResponse();
  if (response.isNil() || response->getStatusCode() / 100 != 2) return Call::ConnectionType(0);
  const KvHandle<KvSipHeader> header = response->getHeader(SipLeg::getCPDResultHeaderName());
  const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header.get());
  if (unknown == nullptr) return Call::ConnectionType(0);
  const Fallible<Call::ConnectionType> parsed = Call::parseCPDResult(unknown->getValue());
  if (parsed.valid()) return parsed.getValue();
  QUORVEL_WARN(getStateLogger(), "WaitForCPAResult::entryAction" << " : received a success response with an invalid "
                                                                  << SipLeg::getCPDResultHeaderName()
                                                                  << " header : " << unknown->getValue()
                                                                  << ". Ignoring");
  return Call::ConnectionType(0);
}

void WaitForCPAResult::entryAction(const VoipEvent& event, std::string& next) {
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return;
  VoipMedia& media = outLeg()->getMedia();
  Call::ConnectionType type = Call::ConnectionType(0);
  if (!media.isCPAEnabled()) {
    QUORVEL_DEBUG(getStateLogger(), "CPA not required, going in connected right away");
    if (event.getType() == EventType::eSIP_RESPONSE || event.getType() == EventType::e200_OK) {
      type = connectionTypeOf(event);
    }
    QUORVEL_DEBUG(getStateLogger(), "Connection type = " << Call::getCPDResultString(type));
  } else {
    QUORVEL_DEBUG(getStateLogger(), "CPA required, starting the media");
    if (!media.isAllStarted()) {
      media.startAll(true);
      return;
    }
    // Early media started the streams without analysis: none can run now.
    Assertion::report("false", getStateLogger(), QUORVEL_FILE, __LINE__);
  }
  if (CallOutInterface* callIf = engine()) callIf->remoteConnected(type);
  next = "CONNECTED";
}

void WaitForCPAResult::notification(const VoipEvent& event, std::string& next) {
  auto* media = dynamic_cast<VoipNotificationMediaEvent*>(const_cast<VoipEvent*>(&event));
  if (media == nullptr) {
    Assertion::report("QUORVEL_DYNCAST_ASSERT(const VoipNotificationMediaEvent, &in_event)", getStateLogger(),
                      QUORVEL_FILE, __LINE__);
    return;
  }
  const std::unique_ptr<MediaNotificationEvent> notification(media->getNotification());
  if (!notification) {
    Assertion::report("!pNotification.isNull()", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  QUORVEL_DEBUG(getStateLogger(), "Handle media notification " << *notification);
  CallOutInterface* callIf = engine();
  if (const auto* success = dynamic_cast<const CPASuccessNotificationEvent*>(notification.get())) {
    QUORVEL_TRACE(getStateLogger(), "CPA Success");
    if (callIf != nullptr) callIf->remoteConnected(success->getResult());
    next = "CONNECTED";
  } else if (const auto* failure = dynamic_cast<const CPAFailureNotificationEvent*>(notification.get())) {
    QUORVEL_TRACE(getStateLogger(), "CPA Failure");
    if (callIf != nullptr) callIf->remoteConnectionFailed(failure->getResult());
    outLeg()->hangup();
    next = "DISCONNECTING";
  }
}

bool WaitForCPAResult::processEvent_i(const VoipEvent& event, std::string& next) {
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  OutSipLeg* leg = outLeg();
  CallOutInterface* callIf = engine();
  switch (event.getType()) {
    case EventType::eAPI_STOP:
    case EventType::eAPI_HANGUP:
      leg->hangup();
      next = "DISCONNECTING";
      break;
    case EventType::eAPI_KILL:
      leg->hangup();
      if (callIf != nullptr) callIf->remoteConnectionFailed(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
      leg->getMedia().stopAll();
      next = "IDLE";
      break;
    case EventType::eBYE:
      respondToBye(event);
      if (callIf != nullptr) {
        callIf->remoteConnected(Call::ConnectionType(7));
        callIf->remoteHungUp();
      }
      leg->getMedia().stopAll();
      next = "IDLE";
      break;
    case EventType::eREFER:
    case EventType::eREINVITE_REQUEST:
    case EventType::eREINVITE_CANCEL:
    case EventType::eREPLACES: unprocessedEvent(); break;
    case EventType::eMEDIA_OP_STATUS:
      if (!relayMediaOpEvent(event, leg)) {
        QUORVEL_ERROR(getStateLogger(), "Error processing media event");
        leg->hangup();
        if (callIf != nullptr) callIf->remoteConnectionFailed(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
        next = "DISCONNECTING";
      }
      break;
    case EventType::eMEDIA_NOTIFICATION: notification(event, next); break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// ---------------------------------------------------------------- CANCEL

void OutCancelState::hangupAnswered(const VoipEvent& event, OutSipLeg& leg) {
  // Answered despite the CANCEL: the 2xx is acknowledged first, or the
  // callee resends it and the stack holds the BYE back.
  if (const auto* succeeded = dynamic_cast<const SucceededEvent*>(&event)) {
    leg.send2XXAck(succeeded->getDialog(), succeeded->getResponse());
  }
  leg.hangup();
}

void OutCancelState::entryAction(const VoipEvent& /*event*/, std::string& next) {
  next = getName();
  OutSipLeg* leg = outLeg();
  if (leg == nullptr) {
    Assertion::report("pSipLeg != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // The call engine asked for it: it is told nothing.
  leg->hangup();
  leg->getMedia().stopAll();
  // Stopping: the CANCEL is sent (or held for the first provisional
  // response), the INVITE's end is not waited for.
  if (outMachine()->isStopping()) next = "IDLE";
}

bool OutCancelState::processEvent_i(const VoipEvent& event, std::string& next) {
  next = getName();
  OutSipLeg* leg = outLeg();
  if (leg == nullptr) {
    Assertion::report("pSipLeg != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  switch (event.getType()) {
    case EventType::eAPI_KILL:
    case EventType::eAPI_STOP:
    case EventType::e487_REQUEST_CANCELLED:
    case EventType::eTERMINATED_UPON_TIMEOUT:
    case EventType::eREMOTE_BUSY:
    case EventType::eNO_ANSWER: next = "IDLE"; break;
    case EventType::e481_CALLEG_DOESNOTEXIST:
      QUORVEL_WARN(getStateLogger(), "Received a 481 Transaction does not exist in response to a CANCEL. Maybe the "
                                     "server went down before the CANCEL");
      next = "IDLE";
      break;
    case EventType::e200_OK: hangupAnswered(event, *leg); next = "IDLE"; break;
    case EventType::eSIP_RESPONSE: {
      unsigned status = 0;
      if (!statusOf(event, status)) return false;
      switch (status / 100) {
        case 1: break;
        case 2:
          hangupAnswered(event, *leg);
          next = "IDLE";
          break;
        case 4:
        case 5:
        case 6: next = "IDLE"; break;
        default: logUnexpectedEvent(event); break;
      }
      break;
    }
    case EventType::eAPI_HANGUP:
    case EventType::e100_TRYING:
    case EventType::e180_RINGING:
    case EventType::eINVALID_NUMBER:
    case EventType::e3XX_REDIRECTION:
    case EventType::eMEDIA_OP_STATUS: break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

}  // namespace Quorvel
