// The in-memory media devices that the PSTN media engine asks for: which
// voice devices of the line's or of the pool play and record, their CT-bus
// connection to the line, and the device lent in a handle whose last copy
// gives everything back.
#include <typeinfo>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicCSPInMemoryDevice.h"
#include "DialogicDXFullDuplexInMemoryDevice.h"
#include "DialogicDXHalfDuplexInMemoryDevice.h"
#include "DialogicDeviceManager.h"
#include "sctools.h"

namespace Quorvel {

namespace {

// What the media engine holds: its last copy drops the lent handle, whose
// releaser takes the device out of the media table.
class LentInMemoryMediaDevice : public InMemoryMediaDevice {
public:
  // Keeps the lent handle for the wrapper's whole life; the four overrides only forward to it,
  // passing the status callback on and returning the device's own result.
  explicit LentInMemoryMediaDevice(InMemoryMediaDeviceHandle device) : m_hDevice(std::move(device)) {}
  bool stopPlayback(OpStatusCallback* status) override { return m_hDevice->stopPlayback(status); }
  bool stopRecord(OpStatusCallback* status) override { return m_hDevice->stopRecord(status); }
  bool startPlayback(const AudioCallbackPtr& audio, OpStatusCallback* status) override {
    return m_hDevice->startPlayback(audio, status);
  }
  bool startRecord(const AudioCallbackPtr& audio, OpStatusCallback* status) override {
    return m_hDevice->startRecord(audio, status);
  }

private:
  InMemoryMediaDeviceHandle m_hDevice;
};

// Used for log text only. A mode other than SC_HALFDUP prints as SC_FULLDUP, which fits because
// callers pass just those two.
const char* modeName(unsigned char mode) { return mode == SC_HALFDUP ? "SC_HALFDUP" : "SC_FULLDUP"; }

}  // namespace

// A pre-check that reserves nothing: it settles the line and media type, then looks at whether a
// suitable device exists. After it returns true, acquisition can still end in ACQUIRE_NO_DEVICE.
bool DialogicDeviceManager::parseInMemoryDeviceConfig(const ROConfiguration& spec, int& out_iLineDev,
                                                      Dialogic::MediaType& out_eMediaType) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::parseInMemoryDeviceConfig");
  if (!spec.getIntParameter("Line Dev", out_iLineDev)) {
    QUORVEL_ERROR(getLogger(), "failed to retrieve linedev from configuration");
    return false;
  }
  constexpr const char* kMediaTypeKey = "quorvel.pstn.dialogic.defaultMediaType";
  std::string mediaType;
  // The request's own setting wins over the manager's default. A value that is present but not
  // recognised is refused instead of falling back to the default, so a misspelt setting shows up
  // in the log.
  if (!spec.getStringParameter(kMediaTypeKey, mediaType)) {
    out_eMediaType = m_eDefaultMediaType;
  } else {
    out_eMediaType = Dialogic::parseMediaType(mediaType.c_str());
    if (out_eMediaType == Dialogic::MediaType_undef) {
      QUORVEL_ERROR(getLogger(), "Parameter " << kMediaTypeKey << " set to invalid value \"" << mediaType
                                              << "\"; valid values are: \"CSP\", \"full-duplex\" and \"half-duplex\"");
      return false;
    }
  }
  {
    // The static device table has its own lock, held just for this lookup. A static device that
    // can both play and record ends the check before the media type is examined, so a type outside
    // the three streaming ones can pass here and acquireInMemoryDevice has to test for it again.
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    const auto it = m_staticFixedRoutingData.m_staticDevices.find(out_iLineDev);
    if (it != m_staticFixedRoutingData.m_staticDevices.end() && it->second->getFeatureTable().canPlay() &&
        it->second->getFeatureTable().canRecord()) {
      QUORVEL_DEBUG(getLogger(), "Static routing pre-acquire of playback/record-capable voice device completed "
                                 "successfully.");
      return true;
    }
  }
  // CSP devices satisfy all three streaming types, basic ones only half and full duplex. With only
  // basic devices in the pool, a CSP request is refused here while a half-duplex request passes.
  const bool anyCSP = !m_flexCSPCAS.empty() || !m_flexCSPNotCAS.empty();
  switch (out_eMediaType) {
    case Dialogic::CSP:
      if (anyCSP) return true;
      QUORVEL_DEBUG(getLogger(), "No CSP media device available");
      return false;
    case Dialogic::HalfDuplex:
    case Dialogic::FullDuplex:
      if (anyCSP || !m_flexBasicCAS.empty() || !m_flexBasicNotCAS.empty()) return true;
      QUORVEL_DEBUG(getLogger(), "No media device available");
      return false;
    default:
      QUORVEL_ERROR(getLogger(), "Trying to acquire a dialogic inMemoryMediaDevice of unknown type: "
                                     << static_cast<int>(out_eMediaType));
      return false;
  }
}

