/*
 * Plays and records through a single full-duplex voice device, so the playback and record handles
 * are one and the same. DTMF notification is turned on at construction and off at destruction, and
 * the start and stop calls in between go straight to the device. The device is expected to be idle
 * at both ends of this object's life.
 */
#include "DialogicCSPInMemoryDevice.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

// The handle must not be null, since it is dereferenced at once. A busy device is logged as an
// error and gets no DTMF notification, but the object is still constructed.
DialogicCSPInMemoryDevice::DialogicCSPInMemoryDevice(const VoiceDeviceHandle& in_hCSPVoiceDevice)
    : m_hCSPVoiceDevice(in_hCSPVoiceDevice) {
  useLogger("quorvel.pstn.dialogic.DialogicCSPInMemoryDevice");
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::DialogicCSPInMemoryDevice");
  QUORVEL_ASSERT_LOG(in_hCSPVoiceDevice->isFullDuplex(), getLogger());
  if (m_hCSPVoiceDevice->isIdle()) {
    QUORVEL_ASSERT_LOG(m_hCSPVoiceDevice->enableDTMFNotification(), getLogger());
  } else {
    QUORVEL_ERROR(getLogger(), "Could not acquire CSP device, the associated CSP device is not idle!");
  }
}

// Stop playback and recording before destroying the object: the device is checked for being idle
// before notification is turned off.
DialogicCSPInMemoryDevice::~DialogicCSPInMemoryDevice() {
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::~DialogicCSPInMemoryDevice");
  QUORVEL_ASSERT_LOG(m_hCSPVoiceDevice->isIdle(), getLogger());
  QUORVEL_ASSERT_LOG(m_hCSPVoiceDevice->disableDTMFNotification(), getLogger());
}

// The handle is copied while the lock is held, so a caller gets either the old or the new device
// during a change.
VoiceDeviceHandle DialogicCSPInMemoryDevice::getPlaybackVoiceDeviceHandle() {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  return m_hCSPVoiceDevice;
}

VoiceDeviceHandle DialogicCSPInMemoryDevice::getRecordVoiceDeviceHandle() { return getPlaybackVoiceDeviceHandle(); }

// Changes the handle alone; later playback, recording and the destructor's checks use the new
// device.
void DialogicCSPInMemoryDevice::setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  m_hCSPVoiceDevice = handle;
}

// Setting the record device replaces the playback device too, because both share one handle.
void DialogicCSPInMemoryDevice::setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) {
  setPlaybackVoiceDeviceHandle(handle);
}

// The result is the device's own, passed on unchanged, as in the three methods below.
bool DialogicCSPInMemoryDevice::startPlayback_i(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::startPlayback_i");
  return m_hCSPVoiceDevice->startPlayback(audio);
}

bool DialogicCSPInMemoryDevice::stopPlayback_i() {
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::stopPlayback_i");
  return m_hCSPVoiceDevice->stopPlayback();
}

bool DialogicCSPInMemoryDevice::startRecord_i(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::startRecord_i");
  return m_hCSPVoiceDevice->startRecord(audio);
}

bool DialogicCSPInMemoryDevice::stopRecord_i() {
  TraceScope scope(getLogger(), "DialogicCSPInMemoryDevice::stopRecord");
  return m_hCSPVoiceDevice->stopRecord();
}

}  // namespace Quorvel
