// A device free for a start: a start that fails gives its time slot and the
// device back at once.
#pragma once

#include <string>

#include "TSRecorderDeviceState.h"

namespace Quorvel {

class TSRecorderDeviceIdleState : public TSRecorderDeviceState {
public:
  static constexpr const char* kName = "IDLE";

  using TSRecorderDeviceState::TSRecorderDeviceState;
  const char* getName() const override { return kName; }

protected:
  bool processCommandEvent_i(const TSRecorderCommandEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
