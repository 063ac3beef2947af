#include "OutCallStates.h"

#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "SipCallTask.h"
#include "KvWritten.h"
#include "OutCallEvents.h"
#include "OutSipLeg.h"

QUORVEL_FILE_LOGGER(bug1022Logger, "quorvel.bug1022")

namespace Quorvel {
namespace {

const Logger& multiple180Logger() {
  static const Logger logger("quorvel.sip.UAInterop.Multiple180");
  return logger;
}

}  // namespace

// ---------------------------------------------------------------- INITIAL

void OutInitialState::entryAction(const VoipEvent& /*event*/, std::string& next) {
  m_bStopRequested = false;
  m_bMediaConfigured = false;
  next = getName();
}

bool OutInitialState::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope trace(getStateLogger(), "InitialState::processEvent_i");
  next = getName();
  switch (event.getType()) {
    case EventType::eAPI_STOP: m_bStopRequested = true; break;
    case EventType::eAPI_KILL:
    case EventType::eAPI_HANGUP: next = "IDLE"; break;
    case EventType::eAPI_INVITE: return invite(event, next);
    case EventType::eMEDIA_SET_CAPACITY:
      if (!relayCapacityMediaEvent(event, outMachine()->getSipLeg())) {
        QUORVEL_WARN(getStateLogger(), "Error relaying capacity media event.");
        if (const auto* netIf = dynamic_cast<const SipCallTask*>(outMachine()->getVoipGatewayNetIf())) {
          QUORVEL_DEBUG(bug1022Logger(), "Additionnal debug information:" << *netIf);
        }
        if (CallOutInterface* callIf = engine()) {
          callIf->inviteRejected(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
        }
        next = "IDLE";
      }
      break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

bool OutInitialState::invite(const VoipEvent& event, std::string& next) {
  if (m_bStopRequested) {
    QUORVEL_DEBUG(getStateLogger(), "State Machine has been stopped. Rejecting outgoing call.");
    if (CallOutInterface* callIf = engine()) {
      callIf->inviteRejected(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
    }
    next = "IDLE";
    return true;
  }
  SipLeg* leg = outMachine()->getSipLeg();
  if (m_bMediaConfigured) {
    if (leg->getMedia().allCapacitiesReceived()) {
      QUORVEL_DEBUG(getStateLogger(), "All capacities received");
      next = "INVITING";
    } else {
      QUORVEL_DEBUG(getStateLogger(), "All capacities not received");
      unprocessedEvent();
    }
    return true;
  }
  QUORVEL_DEBUG(getStateLogger(), "Configuring media with callInfo");
  const auto* invite = dynamic_cast<const InviteEvent*>(&event);
  if (invite == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const CallInfo& callInfo = invite->getCallInfo();
  if (callInfo.getNumLeg() == 0) {
    Assertion::report("callInfo.getNumLeg() > 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!leg->getMedia().configure(callInfo.getCurrentLegInfo())) {
    QUORVEL_ERROR(getStateLogger(), "Media error while processing SIP outgoing call. Rejecting the call.");
    if (CallOutInterface* callIf = engine()) callIf->inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
    next = "IDLE";
  } else {
    m_bMediaConfigured = true;
    if (leg->getMedia().allCapacitiesReceived()) {
      // A leg without streams waits for no capacity.
      next = "INVITING";
    } else {
      // Kept queued and offered again after each capacity until all are in.
      unprocessedEvent();
    }
  }
  outMachine()->readLegFlags(callInfo.getCurrentLegInfo());
  return true;
}

// ---------------------------------------------------------------- INVITING

void OutInvitingState::entryAction(const VoipEvent& event, std::string& next) {
  TraceScope trace(getStateLogger(), "InvitingState::entryAction");
  OutStateMachine* machine = outMachine();
  if (machine->getCallInfo() != nullptr) {
    Assertion::report("ptr_OutSM->m_pCallInfo.isNull()", getStateLogger(), QUORVEL_FILE, __LINE__);
  }
  next = getName();
  m_bProceedingNotified = false;
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return;
  const auto* invite = dynamic_cast<const InviteEvent*>(&event);
  if (invite == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  auto callLogger = std::make_unique<CallLogger>(machine->getMsgLogger());
  callLogger->callStart(machine->getMsgLogger().getCallId().c_str());
  machine->setCallInfo(invite->getCallInfo());
  if (!outLeg()->invite(machine->getUUID(), invite->getCallInfo(), machine->getCallId(), callLogger.release())) {
    if (CallOutInterface* callIf = engine()) callIf->inviteRejected(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
    next = "IDLE";
    return;
  }
  const KvHandle<KvSipInviteMessage> sent = outLeg()->getInitialInviteMsg();
  if (!sent.isNil()) QUORVEL_DEBUG(machine->getMsgLogger(), "Sent SIP request:\n" << kvWritten(*sent));
}

void OutInvitingState::onStateExit(const VoipEvent& /*event*/, const std::string& next) {
  if (next != "REMOTE_RINGING") outMachine()->releaseCallInfo();
}

void OutInvitingState::processProvisionalResponse() {
  if (m_bProceedingNotified) return;
  m_bProceedingNotified = true;
  if (CallOutInterface* callIf = engine()) callIf->inviteProceeding();
}

bool OutInvitingState::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope trace(getStateLogger(), "InvitingState::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  switch (event.getType()) {
    case EventType::e100_TRYING: processProvisionalResponse(); return true;
    case EventType::e180_RINGING: return process1XXResponse(event, next);
    case EventType::eSIP_RESPONSE: {
      unsigned status = 0;
      if (!statusOf(event, status)) return false;
      if (status / 100 == 1) {
        processProvisionalResponse();
        return true;
      }
      break;
    }
    default: break;
  }
  return processUnanswered(event, next, false);
}

// ---------------------------------------------------------------- REMOTE_RINGING

void RemoteRinging::onStateExit(const VoipEvent& /*event*/, const std::string& /*next*/) {
  outMachine()->releaseCallInfo();
}

bool RemoteRinging::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope trace(getStateLogger(), "RemoteRinging::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  switch (event.getType()) {
    case EventType::e100_TRYING: return true;
    case EventType::e180_RINGING:
      QUORVEL_INFO(multiple180Logger(), "Received multiple " << event
                                                              << ". Provisional response should not be retransmitted "
                                                                 "by sender.");
      return true;
    default: return processUnanswered(event, next, true);
  }
}

}  // namespace Quorvel
