#include "TSRecorderDialogicVoiceDevice.h"

#include <quorvel/Assertion>
#include <quorvel/Directory>

#include "DialogicVoiceDeviceTSRecorderTaskImpl.h"

namespace Quorvel {
namespace {

constexpr int kFileFlags = 0x8301;   // write-only, create, truncate, binary
constexpr int kFileMode = 0666;

}  // namespace

TSRecorderDialogicVoiceDevice::TSRecorderDialogicVoiceDevice(const std::string& deviceName,
                                                             DialogicVoiceDeviceTSRecorderTaskImpl* task)
    : m_task(*task), m_logger("quorvel.tsrecorder.DialogicVoiceDevice") {
  m_channel.open(deviceName.c_str());
  m_logger.addLoggingId(deviceName.c_str());
  m_transfer.io_fhandle = -1;
}

TSRecorderDialogicVoiceDevice::~TSRecorderDialogicVoiceDevice() { close(); }

void TSRecorderDialogicVoiceDevice::close() {
  if (m_transfer.io_fhandle >= 0) dx_fileclose(static_cast<int>(m_transfer.io_fhandle));
  m_transfer.io_fhandle = -1;
  // The channel listens to its last time slot until told otherwise.
  if (m_channel.isOpen()) dx_unlisten(getHandle());
  m_channel.close();
}

const char* TSRecorderDialogicVoiceDevice::stateName(State state) {
  switch (state) {
    case State::IDLE: return "IDLE";
    case State::RECORDING: return "RECORDING";
    case State::STOPPING_RECORD: return "STOPPING_RECORD";
    case State::OUT_OF_SERVICE: return "OUT_OF_SERVICE";
  }
  return "???";
}

bool TSRecorderDialogicVoiceDevice::configure() {
  if (!m_channel.isOpen()) return false;
  m_transfer = DX_IOTT{.io_type = static_cast<unsigned short>(IO_DEV | IO_EOT), .io_fhandle = -1, .io_bufp = nullptr,
                       .io_offset = 0, .io_length = -1};
  // The bits field says 4; the board records 8-bit mu-law as the slot carries it.
  m_format = DX_XPB{.wFileFormat = FILE_FORMAT_VOX, .wDataFormat = DATA_FORMAT_MULAW, .nSamplesPerSec = DRT_8KHZ,
                    .wBitsPerSample = 4};
  m_state = State::IDLE;
  return true;
}

bool TSRecorderDialogicVoiceDevice::processEvent(const TSRecorderEvent& event) {
  switch (m_state) {
    case State::IDLE:
      if (event.getType() == TSRecorderEvent::COMMAND_START_RECORD) {
        const auto* start = dynamic_cast<const TSRecorderStartRecordCommandEvent*>(&event);
        QUORVEL_ASSERT(start != nullptr);
        if (start == nullptr) return false;
        if (startRecord_i(start->getRecordTimeslot(), start->getRecordFilePath())) {
          m_state = State::RECORDING;
          return true;
        }
        const bool freed = m_task.notifyDeviceStoppedReceivingCommands(start->getRecordTimeslot());
        const bool stopped = handleRecordingStopped_i();
        QUORVEL_ASSERT(freed);
        QUORVEL_ASSERT(stopped);
        return freed && stopped;
      }
      break;
    case State::RECORDING:
      if (event.getType() == TSRecorderEvent::COMMAND_STOP_RECORD) {
        m_state = State::STOPPING_RECORD;
        if (!stopRecord_i()) recordingOver();
        return true;
      }
      if (event.getType() == TSRecorderEvent::NOTIFY_RECORDING_STOPPED) {
        QUORVEL_WARN(m_logger, "Recording of timeslot " << m_recordTimeslot.getValue() << " ended without a stop");
        recordingOver();
        return true;
      }
      break;
    case State::STOPPING_RECORD:
      if (event.getType() == TSRecorderEvent::NOTIFY_RECORDING_STOPPED) {
        const bool stopped = handleRecordingStopped_i();
        QUORVEL_ASSERT(stopped);
        if (stopped) m_state = State::IDLE;
        return stopped;
      }
      break;
    case State::OUT_OF_SERVICE: break;
  }
  unexpected(event);
  return true;
}

void TSRecorderDialogicVoiceDevice::unexpected(const TSRecorderEvent& event) {
  QUORVEL_WARN(m_logger, "unexpected event (" << event << ") in state " << stateName(m_state) << ". ignoring");
}

void TSRecorderDialogicVoiceDevice::recordingOver() {
  if (m_recordTimeslot.valid()) m_task.notifyDeviceStoppedReceivingCommands(m_recordTimeslot.getValue());
  handleRecordingStopped_i();
  m_state = State::IDLE;
}

bool TSRecorderDialogicVoiceDevice::startRecord_i(int timeslot, const std::string& filePath) {
  m_recordTimeslot = timeslot;
  const int handle = getHandle();
  long slots[] = {timeslot};
  SC_TSINFO info{.sc_numts = 1, .sc_tsarrayp = slots};
  if (dx_listen(handle, &info) == -1) {
    QUORVEL_ERROR(m_logger, "Error listening on time slot: " << timeslot << " device handle " << handle << " : "
                                                              << ATDV_ERRMSGP(handle));
    return false;
  }
  if (!Directory::makeFromFullFilePath(filePath.c_str(), 0755)) {
    QUORVEL_ERROR(m_logger, "Cannot write to \"" << filePath << "\" to store recorded audio for timeslot " << timeslot);
    return false;
  }
  m_transfer.io_fhandle = dx_fileopen(filePath.c_str(), kFileFlags, kFileMode);
  if (m_transfer.io_fhandle == -1) {
    QUORVEL_ERROR(m_logger, "Cannot create file \"" << filePath << "\" to store recorded audio for timeslot "
                                                   << timeslot);
    return false;
  }
  if (dx_reciottdata(handle, &m_transfer, nullptr, &m_format, EV_ASYNC) == -1) {
    QUORVEL_ERROR(m_logger, "dx_reciottdata failed on handle " << handle << " file path \"" << filePath
                                                               << "\" with error " << ATDV_ERRMSGP(handle));
    return false;
  }
  QUORVEL_INFO(m_logger, "Started recording timeslot " << timeslot << " to file " << filePath);
  return true;
}

bool TSRecorderDialogicVoiceDevice::stopRecord_i() {
  const int handle = getHandle();
  if (dx_stopch(handle, EV_ASYNC) == -1) {
    QUORVEL_ERROR(m_logger, "dx_stopch failed on handle " << handle << " with error " << ATDV_ERRMSGP(handle));
    return false;
  }
  QUORVEL_INFO(m_logger, "Stopped recording timeslot " << m_recordTimeslot.getValue());
  return true;
}

bool TSRecorderDialogicVoiceDevice::handleRecordingStopped_i() {
  if (m_transfer.io_fhandle >= 0) dx_fileclose(static_cast<int>(m_transfer.io_fhandle));
  m_transfer.io_fhandle = -1;
  m_task.notifyVoiceDeviceNowIdle(getHandle());
  m_recordTimeslot.invalidate();
  return true;
}

}  // namespace Quorvel
