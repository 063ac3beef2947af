// The states that the inbound and the outbound call-leg machines share:
// DISCONNECTING, where a leg that sent its BYE waits for the answer, and
// the final IDLE.
#pragma once

#include <string>

#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>

#include "VoipStateMachine.h"

namespace Quorvel {

// "DISCONNECTING": media stopped, waiting for the answer to our BYE, a BYE
// of the far end, the stack's time-out or the state's own timer; not
// waiting once the interface stops.
template <class CallIfPtr, class CallHandle>
class Disconnecting : public VoipNamedState<CallIfPtr>, public TimeoutState<VoipEvent> {
public:
  Disconnecting(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<CallIfPtr>* machine)
      : VoipNamedState<CallIfPtr>(owner, machine), TimeoutState<VoipEvent>(ACE_Time_Value::max_time) {}

  const char* getName() const override { return "DISCONNECTING"; }

  void entryAction_i(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return;
    this->m_pSM->getSipLeg()->getMedia().stopAll();
    int timeoutMs = 0;
    const auto& config = this->m_pSM->getConfig();
    // Absent or not positive: the last duration stays.
    if (!config.isNull() && config->getIntParameter("quorvel.sip.state.Disconnecting.timeoutMs", timeoutMs) &&
        timeoutMs > 0) {
      setTimeout(ACE_Time_Value(timeoutMs / 1000, (timeoutMs % 1000) * 1000));
    }
    // Stopping: the BYE is sent, its answer is not waited for.
    if (this->m_pSM->isStopping()) next = "IDLE";
  }

  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    next = getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return false;
    switch (event.getType()) {
      case EventType::eAPI_KILL:
      case EventType::eAPI_STOP:
      case EventType::e200_OK:
      case EventType::e481_CALLEG_DOESNOTEXIST: next = "IDLE"; break;
      case EventType::eBYE:
        // The far end's BYE crossed ours.
        ByeHelper::respondToBye(event, this->m_pSM->getSipLeg());
        next = "IDLE";
        break;
      case EventType::eSIP_RESPONSE: return processResponse(event, next);
      case EventType::eTERMINATED_UPON_TIMEOUT:
        QUORVEL_INFO(this->getStateLogger(),
                     "Got a eTERMINATED_UPON_TIMEOUT event in state DISCONNECTING (Voip CommonStateMachine). Usually "
                     "due to not receiving 200 OK for a BYE request in time");
        next = "IDLE";
        break;
      case EventType::eAPI_HANGUP:
      case EventType::eREFER:
      case EventType::eREINVITE_REQUEST:
      case EventType::eREINVITE_ACK:
      case EventType::eREINVITE_ACK_WITH_SDP:
      case EventType::eMEDIA_OP_STATUS: break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

  bool processTimeout_i(const TimeoutEvent* /*event*/, std::string& next) override {
    const ACE_Time_Value duration = getTimeout_i();
    QUORVEL_WARN(this->getStateLogger(), "Timeout in state " << getName() << " ("
                                             << duration.sec() * 1000 + duration.usec() / 1000
                                             << "ms). Was waiting for a response to a BYE.");
    next = "IDLE";
    return true;
  }

private:
  bool processResponse(const VoipEvent& event, std::string& next) {
    const auto* response = dynamic_cast<const SipResponseEvent*>(&event);
    if (response == nullptr) {
      Assertion::report("pRespEvent != 0", this->getStateLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    const unsigned code = response->getResponse().isNil() ? 0 : response->getResponse()->getStatusCode();
    switch (code / 100) {
      case 1: break;
      case 2: next = "IDLE"; break;
      case 4:
      case 5:
      case 6:
        QUORVEL_DEBUG(this->getStateLogger(), "Received a " << code << " in response to a BYE");
        next = "IDLE";
        break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }
};

// "IDLE", the final state: the media stopped and the machine's call ended,
// once; every later event is ignored.
template <class T>
class Idle : public VoipNamedState<T>, public NoTimeoutState<VoipEvent> {
public:
  Idle(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<T>* machine) : VoipNamedState<T>(owner, machine) {}

  const char* getName() const override { return "IDLE"; }
  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    if (this->m_pSM == nullptr) return;
    // A machine ended before it had a leg (killed in INITIAL) still ends its call.
    if (SipLeg* leg = this->m_pSM->getSipLeg(); leg != nullptr && !leg->getMedia().isAllStopped()) {
      leg->getMedia().stopAll();
    }
    this->m_pSM->done();
  }
  bool processEvent_i(const VoipEvent& /*event*/, std::string& next) override {
    QUORVEL_TRACE(this->getStateLogger(), "Idle::processEvent_i");
    next = getName();
    return true;
  }
};

}  // namespace Quorvel
