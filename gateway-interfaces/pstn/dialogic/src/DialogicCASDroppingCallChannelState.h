// DROPPING_CALL on a CAS channel: while the line waits for calls, the channel
// takes a voice device back for them before the generic drop starts.
#pragma once

#include "DialogicReleaseState.h"

namespace Quorvel::Dialogic {

class CASChannel;

class CASDroppingCallChannelState : public DroppingCallChannelState {
public:
  explicit CASDroppingCallChannelState(CASChannel& channel);
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;

private:
  CASChannel& m_cas;
};

}  // namespace Quorvel::Dialogic
