/*
 * Drives a single voice device that plays, while the record half is carried out without any
 * device. Playback calls go to the voice device and return its result; a record start just
 * succeeds and a record stop completes itself. Digit notification is switched on by the
 * constructor and off by the destructor, independent of records.
 */
#include "DialogicDXHalfDuplexInMemoryDevice.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicDXHalfDuplexInMemoryDevice::DialogicDXHalfDuplexInMemoryDevice(const VoiceDeviceHandle& voice)
    : m_hVoiceDevice(voice) {
  useLogger("quorvel.pstn.dialogic.DialogicDXHalfDuplexInMemoryDevice");
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::DialogicDXHalfDuplexInMemoryDevice");
  QUORVEL_ASSERT_LOG(m_hVoiceDevice->enableDTMFNotification(), getLogger());
}

DialogicDXHalfDuplexInMemoryDevice::~DialogicDXHalfDuplexInMemoryDevice() {
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::~DialogicDXHalfDuplexInMemoryDevice");
  QUORVEL_ASSERT_LOG(m_hVoiceDevice->disableDTMFNotification(), getLogger());
}

VoiceDeviceHandle DialogicDXHalfDuplexInMemoryDevice::getPlaybackVoiceDeviceHandle() {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  return m_hVoiceDevice;
}

// DialogicDevAcquiredByMediaTable accepts this null handle and files the device under its playback
// voice handle alone.
VoiceDeviceHandle DialogicDXHalfDuplexInMemoryDevice::getRecordVoiceDeviceHandle() { return VoiceDeviceHandle(); }

void DialogicDXHalfDuplexInMemoryDevice::setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  m_hVoiceDevice = handle;
}

void DialogicDXHalfDuplexInMemoryDevice::setRecordVoiceDeviceHandle(VoiceDeviceHandle& /*handle*/) {}

bool DialogicDXHalfDuplexInMemoryDevice::startPlayback_i(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::startPlayback_i");
  return m_hVoiceDevice->startPlayback(audio);
}

bool DialogicDXHalfDuplexInMemoryDevice::stopPlayback_i() {
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::stopPlayback_i");
  return m_hVoiceDevice->stopPlayback();
}

bool DialogicDXHalfDuplexInMemoryDevice::startRecord_i(const AudioCallbackPtr& /*audio*/) {
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::startRecord_i");
  return true;
}

bool DialogicDXHalfDuplexInMemoryDevice::stopRecord_i() {
  TraceScope scope(getLogger(), "DialogicDXHalfDuplexInMemoryDevice::stopRecord_i");
  // No voice device is recording, so none would report an end later; the stop notification is
  // given here, and its result becomes the result of the stop.
  return recordStopped();
}

}  // namespace Quorvel