void DialogicPooledRoutes::routed(int voiceHandle, const Route& route) {
  std::lock_guard<std::mutex> guard(m_lock);
  Route& recorded = m_byVoice[voiceHandle];
  // Must be computed before the record is overwritten, since it compares the old line with the new
  // one.
  const bool sameLine = recorded.lineDev == route.lineDev;
  recorded = {route.lineDev, route.lineHandle, route.lineKind,
              route.voiceListens || (sameLine && recorded.voiceListens),
              route.lineListens || (sameLine && recorded.lineListens)};
  // A line hears one voice at a time, so the newest route replaces the earlier entry. The
  // displaced voice keeps its own record, and take() sorts out the difference later.
  if (route.lineListens) m_voiceHeardByLine[route.lineDev] = voiceHandle;
}

// Only the line's side is forgotten. The voice's record stays, so its own listening to the line is
// still undone when it goes back to the pool. Erasing a line without an entry does nothing.
void DialogicPooledRoutes::lineRerouted(int lineDev) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_voiceHeardByLine.erase(lineDev);
}

// Hands out a voice's record once and removes it, so a second call for the same voice returns
// false. The flags in out name only the connections that still need undoing.
bool DialogicPooledRoutes::take(int voiceHandle, Route& out) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_byVoice.find(voiceHandle);
  if (it == m_byVoice.end()) return false;
  out = it->second;
  m_byVoice.erase(it);
  const auto heard = m_voiceHeardByLine.find(out.lineDev);
  const bool stillHeard = heard != m_voiceHeardByLine.end() && heard->second == voiceHandle;
  if (stillHeard) m_voiceHeardByLine.erase(heard);
  out.lineListens = out.lineListens && stillHeard;
  return true;
}

// Makes the line hear the voice in either mode; with SC_FULLDUP the voice hears the line as well.
// The return value is that of nr_scroute, with -1 for failure.
int DialogicDeviceManager::routeVoiceToLine(const VoiceDeviceHandle& voice, int lineDev, const NetworkLine& line,
                                            unsigned char mode) {
  QUORVEL_DEBUG(Dialogic::getApiLogger(), "nr_scroute(" << voice->getHandle() << ", SC_VOX, " << line.handle << ", "
                                                        << line.kind << ", " << modeName(mode) << ")");
  const int result = nr_scroute(voice->getHandle(), SC_VOX, line.handle, line.kind, mode);
  // Only a successful route is recorded, so unrouteForPool does not try to undo a connection that
  // was never made. The voice is marked as listening unless the mode is half duplex.
  if (result != -1)
    m_pooledRoutes->routed(static_cast<int>(voice->getHandle()),
                           {lineDev, line.handle, line.kind, mode != SC_HALFDUP, true});
  return result;
}

// The opposite direction to routeVoiceToLine: in half duplex the second device listens to the
// first, so putting the line first makes the voice hear it and leaves what the line hears
// unchanged.
int DialogicDeviceManager::routeLineToVoice(int lineDev, const NetworkLine& line, const VoiceDeviceHandle& voice) {
  QUORVEL_DEBUG(Dialogic::getApiLogger(), "nr_scroute(" << line.handle << ", " << line.kind << ", "
                                                        << voice->getHandle() << ", SC_VOX, SC_HALFDUP)");
  const int result = nr_scroute(line.handle, line.kind, voice->getHandle(), SC_VOX, SC_HALFDUP);
  if (result != -1)
    m_pooledRoutes->routed(static_cast<int>(voice->getHandle()), {lineDev, line.handle, line.kind, true, false});
  return result;
}

