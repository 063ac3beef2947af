/*
 * Drives one voice channel through a recording. A start points the channel at a time slot, opens
 * the file and begins an asynchronous transfer; a stop only asks the channel to end. When the end
 * is reported, handleRecordingStopped_i closes the file and returns the device to the task. The
 * descriptor in m_transfer ties these steps together: -1 means that no file is open.
 */
#include "TSRecorderDialogicVoiceDevice.h"

#include <quorvel/Directory>

#include "DialogicVoiceDeviceTSRecorderTaskImpl.h"

namespace Quorvel {
namespace {

constexpr int kFileFlags = 0x8301;   // write-only, create, truncate, binary
constexpr int kFileMode = 0666;

}  // namespace

TSRecorderDialogicVoiceDevice::TSRecorderDialogicVoiceDevice(const std::string& deviceName,
                                                             DialogicVoiceDeviceTSRecorderTaskImpl* task)
    : TSRecorderDevice(LoggingIdLogger("quorvel.tsrecorder.DialogicVoiceDevice")), m_task(*task) {
  m_channel.open(deviceName.c_str());
  getLogger().addLoggingId(deviceName.c_str());
  // The member starts zeroed, and 0 would pass as an open descriptor in close, which also runs for
  // a device that was never configured.
  m_transfer.io_fhandle = -1;
}

TSRecorderDialogicVoiceDevice::~TSRecorderDialogicVoiceDevice() { close(); }

void TSRecorderDialogicVoiceDevice::close() {
  // A recording still running (its stop failed, or the program's stop was
  // cut short) ends before its file closes: the channel would go on
  // writing to a descriptor another file may have by then.
  if (m_transfer.io_fhandle >= 0 && stopChannel(EV_SYNC)) {
    dx_fileclose(static_cast<int>(m_transfer.io_fhandle));
    m_transfer.io_fhandle = -1;
  }
  // The channel listens to its last time slot until told otherwise.
  if (m_channel.isOpen()) dx_unlisten(getHandle());
  m_channel.close();
}

bool TSRecorderDialogicVoiceDevice::configure() {
  if (!m_channel.isOpen()) return false;
  // One entry describes the whole transfer: IO_EOT marks it as the last, and a length of -1 sets
  // no byte limit, so the recording runs until it is stopped or fails.
  m_transfer = DX_IOTT{.io_type = static_cast<unsigned short>(IO_DEV | IO_EOT), .io_fhandle = -1, .io_bufp = nullptr,
                       .io_offset = 0, .io_length = -1};
  // The bits field says 4; the board records 8-bit mu-law as the slot carries it.
  m_format = DX_XPB{.wFileFormat = FILE_FORMAT_VOX, .wDataFormat = DATA_FORMAT_MULAW, .nSamplesPerSec = DRT_8KHZ,
                    .wBitsPerSample = 4};
  return TSRecorderDevice::configure();
}

// A failure returns without cleaning up; the idle state then calls giveBackSlot, which closes the
// file if one was opened and clears the time slot.
bool TSRecorderDialogicVoiceDevice::startRecord_i(int timeslot, const std::string& filePath) {
  m_recordTimeslot = timeslot;
  const int handle = getHandle();
  long slots[] = {timeslot};
  SC_TSINFO info{.sc_numts = 1, .sc_tsarrayp = slots};
  // The channel must be listening to the slot before the transfer starts, or the file would begin
  // with audio from elsewhere.
  if (dx_listen(handle, &info) == -1) {
    QUORVEL_ERROR(getLogger(), "Error listening on time slot: " << timeslot << " device handle " << handle << " : "
                                                                << ATDV_ERRMSGP(handle));
    return false;
  }
  if (!Directory::makeFromFullFilePath(filePath.c_str(), 0755)) {
    QUORVEL_ERROR(getLogger(),
                  "Cannot write to \"" << filePath << "\" to store recorded audio for timeslot " << timeslot);
    return false;
  }
  m_transfer.io_fhandle = dx_fileopen(filePath.c_str(), kFileFlags, kFileMode);
  if (m_transfer.io_fhandle == -1) {
    QUORVEL_ERROR(getLogger(),
                  "Cannot create file \"" << filePath << "\" to store recorded audio for timeslot " << timeslot);
    return false;
  }
  // EV_ASYNC returns while the recording goes on, which is why the transfer and format blocks are
  // members and not locals.
  if (dx_reciottdata(handle, &m_transfer, nullptr, &m_format, EV_ASYNC) == -1) {
    QUORVEL_ERROR(getLogger(), "dx_reciottdata failed on handle " << handle << " file path \"" << filePath
                                                                  << "\" with error " << ATDV_ERRMSGP(handle));
    return false;
  }
  QUORVEL_INFO(getLogger(), "Started recording timeslot " << timeslot << " to file " << filePath);
  return true;
}

// With EV_SYNC the call returns once the channel has stopped, so close may then close the file;
// with EV_ASYNC the channel may still be writing when it returns.
bool TSRecorderDialogicVoiceDevice::stopChannel(unsigned short mode) {
  const int handle = getHandle();
  if (dx_stopch(handle, mode) != -1) return true;
  QUORVEL_ERROR(getLogger(), "dx_stopch failed on handle " << handle << " with error " << ATDV_ERRMSGP(handle));
  return false;
}

bool TSRecorderDialogicVoiceDevice::stopRecord_i() {
  if (!stopChannel(EV_ASYNC)) return false;
  QUORVEL_INFO(getLogger(), "Stopped recording timeslot " << m_recordTimeslot.getValue());
  return true;
}

// Also reached after a start that failed before its file was opened, hence the descriptor test.
// The file is closed before the task hears that the device is idle, so a later start finds no
// descriptor left over.
bool TSRecorderDialogicVoiceDevice::handleRecordingStopped_i() {
  if (m_transfer.io_fhandle >= 0) dx_fileclose(static_cast<int>(m_transfer.io_fhandle));
  m_transfer.io_fhandle = -1;
  m_task.notifyVoiceDeviceNowIdle(getHandle());
  m_recordTimeslot.invalidate();
  return true;
}

TSRecorderTask& TSRecorderDialogicVoiceDevice::getTSRecorderTask() { return m_task; }

}  // namespace Quorvel
