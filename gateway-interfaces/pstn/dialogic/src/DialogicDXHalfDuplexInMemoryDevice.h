// An in-memory media device over one voice device that only plays. It never
// records; a record start only opens the way for the digits and tones heard
// on its device to reach the record sink.
#pragma once

#include "DialogicInMemoryMediaDeviceImpl.h"

namespace Quorvel {

class DialogicDXHalfDuplexInMemoryDevice : public DialogicInMemoryMediaDeviceImpl,
                                           public virtual DialogicInMemoryMediaDevice {
public:
  // Digits are heard on the device for the device's whole life.
  explicit DialogicDXHalfDuplexInMemoryDevice(const VoiceDeviceHandle& voice);
  ~DialogicDXHalfDuplexInMemoryDevice() override;

  VoiceDeviceHandle getPlaybackVoiceDeviceHandle() override;
  // Null: no device records.
  VoiceDeviceHandle getRecordVoiceDeviceHandle() override;
  void setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) override;
  // Changes nothing.
  void setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) override;

protected:
  bool startPlayback_i(const AudioCallbackPtr& audio) override;
  bool stopPlayback_i() override;
  // Accepted without touching the voice device.
  bool startRecord_i(const AudioCallbackPtr& audio) override;
  // Ends at once: the record is told stopped before this returns.
  bool stopRecord_i() override;

private:
  VoiceDeviceHandle m_hVoiceDevice;
};

}  // namespace Quorvel
