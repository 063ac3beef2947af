// An in-memory media device over two voice devices: the line hears the one
// that plays, and the other hears the line and records. Digits are heard on
// the recording device only while a record runs.
#pragma once

#include "DialogicInMemoryMediaDeviceImpl.h"

namespace Quorvel {

class DialogicDXFullDuplexInMemoryDevice : public DialogicInMemoryMediaDeviceImpl,
                                           public virtual DialogicInMemoryMediaDevice {
public:
  // Both devices idle.
  DialogicDXFullDuplexInMemoryDevice(const VoiceDeviceHandle& playback, const VoiceDeviceHandle& record);
  ~DialogicDXFullDuplexInMemoryDevice() override;

  VoiceDeviceHandle getPlaybackVoiceDeviceHandle() override;
  VoiceDeviceHandle getRecordVoiceDeviceHandle() override;
  void setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) override;
  void setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) override;

  bool recordStopped() override;

protected:
  bool startPlayback_i(const AudioCallbackPtr& audio) override;
  bool stopPlayback_i() override;
  bool startRecord_i(const AudioCallbackPtr& audio) override;
  bool stopRecord_i() override;

private:
  VoiceDeviceHandle m_hPlaybackDevice;
  VoiceDeviceHandle m_hRecordDevice;
};

}  // namespace Quorvel
