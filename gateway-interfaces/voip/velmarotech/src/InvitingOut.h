// "INVITING_OUT": the INVITE answered with 100, the in-leg record written
// and the call engine invited; waits for its answer and the media's
// capacities.
#pragma once

#include <string>

#include <quorvel/CallLogger>

#include "KvSipInviteMessage.h"
#include "VoipInNamedState.h"

namespace Quorvel {

class InSipLeg;

class InvitingOut : public VoipInNamedState, public GetAllCapacitiesCallbackHelper {
public:
  InvitingOut(const ObjectWithLogger<CallLogger>& owner, InStateMachine* machine)
      : VoipInNamedState(owner, machine) {}

  const char* getName() const override { return "INVITING_OUT"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
  void finalExecution(std::string& next, SipLeg* leg) override;

private:
  // Invites the call engine with the leg's record of the INVITE; false
  // when the entry refused the call. Neither is kept: the machines are
  // pooled, and the state would hold them until its next call.
  bool writeLegInfo(const KvHandle<KvSipInviteMessage>& invite);
  // A body of another type than SDP gets 415 with the type taken in Accept
  // (RFC 3261 21.4.13); true when it did.
  static bool refuseUnreadableBody(InSipLeg& leg, const KvSipInviteMessage& invite);
  bool mediaStartCommand(std::string& next);

  CallLogger m_cdrLogger{"quorvel.cdr.voip"};
};

}  // namespace Quorvel
