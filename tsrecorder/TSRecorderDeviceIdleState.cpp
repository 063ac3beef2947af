/*
 * Handles commands while a device is free. A start is passed to the channel and leads to RECORDING
 * if it succeeds; otherwise the device stays idle and the time slot is released.
 */
#include "TSRecorderDeviceIdleState.h"

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

#include "TSRecorderDevice.h"
#include "TSRecorderDeviceRecordingState.h"

namespace Quorvel {

bool TSRecorderDeviceIdleState::processCommandEvent_i(const TSRecorderCommandEvent& event, std::string& nextStateName) {
  if (event.getType() != TSRecorderEvent::COMMAND_START_RECORD) return unexpected(event, nextStateName);
  const auto* start = QUORVEL_DYNCAST_ASSERT(const TSRecorderStartRecordCommandEvent, &event);
  if (start == nullptr) return false;
  if (m_tsDevice.startRecord_i(start->getRecordTimeslot(), start->getRecordFilePath())) {
    nextStateName = TSRecorderDeviceRecordingState::kName;
    return true;
  }
  nextStateName = getName();
  // Needed after a failed start too: it also runs handleRecordingStopped_i, which closes a file
  // opened before the failure.
  const bool givenBack = giveBackSlot(start->getRecordTimeslot());
  QUORVEL_ASSERT_LOG(givenBack, m_tsDevice.getLogger());
  return givenBack;
}

}  // namespace Quorvel
