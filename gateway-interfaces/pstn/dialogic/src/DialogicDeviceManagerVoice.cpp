// The voice devices of the voice boards, as the resources document wants
// them: reserved boards stay closed, the others' devices are opened and get
// the tone definitions, some are tied to channels and the flexible rest is
// pooled.
#include <dlgsim/dx.h>

#include <algorithm>
#include <list>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"
#include "xml_rules.h"

namespace Quorvel {

namespace {

constexpr unsigned kVoiceChannelsPerBoard = 4;

// The first device of the list that bears the name.
MediaDeviceHandle* findByName(std::vector<MediaDeviceHandle>& devices, const std::string& name) {
  const auto it = std::find_if(devices.begin(), devices.end(), [&name](const MediaDeviceHandle& device) {
    return !device.isNull() && device->getName() == name;
  });
  return it == devices.end() ? nullptr : &*it;
}

bool isDigitalGroup(const xml_rules_device_group& group) {
  std::string type = group.type;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "digital";
}

}  // namespace

bool DialogicDeviceManager::addGtdTones(const VoiceDeviceHandle& in_hVoiceDevice) {
  if (in_hVoiceDevice.isNull() || m_gtdHash.empty()) return true;
  QUORVEL_TRACE(getLogger(), "adding GTD tones to voice device " << in_hVoiceDevice->getName());
  QUORVEL_TRACE(toneRelayLogger(), "adding GTD tones to voice devices");
  if (in_hVoiceDevice->addTones(m_gtdHash)) return true;
  QUORVEL_ERROR(getLogger(), "failed to add GTD tones to " << in_hVoiceDevice->getName());
  QUORVEL_ERROR(toneRelayLogger(), "failed to add GTD tones to " << in_hVoiceDevice->getName());
  return false;
}

bool DialogicDeviceManager::configureVoiceDevices(const xml_rules_call_control& callControl) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::configureVoiceDevices");
  QUORVEL_DEBUG(getLogger(), "in_callControl.reserved_voice_devices.size()=" << callControl.reserved_voice_devices.size());
  m_reservedVoiceDeviceRanges.clear();
  for (const auto& reserved : callControl.reserved_voice_devices) {
    QUORVEL_DEBUG(getLogger(), "reserved voice device range : " << reserved->firstBoard << "," << reserved->lastBoard);
    if (reserved->firstBoard > reserved->lastBoard) {
      QUORVEL_ERROR(getLogger(), "invalid reserved voice board range in routing rules : " << reserved->firstBoard << ","
                                                                                          << reserved->lastBoard);
      return false;
    }
    m_reservedVoiceDeviceRanges.push_back({reserved->firstBoard, reserved->lastBoard});
  }
  std::list<DialogicMediaDeviceFactory::DeviceHandle> opened;
  if (!m_pMediaDeviceFactory->createVoiceDevices(
          std::list<Interval<unsigned>>(m_reservedVoiceDeviceRanges.begin(), m_reservedVoiceDeviceRanges.end()), opened,
          m_hConfig))
    return false;
  std::vector<MediaDeviceHandle> devices;
  devices.reserve(opened.size());
  for (const auto& device : opened) devices.emplace_back(device);
  opened.clear();

  if (!m_gtdHash.empty()) {
    QUORVEL_TRACE(getLogger(), "adding GTD tones to voice devices");
    TraceScope relayScope(toneRelayLogger(), "adding GTD tones to voice devices");
    for (const MediaDeviceHandle& device : devices) {
      const Dialogic::VoiceDeviceH handle = asVoiceDeviceHandle(device)->getHandle();
      QUORVEL_DEBUG(Dialogic::getVoiceApiLogger(), "dx_deltones(" << handle << ")");
      if (dx_deltones(static_cast<int>(handle)) == -1) {
        const Dialogic::ATDVError error(static_cast<int>(handle));
        QUORVEL_WARN(Dialogic::getVoiceApiLogger(), "dx_deltones failed : " << error);
        QUORVEL_WARN(toneRelayLogger(), "dx_deltones failed : " << error);
      }
    }
  }
  QUORVEL_TRACE(getLogger(), "Updating Springware or HMP default Call Progress tones for all voice devices");
  if (!updateCallProgressTones(devices)) return false;
  if (!configureStaticVoiceDevices(callControl, devices)) return false;
  if (!m_gtdHash.empty()) {
    for (const MediaDeviceHandle& device : devices) {
      if (!addGtdTones(asVoiceDeviceHandle(device))) return false;
    }
  }
  if (!configureFlexibleVoiceDevice(devices)) return false;
  sortFlexibleDeviceLists();
  return logFlexibleDevices();
}

