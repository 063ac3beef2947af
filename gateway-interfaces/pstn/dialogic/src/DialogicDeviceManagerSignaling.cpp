// The channels' side of the device manager: their registry, their signalling
// devices, and the static and fixed devices of their lines.
#include <dlgsim/srl.h>

#include <memory>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicDeviceManager.h"

namespace Quorvel {

namespace {

// Built on the first call, which the language makes safe across threads, and shared by later
// calls. The reference stays valid for callers because the object is static.
const CachedLLLogger& staticRoutingLogger() {
  static const CachedLLLogger logger("quorvel.pstn.dialogic.DialogicDeviceManager");
  return logger;
}

}  // namespace

// Records what acquireSignalingDevice later looks up by line device: name, board family and
// signalling type. It has to run before a device is requested for the line, or that request fails.
bool DialogicDeviceManager::notifyChannelOpen(const Dialogic::GCChannel& channel) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::notifyChannelOpen");
  return m_signalingTable.insertEntry(static_cast<int>(channel.getLineDev()), channel.getName(),
                                      channel.getBoardFamily(), channel.getSignalingType(),
                                      channel.getNetworkDeviceHandle(), channel.getNetworkTimeSlot());
}

// Removes only the registry row. A device the channel still holds comes back through its releaser,
// and a static entry of the line stays. The name serves the log alone; the row is found by line
// device.
bool DialogicDeviceManager::notifyChannelClose(long lineDev, const char* channelName) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::notifyChannelClose");
  QUORVEL_DEBUG(getLogger(), "Closing channel " << channelName);
  if (!m_signalingTable.removeEntry(static_cast<int>(lineDev))) {
    Assertion::report("m_signalingTable.removeEntry(in_lineDev)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return true;
}

// Finds the signalling device for an open channel: its registry row first, then a static or fixed
// device of the line, and last one from the pool. ACQUIRE_NO_DEVICE means that no suitable device
// is free at the moment, while ACQUIRE_FAILURE stands for an unknown line, an unsupported board or
// an internal inconsistency.
int DialogicDeviceManager::acquireSignalingDevice(long lineDev, const bool& casDeviceRequired,
                                                  MediaDeviceHandle& out_hMediaDevice, bool& out_bCASDevice) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireSignalingDevice");
  std::string channelName;
  Dialogic::BoardFamily family = Dialogic::BoardFamily_undef;
  PSTN::SignalingType signaling = PSTN::UNDEF_SIGNALING;
  int networkHandle = 0;
  Fallible<long> networkTimeSlot;
  if (!m_signalingTable.getEntry(static_cast<int>(lineDev), channelName, family, signaling, networkHandle,
                                 networkTimeSlot)) {
    QUORVEL_ERROR(getLogger(), "Can't find signaling information for line dev " << lineDev);
    return ACQUIRE_FAILURE;
  }
  QUORVEL_DEBUG(getLogger(), "Found signaling information for line dev "
                                 << lineDev << ": channel name = " << channelName << ", board family = "
                                 << static_cast<int>(family) << ", signaling = " << static_cast<int>(signaling));
  {
    // The lock covers the lookup and the copy of the handle, and is released before the pool is
    // searched.
    std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
    const auto it = m_staticFixedRoutingData.m_staticDevices.find(static_cast<int>(lineDev));
    if (it != m_staticFixedRoutingData.m_staticDevices.end()) {
      // An entry is only ever seen with its device; an empty one would hand
      // the channel nothing as a success.
      if (it->second.isNull()) {
        Assertion::report("!it->second.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
        return ACQUIRE_FAILURE;
      }
      // The device belongs to the line, so no releaser is set and no row is added to the
      // signalling table, unlike for a device from the pool.
      out_hMediaDevice = it->second;
      out_bCASDevice = true;
      QUORVEL_DEBUG(getLogger(), "DialogicDeviceManager::acquireSignalingDevice : static routing "
                                     << it->second->getName());
      return ACQUIRE_SUCCESS;
    }
  }
  return acquireFlexibleSignalingDevice(lineDev, channelName, family, signaling, casDeviceRequired, out_hMediaDevice,
                                        out_bCASDevice);
}

// Takes a free device that is also among the candidates. The list itself is not changed; it names
// what is suitable, while the pool knows what is free.
bool DialogicDeviceManager::takeFromPool(const std::vector<MediaDeviceHandle>& candidates, MediaDeviceHandle& out) {
  return !candidates.empty() && m_availableDevicePool.acquireEntryFrom(candidates, out);
}

// Picks a device from the lists of the board family. A CAS line that wants a CAS device gets one
// or nothing. Other requests try the not CAS list and then settle for a CAS device: if a single
// CAS device is free, a line without CAS signalling receives it and out_bCASDevice becomes true.
int DialogicDeviceManager::acquireFlexibleSignalingDevice(long lineDev, const std::string& channelName,
                                                          Dialogic::BoardFamily family,
                                                          PSTN::SignalingType signaling, bool casWanted,
                                                          MediaDeviceHandle& out, bool& out_bCASDevice) {
  // The lists are references to the manager's members, so nothing is copied. Both have the same
  // type, and the initialisers below go by position with CAS first, so swapped lists would still
  // compile.
  struct FamilyLists {
    const std::vector<MediaDeviceHandle>& cas;
    const std::vector<MediaDeviceHandle>& notCas;
    const char* noCas;
    const char* noNotCas;
    const char* casForNotCas;
  };
  // The choice below knows two families and treats whatever is not DM3 as SpringWare, so others
  // must be turned away here.
  if (family != Dialogic::DM3 && family != Dialogic::SpringWare) {
    QUORVEL_ERROR(getLogger(), "Unsupported board for line dev "
                                   << lineDev << ": channel name = " << channelName << ", board family = "
                                   << static_cast<int>(family) << ", signaling = " << static_cast<int>(signaling));
    return ACQUIRE_FAILURE;
  }
  const FamilyLists lists = family == Dialogic::DM3
                                ? FamilyLists{m_flexDM3CAS, m_flexDM3NotCAS, "No DM3 CAS media device available",
                                              "No DM3 non CAS media device available",
                                              "Found a CAS media device for non CAS channel (DM3)"}
                                : FamilyLists{m_flexSpringwareCAS, m_flexSpringwareNotCAS,
                                              "No Springware CAS media device available",
                                              "No springware non CAS media device available",
                                              "Found a CAS media device for non CAS channel (Springware)"};
  const bool casLine = signaling == PSTN::T1_CAS_SIGNALING || signaling == PSTN::E1_CAS_SIGNALING;
  MediaDeviceHandle hDevice;
  bool casDevice = true;
  // Both conditions are needed. A caller that wants CAS on a line with other signalling goes
  // through the branch that prefers not CAS devices.
  if (casWanted && casLine) {
    if (!takeFromPool(lists.cas, hDevice)) {
      QUORVEL_DEBUG(getLogger(), lists.noCas);
      return ACQUIRE_NO_DEVICE;
    }
  } else if (takeFromPool(lists.notCas, hDevice)) {
    // The one branch that yields a not CAS device; the others leave the flag true.
    casDevice = false;
  } else {
    QUORVEL_DEBUG(getLogger(), lists.noNotCas);
    if (!takeFromPool(lists.cas, hDevice)) {
      QUORVEL_DEBUG(getLogger(), lists.noCas);
      return ACQUIRE_NO_DEVICE;
    }
    QUORVEL_DEBUG(getLogger(), lists.casForNotCas);
  }
  if (hDevice.isNull()) {
    Assertion::report("!out_hMediaDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return ACQUIRE_FAILURE;
  }
  // Files the device under its own name together with the channel. getChannelName reads this row,
  // and releaseHandle needs it to take the device back.
  if (!m_devAcquiredBySignTable.insertEntry(hDevice->getName(), channelName.c_str(), hDevice)) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    // Nobody holds it: it stays free for the next request.
    if (!m_availableDevicePool.insert(hDevice)) QUORVEL_ERROR(getLogger(), "Error inserting in available pool");
    return ACQUIRE_FAILURE;
  }
  // The copies made so far carry no releaser: the releaser runs when the
  // channel side lets go of the last copy it holds.
  out = hDevice;
  // Set only now that the row exists, because releaseHandle gives up when it cannot remove one.
  // Had it been set earlier, the failure path above would also have started a release of a device
  // that it pools itself. The releaser gets hDevice, the plain copy, not out.
  out.setReleaser(new Releaser<MediaDeviceHandle>(this, hDevice));
  out_bCASDevice = casDevice;
  if (getLogger().isEnabledFor(TRACE)) {
    QUORVEL_TRACE(getLogger(), "Available pool after acquire: " << m_availableDevicePool);
    QUORVEL_TRACE(getLogger(), "Acquired by signaling table after acquire: " << m_devAcquiredBySignTable);
  }
  return ACQUIRE_SUCCESS;
}

// Takes a signalling device back, normally called by the releaser set in
// acquireFlexibleSignalingDevice. A device that is not idle is still accepted; its state decides
// whether the pool receives it now or after its functions have ended.
bool DialogicDeviceManager::releaseHandle(MediaDeviceHandle& in_handle) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::releaseHandle(MediaDeviceHandle)");
  if (in_handle.isNull()) {
    Assertion::report("!in_handle.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  long lState = 0;
  if (!in_handle->getState(lState)) {
    Assertion::report("in_handle->getState(lState)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (lState != kCsIdle)
    QUORVEL_INFO(getLogger(), "DialogicDeviceManager::releaseHandle(MediaDeviceHandle) Voice handle used for "
                              "signaling is not in CS_IDLE state: current state as reported by ATDX_STATE(): "
                                  << lState << " devname: " << in_handle->getName());
  QUORVEL_DEBUG(getLogger(), "Releasing device used for signaling: " << in_handle->getName());
  // The row goes before the device reaches the pool. The next channel may acquire the device at
  // once and files it under the same name, where it would otherwise meet the old row.
  if (!m_devAcquiredBySignTable.removeEntry(in_handle->getName())) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The releaser's own copy never carried it; the pool takes a plain handle,
  // once what the device still runs for its holder, who stops it, has ended.
  if (in_handle->routingTypeIsFlexible() &&
      !giveBack(MediaDeviceHandle(in_handle.getObject()), lState != kCsIdle, false))
    return false;
  QUORVEL_TRACE(getLogger(), "Acquired by signaling table after release: " << m_devAcquiredBySignTable);
  return true;
}

// Creates the line's own device and registers it, so that acquireSignalingDevice finds it later.
// There is no return value: a failure shows as a null handle in out, which replaces whatever was
// there.
void DialogicDeviceManager::newStaticOrFixedMediaDevice(MediaDeviceHandle& out, long lineDev, const char* channelName,
                                                        const Dialogic::VoiceDeviceH& voiceDevice,
                                                        bool lookUpByName) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::newStaticOrFixedMediaDevice");
  QUORVEL_DEBUG(getLogger(),
                "DialogicDeviceManager::newStaticOrFixedMediaDevice : linedev=" << lineDev << " " << channelName);
  out = m_staticFixedRoutingData.newStaticOrFixedMediaDevice(*this, lineDev, channelName, voiceDevice, lookUpByName);
}

// Reserves the line's entry, builds and prepares the device, then ties its name to the channel.
// The lock is held throughout, so no other thread sees the reserved entry while it is still empty.
// It is not recursive: nothing called from here may come back to a method that takes it, such as
// getChannelName.
MediaDeviceHandle DialogicDeviceManager::StaticFixedRoutingData::newStaticOrFixedMediaDevice(
    DialogicDeviceManager& manager, long lineDev, const char* channelName, const Dialogic::VoiceDeviceH& voiceDevice,
    bool lookUpByName) {
  const CachedLLLogger& logger = staticRoutingLogger();
  std::lock_guard<std::mutex> guard(m_lock);
  const auto [entry, inserted] = m_staticDevices.emplace(static_cast<int>(lineDev), MediaDeviceHandle());
  // The line already has a device. This return comes before dropOnFailure exists, so the existing
  // entry is left untouched.
  if (!inserted) {
    Assertion::report("insertionResult1.second", logger, QUORVEL_FILE, __LINE__);
    return {};
  }
  // A failure leaves no entry behind: the line has no device, and may ask
  // again.
  struct DropOnFailure {
    // The iterator stays valid because nothing else is inserted into the map before the method
    // returns; a rehash would invalidate it.
    std::unordered_map<int, MediaDeviceHandle>& devices;
    std::unordered_map<int, MediaDeviceHandle>::iterator entry;
    bool kept = false;
    // Declared after guard and therefore destroyed before it, so the entry is erased while the
    // lock is still held.
    ~DropOnFailure() {
      if (!kept) devices.erase(entry);
    }
  } dropOnFailure{m_staticDevices, entry};
  QUORVEL_DEBUG(logger, "DialogicDeviceManager::StaticFixedRoutingData::newStaticOrFixedMediaDevice : linedev="
                            << lineDev << ", in_szChannelName=" << channelName << ", in_hVoiceDev=" << voiceDevice
                            << ", voice device name=" << voiceDevice.getDeviceName());
  // Until the counted handle takes over, the unique_ptr owns the device, and each early return
  // below destroys it.
  std::unique_ptr<DialogicMediaDevice> pMediaDev(lookUpByName
                                                     ? manager.m_pMediaDeviceFactory->getDevice(
                                                           std::string(voiceDevice.getDeviceName()))
                                                     : manager.m_pMediaDeviceFactory->getDevice(voiceDevice));
  if (pMediaDev == nullptr) {
    Assertion::report("! pMediaDev.isNull()", logger, QUORVEL_FILE, __LINE__);
    return {};
  }
  if (!m_pGtdHash->empty()) {
    QUORVEL_TRACE(logger, "DialogicDeviceManager::StaticFixedRoutingData::newStaticOrFixedMediaDevice : Adding GTD "
                          "tones to static routed device");
    auto* pVoiceDevice = dynamic_cast<DialogicVoiceDevice*>(pMediaDev.get());
    // A device that is no voice device is passed over without an error, but a voice device that
    // refuses the tones ends the attempt.
    if (pVoiceDevice != nullptr && !pVoiceDevice->addTones(*m_pGtdHash)) {
      QUORVEL_ERROR(logger, "Failed to add GTD tones to " << pMediaDev->getName());
      return {};
    }
  } else {
    QUORVEL_TRACE(logger, "DialogicDeviceManager::StaticFixedRoutingData::newStaticOrFixedMediaDevice : No GTD "
                          "tones to add to static routed device");
  }
  pMediaDev->configure(manager.m_hConfig);
  // The cast is only a check: a device without the signalling interface must not be registered for
  // a channel.
  if (dynamic_cast<DialogicSignalingDevice*>(pMediaDev.get()) == nullptr) {
    Assertion::report("pSigDevice != 0", logger, QUORVEL_FILE, __LINE__);
    return {};
  }
  // Ownership moves from the unique_ptr to the counted handle. pMediaDev is null from here on,
  // which is why the name is read through the entry.
  entry->second = MediaDeviceHandle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(pMediaDev.release()));
  const std::string deviceName = entry->second->getName();
  // A voice device can belong to one channel only. If channel A already has the device and the
  // line of channel B asks for it, the insertion is refused, the log names both, B's entry is
  // dropped and A keeps its own.
  if (!m_channelByVoiceDevice.insert(deviceName, channelName)) {
    QUORVEL_ERROR(logger, "Dialogic voice device " << deviceName << " can not be attached statically to "
                                                   << channelName << " and "
                                                   << m_channelByVoiceDevice[deviceName]);
    return {};
  }
  // Set after the last step that can fail; setting it sooner would leave an entry for a line whose
  // set-up was not completed.
  dropOnFailure.kept = true;
  return entry->second;
}

// Translates a voice handle to a device name and looks for its channel, first among the devices
// lent for signalling and then among the static and fixed ones. When neither knows it, the result
// is false and out_channelName is emptied, so no earlier value survives.
bool DialogicDeviceManager::getChannelName(long voiceHandle, std::string& out_channelName) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::getChannelName");
  QUORVEL_DEBUG(getLogger(), "getChannelName for voice handle " << voiceHandle);
  const char* name = ATDV_NAMEP(static_cast<int>(voiceHandle));
  // A std::string must not be built from a null pointer, so a handle without a name is looked up
  // as an empty one.
  const std::string deviceName = name != nullptr ? name : "";
  if (m_devAcquiredBySignTable.getEntry(deviceName.c_str(), out_channelName)) {
    QUORVEL_DEBUG(getLogger(), "Channel " << out_channelName << " found in m_devAcquiredBySignTable for voice handle "
                                          << voiceHandle);
    return true;
  }
  std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
  const auto it = m_staticFixedRoutingData.m_channelByVoiceDevice.find(deviceName);
  if (it == m_staticFixedRoutingData.m_channelByVoiceDevice.end()) {
    out_channelName.clear();
    return false;
  }
  // Copied while the lock is held, since the iterator may not be used once other threads can
  // change the map.
  out_channelName = it->second;
  QUORVEL_DEBUG(getLogger(), "Channel " << out_channelName << " found in m_staticFixedRoutingData for voice handle "
                                        << voiceHandle);
  return true;
}

}  // namespace Quorvel
