// "CONNECTED" of an inbound call: the answered call until either side ends
// it. Only the ends of the call and the INFO of the call engine for now;
// re-INVITE, REFER and session timers are not handled here yet.
#pragma once

#include <string>

#include "VoipInNamedState.h"

namespace Quorvel {

class InConnected : public VoipInNamedState {
public:
  using VoipInNamedState::VoipInNamedState;
  const char* getName() const override { return "CONNECTED"; }
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
};

}  // namespace Quorvel