// Undoes whatever the table still holds for this voice. A voice with no record, such as one whose
// line has no time slot, returns at once without a CT-bus call.
void DialogicDeviceManager::unrouteForPool(int voiceHandle) {
  DialogicPooledRoutes::Route route;
  if (!m_pooledRoutes->take(voiceHandle, route)) return;
  // nr_scunroute in half duplex unlistens its second device only.
  const auto unroute = [&](int talker, unsigned short talkerKind, int listener, unsigned short listenerKind) {
    QUORVEL_DEBUG(Dialogic::getApiLogger(), "nr_scunroute(" << talker << ", " << talkerKind << ", " << listener << ", "
                                                            << listenerKind << ", SC_HALFDUP)");
    // A failure is logged and nothing more: the record has already been taken out of the table,
    // and the other direction is still attempted.
    if (nr_scunroute(talker, talkerKind, listener, listenerKind, SC_HALFDUP) == -1)
      QUORVEL_ERROR(getLogger(), "Error disconnecting line device " << route.lineDev << " from voice device handle "
                                                                    << voiceHandle << " thru the CTBus");
  };
  // Each direction needs its own half-duplex call. A full-duplex route normally takes both, a
  // playback-only voice just the second, and a recording-only voice just the first.
  if (route.voiceListens) unroute(route.lineHandle, route.lineKind, voiceHandle, SC_VOX);
  if (route.lineListens) unroute(voiceHandle, SC_VOX, route.lineHandle, route.lineKind);
}

// The result is false in every case, so a caller can log the error and fail in a single return
// expression.
bool DialogicDeviceManager::connectionFailed(const char* operation, long lineDev, const char* role,
                                             const VoiceDeviceHandle& voice) {
  QUORVEL_ERROR(getLogger(), operation << " : Error connecting line device " << lineDev << " with " << role << " "
                                       << voice->getName() << " thru the CTBus");
  return false;
}

