// "INVITING_OUT": the INVITE answered with 100, the in-leg record written
// and the call engine invited; waits for its answer and the media's
// capacities.
#pragma once

#include <optional>
#include <string>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/CallLogger>

#include "KvSipInviteMessage.h"
#include "VoipInNamedState.h"

namespace Quorvel {

class InvitingOut : public VoipInNamedState, public GetAllCapacitiesCallbackHelper {
public:
  InvitingOut(const ObjectWithLogger<CallLogger>& owner, InStateMachine* machine)
      : VoipInNamedState(owner, machine) {}

  const char* getName() const override { return "INVITING_OUT"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
  void finalExecution(std::string& next, SipLeg* leg) override;

  // The record of the current call (empty before its INVITE).
  const CallLegInfo& getLegInfo() const;

private:
  // False when the entry refused the call.
  bool writeLegInfo();
  bool mediaStartCommand(std::string& next);

  std::optional<CallLegInfoImpl> m_legInfo;
  KvHandle<KvSipInviteMessage> m_hInvite;
  CallLogger m_cdrLogger{"quorvel.cdr.voip"};
};

}  // namespace Quorvel
