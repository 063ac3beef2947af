/*
 * Writes events as text for the log. Each class lets its base write first and then adds its own
 * field, so a start of slot 5 reads "COMMAND_START_RECORD timeslot 5 record file path: a.vox" when
 * its path is a.vox.
 */
#include "TSRecorderEvent.h"

#include <quorvel/HexValue>

namespace Quorvel {

const char* TSRecorderEvent::typeName(int type) {
  switch (type) {
    case TIMEOUT: return "TIMEOUT";
    case STOP: return "STOP";
    case KILL: return "KILL";
    case COMMAND_START_RECORD: return "COMMAND_START_RECORD";
    case COMMAND_STOP_RECORD: return "COMMAND_STOP_RECORD";
    case NOTIFY_RECORDING_STOPPED: return "NOTIFY_RECORDING_STOPPED";
  }
  // Outside the switch, so it serves both INVALID itself and numbers beyond the enumeration, which
  // an int parameter allows.
  return "INVALID";
}

std::ostream& TSRecorderEvent::write(std::ostream& os) const { return os << typeName(m_iType); }

std::ostream& TSRecorderCommandEvent::write(std::ostream& os) const {
  return TSRecorderEvent::write(os) << " timeslot " << m_iTimeslot;
}

std::ostream& TSRecorderStartRecordCommandEvent::write(std::ostream& os) const {
  return TSRecorderCommandEvent::write(os) << " record file path: " << m_strPath;
}

}  // namespace Quorvel

std::ostream& TSRecorderDialogicDeviceEvent::write(std::ostream& os) const {
  return TSRecorderEvent::write(os) << " Dialogic device handle "
                                    << Quorvel::HexValue(static_cast<unsigned int>(m_iHandle));
}
