/*
 * Sets up the state machine of an incoming call and implements its first state. The constructor
 * registers the states under names, and a state moves the machine on by writing one of those names
 * into `next`. Each call begins with initialize(), which stores what the call needs and enters
 * INITIAL; the INVITE then leads to INVITING_OUT, or to a refusal and IDLE if a stop came first.
 * The SIP leg is created on demand through createInSipLeg(), and done() closes the call by running
 * the release callback.
 */
#include "InStateMachine.h"

#include <quorvel/Assertion>
#include <quorvel/NoTimeoutState>
#include <quorvel/TraceScope>

#include "CommonStateMachine.h"
#include "InAnsweringStates.h"
#include "Connected.h"
#include "InSipLeg.h"
#include "InvitingOut.h"
#include "KvException.h"
#include "KvSipDialog.h"
#include "SipCallEvents.h"

namespace Quorvel {
namespace {

// "INITIAL": waits for the INVITE. A stop before it makes the machine refuse
// this call; the next preparation clears the flag.
class InInitial : public VoipNamedState<InCallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  InInitial(const ObjectWithLogger<CallLogger>& owner, InStateMachine* machine)
      : VoipNamedState<InCallIfPtr>(owner, machine), m_pInSM(machine) {}

  const char* getName() const override { return "INITIAL"; }
  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    // The state object is built once with the machine, so a stop meant for one call would
    // otherwise still be set for the next.
    m_bStopped = false;
  }
  // `next` starts as this state's own name, which means staying here. A stop is merely remembered,
  // as there is no INVITE to answer yet, while a kill goes straight to IDLE. Events of no interest
  // count as handled.
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    TraceScope scope(getStateLogger(), "InInitial::processEvent_i");
    next = getName();
    switch (event.getType()) {
      case EventType::eAPI_STOP: m_bStopped = true; break;
      case EventType::eAPI_KILL: next = "IDLE"; break;
      case EventType::eINVITE: return invited(event, next);
      default: QUORVEL_DEBUG(getStateLogger(), "Nothing to do with event " << event); break;
    }
    return true;
  }

private:
  bool invited(const VoipEvent& event, std::string& next) {
    // The type code alone does not prove the class, so the cast is checked. On failure `next`
    // still names INITIAL.
    const auto* called = dynamic_cast<const CalledEvent*>(&event);
    if (called == nullptr || called->getCall().isNil()) {
      Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // Done before the stop is tested, so that a refused call also logs under its identifier.
    giveDialogALogger(*called);
    if (!m_bStopped) {
      next = "INVITING_OUT";
      return true;
    }
    QUORVEL_DEBUG(getStateLogger(), "State Machine has been stopped. Rejecting incoming call.");
    // A refusal is sent by a leg, so one is created just for that. Creation can fail without a
    // return value, which is why the pointer is checked below.
    m_pInSM->createInSipLeg(called->getCall(), called->getInvite());
    auto* leg = dynamic_cast<InSipLeg*>(m_pInSM->getSipLeg());
    if (leg == nullptr) {
      Assertion::report("pSipLeg != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // The result is not used: the machine goes to IDLE whether or not the response could be sent.
    leg->rejectIncomingCall(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
    next = "IDLE";
    return true;
  }

  // The stack's dialog logs under this call's identifier.
  void giveDialogALogger(const CalledEvent& called) const {
    const KvHandle<KvSipDialog> dialog = called.getDialog();
    if (dialog.isNil()) {
      Assertion::report("hDialog != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
      return;
    }
    // A dialog that already has a logger keeps it.
    if (dialog->loggerIsSet()) return;
    auto* logger = new CallLogger(m_pInSM->getLogger());
    // The identifier is set before the dialog gets the logger, so its first line already carries
    // it.
    logger->callStart(m_pInSM->getCallId());
    dialog->setLogger(logger);
  }

  InStateMachine* m_pInSM;
  bool m_bStopped = false;
};

}  // namespace

// The names are the keys used for transitions and must match what the states write into `next`
// letter for letter, such as "INVITING_OUT" and "IDLE" in InInitial.
InStateMachine::InStateMachine()
    : VoipStateMachine<InCallIfPtr>(Logger("quorvel.voip.StateMachine.In")) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new InInitial(*this, this)));
  addState("INVITING_OUT", StatePtr(new InvitingOut(*this, this)));
  addState("ACCEPTING", StatePtr(new Accepting(*this, this)));
  addState("ANSWERING", StatePtr(new Answering(*this, this)));
  addState("CONNECTED", StatePtr(new Connected<InCallIfPtr>(*this, this)));
  addState("DISCONNECTING", StatePtr(new Disconnecting<InCallIfPtr, KvHandle<KvSipIncomingCall>>(*this, this)));
  addState("DISCONNECTING PENDING CONNECTION", StatePtr(new DisconnectingPendingConnection(*this, this)));
  addState("PROGRESSING_WITH_SDP_OFFER", StatePtr(new ProgressingWithSDPOffer(*this, this)));
  addState("EARLY_DIALOG", StatePtr(new InEarlyDialog(*this, this)));
  addFinalState("IDLE", StatePtr(new Idle<InCallIfPtr>(*this, this)));
}

bool InStateMachine::initialize(const CountedObjPtr<InStateMachine, ReferenceCount>& /*self*/,
                                TimerScheduler& scheduler, VoipEndpointFactory& factory, const InCallIfPtr& callIf) {
  setCallIf(callIf);
  m_pFactory = &factory;
  // Keeps the previous call's value from showing up in this one.
  m_remoteConnectionType.invalidate();
  TimeoutStateMachine::initialize(&scheduler, this);
  // Comes last, so the initial state is entered with the call's members in place. The event is a
  // mere placeholder, which InInitial ignores.
  return goToInitialState(VoipEvent(EventType::eINVALID));
}

// An existing leg is reported but does not stop the creation; a missing factory does, because it
// is dereferenced below. Callers should therefore check getSipLeg() afterwards.
void InStateMachine::createInSipLeg(const KvHandle<KvSipIncomingCall>& call,
                                    const KvHandle<KvSipInviteMessage>& invite) {
  if (getSipLeg() != nullptr) Assertion::report("m_pSipLeg.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  if (m_pFactory == nullptr) {
    Assertion::report("m_pFactory != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  auto* leg = new InSipLeg(*m_pFactory, getConfig(), call, invite);
  setSipLeg(leg);
  leg->initialize();
  leg->callStart(getCallId());
}

void InStateMachine::done() {
  // Taken first: the end of a call is reported once.
  const std::function<void()> release = std::move(m_endOfCallRelease);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly; a repeated
  // done() then finds nothing to call.
  m_endOfCallRelease = nullptr;
  VoipStateMachine<InCallIfPtr>::done();
  // Runs after the base class has finished, since the callback may give the machine up. The test
  // is needed because calling an empty std::function throws.
  if (release) release();
}

}  // namespace Quorvel
