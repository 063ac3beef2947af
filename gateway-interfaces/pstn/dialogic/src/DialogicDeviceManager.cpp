/*
 * Sets up and tears down the store of board voice devices and carries the voice library's
 * transfers to and from memory. configure installs the user I/O functions, reads the default media
 * type and loads the tones. insertMediaDeviceInPool files a flexible device in two candidate lists
 * and in the pool, while addStaticRoute records a line tied to a named voice device. close refuses
 * while the tables still show a device as held, so holders must give theirs back first. The media
 * table is used under the recursive m_mutex, the static routes under a lock of their own.
 */
#include "DialogicDeviceManager.h"

#include <dlgsim/dx.h>

#include <algorithm>
#include <list>
#include <typeinfo>

#include <quorvel/Assertion>
#include <quorvel/InMemoryAudioCallback>
#include <quorvel/TraceScope>

#include "DialogicRoutableDevice.h"

namespace Quorvel {

namespace {

constexpr const char* kDefaultMediaTypeKey = "quorvel.pstn.dialogic.defaultMediaType";
constexpr const char* kToneProviderKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider";
constexpr const char* kDialogicToneProvider = "dialogic-voice-resource";
constexpr const char* kGtdFileKey = "quorvel.pstn.dialogic.GTDConfigFilename";

const CachedLLLogger& userIoLogger() {
  static const CachedLLLogger logger("quorvel.HighVerbose.pstn.dialogic.HostBasedMediaEngImpl");
  return logger;
}

InMemoryAudioCallback* userIoCallback(intptr_t handle) {
  // The integer is the address of the transfer's callback object, which therefore must live until
  // the transfer has ended.
  auto* callback = reinterpret_cast<InMemoryAudioCallback*>(handle);  // NOLINT: the handle the device gave
  if (callback == nullptr) Assertion::report("pCallback != 0", userIoLogger(), QUORVEL_FILE, __LINE__);
  return callback;
}

}  // namespace

const CachedLLLogger& DialogicDeviceManager::toneRelayLogger() {
  static const CachedLLLogger logger("quorvel.rtp.RFC2833CustomToneRelay");
  return logger;
}

// The routing data keeps the address of m_gtdHash, so configure and close clear that hash in
// place; the pointer stays good for the manager's whole life.
DialogicDeviceManager::DialogicDeviceManager(PSTNGatewayNetIfImpl& netIf)
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.DialogicDeviceManager")),
      m_netIf(netIf),
      m_staticFixedRoutingData(&m_gtdHash),
      m_pMediaDeviceFactory(new DialogicMediaDeviceFactory) {}

bool DialogicDeviceManager::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::configure");
  if (config.isNull()) {
    Assertion::report("! config.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Setting up user io functions");
  // The library takes plain function pointers without an object, so the three functions are static
  // and find their transfer by its handle alone.
  if (dx_setuio(DX_UIO{&userIoRead, &userIoWrite, &userIoSeek}) == -1) {
    QUORVEL_ERROR(getLogger(), "Error calling dx_setuio()");
    return false;
  }
  std::string mediaType;
  if (!config->getStringParameter(kDefaultMediaTypeKey, mediaType)) {
    QUORVEL_ERROR(getLogger(), "Parameter " << kDefaultMediaTypeKey
                                            << " not set: valid values are: \"CSP\", \"full-duplex\" and "
                                               "\"half-duplex\"");
    return false;
  }
  m_eDefaultMediaType = Dialogic::parseMediaType(mediaType.c_str());
  // A missing or unknown media type ends the setup here, before the tones and m_hConfig are
  // touched. After an unknown one, getDefaultMediaType answers MediaType_undef.
  if (m_eDefaultMediaType == Dialogic::MediaType_undef) {
    QUORVEL_ERROR(getLogger(), "Parameter " << kDefaultMediaTypeKey << " set to invalid value \"" << mediaType
                                            << "\"; valid values are: \"CSP\", \"full-duplex\" and \"half-duplex\"");
    return false;
  }
  std::string provider;
  // Unlike the media type, a missing provider or a tone bank that fails to load is only logged,
  // and the setup goes on.
  if (!config->getStringParameter(kToneProviderKey, provider))
    QUORVEL_ERROR(getLogger(), "Parameter " << kToneProviderKey
                                            << " not set: valid values are: \"doduredov\" and "
                                               "\"dialogic-voice-resource\"");
  // A configuration run again loads the tones afresh.
  m_toneBank = DialogicToneBank();
  if (provider == kDialogicToneProvider && !m_toneBank.initialize(config))
    QUORVEL_ERROR(getLogger(), "Failed to initialize Dialogic tone bank");
  m_hConfig = config;
  // Emptied before the optional file parameter is read, so a run without a file keeps no
  // definitions from an earlier run and hasToneDefinitions answers false.
  m_gtdHash.clear();
  std::string gtdFile;
  if (!config->getStringParameter(kGtdFileKey, gtdFile)) return true;
  if (!m_gtdHash.loadFromFile(gtdFile.c_str())) {
    QUORVEL_ERROR(getLogger(), "failed to load Dialogic Global Tone Definition file from parameter "
                                   << kGtdFileKey << " with value " << gtdFile);
    QUORVEL_ERROR(toneRelayLogger(), "failed to load Dialogic Global Tone Definition file from parameter "
                                         << kGtdFileKey << " with value " << gtdFile);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Successfully loaded Dialogic Global Tone Definition file " << gtdFile);
  QUORVEL_DEBUG(toneRelayLogger(), "Successfully loaded Dialogic Global Tone Detection file " << gtdFile);
  return true;
}

// Each check that fails returns at once and leaves the later steps undone. With one in-memory
// device still held, for example, the tone player factory and the static devices are already let
// go, but the candidate lists and the pool stay filled.
bool DialogicDeviceManager::close() {
  TraceScope scope(getLogger(), "DialogicDeviceManager::close()");
  // The factory holds the manager: let go of it whatever close answers, or
  // neither would ever be freed.
  m_hTonePlayerFactory = TSHandle<CTBusTonePlayerFactory>();
  m_staticFixedRoutingData.clear();
  {
    // The block limits the media lock to the media table and the running functions; it is free
    // again before the signalling tables are checked.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_devAcquiredByMediaTable.empty()) {
      Assertion::report("m_devAcquiredByMediaTable.empty()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // Their end events would find the pool gone.
    m_runningFunctions->clear();
  }
  if (m_devAcquiredBySignTable.size() != 0) {
    Assertion::report("m_devAcquiredBySignTable.size() == 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_signalingTable.size() != 0) {
    Assertion::report("m_signalingTable.size() == 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The lists hold counted copies of the pooled handles, which would keep the devices alive after
  // the pool was emptied.
  for (auto* list : flexibleLists()) list->clear();
  if (!m_availableDevicePool.clear()) {
    QUORVEL_ERROR(getLogger(), "Error when emptying the dialogic media device pool.");
    return false;
  }
  m_gtdHash.clear();
  return true;
}

bool DialogicDeviceManager::releaseHandle(InMemoryMediaDeviceHandle& in_handle) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::releaseHandle(DialogicInMemoryMediaDevice)");
  if (in_handle.isNull()) {
    Assertion::report("! in_handle.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The last copy of a handle may go on any thread, hence the lock. As the mutex is recursive, a
  // release on a thread that already holds it does not block.
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (!m_devAcquiredByMediaTable.releaseHandle(in_handle)) {
    Assertion::report("m_devAcquiredByMediaTable.releaseHandle(in_handle)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return true;
}

bool DialogicDeviceManager::insertMediaDeviceInPool(const MediaDeviceHandle& in_hDevice) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::insertMediaDeviceInPool");
  if (in_hDevice.isNull()) {
    Assertion::report("!in_hDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Must come before the filing, because the lists take copies of the handle. It also turns away a
  // device that is already filed, since those copies raise its count above one.
  if (!in_hDevice.getObject().unique()) {
    Assertion::report("in_hDevice.unique()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "insertMediaDeviceInPool : device_name = " << in_hDevice->getName());
  if (!in_hDevice->routingTypeIsFlexible()) {
    Assertion::report("in_hDevice->routingTypeIsFlexible()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  auto* pVoiceDevice = dynamic_cast<DialogicVoiceDevice*>(in_hDevice.get());
  if (pVoiceDevice == nullptr) {
    Assertion::report("pVoiceDevice!=0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "typeid(*pVoiceDevice).name()=" << typeid(*pVoiceDevice).name());
  auto* pRoutableDevice = dynamic_cast<DialogicRoutableDevice*>(in_hDevice.get());
  if (pRoutableDevice == nullptr) {
    Assertion::report("pRoutableDevice!=0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::list<int> signalingTypes;
  // A failed query does not stop the filing: the device is judged by the types the list holds, and
  // an empty list files it as not CAS.
  if (!pRoutableDevice->getSupportedSignalingTypes(signalingTypes))
    QUORVEL_ERROR(getLogger(), "Can't retrieve signaling protocol for dialogic media device.");
  const bool bCasSupported =
      std::any_of(signalingTypes.begin(), signalingTypes.end(), [](int type) {
        return type == PSTN::T1_CAS_SIGNALING || type == PSTN::E1_CAS_SIGNALING;
      });
  if (bCasSupported) QUORVEL_DEBUG(getLogger(), "Media device supports CAS signaling");
  QUORVEL_DEBUG(getLogger(), "bCasSupported=" << (bCasSupported ? 1 : 0));

  // The lists stay in name order, as the pool's merge wants them.
  const auto insertSorted = [&in_hDevice](std::vector<MediaDeviceHandle>& list) {
    // upper_bound finds the first name greater than the new one, so equal names keep their order
    // of arrival. The comparison needs non-null handles, which the check at the top ensures for
    // this one.
    list.insert(std::upper_bound(list.begin(), list.end(), in_hDevice, MediaDeviceHandleLess()), in_hDevice);
  };
  // A device lands in one list by board family and in one by duplex. A full-duplex DM3 device with
  // T1 CAS, for example, goes to m_flexDM3CAS here and to m_flexCSPCAS below. An unknown family
  // returns before the device is in a list or the pool.
  switch (in_hDevice->getBoardFamily()) {
    case Dialogic::SpringWare:
      QUORVEL_DEBUG(getLogger(), "SpringWare device");
      insertSorted(bCasSupported ? m_flexSpringwareCAS : m_flexSpringwareNotCAS);
      break;
    case Dialogic::DM3:
      QUORVEL_DEBUG(getLogger(), "DM3 device");
      insertSorted(bCasSupported ? m_flexDM3CAS : m_flexDM3NotCAS);
      break;
    default:
      QUORVEL_ERROR(getLogger(), "Unknown media device family: " << static_cast<int>(in_hDevice->getBoardFamily()));
      return false;
  }
  if (pVoiceDevice->isFullDuplex()) {
    QUORVEL_DEBUG(getLogger(), "CSP media");
    insertSorted(bCasSupported ? m_flexCSPCAS : m_flexCSPNotCAS);
  } else {
    QUORVEL_DEBUG(getLogger(), "Half-duplex media");
    insertSorted(bCasSupported ? m_flexBasicCAS : m_flexBasicNotCAS);
  }
  // Its holders' playbacks and records count towards its return.
  pVoiceDevice->setFunctionObserver(m_runningFunctions);
  // Comes last: once in the pool the device can be lent, and by then its function observer must be
  // in place.
  return m_availableDevicePool.insert(in_hDevice);
}

bool DialogicDeviceManager::addStaticRoute(int board, int channel, const std::string& voiceDeviceName) {
  // The inner addStaticRoute does not lock by itself, so m_lock is taken here around it.
  std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
  return m_staticFixedRoutingData.addStaticRoute(BoardChannel{board, channel}, voiceDeviceName);
}

bool DialogicDeviceManager::openChannelStaticRouting(int board, int channel, std::string& out_voiceDeviceName) {
  std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
  const auto it = m_staticFixedRoutingData.m_staticRoutes.find(BoardChannel{board, channel});
  // A line without a route is an ordinary answer: nothing is logged and the caller's string stays
  // as it was.
  if (it == m_staticFixedRoutingData.m_staticRoutes.end()) return false;
  out_voiceDeviceName = it->second;
  return true;
}

int DialogicDeviceManager::userIoRead(intptr_t handle, char* buffer, unsigned count) {
  InMemoryAudioCallback* callback = userIoCallback(handle);
  // A null handle, already asserted in userIoCallback, answers 0 bytes instead of being
  // dereferenced on the library's call; userIoWrite does the same.
  return callback == nullptr ? 0 : callback->read(buffer, count);
}

int DialogicDeviceManager::userIoWrite(intptr_t handle, char* buffer, unsigned count) {
  InMemoryAudioCallback* callback = userIoCallback(handle);
  return callback == nullptr ? 0 : callback->write(buffer, count);
}

// Moves nothing and echoes the offset whatever the handle and origin: a seek to 4000 answers 4000.
long DialogicDeviceManager::userIoSeek(intptr_t, long offset, int) { return offset; }

DialogicDeviceManager::StaticFixedRoutingData::StaticFixedRoutingData(const Dialogic::GTDHash* gtdHash)
    : m_staticRoutes(100), m_staticDevices(100), m_pGtdHash(gtdHash) {}

bool DialogicDeviceManager::StaticFixedRoutingData::addStaticRoute(const BoardChannel& key,
                                                                    const std::string& voiceDeviceName) {
  // emplace leaves an existing route alone, so a second voice device for the same board and
  // channel is logged and refused, and the first stays in force.
  if (m_staticRoutes.emplace(key, voiceDeviceName).second) return true;
  static const CachedLLLogger logger("quorvel.pstn.dialogic.DialogicDeviceManager");
  QUORVEL_ERROR(logger, "Some dialogic channels are specified twice in the routing rules : "
                            << "board=" << key.board << ",channel=" << key.channel);
  return false;
}

void DialogicDeviceManager::StaticFixedRoutingData::clear() {
  // The devices go after the lock: closing one may log and call the board.
  std::unordered_map<int, MediaDeviceHandle> devices;
  // Declared after devices, so it is destroyed first: the handles swapped out below are dropped
  // only once m_lock is free.
  std::lock_guard<std::mutex> guard(m_lock);
  m_staticRoutes.clear();
  devices.swap(m_staticDevices);
  m_channelByVoiceDevice.clear();
}

}  // namespace Quorvel