// False means the signaling table does not know the line; the assertion text comes from the caller
// so that the report names the caller's check. True does not promise a time slot, so callers test
// timeSlot.valid() before routing.
bool DialogicDeviceManager::getNetworkLine(int lineDev, const char* assertion, NetworkLine& out_line) {
  std::string channelName;
  Dialogic::BoardFamily family = Dialogic::BoardFamily_undef;
  PSTN::SignalingType signaling = PSTN::UNDEF_SIGNALING;
  if (!m_signalingTable.getEntry(lineDev, channelName, family, signaling, out_line.handle, out_line.timeSlot)) {
    Assertion::report(assertion, getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // nr_scroute needs the device kind next to the handle: SC_LSI for analog lines, SC_DTI for every
  // other signaling type.
  out_line.kind = signaling == PSTN::ANALOG_SIGNALING ? SC_LSI : SC_DTI;
  return true;
}

// Wraps a device so that it comes back to the manager when the handle is released. The releaser
// gets a separately made handle to the same device, not a copy of lent. Call this only after
// routing has succeeded, because until then the failure paths return the device themselves.
VoiceDeviceHandle DialogicDeviceManager::lentVoiceDevice(const MediaDeviceHandle& device) {
  VoiceDeviceHandle lent = asVoiceDeviceHandle(device);
  lent.setReleaser(
      new Releaser<VoiceDeviceHandle>(static_cast<HandleManager<VoiceDeviceHandle>*>(this), asVoiceDeviceHandle(device)));
  return lent;
}

// Parses the request, obtains one or two routed voice devices, builds the matching in-memory
// device and enters it in the media table before lending it out. A line can have one such device
// at a time.
int DialogicDeviceManager::acquireInMemoryDevice(const ROConfiguration& spec, DeviceHandle& out_device) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireInMemoryDevice");
  int iLineDev = 0;
  Dialogic::MediaType eMediaType = Dialogic::MediaType_undef;
  if (!parseInMemoryDeviceConfig(spec, iLineDev, eMediaType)) return ACQUIRE_FAILURE;
  // Held from the table lookup to the insert, so two requests for the same line cannot both find
  // it free.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // No row means a fresh acquisition; a row without an in-memory device means that tone detection
  // already has a voice device on this line, which is then reused.
  const auto pData = m_devAcquiredByMediaTable.findByLineDev(iLineDev);
  if (pData != nullptr && !pData->m_hInMemoryDevice.isNull()) {
    Assertion::report("pData.isNull() || pData->m_hInMemoryDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return ACQUIRE_FAILURE;
  }
  const bool streaming = eMediaType == Dialogic::CSP || eMediaType == Dialogic::HalfDuplex ||
                         eMediaType == Dialogic::FullDuplex;
  if (pData == nullptr && !streaming) {
    // Only a line's static device lets another type through the pre-check:
    // refused before anything is taken or routed.
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return ACQUIRE_FAILURE;
  }
  VoiceDeviceHandle hPlaybackVoiceDevice;
  VoiceDeviceHandle hRecordVoiceDevice;
  const int result =
      pData == nullptr
          ? acquireDevicesForInMemory(static_cast<unsigned>(iLineDev), eMediaType, hPlaybackVoiceDevice,
                                      hRecordVoiceDevice)
          : acquireInMemoryAfterToneDetection(iLineDev, eMediaType, *pData, hPlaybackVoiceDevice, hRecordVoiceDevice);
  // The code is passed on unchanged, so the caller can tell ACQUIRE_NO_DEVICE, an exhausted pool,
  // from ACQUIRE_FAILURE.
  if (result != ACQUIRE_SUCCESS) return result;

  DialogicInMemoryMediaDevice* device = nullptr;
  switch (eMediaType) {
    case Dialogic::CSP:
      device = new DialogicCSPInMemoryDevice(hPlaybackVoiceDevice);
      break;
    case Dialogic::HalfDuplex:
      device = new DialogicDXHalfDuplexInMemoryDevice(hPlaybackVoiceDevice);
      break;
    case Dialogic::FullDuplex:
      // An empty record handle means that one voice device was routed in full duplex and does both
      // jobs, so the CSP device class drives it. Two handles mean separate devices for playing and
      // recording.
      if (hRecordVoiceDevice.isNull())
        device = new DialogicCSPInMemoryDevice(hPlaybackVoiceDevice);
      else
        device = new DialogicDXFullDuplexInMemoryDevice(hPlaybackVoiceDevice, hRecordVoiceDevice);
      break;
    // Other media types have been refused by now, either by the streaming test above or by
    // acquireInMemoryAfterToneDetection.
    default:
      return ACQUIRE_FAILURE;
  }
  const InMemoryMediaDeviceHandle hDialogicInMemDev{CountedObjPtr<DialogicInMemoryMediaDevice, TSReferenceCount>(device)};
  if (!m_devAcquiredByMediaTable.insert(iLineDev, hDialogicInMemDev)) {
    // Unseen by the board events, the device would never hear of its
    // transfers' ends: it is refused.
    Assertion::report("m_devAcquiredByMediaTable. insert(iLineDev, hDialogicInMemDev)", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return ACQUIRE_FAILURE;
  }
  // The table was given the plain handle and the media engine gets the lent one, so it is the
  // engine letting go that triggers the release.
  out_device = DeviceHandle(new LentInMemoryMediaDevice(lent(hDialogicInMemDev)));
  return ACQUIRE_SUCCESS;
}

// The caller holds m_mutex and has found a row without an in-memory device. CSP and half duplex
// reuse the detector's device alone and leave out_hRecord untouched; full duplex adds a second
// device for playback.
int DialogicDeviceManager::acquireInMemoryAfterToneDetection(int lineDev, Dialogic::MediaType mediaType,
                                                             const DialogicDevAcquiredByMediaTable::Row& row,
                                                             VoiceDeviceHandle& out_hPlayback,
                                                             VoiceDeviceHandle& out_hRecord) {
  if (row.m_hToneDetector.isNull()) {
    Assertion::report("! pData->m_hToneDetector.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return ACQUIRE_FAILURE;
  }
  // A copy that shares the detector's releaser: the device stays the
  // detector's.
  const VoiceDeviceHandle hToneDevice = row.m_hToneDetector->getVoiceDeviceHandle();
  if (hToneDevice.isNull()) {
    Assertion::report("! hToneDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return ACQUIRE_FAILURE;
  }
  NetworkLine line;
  if (!getNetworkLine(lineDev,
                      "m_signalingTable. getEntry(iLineDev, strChannelName, eBoardFamily, eSignalingType, "
                      "iNetworkHandle, lNetworkTimeSlot)",
                      line))
    return ACQUIRE_FAILURE;
  // A line without a time slot counts as routed, since there is nothing to connect on the bus.
  // Otherwise connectionFailed runs only after a -1, and its false becomes the result.
  const auto routed = [&](const VoiceDeviceHandle& voice, unsigned char mode, const char* role) {
    return !line.timeSlot.valid() || routeVoiceToLine(voice, lineDev, line, mode) != -1 ||
           connectionFailed("DialogicDeviceManager::acquireInMemoryDevice", lineDev, role, voice);
  };
  switch (mediaType) {
    case Dialogic::CSP:
      // CSP plays and records at the same time on this one device, so it must be full duplex. Half
      // duplex skips the test and shares only the routing below.
      if (!hToneDevice->isFullDuplex()) {
        QUORVEL_ERROR(getLogger(), "tone detection device is not CSP");
        const DialogicVoiceDevice& toneDevice = *hToneDevice.get();
        QUORVEL_DEBUG(getLogger(), "typeid(*pVoiceDevice).name()=" << typeid(toneDevice).name());
        return ACQUIRE_FAILURE;
      }
      [[fallthrough]];
    case Dialogic::HalfDuplex:
      if (!routed(hToneDevice, SC_FULLDUP, "voice device")) return ACQUIRE_FAILURE;
      out_hPlayback = hToneDevice;
      return ACQUIRE_SUCCESS;
    case Dialogic::FullDuplex: {
      MediaDeviceHandle device;
      // A basic device is tried only when no CSP device can be had; playback alone does not need
      // CSP.
      if (!acquireCSPMediaDevice(device) && !acquireBasicMediaDevice(device)) {
        QUORVEL_ERROR(getLogger(), "failed to acquire a voice device for full-duplex in-memory after tone detection");
        return ACQUIRE_FAILURE;
      }
      // The line hears the new device; the detector's device, which already
      // hears the line, records.
      if (!routed(asVoiceDeviceHandle(device), SC_HALFDUP, "playback voice device")) {
        // The device has no releaser yet, so leaving without this call would lose it to the pool.
        returnToPool(device);
        return ACQUIRE_FAILURE;
      }
      out_hPlayback = lentVoiceDevice(device);
      out_hRecord = hToneDevice;
      return ACQUIRE_SUCCESS;
    }
    case Dialogic::ToneDetect:
      QUORVEL_ERROR(getLogger(), "DialogicDeviceManager::acquireInMemoryDevice"
                                     << " : can not do in-memory streaming with a tone detection device");
      return ACQUIRE_FAILURE;
    default:
      Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
      return ACQUIRE_FAILURE;
  }
}

// Prefers the line's static device and turns to the pool only when there is none. On success the
// devices are routed and carry releasers; an empty out_hDevice2 means that the first one both
// plays and records.
int DialogicDeviceManager::acquireDevicesForInMemory(unsigned lineDev, Dialogic::MediaType mediaType,
                                                     VoiceDeviceHandle& out_hDevice1,
                                                     VoiceDeviceHandle& out_hDevice2) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireDevicesForInMemory");
  out_hDevice1.reset();
  out_hDevice2.reset();
  const int iLineDev = static_cast<int>(lineDev);
  MediaDeviceHandle hStatic;
  {
    // The handle is copied under the lock and used after it is released, so the slower routing
    // calls do not hold up other users of the static table.
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    const auto it = m_staticFixedRoutingData.m_staticDevices.find(iLineDev);
    if (it != m_staticFixedRoutingData.m_staticDevices.end() &&
        (it->second->getFeatureTable().canPlay() || it->second->getFeatureTable().canRecord()))
      hStatic = it->second;
  }
  if (!hStatic.isNull()) {
    const VoiceDeviceHandle voice = asVoiceDeviceHandle(hStatic);
    if (voice.isNull()) {
      Assertion::report("! out_hDialogicVoiceDevice1.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
      return ACQUIRE_FAILURE;
    }
    // A static line offers a single device, so any type other than half duplex needs that device
    // to be full duplex. There is no fallback to the pool when it is not.
    if (mediaType != Dialogic::HalfDuplex && !voice->isFullDuplex()) {
      QUORVEL_ERROR(getLogger(), "DialogicDeviceManager::acquireDevicesForInMemory"
                                     << " : Cannot use Dialogic voice device " << hStatic->getName()
                                     << " because it is not full duplex (CSP). linedev=" << lineDev);
      return ACQUIRE_FAILURE;
    }
    // The empty second handle selects the single-device case, a full-duplex route between this
    // voice and the line.
    if (!routeVoiceNetworkDeviceInMemory(iLineDev, voice, {})) return ACQUIRE_FAILURE;
    // The line's own device comes back to the line, never to the pool.
    out_hDevice1 = lentVoiceDevice(hStatic);
    return ACQUIRE_SUCCESS;
  }
  MediaDeviceHandle hMediaDevice1;
  MediaDeviceHandle hMediaDevice2;
  // May fill one handle or two. The second is tested for null wherever it is returned or lent.
  if (!acquireFlexibleDeviceForMedia(iLineDev, mediaType, hMediaDevice1, hMediaDevice2)) {
    QUORVEL_DEBUG(getLogger(), "No media device available for in memory (" << static_cast<int>(mediaType) << ")");
    return ACQUIRE_NO_DEVICE;
  }
  QUORVEL_DEBUG(getLogger(), "Available pool after acquire: " << m_availableDevicePool);
  if (!routeVoiceNetworkDeviceInMemory(iLineDev, asVoiceDeviceHandle(hMediaDevice1),
                                       asVoiceDeviceHandle(hMediaDevice2))) {
    // Nobody holds them yet: straight back to the pool.
    returnToPool(hMediaDevice1);
    if (!hMediaDevice2.isNull()) returnToPool(hMediaDevice2);
    return ACQUIRE_FAILURE;
  }
  // Releasers are attached only now, after routing. From here on, dropping the handles is what
  // gives the devices back.
  out_hDevice1 = lentVoiceDevice(hMediaDevice1);
  if (!hMediaDevice2.isNull()) out_hDevice2 = lentVoiceDevice(hMediaDevice2);
  return ACQUIRE_SUCCESS;
}

// Connects one voice in both directions, or splits the work between two: the line hears the first
// and the second hears the line. False means that a connection failed, the first handle was empty
// or the line is unknown.
bool DialogicDeviceManager::routeVoiceNetworkDeviceInMemory(int lineDev, const VoiceDeviceHandle& in_hVoiceDevice1,
                                                            const VoiceDeviceHandle& in_hVoiceDevice2) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::routeVoiceNetworkDeviceInMemory");
  if (in_hVoiceDevice1.isNull()) {
    Assertion::report("! in_hVoiceDevice1.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A line the manager does not know would get a device that hears nothing:
  // refused.
  NetworkLine line;
  if (!getNetworkLine(lineDev,
                      "m_signalingTable. getEntry(in_iLineDev, strChannelName, eBoardFamily, eSignalingType, "
                      "iNetworkHandle, lNetworkTimeSlot)",
                      line))
    return false;
  // This counts as success, and nothing is recorded in m_pooledRoutes, so there will be nothing to
  // undo later.
  if (!line.timeSlot.valid()) {
    QUORVEL_DEBUG(getLogger(), "D4 board ? This channel does not have a network timeslot. No need to invoke "
                               "nr_scroute");
    return true;
  }
  const auto failed = [&](const char* role, const VoiceDeviceHandle& voice) {
    return connectionFailed("DialogicDeviceManager::routeVoiceNetworkDeviceInMemory", lineDev, role, voice);
  };
  if (in_hVoiceDevice2.isNull()) {
    if (routeVoiceToLine(in_hVoiceDevice1, lineDev, line, SC_FULLDUP) == -1)
      return failed("voice device", in_hVoiceDevice1);
    return true;
  }
  // Half duplex keeps the playback voice from listening to the line, which is the job of the
  // recording voice routed next.
  if (routeVoiceToLine(in_hVoiceDevice1, lineDev, line, SC_HALFDUP) == -1)
    return failed("playback voice device", in_hVoiceDevice1);
  // If this second step fails, the playback route is still recorded, which lets unrouteForPool
  // undo it for the first voice.
  if (routeLineToVoice(lineDev, line, in_hVoiceDevice2) == -1)
    return failed("recording voice device", in_hVoiceDevice2);
  return true;
}

}  // namespace Quorvel
