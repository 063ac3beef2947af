// A device recording its time slot until a stop; a channel that will not
// stop takes the device out of service, and a recording that ends by itself
// (a full disk) frees the slot and the device.
#pragma once

#include <string>

#include "TSRecorderDeviceState.h"

namespace Quorvel {

class TSRecorderDeviceRecordingState : public TSRecorderDeviceState {
public:
  static constexpr const char* kName = "RECORDING";

  using TSRecorderDeviceState::TSRecorderDeviceState;
  const char* getName() const override { return kName; }

protected:
  bool processCommandEvent_i(const TSRecorderCommandEvent& event, std::string& nextStateName) override;
  bool processOtherEvent_i(const TSRecorderEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
