// The device groups of the resources document become the plug-in's channels,
// one channel group each in its hunting order, and each ISDN board gets its
// D-channel trunk.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "AnalogChannel.h"
#include "DialogicBoardRunnable.h"
#include "DialogicCASChannel.h"
#include "DialogicISDNChannel.h"
#include "xml_rules.h"

namespace Quorvel {

namespace {

constexpr const char* kDChannelMonitoringKey = "quorvel.pstn.dialogic.isdn.dChannelMonitoring";

// Takes the text by value, so the document's own spelling stays intact for the log lines. The
// lambda receives unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Works in a fixed order, because each step relies on the one before: the device manager and its
// voice devices are configured before any channel is made, and the monitoring flag is read before
// makeChannel consults it.
bool DialogicBoardRunnable::initializeBoardChannels(const TSHandle<ROConfiguration>& config,
                                                    ChannelContainer* channels) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::initializeBoardChannels");
  // createChannels can fail with some groups already in the container, so the assignment drops
  // them and the caller never sees a partial set.
  const auto fail = [&](const char* text) {
    QUORVEL_ERROR(m_logger, text);
    *channels = ChannelContainer();
    return false;
  };
  const std::unique_ptr<xml_rules_routing_rules> resources = loadResources(config);
  if (resources == nullptr) return fail("failed to load the resources file");
  if (!m_pDevManager->configure(config)) return fail("failed to configure DialogicDeviceManager");
  // Only the first resource_group and its first call_control are used. These two emptiness checks
  // are also what lets configureVoiceDevices below and createChannels index element 0 without
  // checking again.
  if (resources->resource_group.empty()) return fail("Error parsing resources file (media). No resource_group");
  if (resources->resource_group[0]->call_control.empty())
    return fail("Error parsing resources file (media). No call_control");
  if (!m_pDevManager->configureVoiceDevices(*resources->resource_group[0]->call_control[0]))
    return fail("Error parsing resources file (media)");
  // Has to be read before createChannels, since makeChannel decides on a trunk from this flag for
  // each ISDN channel. A failure here returns without emptying the container, to which nothing has
  // been added yet.
  if (!config->getBoolParameter(kDChannelMonitoringKey, m_bDChannelMonitoring)) {
    Assertion::report("in_hConfig->getBoolParameter(DIALOGIC_ISDN_D_CHANNEL_MONITORING, m_bDChannelMonitoring)",
                      m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(m_logger, "ISDN D-channel monitoring " << (m_bDChannelMonitoring ? "enabled" : "disabled"));
  std::vector<PSTNTaskChannel::BoardChannelPtr> boardChannels;
  if (!createChannels(config, *resources, boardChannels, *channels))
    return fail("failed to create the PSTN channels from the resources & the config");
  readNotifyDelays(*config);
  return true;
}

// Relies on the caller having checked that resource_group[0] and call_control[0] exist. A group
// joins the container only after all its channels are made, so a failure halfway through a group
// leaves that group out and the earlier ones in.
bool DialogicBoardRunnable::createChannels(const TSHandle<ROConfiguration>& config,
                                           const xml_rules_routing_rules& resources,
                                           std::vector<PSTNTaskChannel::BoardChannelPtr>& boardChannels,
                                           ChannelContainer& channels) {
  TraceScope scope(m_logger, "DialogicBoardRunnable::createChannels");
  // Names from an earlier run would otherwise still mark channels as ISDN; makeChannel fills the
  // set again.
  m_isdnChannelNames.clear();
  // makeChannel dereferences this pointer for each channel class, so the check stands before the
  // first group.
  if (m_pChannelNetIf == nullptr) {
    Assertion::report("m_pChannelNetIf != 0", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  const Dialogic::ChannelImplBase::DeviceManagerPtr deviceManager(m_pDevManager);
  for (const auto& deviceGroup : resources.resource_group[0]->call_control[0]->device_group) {
    // Direction and scheme are compared in lower case, so "In" and "Reverse Linear" are accepted,
    // while the messages print the text as it was written.
    const std::string direction = lowerCase(deviceGroup->direction);
    const std::string scheme = lowerCase(deviceGroup->outbound_hunting_scheme);
    QUORVEL_DEBUG(m_logger, "Device group name: " << deviceGroup->name);
    QUORVEL_DEBUG(m_logger, "Device group direction: " << deviceGroup->direction);
    QUORVEL_DEBUG(m_logger, "Device group outbound_hunting_scheme: " << deviceGroup->outbound_hunting_scheme);
    // An "in" group is refused for any non-empty scheme, even a valid one such as "linear". With
    // the scheme left out it passes and gets the linear default below.
    if (direction == "in" && !scheme.empty()) {
      QUORVEL_ERROR(m_logger, "Outbound hunting scheme don't apply to \"in\" device_group");
      return false;
    }
    ChannelContainer::GroupPtr group;
    // BIDIR stands for both "bidir" and an absent direction. An unknown word becomes
    // UNDEF_DIRECTION and is refused only after the scheme: direction "both" with scheme "random"
    // reports the scheme alone.
    PSTNChannel::Direction groupDirection = PSTNChannel::BIDIR;
    if (direction == "in") {
      groupDirection = PSTNChannel::IN;
    } else if (direction == "out") {
      groupDirection = PSTNChannel::OUT;
    } else if (direction.empty()) {
      QUORVEL_DEBUG(m_logger, "Using default bidir direction");
    } else if (direction != "bidir") {
      // Checked after the scheme, as the document is read in that order.
      groupDirection = PSTNChannel::UNDEF_DIRECTION;
    }
    // The comparator is a template argument of the group, so the scheme must be settled before the
    // group object can be made.
    if (scheme == "linear" || scheme.empty()) {
      if (scheme.empty()) QUORVEL_DEBUG(m_logger, "Using default linear outbound_hunting_scheme");
      group = new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::AscendingLinearComparator>(deviceGroup->name.c_str(),
                                                                                                groupDirection);
    } else if (scheme == "reverse linear") {
      group = new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::ReverseLinearComparator>(deviceGroup->name.c_str(),
                                                                                              groupDirection);
    } else {
      QUORVEL_ERROR(m_logger, "Invalid outbound_hunting_scheme: " << deviceGroup->outbound_hunting_scheme
                                                                  << "valid schemes: \"linear\" and \"reverse linear\"");
      return false;
    }
    if (groupDirection == PSTNChannel::UNDEF_DIRECTION) {
      QUORVEL_ERROR(m_logger, "Invalid direction: " << deviceGroup->direction
                                                    << "valid directions: \"bidir\" , \"in\" and \"out\"");
      return false;
    }
    for (const auto& range : deviceGroup->range) {
      QUORVEL_DEBUG(m_logger, "Range board index: " << range->board);
      QUORVEL_DEBUG(m_logger, "Range start index: " << range->start);
      QUORVEL_DEBUG(m_logger, "Range end index: " << range->end);
      // Both ends are included: start 1 and end 4 make four channels, start 4 and end 4 make one,
      // and a start above the end makes none.
      for (unsigned timeSlot = range->start; timeSlot <= range->end; ++timeSlot) {
        if (!makeChannel(config, *deviceGroup, range->board, timeSlot, deviceManager, boardChannels, *group))
          return false;
      }
    }
    // A name used twice is noticed only here, after the second group's channels, and any trunks
    // they needed, have been made.
    if (!channels.addGroup(group)) {
      QUORVEL_ERROR(m_logger, "More than one device group is named: "
                                  << deviceGroup->name
                                  << " in the PSTN resources configuration. (\"name\" "
                                  << " attribute of the \"device_group\" element). "
                                  << "Unique names must be specified.");
      return false;
    }
  }
  return true;
}

// Picks the channel class from the group's type and protocol, configures the channel and wraps it
// for the group. The unique_ptr owns the channel until configuration has succeeded, so an early
// return destroys it.
bool DialogicBoardRunnable::makeChannel(const TSHandle<ROConfiguration>& config,
                                        const xml_rules_device_group& deviceGroup, unsigned board, unsigned timeSlot,
                                        const Dialogic::ChannelImplBase::DeviceManagerPtr& deviceManager,
                                        std::vector<PSTNTaskChannel::BoardChannelPtr>& boardChannels,
                                        PSTNChannelGroup<PSTNTaskChannel>& group) {
  const std::string type = lowerCase(deviceGroup.type);
  // The type is matched in any case but the protocol exactly. A digital group with any protocol
  // other than "ISDN", "isdn" included, becomes a CAS channel and hands that text to its
  // configure().
  const bool isdn = type == "digital" && deviceGroup.protocol == "ISDN";
  std::unique_ptr<Dialogic::ChannelImplBase> channel;
  bool configured = false;
  if (type == "analog") {
    QUORVEL_DEBUG(m_logger, "Instantiating an analog channel");
    // The typed pointer is kept beside the owning one because each channel class has a configure()
    // with its own parameters.
    auto* analog = new Dialogic::AnalogChannel(*m_pChannelNetIf, getMediaEngine(), deviceManager);
    channel.reset(analog);
    configured = analog->configure(board, timeSlot, deviceGroup.protocol.c_str(), config);
  } else if (type == "digital") {
    QUORVEL_DEBUG(m_logger, "Instantiating an digital channel");
    if (isdn) {
      QUORVEL_DEBUG(m_logger, "Instantiating a ISDN channel");
      auto* isdnChannel = new Dialogic::ISDNChannel(*m_pChannelNetIf, getMediaEngine(), deviceManager);
      channel.reset(isdnChannel);
      // Only RLT_TRUE switches rlt on, and any board family other than SPRINGWARE is passed as
      // DM3.
      configured = isdnChannel->configure(
          static_cast<int>(board), static_cast<int>(timeSlot), deviceGroup.rlt == xml_rules_device_group::RLT_TRUE,
          static_cast<Dialogic::ISDNChannel::UserBEmulationMode>(deviceGroup.ssct_user_B_emulation_mode), config,
          deviceGroup.board_family == xml_rules_device_group::SPRINGWARE ? Dialogic::SpringWare : Dialogic::DM3);
    } else {
      QUORVEL_DEBUG(m_logger, "Instantiating a CAS channel");
      auto* cas = new Dialogic::CASChannel(*m_pChannelNetIf, getMediaEngine(), deviceManager);
      channel.reset(cas);
      configured = cas->configure(static_cast<int>(board), timeSlot, deviceGroup.protocol.c_str(), config);
    }
  } else {
    QUORVEL_ERROR(m_logger, "Error in the resources file : " << deviceGroup.type
                                                             << " is not a valid PSTN device group type. Valid types "
                                                                "are digital and analog.");
    return false;
  }
  if (!configured) return false;
  // The name has to be read before release() below, which leaves the unique_ptr null.
  if (isdn) addIsdnChannelName(channel->getName());
  const PSTNTaskChannel::BoardChannelPtr boardChannel(channel.release());
  boardChannels.push_back(boardChannel);
  // Asked for each ISDN channel, but a board that has its trunk just yields true, so slots 1 to 23
  // of one board share a single trunk. A trunk that fails ends the whole creation before this
  // channel joins its group.
  if (isdn && m_bDChannelMonitoring && !addIsdnTrunk(board, deviceGroup.board_family, config)) return false;
  group.addChannel(PSTNGatewayNetIfImpl::TaskChannelPtr(new PSTNTaskChannel(getNetIf(), boardChannel)));
  return true;
}

}  // namespace Quorvel
