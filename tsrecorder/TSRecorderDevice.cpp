/*
 * Builds the state machine that a recording device runs on. The constructor registers the four
 * states, each bound to this device, and configure enters the idle one.
 */
#include "TSRecorderDevice.h"

#include "TSRecorderDeviceIdleState.h"
#include "TSRecorderDeviceOutOfServiceState.h"
#include "TSRecorderDeviceRecordingState.h"
#include "TSRecorderDeviceStoppingRecordState.h"

namespace Quorvel {

TSRecorderDevice::TSRecorderDevice(const LoggingIdLogger& logger) : TSRecorderDeviceMachine(logger) {
  setInitialStateName(TSRecorderDeviceIdleState::kName);
  setInitialState(StatePtr(new TSRecorderDeviceIdleState(*this)));
  addState(TSRecorderDeviceRecordingState::kName, StatePtr(new TSRecorderDeviceRecordingState(*this)));
  addState(TSRecorderDeviceStoppingRecordState::kName, StatePtr(new TSRecorderDeviceStoppingRecordState(*this)));
  // Registered as a final state because isOutOfService asks the machine just that; as an ordinary
  // state, a device that would not stop would go unnoticed by the task.
  addFinalState(TSRecorderDeviceOutOfServiceState::kName, StatePtr(new TSRecorderDeviceOutOfServiceState(*this)));
}

TSRecorderDevice::~TSRecorderDevice() = default;

bool TSRecorderDevice::configure() { return goToInitialState(TSRecorderEvent(TSRecorderEvent::INVALID)); }

bool TSRecorderDevice::processTimeout(const ACE_Time_Value&, const TimeoutData*) { return false; }

}  // namespace Quorvel
