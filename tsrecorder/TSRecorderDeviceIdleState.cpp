#include "TSRecorderDeviceIdleState.h"

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>

#include "TSRecorderDevice.h"
#include "TSRecorderDeviceRecordingState.h"
#include "TSRecorderTask.h"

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
  const bool freed = m_tsDevice.getTSRecorderTask().notifyDeviceStoppedReceivingCommands(start->getRecordTimeslot());
  QUORVEL_ASSERT_LOG(freed, m_tsDevice.getLogger());
  const bool idle = m_tsDevice.handleRecordingStopped_i();
  QUORVEL_ASSERT_LOG(idle, m_tsDevice.getLogger());
  return freed && idle;
}

}  // namespace Quorvel
