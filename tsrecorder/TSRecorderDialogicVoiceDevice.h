// A recording device on one Dialogic voice channel: it makes the channel
// listen to a time slot and record it, asynchronously, into a file in
// 8-bit mu-law, stops the channel, and gives itself back to the task when
// the channel reports the recording over. Everything runs on the task's
// thread.
#pragma once

#include <string>

#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>

#include "DialogicObjects.h"
#include "TSRecorderDevice.h"

namespace Quorvel {

class DialogicVoiceDeviceTSRecorderTaskImpl;

class TSRecorderDialogicVoiceDevice : public TSRecorderDevice {
public:
  // Opens the channel; a failure leaves it closed, which configure reports.
  TSRecorderDialogicVoiceDevice(const std::string& deviceName, DialogicVoiceDeviceTSRecorderTaskImpl* task);
  ~TSRecorderDialogicVoiceDevice() override;

  // False when the channel is not open; else the device is IDLE.
  bool configure() override;

  int getHandle() const { return m_channel.isValid() ? static_cast<int>(m_channel) : -1; }
  // Closes the channel, and the file of a recording still open once the
  // channel has stopped (a channel that will not stop keeps its file).
  void close();

  bool startRecord_i(int timeslot, const std::string& filePath) override;
  bool stopRecord_i() override;
  bool handleRecordingStopped_i() override;
  TSRecorderTask& getTSRecorderTask() override;
  Fallible<int> getRecordTimeslot() const override { return m_recordTimeslot; }

private:
  // False (logged) when the channel would not stop.
  bool stopChannel(unsigned short mode);

  DialogicVoiceDeviceTSRecorderTaskImpl& m_task;
  Dialogic::VoiceDeviceH m_channel;
  Fallible<int> m_recordTimeslot;
  DX_IOTT m_transfer{};
  DX_XPB m_format{};
};

}  // namespace Quorvel
