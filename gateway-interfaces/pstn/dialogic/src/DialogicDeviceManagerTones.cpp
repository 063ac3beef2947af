// The tone side of the device manager that channels use: tone detectors on
// their static or fixed devices, and tone players for in-band progress tones.
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/ParameterHashMap>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TraceScope>

#include "DialogicDeviceManager.h"

namespace Quorvel {

int DialogicDeviceManager::acquireToneDetectorForMedia(const ROConfiguration&, const ToneTypeSet&,
                                                       ToneDetectorHandle& out_detector) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireToneDetectorForMedia");
  out_detector = ToneDetectorHandle();
  QUORVEL_ERROR(getLogger(), "Tone detectors for media cannot be acquired from this build of the plug-in");
  return TONE_DETECTOR_ERROR;
}

int DialogicDeviceManager::acquireToneDetectorForSignaling(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                                           DialogicToneDetectorHandle& out_hToneDetector) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireToneDetectorForSignaling");
  int iLineDev = 0;
  if (!config.getIntParameter("Line Dev", iLineDev)) {
    Assertion::report("in_config.getIntParameter(c_DIALOGIC_LINEDEV_STR, iLineDev)", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return ACQUIRE_FAILURE;
  }
  out_hToneDetector.reset();
  VoiceDeviceHandle hVoiceDevice;
  {
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    const auto it = m_staticFixedRoutingData.m_staticDevices.find(iLineDev);
    if (it != m_staticFixedRoutingData.m_staticDevices.end()) hVoiceDevice = asVoiceDeviceHandle(it->second);
  }
  if (hVoiceDevice.isNull()) {
    Assertion::report("Not implemented : Signaling tone detector in Flexible routing ", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return ACQUIRE_FAILURE;
  }
  QUORVEL_DEBUG(getLogger(), "DialogicDeviceManager::acquireToneDetectorForSignaling"
                                 << " : static routing " << hVoiceDevice->getName());
  Dialogic::GTDHash wanted;
  for (const auto& [id, tone] : m_gtdHash)
    if (toneTypes.count(tone.m_eToneType) != 0) wanted.emplace(id, tone);
  auto* detector = new DialogicToneDetector;
  detector->setVoiceDeviceHandle(hVoiceDevice);
  detector->initialize(wanted);
  out_hToneDetector = DialogicToneDetectorHandle(CountedObjPtr<DialogicToneDetector, TSReferenceCount>(detector));
  return ACQUIRE_SUCCESS;
}

int DialogicDeviceManager::acquireTonePlayerDeviceForSignaling(int lineDev, int networkHandle, const char* callId,
                                                                const char* provider,
                                                                DialogicTonePlayerHandle& out_hTonePlayer) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireTonePlayerDeviceForSignaling");
  if (m_hTonePlayerFactory.isNull()) {
    QUORVEL_DEBUG(getLogger(), "Getting the CT bus tone player factory");
    for (const TSHandle<Object>& registered :
         RegistrationSingleton::getInstances(CTBusTonePlayerFactory::szREGISTRATION_NAME)) {
      auto* factory = QUORVEL_DYNCAST_ASSERT(CTBusTonePlayerFactory, &*registered);
      if (factory == nullptr) return ACQUIRE_FAILURE;
      if (std::string(factory->getTonePlayerProviderName()) == provider) {
        // The choice holds for the manager's life.
        m_hTonePlayerFactory = registered;
        break;
      }
    }
    if (m_hTonePlayerFactory.isNull()) {
      QUORVEL_DEBUG(getLogger(), "Tone player factory not available.");
      return ACQUIRE_FAILURE;
    }
  }
  ParameterHashMap line;
  line.setIntParameter("Line Dev", lineDev);
  CTBusTonePlayer* player = m_hTonePlayerFactory->getCTBusTonePlayer(callId, line);
  if (player == nullptr) {
    QUORVEL_WARN(getLogger(), "No tone player available for in band signaling.");
    return ACQUIRE_NO_DEVICE;
  }
  CountedObjPtr<DialogicTonePlayer, TSReferenceCount> tonePlayer(new DialogicTonePlayer);
  if (!tonePlayer->initialize(callId, networkHandle, player)) return ACQUIRE_FAILURE;
  out_hTonePlayer = DialogicTonePlayerHandle(tonePlayer);
  QUORVEL_DEBUG(getLogger(), "Successfully acquired a TonePlayerDevice");
  return ACQUIRE_SUCCESS;
}

}  // namespace Quorvel
