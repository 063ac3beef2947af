// The tone side of the device manager: tone detectors lent to media and to
// the channels, tone players for in-band progress tones, and the tone events
// of the boards, which go to the detector, the in-memory device or the
// channel that owns the voice device.
#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/ParameterHashMap>
#include <quorvel/RegistrationSingleton>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "DialogicEvent.h"
#include "PSTNGatewayNetIfImpl.h"
#include "sctools.h"

namespace Quorvel {

namespace {

// What the media engine holds: its last copy drops the lent handle, whose
// releaser takes the detector out of the media table.
class LentToneDetector : public ToneDetector {
public:
  explicit LentToneDetector(DialogicToneDetectorHandle detector) : m_hDetector(std::move(detector)) {}
  bool startToneDetection(ToneDetectionCallback* callback) override {
    return m_hDetector->startToneDetection(callback);
  }
  bool stopToneDetection() override { return m_hDetector->stopToneDetection(); }

private:
  DialogicToneDetectorHandle m_hDetector;
};

}  // namespace

DialogicToneDetectorHandle DialogicDeviceManager::newToneDetector(const VoiceDeviceHandle& device,
                                                                  const ToneTypeSet& toneTypes) const {
  Dialogic::GTDHash wanted;
  for (const auto& [id, tone] : m_gtdHash)
    if (toneTypes.count(tone.m_eToneType) != 0) wanted.emplace(id, tone);
  auto* detector = new DialogicToneDetector;
  detector->setVoiceDeviceHandle(device);
  detector->initialize(wanted);
  return DialogicToneDetectorHandle(CountedObjPtr<DialogicToneDetector, TSReferenceCount>(detector));
}

bool DialogicDeviceManager::isToneOfTypeDefined(ToneDetector::ToneType type) const {
  for (const auto& [id, tone] : m_gtdHash)
    if (tone.m_eToneType == type) return true;
  return false;
}

int DialogicDeviceManager::acquireDeviceForToneDetection(unsigned lineDev, VoiceDeviceHandle& out_hDialogicVoiceDevice) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireDeviceForToneDetection");
  out_hDialogicVoiceDevice.reset();
  const int iLineDev = static_cast<int>(lineDev);
  MediaDeviceHandle device;
  {
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    const auto it = m_staticFixedRoutingData.m_staticDevices.find(iLineDev);
    if (it != m_staticFixedRoutingData.m_staticDevices.end()) device = it->second;
  }
  const bool pooled = device.isNull();
  if (pooled && !acquireBasicMediaDevice(device) && !acquireCSPMediaDevice(device)) {
    QUORVEL_DEBUG(getLogger(), "Failed to acquire a flexible voice device for tone detection");
    return ACQUIRE_NO_DEVICE;
  }
  // A device nobody holds yet goes straight back to the pool on failure.
  const auto failed = [&] {
    if (pooled) returnToPool(device);
    return ACQUIRE_FAILURE;
  };
  const VoiceDeviceHandle voice = asVoiceDeviceHandle(device);
  if (voice.isNull()) {
    Assertion::report("! out_hDialogicVoiceDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return failed();
  }
  NetworkLine line;
  if (!getNetworkLine(iLineDev,
                      "m_signalingTable. getEntry(in_iLineDev, strChannelName, eBoardFamily, eSignalingType, "
                      "iNetworkHandle, lNetworkTimeSlot)",
                      line))
    return failed();
  if (line.timeSlot.valid() && routeLineToVoice(iLineDev, line, voice) == -1) {
    connectionFailed("DialogicDeviceManager::acquireDeviceForToneDetection", lineDev, "recording voice device", voice);
    return failed();
  }
  out_hDialogicVoiceDevice = lentVoiceDevice(device);
  return ACQUIRE_SUCCESS;
}

int DialogicDeviceManager::acquireToneDetectorForMedia(const ROConfiguration& config, const ToneTypeSet& toneTypes,
                                                       ToneDetectorHandle& out_detector) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireToneDetectorForMedia");
  int iLineDev = 0;
  if (!config.getIntParameter("Line Dev", iLineDev)) {
    Assertion::report("in_config.getIntParameter(c_DIALOGIC_LINEDEV_STR, iLineDev)", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return TONE_DETECTOR_ERROR;
  }
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  const auto pData = m_devAcquiredByMediaTable.findByLineDev(iLineDev);
  if (pData != nullptr && !pData->m_hToneDetector.isNull()) {
    Assertion::report("pData.isNull() || pData->m_hToneDetector.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return TONE_DETECTOR_ERROR;
  }
  VoiceDeviceHandle hToneDetectDevice;
  if (pData != nullptr) {
    if (pData->m_hInMemoryDevice.isNull()) {
      Assertion::report("! pData->m_hInMemoryDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
      return TONE_DETECTOR_ERROR;
    }
    // The in-memory device's record device already hears the line; the
    // copy shares its releaser.
    hToneDetectDevice = pData->m_hInMemoryDevice->getRecordVoiceDeviceHandle();
    if (hToneDetectDevice.isNull()) hToneDetectDevice = pData->m_hInMemoryDevice->getPlaybackVoiceDeviceHandle();
  } else {
    const int result = acquireDeviceForToneDetection(static_cast<unsigned>(iLineDev), hToneDetectDevice);
    if (result != ACQUIRE_SUCCESS) return result;
  }
  if (hToneDetectDevice.isNull()) {
    Assertion::report("! hToneDetectDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return TONE_DETECTOR_ERROR;
  }
  const DialogicToneDetectorHandle hDlgcToneDetector = newToneDetector(hToneDetectDevice, toneTypes);
  if (!m_devAcquiredByMediaTable.insert(iLineDev, hDlgcToneDetector)) {
    // Unseen by the board events, the detector would never hear a tone.
    Assertion::report("m_devAcquiredByMediaTable. insert(iLineDev, hDlgcToneDetector)", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return TONE_DETECTOR_ERROR;
  }
  out_detector = ToneDetectorHandle(new LentToneDetector(lent(hDlgcToneDetector)));
  return TONE_DETECTOR_ACQUIRED;
}

bool DialogicDeviceManager::processToneEvent(unsigned toneId, const METAEVENT& event) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::processToneEvent");
  DX_CST cst{};
  if (event.evtdatap != nullptr && event.evtlen >= static_cast<long>(sizeof(DX_CST)))
    std::memcpy(&cst, event.evtdatap, sizeof cst);
  if (cst.cst_event != DE_TONEON && cst.cst_event != DE_TONEOFF) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const bool bToneON = cst.cst_event == DE_TONEON;
  const char* eventName = bToneON ? "DE_TONEON " : "DE_TONEOFF ";
  const long voiceHandle = event.evtdev;
  const auto found = m_gtdHash.find(toneId);
  if (found == m_gtdHash.end()) {
    if (toneId != static_cast<unsigned>(Dialogic::QUORVEL_TID_RINGBACK)) {
      QUORVEL_DEBUG(getLogger(), "Ignoring a " << eventName << " event with unknown tone : " << toneId);
      QUORVEL_DEBUG(toneRelayLogger(), "Ignoring a " << eventName << " event with unknown tone : " << toneId);
      return true;
    }
    if (!bToneON) Assertion::report("bToneON", getLogger(), QUORVEL_FILE, __LINE__);
    std::string channelName;
    if (!getChannelName(voiceHandle, channelName)) {
      QUORVEL_DEBUG(getLogger(), "Event " << eventName << " for device handle " << voiceHandle << " discarded");
      return true;
    }
    const DialogicBoardSpecificEvent ringback(channelName.c_str(), event);
    QUORVEL_DEBUG(getLogger(), "Received " << eventName << "\n" << ringback << " on channel " << channelName);
    m_netIf.processBoardEvent(ringback);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "DialogicDeviceManager::processToneEvent"
                                 << " : processing a " << eventName << toneId);
  const ToneDetector::ToneType type = found->second.m_eToneType;
  switch (type) {
    case ToneDetector::CUSTOM_TONE_RELAY:
      relayCustomTone(toneId, eventName, voiceHandle);
      return true;
    case ToneDetector::HMP_PRE_CONNECT_REORDER_TONE:
      QUORVEL_DEBUG(getLogger(), "Detected HMP Pre-Connect REORDER (ToneID=" << toneId << ") while processing "
                                                                             << eventName << " event");
      [[fallthrough]];
    case ToneDetector::DISCONNECT_TONE:
    case ToneDetector::LOCAL_DIAL_TONE:
    case ToneDetector::INTERNATIONAL_DIAL_TONE:
    case ToneDetector::EXTRA_DIAL_TONE:
    case ToneDetector::POST_AMD_TONE: {
      std::string channelName;
      if (!getChannelName(voiceHandle, channelName)) {
        QUORVEL_DEBUG(getLogger(), "Event " << eventName << " for device handle " << voiceHandle << " discarded (2)");
        return true;
      }
      const DialogicBoardSpecificToneEvent tone(channelName.c_str(), event, type, toneId, bToneON);
      QUORVEL_DEBUG(getLogger(), "Received a " << tone << " on channel " << channelName);
      m_netIf.processBoardEvent(tone);
      return true;
    }
    default:
      return true;
  }
}

void DialogicDeviceManager::relayCustomTone(unsigned toneId, const char* eventName, long voiceHandle) {
  QUORVEL_DEBUG(toneRelayLogger(), "DialogicDeviceManager::processToneEvent"
                                       << " : processing a " << eventName << toneId);
  // Held across the calls, so that neither can leave the table meanwhile.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  const auto row = m_devAcquiredByMediaTable.findByVoiceH(static_cast<int>(voiceHandle));
  if (row == nullptr) {
    QUORVEL_DEBUG(getLogger(), "DialogicDeviceManager::processToneEvent"
                                   << " : no media device associated with voice handle " << voiceHandle
                                   << ". Ignoring event");
    return;
  }
  const auto relaying = [&](const char* to) {
    QUORVEL_DEBUG(getLogger(), "Relaying tone " << toneId << to);
    QUORVEL_DEBUG(toneRelayLogger(), "Relaying tone " << toneId << to);
  };
  if (!row->m_hToneDetector.isNull()) {
    relaying(" to tone detector");
    row->m_hToneDetector->toneDetected(toneId);
  }
  if (!row->m_hInMemoryDevice.isNull()) {
    relaying(" to in-memory device");
    row->m_hInMemoryDevice->toneDetected(static_cast<int>(toneId));
  }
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
  out_hToneDetector = newToneDetector(hVoiceDevice, toneTypes);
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
  // The line listens to the player from now on: the return of a pooled
  // device must not take that from it.
  const auto lineRouted = [routes = m_pooledRoutes, lineDev] { routes->lineRerouted(lineDev); };
  if (!tonePlayer->initialize(callId, networkHandle, player, lineRouted)) return ACQUIRE_FAILURE;
  out_hTonePlayer = DialogicTonePlayerHandle(tonePlayer);
  QUORVEL_DEBUG(getLogger(), "Successfully acquired a TonePlayerDevice");
  return ACQUIRE_SUCCESS;
}

}  // namespace Quorvel
