// The handles in which the device manager lends its devices, and their order
// by device name.
#pragma once

#include <quorvel/TSReferenceCount>

#include "DialogicMediaDevice.h"
#include "DialogicToneDetector.h"
#include "DialogicTonePlayer.h"
#include "DialogicVoiceDevice.h"
#include "ManagedHandle.h"

namespace Quorvel {

using MediaDeviceHandle = ManagedHandle<DialogicMediaDevice, TSReferenceCount>;
using VoiceDeviceHandle = ManagedHandle<DialogicVoiceDevice, TSReferenceCount>;
using DialogicToneDetectorHandle = ManagedHandle<DialogicToneDetector, TSReferenceCount>;
using DialogicTonePlayerHandle = ManagedHandle<DialogicTonePlayer, TSReferenceCount>;

// By device name as bytes (strcmp), so that dxxxB10C1 comes before dxxxB1C1.
// A null handle asserts and compares false.
struct MediaDeviceHandleLess {
  bool operator()(const MediaDeviceHandle& in_hLeft, const MediaDeviceHandle& in_hRight) const;
};

// The same device as a voice device, sharing it; null when it is not one.
// The view carries no releaser.
VoiceDeviceHandle asVoiceDeviceHandle(const MediaDeviceHandle& handle);

}  // namespace Quorvel
