/*
 * Switches a set of global tones on and off on a voice device and passes reported tones to one
 * callback, which the detector owns. The order is initialize for the tone ids,
 * setVoiceDeviceHandle, then startToneDetection; toneDetected relays until a stop deletes the
 * callback. One mutex guards the detector's device, tones and callback, while a static one guards
 * the event counter.
 */
#include "DialogicToneDetector.h"

#include <quorvel/Assertion>
#include <quorvel/ToneDetectionCallback>
#include <quorvel/TraceScope>

#include "DialogicGTD.h"

namespace Quorvel {

namespace {

const Logger& detectorLogger() {
  static const Logger logger("quorvel.pstn.dialogic.ToneDetector");
  return logger;
}

}  // namespace

std::mutex DialogicToneDetector::s_toneIdMutex;
unsigned DialogicToneDetector::s_uiToneEvtId = 0;

DialogicToneDetector::DialogicToneDetector() { QUORVEL_TRACE(detectorLogger(), "DialogicToneDetector ctor"); }

DialogicToneDetector::~DialogicToneDetector() {
  QUORVEL_TRACE(detectorLogger(), "DialogicToneDetector dtor");
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pCallback != nullptr) Assertion::report("m_pCallback.isNull()", detectorLogger(), QUORVEL_FILE, __LINE__);
  // The _i form is needed because m_mutex is already held and std::mutex is not recursive.
  if (!stopToneDetection_i())
    Assertion::report("stopToneDetection_i()", detectorLogger(), QUORVEL_FILE, __LINE__);
  // A stop that finds no device returns before it frees the callback, so it is freed here.
  dropCallback();
}

void DialogicToneDetector::dropCallback() {
  delete m_pCallback;
  m_pCallback = nullptr;
}

void DialogicToneDetector::initialize(const Dialogic::GTDHash& tones) {
  TraceScope scope(detectorLogger(), "DialogicToneDetector::initialize");
  std::lock_guard<std::mutex> guard(m_mutex);
  dropCallback();
  m_toneIds.clear();
  for (const auto& entry : tones) m_toneIds.push_back(entry.first);
}

void DialogicToneDetector::setVoiceDeviceHandle(const VoiceDevicePtr& device) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_hVoiceDevice = device;
}

bool DialogicToneDetector::startToneDetection(ToneDetectionCallback* callback) {
  TraceScope scope(detectorLogger(), "DialogicToneDetector::startToneDetection");
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_hVoiceDevice.isNull()) {
    Assertion::report("! m_hVoiceDevice.isNull()", detectorLogger(), QUORVEL_FILE, __LINE__);
    // The callback belongs to the detector from the moment of the call, so a refused start deletes
    // it too.
    delete callback;
    return false;
  }
  const Dialogic::VoiceDeviceH handle = m_hVoiceDevice->getHandle();
  bool all = true;
  // The call stands left of && so that a failed tone does not keep the later ones from being
  // enabled. With three tones and the second failing, all three are tried and the result is false.
  for (unsigned toneId : m_toneIds) all = Dialogic::GTDData::enableTone(handle, toneId, m_iEventMask) && all;
  dropCallback();
  m_pCallback = callback;
  // Set even after a partial failure, so that a later stop disables the tones that were enabled.
  m_bDetecting = true;
  return all;
}

bool DialogicToneDetector::stopToneDetection() {
  TraceScope scope(detectorLogger(), "DialogicToneDetector::stopToneDetection");
  std::lock_guard<std::mutex> guard(m_mutex);
  return stopToneDetection_i();
}

bool DialogicToneDetector::stopToneDetection_i() {
  bool all = true;
  if (m_bDetecting) {
    if (m_hVoiceDevice.isNull()) {
      Assertion::report("! m_hVoiceDevice.isNull()", detectorLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    const Dialogic::VoiceDeviceH handle = m_hVoiceDevice->getHandle();
    for (unsigned toneId : m_toneIds) all = Dialogic::GTDData::disableTone(handle, toneId, m_iEventMask) && all;
    m_bDetecting = false;
  }
  dropCallback();
  return all;
}

bool DialogicToneDetector::toneDetected(unsigned toneId) {
  TraceScope scope(detectorLogger(), "DialogicToneDetector::toneDetected");
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pCallback == nullptr) {
    QUORVEL_DEBUG(detectorLogger(), "DialogicToneDetector::toneDetected"
                                    " : callback is null, not relaying tone via callback");
    // A tone that arrives with no callback held is not an error, and it uses up no event number.
    return true;
  }
  std::lock_guard<std::mutex> numberGuard(s_toneIdMutex);
  // Numbers start at 0 and wrap to 0 after the largest unsigned. The lock stays held through the
  // callback, so callbacks of different detectors run in number order.
  const unsigned eventNumber = s_uiToneEvtId++;
  return m_pCallback->toneDetected(toneId, eventNumber);
}

}  // namespace Quorvel
