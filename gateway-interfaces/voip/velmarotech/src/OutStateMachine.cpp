#include "OutStateMachine.h"

#include <quorvel/NoTimeoutState>
#include <quorvel/TraceScope>

#include "CommonStateMachine.h"
#include "KvVoipGatewayNetIf.h"
#include "OutSipLeg.h"

namespace Quorvel {
namespace {

// "INITIAL": waits for the call engine's invite. A stop before it makes the
// machine refuse the invite.
class OutInitial : public VoipNamedState<OutCallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  OutInitial(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<OutCallIfPtr>* machine)
      : VoipNamedState<OutCallIfPtr>(owner, machine) {}

  const char* getName() const override { return "INITIAL"; }
  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    m_bStopRequested = false;
    next = getName();
  }
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    TraceScope trace(getStateLogger(), "InitialState::processEvent_i");
    next = getName();
    switch (event.getType()) {
      case EventType::eAPI_STOP: m_bStopRequested = true; break;
      case EventType::eAPI_KILL:
      case EventType::eAPI_HANGUP: next = "IDLE"; break;
      case EventType::eAPI_INVITE:
        if (m_bStopRequested) {
          QUORVEL_DEBUG(getStateLogger(), "State Machine has been stopped. Rejecting outgoing call.");
          if (!m_pSM->getCallIf().isNull()) {
            m_pSM->getCallIf()->inviteRejected(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
          }
          next = "IDLE";
          break;
        }
        [[fallthrough]];
      default: logUnexpectedEvent(event); break;
    }
    return true;
  }

private:
  bool m_bStopRequested = false;
};

}  // namespace

OutStateMachine::OutStateMachine() : VoipStateMachine<OutCallIfPtr>(Logger("quorvel.voip.StateMachine.Out")) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new OutInitial(*this, this)));
  addState("DISCONNECTING", StatePtr(new Disconnecting<OutCallIfPtr, KvHandle<KvSipOutgoingCall>>(*this, this)));
  addFinalState("IDLE", StatePtr(new Idle<OutCallIfPtr>(*this, this)));
}

bool OutStateMachine::initialize(const OutCallIfPtr& callIf, VoipEndpointFactory& factory, TimerScheduler& scheduler) {
  TraceScope trace(getLogger(), "OutStateMachine::initialize");
  if (callIf.isNull()) {
    Assertion::report("in_pCallIf != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  setCallIf(callIf);
  // The plug-in makes the stack callback object of the leg's call.
  auto* leg = new OutSipLeg(factory, getConfig(), dynamic_cast<KvVoipGatewayNetIf*>(&factory));
  setSipLeg(leg);
  leg->callStart(getCallId());
  leg->getMedia().initialize(getCallId(), this);
  TimeoutStateMachine::initialize(&scheduler, this);
  return goToInitialState(VoipEvent(EventType::eINVALID));
}

}  // namespace Quorvel
