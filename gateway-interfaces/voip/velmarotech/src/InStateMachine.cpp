#include "InStateMachine.h"

#include <quorvel/NoTimeoutState>

#include "CommonStateMachine.h"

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
        if (m_bStopped) {
          QUORVEL_DEBUG(getStateLogger(), "State Machine has been stopped. Rejecting incoming call.");
          next = "IDLE";
          break;
        }
        [[fallthrough]];
      default: QUORVEL_DEBUG(getStateLogger(), "Nothing to do with event " << event); break;
    }
    return true;
  }

private:
  bool m_bStopped = false;
};

}  // namespace

InStateMachine::InStateMachine() : VoipStateMachine<InCallIfPtr>(Logger("quorvel.voip.StateMachine.In")) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new InInitial(*this, this)));
  addFinalState("IDLE", StatePtr(new Idle<InCallIfPtr>(*this, this)));
}

bool InStateMachine::initialize(const CountedObjPtr<InStateMachine, ReferenceCount>& /*self*/,
                                TimerScheduler& scheduler, const InCallIfPtr& callIf) {
  setCallIf(callIf);
  TimeoutStateMachine::initialize(&scheduler, this);
  return goToInitialState(VoipEvent(EventType::eINVALID));
}

}  // namespace Quorvel
