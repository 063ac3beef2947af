// The states that the inbound and the outbound call-leg machines share.
#pragma once

#include <string>

#include <quorvel/NoTimeoutState>

#include "VoipStateMachine.h"

namespace Quorvel {

// "IDLE", the final state: entering it ends the machine's call.
template <class T>
class Idle : public VoipNamedState<T>, public NoTimeoutState<VoipEvent> {
public:
  Idle(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<T>* machine) : VoipNamedState<T>(owner, machine) {}

  const char* getName() const override { return "IDLE"; }
  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    this->m_pSM->done();
  }
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    next = getName();
    this->logUnexpectedEvent(event);
    return true;
  }
};

}  // namespace Quorvel
