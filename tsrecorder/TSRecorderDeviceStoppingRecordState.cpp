/*
 * Waits for the channel's report that the recording is over, then lets the device clean up and
 * return to IDLE.
 */
#include "TSRecorderDeviceStoppingRecordState.h"

#include <quorvel/Assertion>

#include "TSRecorderDevice.h"
#include "TSRecorderDeviceIdleState.h"

namespace Quorvel {

bool TSRecorderDeviceStoppingRecordState::processOtherEvent_i(const TSRecorderEvent& event,
                                                              std::string& nextStateName) {
  if (event.getType() != TSRecorderEvent::NOTIFY_RECORDING_STOPPED) return unexpected(event, nextStateName);
  // Only the device is given back, not the time slot: the task's entries are keyed by slot alone,
  // so erasing here could remove one made for a newer recording.
  const bool idle = m_tsDevice.handleRecordingStopped_i();
  QUORVEL_ASSERT_LOG(idle, m_tsDevice.getLogger());
  nextStateName = idle ? TSRecorderDeviceIdleState::kName : getName();
  return true;
}

}  // namespace Quorvel
