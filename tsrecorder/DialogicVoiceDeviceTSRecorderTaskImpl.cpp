/*
 * Records timeslots with a pool of Dialogic voice devices. configure() opens the configured
 * channels and puts each on the idle stack; a start command takes one off and ties it to its
 * timeslot, and a stop command finds it again by that timeslot. Device notifications find their
 * device by handle instead, and notifyVoiceDeviceNowIdle() returns a device to the stack. The
 * library's event callback has no object of its own, so it recovers the task from the user context
 * that openDevice() stores on each handle.
 */
#include "DialogicVoiceDeviceTSRecorderTaskImpl.h"

#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/HexValue>
#include <quorvel/Parameter>

QUORVEL_FILE_LOGGER(dialogicTaskLogger, "quorvel.tsrecorder.DialogicVoiceDeviceTSRecorderTaskImpl")

namespace Quorvel {
namespace {

constexpr const char* kDeviceConfigFileKey = "quorvel.tsrecorder.deviceConfigFile";

}  // namespace

// Opens nothing: until configure() has run the idle stack is empty, and a start command would only
// log that no device is free.
DialogicVoiceDeviceTSRecorderTaskImpl::DialogicVoiceDeviceTSRecorderTaskImpl(
    const TSHandle<ROConfiguration>& configuration)
    : TSRecorderTask(configuration) {}

DialogicVoiceDeviceTSRecorderTaskImpl::~DialogicVoiceDeviceTSRecorderTaskImpl() { releaseDevices(); }

// The handler is disabled before the device is closed, while the handle is still valid, and with
// the same event mask and function that openDevice() enabled. The tables are cleared only after
// the loop, since it walks one of them and they share ownership of the devices.
void DialogicVoiceDeviceTSRecorderTaskImpl::releaseDevices() {
  for (const auto& [handle, device] : m_hashHandleDevices) {
    sr_dishdlr(handle, static_cast<unsigned long>(EV_ANYEVT), &DeviceEventHandler);
    device->close();
  }
  m_stackIdleDevices.clear();
  m_hashTimeslotDevices.clear();
  m_hashHandleDevices.clear();
}

// Stops at the first failure and returns false. Devices opened up to then stay in the tables, and
// the destructor closes them.
bool DialogicVoiceDeviceTSRecorderTaskImpl::configure() {
  QUORVEL_DEBUG(dialogicTaskLogger(), "sr_setparm(" << SRL_DEVICE << ", " << SR_MODELTYPE << ", SR_MTASYNC)");
  // The parameter is passed by address, so the value needs a variable.
  int model = SR_MTASYNC;
  if (sr_setparm(SRL_DEVICE, SR_MODELTYPE, &model) == -1) {
    QUORVEL_ERROR(dialogicTaskLogger(), "Unable to set SR_MODELTYPE to SR_MTASYNC");
    return false;
  }
  if (!readRecordDirectory()) return false;
  std::vector<VoiceDeviceRange> ranges;
  if (!loadXMLVoiceDeviceConfig(ranges)) return false;
  for (const VoiceDeviceRange& range : ranges) {
    if (range.lastBoard < range.firstBoard) {
      QUORVEL_ERROR(dialogicTaskLogger(),
                    "Invalid voice device board range in configuration" << range.firstBoard << "," << range.lastBoard);
      return false;
    }
    for (int board = range.firstBoard; board <= range.lastBoard; ++board) {
      QUORVEL_DEBUG(dialogicTaskLogger(), "Opening devices for board: " << board);
      // A range runs from a channel on its first board to a channel on its last, with all four
      // channels on the boards between. From board 1 device 3 to board 3 device 2 it opens
      // dxxxB1C3, dxxxB1C4, dxxxB2C1 to dxxxB2C4, dxxxB3C1 and dxxxB3C2. When both ends are on one
      // board, both limits apply to it.
      const int first = board == range.firstBoard ? range.firstDevice : 1;
      const int last = board == range.lastBoard ? range.lastDevice : 4;
      for (int channel = first; channel <= last; ++channel) {
        if (!openDevice("dxxxB" + std::to_string(board) + "C" + std::to_string(channel))) return false;
      }
    }
  }
  // Set once every device is open; notifyVoiceDeviceNowIdle() uses it as the upper limit of the
  // idle stack.
  m_uiNumDevices = m_hashHandleDevices.size();
  QUORVEL_DEBUG(dialogicTaskLogger(), m_uiNumDevices << " Dialogic voice devices available for timeslot recording");
  return true;
}

bool DialogicVoiceDeviceTSRecorderTaskImpl::openDevice(const std::string& name) {
  QUORVEL_DEBUG(dialogicTaskLogger(), "Opening device " << name);
  const auto device = std::make_shared<TSRecorderDialogicVoiceDevice>(name, this);
  if (!device->configure()) {
    QUORVEL_ERROR(dialogicTaskLogger(), "Error configuring recorder device");
    return false;
  }
  const int handle = device->getHandle();
  // The device enters the tables before the two library calls below, so that releaseDevices() also
  // closes it if one of them fails.
  m_hashHandleDevices[handle] = device;
  m_stackIdleDevices.push_back(device);
  QUORVEL_DEBUG(dialogicTaskLogger(), "sr_setparm(" << handle << ", " << SR_USERCONTEXT << ", " << this << ")");
  // The context is set before the handler is enabled, because DeviceEventHandler() needs it to
  // find the task from the first event on.
  void* context = this;
  return sr_setparm(handle, SR_USERCONTEXT, &context) != -1 &&
         sr_enbhdlr(handle, static_cast<unsigned long>(EV_ANYEVT), &DeviceEventHandler, nullptr) != -1;
}

// Fails when the parameter with the file's path is undefined, which is logged here; otherwise the
// result is that of reading the file.
bool DialogicVoiceDeviceTSRecorderTaskImpl::loadXMLVoiceDeviceConfig(std::vector<VoiceDeviceRange>& ranges) {
  std::string path;
  if (!getConfiguration()->getStringParameter(kDeviceConfigFileKey, path)) {
    Parameter::logUndefinedParameter(kDeviceConfigFileKey, ParameterValue::STRING_TYPE);
    return false;
  }
  return loadVoiceDeviceFile(path, dialogicTaskLogger(), ranges);
}

MOCallStatus DialogicVoiceDeviceTSRecorderTaskImpl::handOver(const DevicePtr& device, const TSRecorderEvent& event) {
  return device->processEvent(event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

// Requests that cannot be matched, such as a start without a free device or a stop for an unknown
// timeslot, are logged and still count as success. Failure is kept for a device that refuses its
// event, a stop that fails and a command of an unexpected type.
MOCallStatus DialogicVoiceDeviceTSRecorderTaskImpl::processTSRecorderEvent_i(const TSRecorderEvent& event) {
  QUORVEL_DEBUG(dialogicTaskLogger(), "Received event: " << event);
  if (event.isCommand()) {
    const auto& command = static_cast<const TSRecorderCommandEvent&>(event);
    const int timeslot = command.getRecordTimeslot();
    if (event.getType() == TSRecorderEvent::COMMAND_START_RECORD) {
      if (m_stackIdleDevices.empty()) {
        QUORVEL_WARN(dialogicTaskLogger(), "No recording devices free");
        return MOCALL_SUCCESS;
      }
      // The device is only looked at here and leaves the stack once the timeslot is known to be
      // new. With A and B idle, a start for timeslot 5 takes B; a second start for 5 finds the
      // entry taken and leaves A idle.
      const DevicePtr device = m_stackIdleDevices.back();
      if (!m_hashTimeslotDevices.emplace(static_cast<uint32_t>(timeslot), device).second) {
        QUORVEL_WARN(dialogicTaskLogger(), "Timeslot " << timeslot << " already under recording");
        return MOCALL_SUCCESS;
      }
      m_stackIdleDevices.pop_back();
      return handOver(device, event);
    }
    if (event.getType() == TSRecorderEvent::COMMAND_STOP_RECORD) {
      const auto found = m_hashTimeslotDevices.find(static_cast<uint32_t>(timeslot));
      if (found == m_hashTimeslotDevices.end()) {
        QUORVEL_WARN(dialogicTaskLogger(), "Unable to retrieve device recording to timeslot " << timeslot
                                                                                             << ". Ignoring");
        return MOCALL_SUCCESS;
      }
      // A copy of the pointer, not a reference into the table, so the device stays valid for
      // stopDevice() even if the entry goes away in between.
      const DevicePtr device = found->second;
      notifyDeviceStoppedReceivingCommands(timeslot);
      return stopDevice(device, timeslot) ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }
    QUORVEL_ERROR(dialogicTaskLogger(), "Unexpected command event: " << event);
    return MOCALL_FAILURE;
  }
  // This check is what allows the cast to the Dialogic event below, as isCommand() does for the
  // commands above.
  if (event.isDeviceNotification()) {
    const int handle = static_cast<const TSRecorderDialogicDeviceEvent&>(event).getDialogicDeviceHandle();
    const auto found = m_hashHandleDevices.find(handle);
    if (found == m_hashHandleDevices.end()) {
      QUORVEL_WARN(dialogicTaskLogger(), "Unable to retrieve device recording to handle "
                                             << HexValue(static_cast<unsigned int>(handle)) << ". Ignoring");
      return MOCALL_SUCCESS;
    }
    return handOver(found->second, event);
  }
  return MOCALL_SUCCESS;
}

// Returns false for a handle that configure() did not open, or when the stack would hold more
// devices than were opened.
bool DialogicVoiceDeviceTSRecorderTaskImpl::notifyVoiceDeviceNowIdle(long deviceHandle) {
  const auto found = m_hashHandleDevices.find(static_cast<int>(deviceHandle));
  QUORVEL_ASSERT(found != m_hashHandleDevices.end());
  if (found == m_hashHandleDevices.end()) return false;
  m_stackIdleDevices.push_back(found->second);
  QUORVEL_ASSERT(m_stackIdleDevices.size() <= m_uiNumDevices);
  if (m_stackIdleDevices.size() > m_uiNumDevices) return false;
  // Comes after the push, so that the device just returned is already counted as idle.
  completeStopWhenIdle();
  return true;
}

// Takes no argument of use: the device and the event type are asked from the library, which keeps
// them for the event being handled.
long DialogicVoiceDeviceTSRecorderTaskImpl::DeviceEventHandler(void*) {
  const long device = sr_getevtdev();
  void* context = nullptr;
  if (sr_getparm(device, SR_USERCONTEXT, &context) == -1 || context == nullptr) {
    QUORVEL_ERROR(dialogicTaskLogger(), "DeviceEventHandler: failed to get user context for device handle "
                                            << HexValue(static_cast<unsigned int>(device)));
    return 0;
  }
  const long type = sr_getevttype();
  // Only the end of a recording is passed on to the task; the handler is enabled for any event, so
  // the others arrive here too and are just logged.
  if (type == TDX_RECORD) {
    static_cast<DialogicVoiceDeviceTSRecorderTaskImpl*>(context)->processTSRecorderEvent(
        TSRecorderNotifyDialogicStoppedRecordEvent(static_cast<int>(device)));
  } else {
    QUORVEL_DEBUG(dialogicTaskLogger(), "DeviceEventHandler: ignored event of type "
                                            << HexValue(static_cast<unsigned int>(type)) << " for device handle "
                                            << HexValue(static_cast<unsigned int>(device)));
  }
  return 0;
}

}  // namespace Quorvel
