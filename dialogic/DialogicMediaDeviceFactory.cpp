/*
 * Finds the voice boards, opens each channel by name and builds the device object that suits it.
 * The board count comes from the configuration or, failing that, from the runtime library;
 * createBoardDevices then names the channels of one board and calls getDevice for each. There the
 * channel's feature table and bus information are reduced to a Classification, which together with
 * the CSP answer selects one of four classes. A failure at any step travels back as null or false
 * and ends the run, with the devices made so far still in the list.
 */
#include "DialogicMediaDeviceFactory.h"

#include <dlgsim/srl.h>

#include <cstdio>

#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/TraceScope>

#include "DialogicCSPVoiceDeviceImpl.h"
#include "DialogicHelperMethods.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "PSTNSignalingType.h"

namespace Quorvel {

namespace {

constexpr const char* kNumVoiceBoard = "quorvel.pstn.dialogic.numVoiceBoard";
constexpr unsigned kDefaultAnalogEventMask = 0x1019;
constexpr unsigned short kFrontEndAnalog = 0x0001;
constexpr unsigned short kFrontEndCAS = 0x0010;
constexpr unsigned short kFrontEndR2MF = 0x0020;
// Room for eleven characters and the terminator: dxxxB1000C4 just fits, while dxxxB1000C10 does
// not and is refused where the name is built.
constexpr std::size_t kDeviceNameSize = 12;

const Logger& factoryLogger() {
  static const Logger logger("quorvel.pstn.dialogic.DialogicMediaDeviceFactory");
  return logger;
}

bool factoryAssert(bool condition, const char* text) {
  // Reports and carries on, so callers must act on the returned condition. The line reported is
  // this one for every caller; the text is what tells them apart.
  if (!condition) Assertion::report(text, factoryLogger(), QUORVEL_FILE, __LINE__);
  return condition;
}

// How a channel may be used, read off its bus data and features.
struct Classification {
  Dialogic::BoardFamily family = Dialogic::BoardFamily_undef;
  bool routable = false;
  // Every channel starts with ISDN and classify adds to it. The list reaches the device through
  // finishRoutable, so a device that is not routable does not receive it.
  std::list<int> signalingTypes{PSTN::ISDN_SIGNALING};
  unsigned defaultEventMask = 0;
};

bool classify(int handle, const ct_devinfo& ctInfo, const Dialogic::FeatureTable& features, Classification& out) {
  switch (ctInfo.ct_devfamily) {
    case CT_DFSPRINGWARE:
    case CT_DFSPRINGANALOG: {
      out.family = Dialogic::SpringWare;
      if (ctInfo.ct_nettype == CT_NTANALOG) {
        out.signalingTypes.push_back(PSTN::ANALOG_SIGNALING);
        out.defaultEventMask = kDefaultAnalogEventMask;
      } else {
        out.signalingTypes.push_back(PSTN::T1_CAS_SIGNALING);
        out.signalingTypes.push_back(PSTN::E1_CAS_SIGNALING);
      }
      long slot = 0;
      SC_TSINFO slots{1, &slot};
      // Having a transmit time slot is the test for this family: the success of the call matters,
      // and the slot number it stores is discarded.
      out.routable = dx_getxmitslot(handle, &slots) != -1;
      return true;
    }
    case CT_DFDM3: {
      out.family = Dialogic::DM3;
      out.routable = features.isRouteable();
      // A DM3 channel that cannot be routed leaves with ISDN alone and an event mask of 0,
      // whatever its front-end bits say.
      if (!out.routable) return true;
      // The bits are independent of each other: 0x0030 adds both T1 and E1 CAS and leaves the
      // event mask at 0.
      const unsigned short frontEnd = features.get().ft_front_end;
      if ((frontEnd & kFrontEndAnalog) != 0) {
        out.signalingTypes.push_back(PSTN::ANALOG_SIGNALING);
        out.defaultEventMask = kDefaultAnalogEventMask;
      }
      if ((frontEnd & kFrontEndCAS) != 0) out.signalingTypes.push_back(PSTN::T1_CAS_SIGNALING);
      if ((frontEnd & kFrontEndR2MF) != 0) out.signalingTypes.push_back(PSTN::E1_CAS_SIGNALING);
      return true;
    }
    default:
      factoryAssert(false, "false");
      factoryAssert(false, "bIsRoutable.valid()");
      return false;
  }
}

// The factory sets a new device up through its protected operations.
template <class Base>
class FactoryBuiltDevice final : public Base {
public:
  using DialogicVoiceDeviceImpl::setBoardFamily;
  using DialogicVoiceDeviceImpl::setDefaultEventMask;
  using DialogicVoiceDeviceImpl::setHandle;
};

// A device whose handle cannot be set is never handed out.
template <class Device>
DialogicMediaDevice* finish(Device* device, const Classification& kind, const Dialogic::VoiceDeviceH& handle,
                            const char* assertion) {
  // Family and event mask are in place before the handle is set. On success the caller owns the
  // device; on failure it is deleted here, so the caller has nothing to release.
  device->setBoardFamily(kind.family);
  device->setDefaultEventMask(kind.defaultEventMask);
  if (!factoryAssert(device->setHandle(handle), assertion)) {
    delete device;
    return nullptr;
  }
  return device;
}

template <class Device>
DialogicMediaDevice* finishRoutable(Device* device, const Classification& kind, const Dialogic::VoiceDeviceH& handle,
                                    const char* assertion) {
  device->setSupportedSignalingTypes(kind.signalingTypes);
  return finish(device, kind, handle, assertion);
}

}  // namespace

DialogicMediaDevice* DialogicMediaDeviceFactory::getDevice(const std::string& name) {
  TraceScope scope(factoryLogger(), "DialogicMediaDeviceFactory::getDevice(name)");
  // The device opens the channel for itself; this open closes on return.
  Dialogic::VoiceDeviceH handle;
  if (!handle.open(name.c_str())) return nullptr;
  return getDevice(handle);
}

DialogicMediaDevice* DialogicMediaDeviceFactory::getDevice(const Dialogic::VoiceDeviceH& handle) {
  TraceScope scope(factoryLogger(), "DialogicMediaDeviceFactory::getDevice(voiceDevHandle)");
  // All checks and readings come before the allocation at the end, so an early return leaves
  // nothing to free.
  if (!factoryAssert(handle.isValid(), "in_hVoiceDev.isValid()")) return nullptr;
  Dialogic::FeatureTable features;
  if (!factoryAssert(features.initFrom(handle), "featureTable.initFrom(in_hVoiceDev)")) return nullptr;
  QUORVEL_DEBUG(factoryLogger(), "FEATURE_TABLE for device " << handle << " : " << features.get());
  ct_devinfo ctInfo{};
  if (!factoryAssert(getDialogicMediaDeviceCTInfo(handle, ctInfo),
                     "getDialogicMediaDeviceCTInfo(in_hVoiceDev, ctInfo)"))
    return nullptr;
  // The question is virtual, so a subclass can decide it. The version here reads the feature table
  // a second time and answers no if that fails.
  const bool csp = deviceIsCSP(handle);
  Classification kind;
  if (!classify(handle, ctInfo, features, kind)) return nullptr;

  constexpr const char* kRoutableSetHandle = "pDialogicRoutableVoiceDeviceImpl-> setHandle(in_hVoiceDev)";
  constexpr const char* kPlainSetHandle = "pDialogicVoiceDeviceImpl-> setHandle(in_hVoiceDev)";
  if (kind.routable && csp)
    return finishRoutable(new FactoryBuiltDevice<DialogicRoutableCSPVoiceDeviceImpl>, kind, handle,
                          kRoutableSetHandle);
  if (kind.routable)
    return finishRoutable(new FactoryBuiltDevice<DialogicRoutableVoiceDeviceImpl>, kind, handle, kRoutableSetHandle);
  if (csp) return finish(new FactoryBuiltDevice<DialogicCSPVoiceDeviceImpl>, kind, handle, kPlainSetHandle);
  return finish(new FactoryBuiltDevice<DialogicVoiceDeviceImpl>, kind, handle, kPlainSetHandle);
}

bool DialogicMediaDeviceFactory::deviceIsCSP(const Dialogic::VoiceDeviceH& handle) {
  Dialogic::FeatureTable features;
  if (!factoryAssert(features.initFrom(handle), "featureTable.initFrom(in_hVoiceDev)")) return false;
  return features.supportsCSP();
}

bool DialogicMediaDeviceFactory::deviceIsVoice(const std::string&) const { return true; }

bool DialogicMediaDeviceFactory::createVoiceDevices(const std::list<Interval<unsigned>>& reserved,
                                                    std::list<DeviceHandle>& devices) {
  const TSHandle<GlobalConfig>& global = GlobalConfig::getInstance();
  // Cleared ahead of the check, so a missing configuration leaves an empty list and not an old
  // one.
  devices.clear();
  if (!factoryAssert(!global.isNull(), "! hConfig.isNull()")) return false;
  return createVoiceDevices(reserved, devices, TSHandle<ROConfiguration>(global));
}

bool DialogicMediaDeviceFactory::createVoiceDevices(const std::list<Interval<unsigned>>& reserved,
                                                    std::list<DeviceHandle>& devices,
                                                    const TSHandle<ROConfiguration>& config) {
  TraceScope scope(factoryLogger(), "DialogicMediaDeviceFactory::createVoiceDevices");
  devices.clear();
  if (!factoryAssert(!config.isNull(), "! hConfig.isNull()")) return false;
  // -1 stands for not known. A positive setting replaces detection, 0 ends with an empty list and
  // success, and a negative one is put back to -1 so that sr_getboardcnt is asked below.
  int boards = -1;
  if (config->getIntParameter(kNumVoiceBoard, boards)) {
    if (boards == 0) return true;
    if (boards < 0) {
      QUORVEL_WARN(factoryLogger(), boards << " : invalid value for parameter " << kNumVoiceBoard << ". Ignoring");
      boards = -1;
    }
  }
  if (boards < 0 && sr_getboardcnt("Voice", &boards) == -1) {
    QUORVEL_ERROR(factoryLogger(), "Error retrieving number of voice boards");
    return false;
  }
  QUORVEL_DEBUG(factoryLogger(), boards << " voice board(s) detected");
  // Board numbers start at 1 and reserved boards count toward the total: with 4 boards of which 2
  // and 3 are reserved, boards 1 and 4 are opened.
  for (unsigned board = 1; board <= static_cast<unsigned>(boards); ++board) {
    bool isReserved = false;
    for (const Interval<unsigned>& range : reserved) isReserved = isReserved || range.contains(board);
    if (!isReserved && !createBoardDevices(board, devices)) return false;
  }
  QUORVEL_DEBUG(factoryLogger(), "DialogicMediaDeviceFactory created " << devices.size() << " voice device(s)");
  return true;
}

bool DialogicMediaDeviceFactory::createBoardDevices(unsigned board, std::list<DeviceHandle>& devices) {
  char boardName[kDeviceNameSize];
  const int boardLength = std::snprintf(boardName, sizeof boardName, "dxxxB%u", board);
  if (!factoryAssert(boardLength > 0 && static_cast<std::size_t>(boardLength) < sizeof boardName,
                     "boardName fits"))
    return false;
  Dialogic::VoiceDeviceH boardHandle;
  if (!boardHandle.open(boardName)) return false;
  // The board has to be open to be asked for its channel count, and boardHandle closes it on
  // return. Board 2 with 4 channels yields dxxxB2C1 to dxxxB2C4.
  const long channels = ATDV_SUBDEVS(boardHandle);
  for (long channel = 1; channel <= channels; ++channel) {
    char name[kDeviceNameSize];
    const int length = std::snprintf(name, sizeof name, "%sC%ld", boardName, channel);
    if (!factoryAssert(length > 0 && static_cast<std::size_t>(length) < sizeof name, "channelName fits"))
      return false;
    if (!deviceIsVoice(name)) continue;
    DialogicMediaDevice* device = getDevice(name);
    if (device == nullptr) {
      QUORVEL_ERROR(factoryLogger(), "Failed to create voice device " << name);
      return false;
    }
    // The counted handle takes over the device, which getDevice returned as the caller's to
    // delete.
    devices.push_back(DeviceHandle(device));
  }
  return true;
}

}  // namespace Quorvel
