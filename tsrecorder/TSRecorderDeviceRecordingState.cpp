/*
 * Decides how a running recording ends: by a stop command, or by the channel's own report that it
 * is over. The first leaves the device waiting for that report or out of service, the second makes
 * it idle at once.
 */
#include "TSRecorderDeviceRecordingState.h"

#include "TSRecorderDevice.h"
#include "TSRecorderDeviceIdleState.h"
#include "TSRecorderDeviceOutOfServiceState.h"
#include "TSRecorderDeviceStoppingRecordState.h"

namespace Quorvel {

bool TSRecorderDeviceRecordingState::processCommandEvent_i(const TSRecorderCommandEvent& event,
                                                           std::string& nextStateName) {
  if (event.getType() != TSRecorderEvent::COMMAND_STOP_RECORD) return unexpected(event, nextStateName);
  // The task has freed the time slot already.
  nextStateName = m_tsDevice.stopRecord_i() ? TSRecorderDeviceStoppingRecordState::kName
                                            : TSRecorderDeviceOutOfServiceState::kName;
  // True even when the channel would not stop: the event was handled, and the task learns of the
  // failure from isOutOfService.
  return true;
}

bool TSRecorderDeviceRecordingState::processOtherEvent_i(const TSRecorderEvent& event, std::string& nextStateName) {
  if (event.getType() != TSRecorderEvent::NOTIFY_RECORDING_STOPPED) return unexpected(event, nextStateName);
  // Read before giveBackSlot, which ends in handleRecordingStopped_i, where the device invalidates
  // its time slot.
  const int timeslot = m_tsDevice.getRecordTimeslot().getValue();
  QUORVEL_WARN(m_tsDevice.getLogger(), "Recording of timeslot " << timeslot << " ended without a stop");
  giveBackSlot(timeslot);
  nextStateName = TSRecorderDeviceIdleState::kName;
  return true;
}

}  // namespace Quorvel