bool DialogicDeviceManager::updateCallProgressTones(const std::vector<MediaDeviceHandle>& devices) {
  // The DNI 6.0 boards keep their own call-progress tones.
  if constexpr (Dialogic::kHmp200Build) {
    static const Logger adminLogger("quorvel.admin");
    std::vector<std::string> boardNames;
    getPhysicalVoiceBoardNames(boardNames);
    for (const std::string& boardName : boardNames) {
      const int board = dx_open(boardName.c_str(), 0);
      if (board == -1) {
        QUORVEL_ERROR(getLogger(), "dx_open fail to open Physical Board");
        return false;
      }
      unsigned int updated = 0;
      for (const auto& [id, tone] : m_gtdHash) {
        if (!tone.updHMPCallProgressTone(board, updated)) {
          QUORVEL_ERROR(getLogger(), "failed to add HMP Call Progress tones");
          dx_close(board);
          return false;
        }
      }
      if (updated == 0)
        QUORVEL_INFO(adminLogger,
                     "No HMP_CALL_PROGRESS_TONE has been found into the global_tone_definitions.conf file.  Please make "
                     "sure you are using the latest tone definition file and, quorvel.pstn.dialogic.GTDConfigFilename "
                     "option is not commented into the gw.properties file");
      dx_close(board);
    }
  }
  const auto springware = std::find_if(devices.begin(), devices.end(), [](const MediaDeviceHandle& device) {
    return device->getBoardFamily() == Dialogic::SpringWare;
  });
  if (springware == devices.end()) return true;
  if (!checkTSFStatus()) return false;
  for (const auto& [id, tone] : m_gtdHash) {
    if (!tone.updSpringwareCallProgressTone()) {
      QUORVEL_ERROR(getLogger(), "failed to add Call Progress tones");
      return false;
    }
  }
  return true;
}

