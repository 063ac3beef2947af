/*
 * Routes each event to the command handler or the other-event handler of the current state, and
 * holds what the states share: the answer to an unexpected event and the release of a time slot.
 */
#include "TSRecorderDeviceState.h"

#include <quorvel/DynCastAssert>

#include "TSRecorderDevice.h"
#include "TSRecorderTask.h"

namespace Quorvel {

bool TSRecorderDeviceState::processEvent_i(const TSRecorderEvent& event, std::string& nextStateName) {
  if (!event.isCommand()) return processOtherEvent_i(event, nextStateName);
  const auto* command = QUORVEL_DYNCAST_ASSERT(const TSRecorderCommandEvent, &event);
  return command != nullptr && processCommandEvent_i(*command, nextStateName);
}

bool TSRecorderDeviceState::processCommandEvent_i(const TSRecorderCommandEvent& event, std::string& nextStateName) {
  return unexpected(event, nextStateName);
}

bool TSRecorderDeviceState::processOtherEvent_i(const TSRecorderEvent& event, std::string& nextStateName) {
  return unexpected(event, nextStateName);
}

// Returns true because an ignored event still counts as handled; a false would trip the assertion
// in the task's stopDevice.
bool TSRecorderDeviceState::unexpected(const TSRecorderEvent& event, std::string& nextStateName) const {
  QUORVEL_WARN(m_tsDevice.getLogger(), "unexpected event (" << event << ") in state " << getName() << ". ignoring");
  nextStateName = getName();
  return true;
}

bool TSRecorderDeviceState::giveBackSlot(int timeslot) const {
  const bool freed = m_tsDevice.getTSRecorderTask().notifyDeviceStoppedReceivingCommands(timeslot);
  // Runs whatever the first call returned, so a slot that could not be freed does not keep the
  // device from becoming idle.
  const bool idle = m_tsDevice.handleRecordingStopped_i();
  return freed && idle;
}

}  // namespace Quorvel
