#include "InStateMachine.h"

#include <quorvel/Assertion>
#include <quorvel/NoTimeoutState>

#include "CommonStateMachine.h"
#include "KvException.h"
#include "SipCallEvents.h"
#include "sip/Sip.h"

namespace Quorvel {
namespace {

// "INITIAL": waits for the INVITE. A stop before it makes the machine refuse
// the call; the flag is never cleared, so a stopped machine refuses every
// later call.
class InInitial : public VoipNamedState<InCallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  InInitial(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<InCallIfPtr>* machine)
      : VoipNamedState<InCallIfPtr>(owner, machine) {}

  const char* getName() const override { return "INITIAL"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    next = getName();
    switch (event.getType()) {
      case EventType::eAPI_STOP: m_bStopped = true; break;
      case EventType::eAPI_KILL: next = "IDLE"; break;
      case EventType::eINVITE:
        if (m_bStopped) return rejectStopped(event, next);
        [[fallthrough]];
      default: QUORVEL_DEBUG(getStateLogger(), "Nothing to do with event " << event); break;
    }
    return true;
  }

private:
  // The INVITE is answered through the stack's call, without a SIP leg.
  bool rejectStopped(const VoipEvent& event, std::string& next) {
    const auto* called = dynamic_cast<const CalledEvent*>(&event);
    if (called == nullptr || called->getCall().isNil()) {
      Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    QUORVEL_DEBUG(getStateLogger(), "State Machine has been stopped. Rejecting incoming call.");
    const ConnectionFailureType failure(SERVER_SHUTTING_DOWN_CONN_FAILURE);
    try {
      called->getCall()->answer(Sip::getResponseCode(failure), nullptr, nullptr, 0);
    } catch (const KvHandle<KvException>& exception) {
      QUORVEL_ERROR(getStateLogger(), "Exception occured: " << exception->getMessageText());
    }
    next = "IDLE";
    return true;
  }

  bool m_bStopped = false;
};

}  // namespace

InStateMachine::InStateMachine() : VoipStateMachine<InCallIfPtr>(Logger("quorvel.voip.StateMachine.In")) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new InInitial(*this, this)));
  addState("DISCONNECTING", StatePtr(new Disconnecting<InCallIfPtr, KvHandle<KvSipIncomingCall>>(*this, this)));
  addFinalState("IDLE", StatePtr(new Idle<InCallIfPtr>(*this, this)));
}

bool InStateMachine::initialize(const CountedObjPtr<InStateMachine, ReferenceCount>& /*self*/,
                                TimerScheduler& scheduler, const InCallIfPtr& callIf) {
  setCallIf(callIf);
  TimeoutStateMachine::initialize(&scheduler, this);
  return goToInitialState(VoipEvent(EventType::eINVALID));
}

}  // namespace Quorvel
