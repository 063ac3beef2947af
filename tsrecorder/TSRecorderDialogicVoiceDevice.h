// A recording device on one Dialogic voice channel: it makes the channel
// listen to a time slot and record it, asynchronously, into a file in
// 8-bit mu-law. IDLE -> RECORDING on a start, -> STOPPING_RECORD on a stop,
// -> IDLE when the recording has ended. Everything runs on the task's thread.
#pragma once

#include <string>

#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>

#include "DialogicObjects.h"
#include "TSRecorderTask.h"

namespace Quorvel {

class DialogicVoiceDeviceTSRecorderTaskImpl;

class TSRecorderDialogicVoiceDevice : public TSRecorderDevice {
public:
  enum class State { IDLE, RECORDING, STOPPING_RECORD, OUT_OF_SERVICE };

  // Opens the channel; a failure leaves it closed, which configure reports.
  TSRecorderDialogicVoiceDevice(const std::string& deviceName, DialogicVoiceDeviceTSRecorderTaskImpl* task);
  ~TSRecorderDialogicVoiceDevice() override;

  // False when the channel is not open; else the device is IDLE.
  bool configure();
  bool processEvent(const TSRecorderEvent& event) override;

  int getHandle() const { return m_channel.isValid() ? static_cast<int>(m_channel) : -1; }
  State getState() const { return m_state; }
  static const char* stateName(State state);
  // Closes the channel and the file of a recording still open.
  void close();

private:
  bool startRecord_i(int timeslot, const std::string& filePath);
  bool stopRecord_i();
  bool handleRecordingStopped_i();
  // A recording over without a stop, or one that would not stop: the
  // device gives its slot back and is idle again.
  void recordingOver();
  void unexpected(const TSRecorderEvent& event);

  DialogicVoiceDeviceTSRecorderTaskImpl& m_task;
  Dialogic::VoiceDeviceH m_channel;
  State m_state = State::OUT_OF_SERVICE;
  Fallible<int> m_recordTimeslot;
  DX_IOTT m_transfer{};
  DX_XPB m_format{};
  LoggingIdLogger m_logger;
};

}  // namespace Quorvel
