#include "DialogicSignalingDevChannelImpl.h"

#include <sstream>

#include <dlgsim/gc.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>

#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"
#include "sctools.h"

namespace Quorvel::Dialogic {

namespace {

const Logger& poolingLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.voice_devices_pooling");
  return *logger;
}

const char* modeText(unsigned char mode) { return mode == SC_FULLDUP ? "SC_FULLDUP" : "SC_HALFDUP"; }
const char* typeText(unsigned short type) {
  if (type == SC_VOX) return "SC_VOX";
  return type == SC_LSI ? "SC_LSI" : "SC_DTI";
}

}  // namespace

void SignalingDevChannelImpl::setStaticVoiceDevName(const char* name, bool staticRoutingEmulation) {
  QUORVEL_DEBUG(getLogger(), "SignalingDevChannelImpl::setStaticVoiceDevName : " << name);
  m_staticVoiceDevName = std::string(name);
  if (staticRoutingEmulation) QUORVEL_DEBUG(getLogger(), "Static routing emulation mode enabled");
  m_bStaticRoutingEmulation = staticRoutingEmulation;
}

bool SignalingDevChannelImpl::holdStaticDevice(const MediaDeviceHandle& device) {
  if (device.isNull()) return false;
  m_hSignalingDevice = device;
  m_hVoiceDevice = asVoiceDeviceHandle(device);
  m_bCASDeviceHeld = true;
  return true;
}

bool SignalingDevChannelImpl::acquireStaticOrFixedMediaDeviceIfNeeded(bool lookUpByName) {
  VoiceDeviceH attached;
  if (attached.initFrom(getLineDev())) {
    MediaDeviceHandle device;
    getDeviceManager().newStaticOrFixedMediaDevice(device, getLineDev(), getName(), attached, lookUpByName);
    if (!holdStaticDevice(device)) return false;
    if (!m_staticVoiceDevName.valid()) setStaticVoiceDevName(attached.getDeviceName(), false);
    m_eTopology = FULL_DUPLEX;
    return true;
  }
  if (!m_bStaticRoutingEmulation) {
    // The first pooled device is attached and routed from scratch.
    m_eTopology = NOT_ROUTED;
    return true;
  }
  QUORVEL_TRACE(getLogger(), "Acquire and route voice device for static emulation");
  VoiceDeviceH opened;
  if (!opened.open(m_staticVoiceDevName.getConstRef().c_str())) {
    QUORVEL_ERROR(getLogger(), "Can't open voice device " << m_staticVoiceDevName.getConstRef());
    return false;
  }
  MediaDeviceHandle device;
  getDeviceManager().newStaticOrFixedMediaDevice(device, getLineDev(), getName(), opened, false);
  if (!holdStaticDevice(device)) return false;
  if (m_hVoiceDevice.isNull()) {
    QUORVEL_ASSERT_LOG(!m_hVoiceDevice.isNull(), getLogger());
    return false;
  }
  const VoiceDeviceH voice = m_hVoiceDevice->getHandle();
  if (!route(voice, SC_VOX, getNetworkDeviceHandle(), SC_DTI, SC_FULLDUP)) {
    logConnectionError("SignalingDevChannelImpl::acquireStaticOrFixedMediaDeviceIfNeeded", "connecting", voice);
    return false;
  }
  m_eTopology = FULL_DUPLEX;
  return true;
}

bool SignalingDevChannelImpl::acquireSignalingDevice(bool casDeviceRequired, Topology topology) {
  if (!m_hSignalingDevice.isNull()) {
    if (m_bCASDeviceHeld || m_bCASDeviceHeld == casDeviceRequired) return attachSignalingDeviceToNetwork(topology);
    // Held without the CAS request, which is now set: ask again.
    detachSignalingDeviceFromNetwork();
    m_hSignalingDevice.reset();
    m_hVoiceDevice.reset();
  }
  const MediaDeviceHandle device = acquireSignalingDeviceFromMgr(casDeviceRequired);
  if (device.isNull()) {
    QUORVEL_DEBUG(getLogger(), "acquireVoiceDevice returned a null handle");
    return false;
  }
  m_bCASDeviceHeld = casDeviceRequired;
  m_hSignalingDevice = device;
  m_hVoiceDevice = asVoiceDeviceHandle(device);
  return attachSignalingDeviceToNetwork(topology);
}

