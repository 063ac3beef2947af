// A device whose channel was told to stop, until it reports the recording
// over.
#pragma once

#include <string>

#include "TSRecorderDeviceState.h"

namespace Quorvel {

class TSRecorderDeviceStoppingRecordState : public TSRecorderDeviceState {
public:
  static constexpr const char* kName = "STOPPING_RECORD";

  using TSRecorderDeviceState::TSRecorderDeviceState;
  const char* getName() const override { return kName; }

protected:
  bool processOtherEvent_i(const TSRecorderEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel
