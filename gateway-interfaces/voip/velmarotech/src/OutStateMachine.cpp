/*
 * Builds the state table of an outbound leg once, in the constructor, and prepares the machine for
 * each new leg in initialize. That split lets one machine serve many legs: the states stay, while
 * the call interface, SIP leg, call information and early-media setting are replaced. The two
 * flags for 180 and 183 handling come from the routed leg, through a separate call to
 * readLegFlags.
 */
#include "OutStateMachine.h"

#include <strings.h>

#include <quorvel/TraceScope>

#include "CommonStateMachine.h"
#include "Connected.h"
#include "SipCallTask.h"
#include "OutAnsweredStates.h"
#include "OutCallStates.h"
#include "OutSipLeg.h"

namespace Quorvel {
namespace {

// "true" in any case.
bool flagSet(const CallLegInfo& legInfo, const char* name) {
  std::string value;
  // A parameter that is absent counts as false, and so does any text other than "true": "TRUE"
  // sets the flag, "1" does not.
  return legInfo.getStringParameter(name, value) && ::strcasecmp(value.c_str(), "true") == 0;
}

}  // namespace

OutStateMachine::OutStateMachine() : VoipStateMachine<OutCallIfPtr>(Logger("quorvel.voip.StateMachine.Out")) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new OutInitialState(*this, this)));
  addState("INVITING", StatePtr(new OutInvitingState(*this, this)));
  addState("REMOTE_RINGING", StatePtr(new RemoteRinging(*this, this)));
  addState("WAIT_FOR_CPA_RESULT", StatePtr(new WaitForCPAResult(*this, this)));
  addState("CANCEL", StatePtr(new OutCancelState(*this, this)));
  addState("CONNECTED", StatePtr(new Connected<OutCallIfPtr>(*this, this)));
  addState("DISCONNECTING", StatePtr(new Disconnecting<OutCallIfPtr, KvHandle<KvSipOutgoingCall>>(*this, this)));
  addFinalState("IDLE", StatePtr(new Idle<OutCallIfPtr>(*this, this)));
}

OutStateMachine::~OutStateMachine() { TraceScope trace(getLogger(), "OutStateMachine::~OutStateMachine"); }

bool OutStateMachine::initialize(const OutCallIfPtr& callIf, VoipEndpointFactory& factory, TimerScheduler& scheduler) {
  TraceScope trace(getLogger(), "OutStateMachine::initialize");
  // Tested before anything is changed, so a refused call leaves the machine as it was.
  if (callIf.isNull()) {
    Assertion::report("in_pCallIf != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A leg still held from earlier use is reported but does not stop the set-up; setSipLeg below
  // puts the new one in its place.
  if (getSipLeg() != nullptr) Assertion::report("m_pSipLeg.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  setCallIf(callIf);
  m_pCallInfo.reset();
  // The plug-in makes the stack callback object of the leg's call.
  auto* leg = new OutSipLeg(factory, getConfig(), dynamic_cast<SipCallTask*>(&factory));
  setSipLeg(leg);
  leg->callStart(getCallId());
  leg->getMedia().initialize(getCallId(), this);
  TimeoutStateMachine::initialize(&scheduler, this);
  const auto& config = getConfig();
  // The default is assigned here as well as in the header, because a reused machine may still hold
  // false from its previous leg.
  if (config.isNull() || !config->getBoolParameter("quorvel.sip.out.acceptEarlyMedia", m_bAcceptEarlyMedia)) {
    m_bAcceptEarlyMedia = true;
  }
  return goToInitialState(VoipEvent(EventType::eINVALID));
}

// Both flags are assigned on each call, so what an earlier leg had set does not survive it.
void OutStateMachine::readLegFlags(const CallLegInfo& legInfo) {
  m_bIgnore180 = flagSet(legInfo, "sip.out.ignore180");
  if (m_bIgnore180) {
    QUORVEL_DEBUG(getLogger(), "sip.out.ignore180 is set to true : OutStateMachine will ignore 180 SIPmessage");
  }
  m_bAccept183 = flagSet(legInfo, "sip.out.accept183");
  if (m_bAccept183) {
    QUORVEL_DEBUG(getLogger(), "sip.out.accept183 is set to true : OutStateMachine will accept 183 SIP message as a 180");
  }
}

}  // namespace Quorvel
