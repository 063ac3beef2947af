/*
 * Plays on one voice device and records on another, passing each start and stop straight to the
 * device concerned. Digit notification on the recording device is tied to the record:
 * startRecord_i switches it on, and recordStopped, or a start that fails, switches it off again.
 * Both handles can be exchanged later, and the getters and setters guard them with the mutex
 * inherited from the base.
 */
#include "DialogicDXFullDuplexInMemoryDevice.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicDXFullDuplexInMemoryDevice::DialogicDXFullDuplexInMemoryDevice(const VoiceDeviceHandle& playback,
                                                                       const VoiceDeviceHandle& record)
    : m_hPlaybackDevice(playback), m_hRecordDevice(record) {
  // Comes first because the trace scope and both idle checks report through this logger.
  useLogger("quorvel.pstn.dialogic.DialogicDXFullDuplexInMemoryDevice");
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::DialogicDXFullDuplexInMemoryDevice");
  QUORVEL_ASSERT_LOG(m_hPlaybackDevice->isIdle(), getLogger());
  QUORVEL_ASSERT_LOG(m_hRecordDevice->isIdle(), getLogger());
}

DialogicDXFullDuplexInMemoryDevice::~DialogicDXFullDuplexInMemoryDevice() {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::~DialogicDXFullDuplexInMemoryDevice");
  QUORVEL_ASSERT_LOG(m_hPlaybackDevice->isIdle(), getLogger());
  QUORVEL_ASSERT_LOG(m_hRecordDevice->isIdle(), getLogger());
}

// The returned copy is made before the lock is released, so a set on another thread cannot change
// the handle halfway through.
VoiceDeviceHandle DialogicDXFullDuplexInMemoryDevice::getPlaybackVoiceDeviceHandle() {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  return m_hPlaybackDevice;
}

VoiceDeviceHandle DialogicDXFullDuplexInMemoryDevice::getRecordVoiceDeviceHandle() {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  return m_hRecordDevice;
}

void DialogicDXFullDuplexInMemoryDevice::setPlaybackVoiceDeviceHandle(VoiceDeviceHandle& handle) {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  m_hPlaybackDevice = handle;
}

void DialogicDXFullDuplexInMemoryDevice::setRecordVoiceDeviceHandle(VoiceDeviceHandle& handle) {
  const std::lock_guard<std::recursive_mutex> lock(mutex());
  m_hRecordDevice = handle;
}

bool DialogicDXFullDuplexInMemoryDevice::recordStopped() {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::recordStopped");
  {
    // Digits go off before the base class handles the stop. The lock covers only this step, so the
    // base call starts without this hold on the mutex.
    const std::lock_guard<std::recursive_mutex> lock(mutex());
    QUORVEL_ASSERT_LOG(m_hRecordDevice->disableDTMFNotification(), getLogger());
  }
  return DialogicInMemoryMediaDeviceImpl::recordStopped();
}

bool DialogicDXFullDuplexInMemoryDevice::startPlayback_i(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::startPlayback_i");
  return m_hPlaybackDevice->startPlayback(audio);
}

bool DialogicDXFullDuplexInMemoryDevice::stopPlayback_i() {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::stopPlayback_i");
  return m_hPlaybackDevice->stopPlayback();
}

bool DialogicDXFullDuplexInMemoryDevice::startRecord_i(const AudioCallbackPtr& audio) {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::startRecord_i");
  // Switched on before the record starts, so that a digit arriving right at its beginning is
  // reported. The call sits inside the assertion, so the work depends on the macro evaluating its
  // argument.
  QUORVEL_ASSERT_LOG(m_hRecordDevice->enableDTMFNotification(), getLogger());
  if (m_hRecordDevice->startRecord(audio)) return true;
  // No record runs, so no stop notification will switch the digits off.
  QUORVEL_ASSERT_LOG(m_hRecordDevice->disableDTMFNotification(), getLogger());
  return false;
}

bool DialogicDXFullDuplexInMemoryDevice::stopRecord_i() {
  TraceScope scope(getLogger(), "DialogicDXFullDuplexInMemoryDevice::stopRecord_i");
  return m_hRecordDevice->stopRecord();
}

}  // namespace Quorvel
