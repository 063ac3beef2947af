/*
 * Turns board-channel events and requests into log text and reads flags from the routing
 * parameters of an outgoing call. The write methods first let their base class print, then add
 * their own detail, so a log line runs from the general event to the particular one.
 */
#include "PSTNBoardChannelImpl.h"

#include <iterator>
#include <strings.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(boardChannelLogger, "quorvel.pstn.BoardChannel")

namespace Quorvel {
namespace {

constexpr const char* kImplEventTypeNames[] = {
    "eBOARD_CHANNEL_INITIALIZE", "eBOARD_CHANNEL_SETSERVICESTATE", "eBOARD_CHANNEL_CLOSE",
    "eBOARD_CHANNEL_WAIT_FOR_CALL", "eBOARD_CHANNEL_ACCEPT_CALL", "eBOARD_CHANNEL_ANSWER_CALL",
    "eBOARD_CHANNEL_DROP_CALL", "eBOARD_CHANNEL_MAKE_CALL", "eBOARD_CHANNEL_1CH_XFER",
    "eBOARD_CHANNEL_2CH_XFER", "eBOARD_CHANNEL_SIGNAL_MEDIA",
};
// Eleven names must match a last value of 10. The check covers the count, not the order, so names
// must be kept in enum order by hand.
static_assert(std::size(kImplEventTypeNames) == PSTNBoardChannelImpl::eBOARD_CHANNEL_SIGNAL_MEDIA + 1);

}  // namespace

std::ostream& PSTNBoardChannel::ConnectionEvent::write(std::ostream& os) const {
  return PSTNChannelEvent::write(os) << " " << Call::getConnectionTypeString(m_connectionType);
}

std::ostream& PSTNBoardChannel::MakeCallFailureEvent::write(std::ostream& os) const {
  return PSTNChannelEvent::write(os) << " " << getConnFailTypeString(m_failure);
}

const char* PSTNBoardChannelImpl::getImplEvtTypeString(ImplEventType type) {
  const auto index = static_cast<std::int64_t>(type);
  if (index < 0 || index >= static_cast<std::int64_t>(std::size(kImplEventTypeNames))) return "???";
  return kImplEventTypeNames[index];
}

std::ostream& PSTNBoardChannelImpl::ImplEvent::write(std::ostream& os) const {
  return PSTNEvent::write(os) << " " << getImplEvtTypeString(m_implEventType);
}

bool PSTNBoardChannelImpl::MakeCallEvent::getBoolParameter(const char* name, bool& value) const {
  TraceScope trace(boardChannelLogger(), "PSTNBoardChannelImpl::MakeCallEvent::getBoolParameter");
  std::string text;
  // Absent and malformed values both return false, so the caller sets its default in `value`
  // first. "TRUE" gives true; "yes" is logged and leaves the default.
  if (!m_routingParameters.getStringParameter(name, text)) return false;
  if (strcasecmp(text.c_str(), "true") == 0) {
    value = true;
    return true;
  }
  if (strcasecmp(text.c_str(), "false") == 0) {
    value = false;
    return true;
  }
  QUORVEL_ERROR(boardChannelLogger(), "Call leg info parameter " << name
                                          << " specified in routing rules must be be equals to \"true\" or \"false\"");
  return false;
}

}  // namespace Quorvel
