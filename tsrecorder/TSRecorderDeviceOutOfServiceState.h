// The final state of a device whose channel would not stop: the channel
// may still be recording, so the device takes no start again, and its file
// stays open until the device closes (a descriptor the channel may still
// write to is never given to another file).
#pragma once

#include "TSRecorderDeviceState.h"

namespace Quorvel {

class TSRecorderDeviceOutOfServiceState : public TSRecorderDeviceState {
public:
  static constexpr const char* kName = "OUT_OF_SERVICE";

  using TSRecorderDeviceState::TSRecorderDeviceState;
  const char* getName() const override { return kName; }
};

}  // namespace Quorvel
