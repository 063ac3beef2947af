// An in-memory media device over the board's voice devices, for playing from
// and recording into memory. Its voice devices are lent by the device manager
// and go back when the device lets their handles go.
#pragma once

#include <quorvel/InMemoryMediaDevice>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicInMemoryDevCallback.h"

namespace Quorvel {

class DialogicInMemoryMediaDevice : public virtual InMemoryMediaDevice, public DialogicInMemoryDevCallback {
public:
  // Copies that share the count and the releaser; null when the device has
  // no such voice device.
  virtual VoiceDeviceHandle getPlaybackVoiceDeviceHandle() = 0;
  virtual VoiceDeviceHandle getRecordVoiceDeviceHandle() = 0;
  virtual void setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) = 0;
  virtual void setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) = 0;
};

using InMemoryMediaDeviceHandle = ManagedHandle<DialogicInMemoryMediaDevice, TSReferenceCount>;

}  // namespace Quorvel