bool DialogicDeviceManager::configureStaticVoiceDevices(const xml_rules_call_control& callControl,
                                                        std::vector<MediaDeviceHandle>& devices) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::configureStaticVoiceDevices");
  std::lock_guard<std::mutex> guard(m_staticFixedRoutingData.m_lock);
  m_staticFixedRoutingData.m_staticRoutes.clear();
  const auto tie = [&](const xml_rules_range& range, unsigned channel, MediaDeviceHandle& device) {
    if (!m_staticFixedRoutingData.addStaticRoute(
            BoardChannel{static_cast<int>(range.board), static_cast<int>(channel)}, device->getName()))
      return false;
    device.reset();
    return true;
  };

  // Explicit ties first, so that the automatic ones take what is left.
  for (const auto& group : callControl.device_group) {
    for (const auto& range : group->range) {
      const xml_rules_static_voice_devices* statics = range->static_voice_devices.get();
      if (statics == nullptr) continue;
      if (statics->firstBoard == 0) {
        QUORVEL_DEBUG(getLogger(), "automatic mode, processed later");
        continue;
      }
      if (statics->firstDevice == 0 || statics->firstDevice > kVoiceChannelsPerBoard) {
        QUORVEL_ERROR(getLogger(), "error in routing rules : " << statics->firstDevice
                                                               << " : invalid value for firstDevice. Should be in [1,4].");
        return false;
      }
      unsigned voiceBoard = statics->firstBoard;
      unsigned voiceChannel = statics->firstDevice;
      for (unsigned channel = range->start; channel <= range->end; ++channel) {
        if (voiceChannel > kVoiceChannelsPerBoard) {
          voiceChannel = 1;
          ++voiceBoard;
        }
        std::ostringstream name;
        if (!Dialogic::VoiceDeviceH::formVoiceDeviceName(voiceBoard, voiceChannel, name)) {
          Assertion::report("VoiceDeviceH::formVoiceDeviceName(uiVBoard, uiVChannel, oss)", getLogger(), QUORVEL_FILE,
                            __LINE__);
          return false;
        }
        MediaDeviceHandle* device = findByName(devices, name.str());
        if (device == nullptr) {
          QUORVEL_ERROR(getLogger(),
                        "Failed to assign voice device "
                            << name.str() << " to Intel/Dialogic PSTN channel board=" << range->board
                            << " channel=" << channel
                            << " as defined via the \"static_voice_devices\" element. Possible causes:  1. The voice "
                               "device doesn't exists - for example on HMP if your license doesn't include enough "
                               "Voice ports  2. The voice device is already assigned to another PSTN channel  3. The "
                               "voice device is  incompatible with the PSTN channel - for example  using a CAS device "
                               "with an analog channel");
          return false;
        }
        if (!tie(*range, channel, *device)) return false;
        ++voiceChannel;
      }
    }
  }
  removeNullHandles(devices);

  // The mapper's lookups of devices on no physical board are expected here.
  Logger mapperLogger("quorvel.pstn.dialogic.DialogicSRLDeviceMapper.getPhysicalBoard");
  const LogLevel mapperLevel = mapperLogger.getLogLevel();
  mapperLogger.setLogLevel(ERROR);
  const auto secondPass = [&] {
    for (const auto& group : callControl.device_group) {
      for (const auto& range : group->range) {
        const xml_rules_static_voice_devices* statics = range->static_voice_devices.get();
        if (isDigitalGroup(*group) && (statics == nullptr || statics->firstBoard == 0) &&
            isDeviceOnDualSpanThinBlade(("dtiB" + std::to_string(range->board) + "T1").c_str())) {
          if (!configureDualspanStaticVoiceDevices(*range, devices)) return false;
          continue;
        }
        if (statics == nullptr) continue;
        if (statics->firstBoard != 0) {
          QUORVEL_DEBUG(getLogger(), "firstBoard=" << statics->firstBoard << ", already handled");
          continue;
        }
        for (unsigned channel = range->start; channel <= range->end; ++channel) {
          const Fallible<unsigned int> index = findFirstFlexibleDevice(devices);
          if (!index.valid()) {
            QUORVEL_ERROR(getLogger(), "unable to find a flexible voice device to attach statically to board "
                                           << range->board << " channel " << channel);
            return false;
          }
          if (!tie(*range, channel, devices[index.getValue()])) return false;
        }
      }
    }
    return true;
  };
  const bool tied = secondPass();
  mapperLogger.setLogLevel(mapperLevel);
  if (!tied) return false;
  removeNullHandles(devices);
  return true;
}

bool DialogicDeviceManager::configureDualspanStaticVoiceDevices(const xml_rules_range& range,
                                                                std::vector<MediaDeviceHandle>& devices) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::configureDualspanStaticVoiceDevices");
  for (unsigned channel = range.start; channel <= range.end; ++channel) {
    const Fallible<unsigned int> index = findFirstDualSpanDevice(devices);
    if (!index.valid()) {
      QUORVEL_ERROR(getLogger(), "failed to find a dualspan on-board voice device for board " << range.board);
      return false;
    }
    MediaDeviceHandle& device = devices[index.getValue()];
    if (!m_staticFixedRoutingData.addStaticRoute(BoardChannel{static_cast<int>(range.board), static_cast<int>(channel)},
                                                 device->getName()))
      return false;
    device.reset();
  }
  return true;
}

bool DialogicDeviceManager::configureFlexibleVoiceDevice(std::vector<MediaDeviceHandle>& devices) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::configureFlexibleVoiceDevice");
  for (MediaDeviceHandle& entry : devices) {
    if (entry.isNull() || !entry->routingTypeIsFlexible()) continue;
    MediaDeviceHandle device;
    std::swap(device, entry);
    if (!device->configure(m_hConfig) || !insertMediaDeviceInPool(device)) return false;
  }
  removeNullHandles(devices);
  return true;
}

void DialogicDeviceManager::sortFlexibleDeviceLists() {
  TraceScope scope(getLogger(), "DialogicDeviceManager::sortFlexibleDeviceLists");
  for (auto* list : flexibleLists()) std::sort(list->begin(), list->end(), MediaDeviceHandleLess());
}

}  // namespace Quorvel
