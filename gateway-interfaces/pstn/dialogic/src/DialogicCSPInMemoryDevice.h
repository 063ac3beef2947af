// An in-memory media device over one full-duplex (CSP) voice device that
// plays and records at the same time.
#pragma once

#include "DialogicInMemoryMediaDeviceImpl.h"

namespace Quorvel {

class DialogicCSPInMemoryDevice : public DialogicInMemoryMediaDeviceImpl, public virtual DialogicInMemoryMediaDevice {
public:
  // Digits are heard on the device for its whole life, when it was idle here.
  explicit DialogicCSPInMemoryDevice(const VoiceDeviceHandle& in_hCSPVoiceDevice);
  ~DialogicCSPInMemoryDevice() override;

  // Both the same device.
  VoiceDeviceHandle getPlaybackVoiceDeviceHandle() override;
  VoiceDeviceHandle getRecordVoiceDeviceHandle() override;
  void setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) override;
  void setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) override;

protected:
  bool startPlayback_i(const AudioCallbackPtr& audio) override;
  bool stopPlayback_i() override;
  bool startRecord_i(const AudioCallbackPtr& audio) override;
  bool stopRecord_i() override;

private:
  VoiceDeviceHandle m_hCSPVoiceDevice;
};

}  // namespace Quorvel