bool SignalingDevChannelImpl::acquireSignalingVoiceDevice(bool casDeviceRequired) {
  if (!m_hVoiceDevice.isNull() && (m_bCASDeviceHeld || m_bCASDeviceHeld == casDeviceRequired)) {
    return attachSignalingDeviceToNetwork(FULL_DUPLEX);
  }
  return acquireSignalingDevice(casDeviceRequired, FULL_DUPLEX) && !m_hVoiceDevice.isNull();
}

MediaDeviceHandle SignalingDevChannelImpl::acquireSignalingDeviceFromMgr(bool casDeviceRequired) {
  MediaDeviceHandle device;
  bool casDevice = false;
  const int result = getDeviceManager().acquireSignalingDevice(getLineDev(), casDeviceRequired, device, casDevice);
  switch (result) {
    case DialogicDeviceManager::ACQUIRE_SUCCESS:
      if (device.isNull()) {
        Assertion::report("! hSignalingDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
        return {};
      }
      QUORVEL_DEBUG(getLogger(), "SignalingDevChannelImpl::acquireSignalingDeviceFromMgr : ACQUIRE_SUCCESS");
      return device;
    case DialogicDeviceManager::ACQUIRE_NO_DEVICE:
      QUORVEL_WARN(poolingLogger(), "No more compatible voice devices available for signaling on channel "
                                        << getName()
                                        << ". Make sure enough Dialogic voice resources are allocated to the gateway "
                                           "using the \"voice_devices\" element(s) of your routing rules.");
      return {};
    default:
      QUORVEL_ERROR(getLogger(), "DialogicBoardChannel::associateWithVoiceDeviceIfNeededForState():"
                                     << "Error acquiring media device for line device" << getLineDev() << " ( "
                                     << result << " )");
      return {};
  }
}

bool SignalingDevChannelImpl::voiceDeviceToRoute(VoiceDeviceH& out, bool attaching) {
  if (m_hSignalingDevice.isNull()) {
    Assertion::report("! m_hSignalingDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Wired to the line: nothing to attach or route.
  if (m_hSignalingDevice->getRoutingType() == DialogicMediaDevice::eROUTING_FIXED) return true;
  if (!m_hVoiceDevice.isNull()) {
    out = m_hVoiceDevice->getHandle();
    return true;
  }
  if (attaching) QUORVEL_TRACE(getLogger(), "Dualspan thin-blade: getting voide device from linedev");
  if (out.initFrom(getLineDev())) return true;
  QUORVEL_ERROR(getLogger(), "Failed to get voice device from network device");
  return false;
}

bool SignalingDevChannelImpl::attachSignalingDeviceToNetwork(Topology topology) {
  VoiceDeviceH voice;
  if (!voiceDeviceToRoute(voice, true)) return false;
  return !voice.isValid() || attachVoiceDeviceToNetwork(voice, topology);
}

bool SignalingDevChannelImpl::detachSignalingDeviceFromNetwork() {
  VoiceDeviceH voice;
  if (!voiceDeviceToRoute(voice, false)) return false;
  return !voice.isValid() || detachVoiceDeviceFromNetwork(voice);
}

bool SignalingDevChannelImpl::route(int h1, unsigned short type1, int h2, unsigned short type2, unsigned char mode) {
  QUORVEL_DEBUG(getApiLogger(), "nr_scroute(" << h1 << ", " << typeText(type1) << ", " << h2 << ", "
                                              << typeText(type2) << ", " << modeText(mode) << ")");
  getDeviceManager().lineRerouted(getLineDev());
  return nr_scroute(h1, type1, h2, type2, mode) != -1;
}

bool SignalingDevChannelImpl::unroute(int h1, unsigned short type1, int h2, unsigned short type2, unsigned char mode) {
  QUORVEL_DEBUG(getApiLogger(), "nr_scunroute(" << h1 << ", " << typeText(type1) << ", " << h2 << ", "
                                                << typeText(type2) << ", " << modeText(mode) << ")");
  getDeviceManager().lineRerouted(getLineDev());
  return nr_scunroute(h1, type1, h2, type2, mode) != -1;
}

void SignalingDevChannelImpl::logConnectionError(const char* operation, const char* what,
                                                 const VoiceDeviceH& voiceDevice) {
  std::ostringstream text;
  text << operation << ":" << "Error " << what << " line device " << getLineDev() << " with signaling "
       << "voice resource " << voiceDevice << " thru the CTBus.";
  QUORVEL_ERROR(getLogger(), text.str());
  QUORVEL_DEBUG(getApiLogger(), text.str());
}

bool SignalingDevChannelImpl::attachVoiceDeviceToNetwork(const VoiceDeviceH& voiceDevice, Topology topology) {
  static const char* const kOperation = "SignalingDevChannelImpl::attachVoiceDeviceToNetwork";
  if (!m_staticVoiceDevName.valid() && !m_bAttached) {
    QUORVEL_DEBUG(getGlobalCallLogger(), "gc_AttachResource(" << getLineDev() << ", " << voiceDevice
                                                              << ", 0, 0, GC_VOICEDEVICE, EV_SYNC)");
    if (gc_AttachResource(getLineDev(), voiceDevice, nullptr, nullptr, GC_VOICEDEVICE, EV_SYNC) != 0) {
      const std::string error = getLastGlobalCallError();
      QUORVEL_ERROR(getLogger(), kOperation << " - Error while calling gc_AttachResource on line device "
                                            << getLineDev() << " and voice device handle " << voiceDevice << " : "
                                            << error);
      QUORVEL_ERROR(getGlobalCallLogger(), kOperation << " - Error while calling gc_AttachResource on line device "
                                                      << getLineDev() << " and voice device handle " << voiceDevice
                                                      << " : " << error);
      return false;
    }
    m_bAttached = true;
  }
  long slot = 0;
  if (!m_hVoiceDevice.isNull() && m_hVoiceDevice->getXmitSlot(slot)) {
    QUORVEL_DEBUG(getLogger(), "Voice device " << voiceDevice << " pushing audio on timeslot " << slot);
  }
  const Fallible<long> networkSlot = getNetworkTimeSlot();
  if (networkSlot.valid()) {
    QUORVEL_DEBUG(getLogger(), "Network device " << getNetworkDeviceHandle() << " pushing audio on timeslot "
                                                 << networkSlot.getValue());
  }
  const int voice = voiceDevice;
  const int network = getNetworkDeviceHandle();
  bool routed = true;
  switch (topology) {
    case FULL_DUPLEX:
      if (m_eTopology != FULL_DUPLEX) routed = route(voice, SC_VOX, network, SC_DTI, SC_FULLDUP);
      break;
    case VOICE_TO_NETWORK:
      // Full duplex already carries the voice to the line.
      if (m_eTopology == NETWORK_TO_VOICE || m_eTopology == NOT_ROUTED) {
        routed = route(voice, SC_VOX, network, SC_DTI, SC_HALFDUP);
      }
      break;
    case NETWORK_TO_VOICE:
      if (m_eTopology == FULL_DUPLEX || m_eTopology == VOICE_TO_NETWORK) {
        if (!unroute(voice, SC_VOX, network, SC_DTI, SC_HALFDUP)) {
          QUORVEL_ERROR(getApiLogger(), kOperation << " : nr_scunroute failed");
          logConnectionError(kOperation, "connecting", voiceDevice);
          return false;
        }
        m_eTopology = m_eTopology == FULL_DUPLEX ? NETWORK_TO_VOICE : NOT_ROUTED;
      }
      if (m_eTopology == NOT_ROUTED) routed = route(network, SC_DTI, voice, SC_VOX, SC_HALFDUP);
      break;
    default:
      Assertion::report("0", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
  }
  if (!routed) {
    logConnectionError(kOperation, "connecting", voiceDevice);
    return false;
  }
  // A full-duplex route asked for one half stays full duplex.
  if (!(topology == VOICE_TO_NETWORK && m_eTopology == FULL_DUPLEX)) m_eTopology = topology;
  return true;
}

bool SignalingDevChannelImpl::detachVoiceDeviceFromNetwork(const VoiceDeviceH& voiceDevice) {
  static const char* const kOperation = "SignalingDevChannelImpl::detachVoiceDeviceFromNetwork";
  if (!m_staticVoiceDevName.valid() && m_bAttached) {
    QUORVEL_DEBUG(getGlobalCallLogger(), "gc_Detach(" << getLineDev() << ", " << voiceDevice << ", EV_SYNC)");
    if (gc_Detach(getLineDev(), voiceDevice, EV_SYNC) != 0) {
      const GcErrorInfo info;
      const std::string error = getLastGlobalCallError();
      if (info.isValid() && info.getValue() == EGC_INVSTATE) {
        m_bAttached = false;
        QUORVEL_DEBUG(getLogger(), kOperation << " - Invalid state while calling gc_Detach on line device "
                                              << getLineDev() << " and voice device handle " << voiceDevice << " : "
                                              << error);
        return true;
      }
      QUORVEL_ERROR(getLogger(), kOperation << " - Error while calling gc_Detach on line device " << getLineDev()
                                            << " and voice device handle " << voiceDevice << " : " << error);
      QUORVEL_DEBUG(getGlobalCallLogger(), kOperation << " - Error while calling gc_Detach on line device "
                                                      << getLineDev() << " and voice device handle " << voiceDevice
                                                      << " : " << error);
      return false;
    }
    m_bAttached = false;
  }
  QUORVEL_TRACE(getLogger(), "Going to perform nr_scunroute with topo " << static_cast<int>(m_eTopology));
  const int voice = voiceDevice;
  const int network = getNetworkDeviceHandle();
  bool unrouted = true;
  switch (m_eTopology) {
    case FULL_DUPLEX:
      unrouted = unroute(voice, SC_VOX, network, SC_DTI, SC_FULLDUP);
      break;
    case VOICE_TO_NETWORK:
      unrouted = unroute(voice, SC_VOX, network, SC_DTI, SC_HALFDUP);
      break;
    case NETWORK_TO_VOICE:
      unrouted = unroute(network, SC_DTI, voice, SC_VOX, SC_HALFDUP);
      break;
    case NOT_ROUTED:
      QUORVEL_DEBUG(getLogger(), "Already detached : no dettachement was done");
      return true;
    default:
      Assertion::report("0", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
  }
  if (!unrouted) {
    logConnectionError(kOperation, "disconnecting", voiceDevice);
    return false;
  }
  m_eTopology = NOT_ROUTED;
  return true;
}

bool SignalingDevChannelImpl::releaseSignalingDevice() {
  if (m_staticVoiceDevName.valid()) {
    m_eTopology = NETWORK_TO_VOICE;
    return true;
  }
  m_bCASDeviceHeld = false;
  if (m_hSignalingDevice.isNull()) {
    m_hVoiceDevice.reset();
    return true;
  }
  // Detached with the device held: the line device names only a voice
  // device of its own, not one lent from the pool.
  const bool detached = detachSignalingDeviceFromNetwork();
  m_hVoiceDevice.reset();
  m_hSignalingDevice.reset();
  return detached;
}

void SignalingDevChannelImpl::releaseStaticOrFixedMediaDevice() {
  if (!m_hSignalingDevice.isNull()) detachSignalingDeviceFromNetwork();
  m_staticVoiceDevName = Fallible<std::string>();
  m_hSignalingDevice.reset();
  m_hVoiceDevice.reset();
  m_bCASDeviceHeld = false;
}

}  // namespace Quorvel::Dialogic
