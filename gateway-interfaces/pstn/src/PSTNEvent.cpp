/*
 * Turns event type codes into names for printing: write() takes the code from the virtual
 * getType() and getEventTypeString() looks it up in a table indexed by that code, so an event that
 * overrides getType() prints under its own name.
 */
#include "PSTNEvent.h"

#include <iterator>

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

// Made at load for the configuration to find; the events themselves log nothing.
QUORVEL_FILE_LOGGER(pstnEventLogger, "quorvel.pstn.Event")

namespace {

// By type code.
constexpr const char* kEventTypeNames[] = {
    "eTIMEOUT",
    "eSTOP",
    "eKILL",
    "eCALLENG_HANGUP",
    "eQUIESCE_CHANNEL",
    "ePUT_CHANNEL_OUT_OF_SERVICE",
    "ePUT_CHANNEL_IN_SERVICE",
    "eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST",
    "eCALLENG_INVITE",
    "eCALLENG_INVITE_ACCEPTED",
    "eCALLENG_INVITE_REJECTED",
    "eCALLENG_REMOTE_CONNECTED",
    "eCALLENG_REMOTE_CONN_FAILED",
    "eBOARD_FATAL_ERROR",
    "eBOARD_CHANNEL_INITIALIZED",
    "eBOARD_CHANNEL_INIT_FAILED",
    "eBOARD_CHANNEL_ALARMED",
    "eBOARD_CHANNEL_ALARM_CLEARED",
    "eBOARD_CHANNEL_OUT_OF_SERVICE",
    "eBOARD_CHANNEL_IN_SERVICE",
    "eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS",
    "eBOARD_ONE_CHANNEL_TRANSFER_FAILURE",
    "eBOARD_STOPPING",
    "eBOARD_STOPPED",
    "eBOARD_CALL_DETECTED",
    "eBOARD_INCOMING_CALL",
    "eBOARD_CALL_ACCEPTED",
    "eBOARD_CALL_ANSWERED",
    "eBOARD_CALL_DISCONNECTED",
    "eBOARD_CALL_DROPPED",
    "eBOARD_ALERTING",
    "eBOARD_ALERTING_REMOTE",
    "eBOARD_CONNECTED",
    "eBOARD_CMD_FAILURE",
    "eBOARD_SPECIFIC",
    "eBOARD_OTHER_SIGNALING_EVENT",
    "eBOARD_IMPL",
    "eMEDIA_CONFIG_STATUS",
    "eMEDIA_START_STATUS",
    "eMEDIA_STOP_STATUS",
    "eMEDIA_START_CMD",
    "eMEDIA_STOP_CMD",
    "eMEDIA_CLOSE_CMD",
    "eMEDIA_STOP_SM",
    "eCALLENG_MEDIA_STARTED",
    "eCALLENG_MEDIA_STOPPED",
    "eCALLENG_MEDIA_FAILED",
    "eINVALID",
};
// Catches a code added to the enum without a name, or the reverse: 48 names must match eINVALID,
// 47, plus one. It checks the number and not the order, so a new name must go at its code's
// position.
static_assert(std::size(kEventTypeNames) == PSTNEvent::eINVALID + 1);

}  // namespace

std::ostream& PSTNEvent::write(std::ostream& os) const { return os << getEventTypeString(getType()); }

const char* PSTNEvent::getEventTypeString(EventType type) {
  const auto index = static_cast<std::int64_t>(type);
  if (index < 0 || index >= static_cast<std::int64_t>(std::size(kEventTypeNames))) return "???";
  return kEventTypeNames[index];
}

}  // namespace Quorvel
