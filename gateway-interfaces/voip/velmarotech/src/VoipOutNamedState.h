// The base of the outbound call-leg states: the answers to the INVITE
// that several states share (provisional with or without early media, the
// 2xx and its ACK, failures, redirection) and the failure values they
// report to the call engine.
#pragma once

#include <string>

#include <quorvel/ConnectionFailureType>
#include <quorvel/NoTimeoutState>

#include "OutStateMachine.h"

namespace Quorvel {

class OutSipLeg;
class RedirectEvent;

class VoipOutNamedState : public VoipNamedState<OutCallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  VoipOutNamedState(const ObjectWithLogger<CallLogger>& owner, OutStateMachine* machine);

protected:
  // True when the machine's leg is an outbound SIP leg.
  bool internal_assert(const char* file, int line) override;
  OutSipLeg* outLeg() const;
  OutStateMachine* outMachine() const { return m_pOutSM; }
  // The call engine's side of the leg; null once the call ended.
  CallOutInterface* engine() const { return m_pOutSM->getCallIf().get(); }

  // The failure `kind` with the response's status as detail when the event
  // carries a SIP response.
  ConnectionFailureType GetSipConnectionFailureType(const VoipEvent& event, ConnectionFailureEnum kind) const;
  bool process1XXResponse(const VoipEvent& event, std::string& next);
  bool process2XXResponseToInvite(const VoipEvent& event, std::string& next);
  // `ringing`: the call engine was told the far end rings.
  bool processRedirectEvent(const VoipEvent& event, std::string& next, bool ringing);
  // What INVITING and REMOTE_RINGING do alike with an unanswered INVITE's
  // events; `ringing` chooses how failures are reported.
  bool processUnanswered(const VoipEvent& event, std::string& next, bool ringing);
  // Answers the far end's BYE that ended the dialog.
  void respondToBye(const VoipEvent& event) const;

  // The status of the event's response: 0 for none; false (reported) when
  // the event carries no response at all.
  bool statusOf(const VoipEvent& event, unsigned& status) const;

private:
  void reportFailure(bool ringing, const ConnectionFailureType& failure) const;
  bool validateSdpAndAck(const VoipEvent& event) const;

  OutStateMachine* m_pOutSM;
};

}  // namespace Quorvel
