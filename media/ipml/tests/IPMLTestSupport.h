// What the IP media engine's tests share: a simulated board with IP media
// channels, and events of any type and data delivered to the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/ipm.h>
#include <dlgsim/srl.h>

#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>
#include <quorvel/TSHandle>

#include "DialogicIPMLDevice.h"
#include "quorvel-testing/CapturingAppender.h"

namespace IPMLTesting {

using namespace Quorvel;
using namespace Quorvel::Dialogic;

// A board with `channels` IP media channels ipmB1C1.. transmitting from slot
// 600, their RTP ports from `firstRtpPort` (0: the inventory's default).
inline void configureBoard(unsigned channels, unsigned firstRtpPort = 0) {
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  const std::string rtp = firstRtpPort != 0 ? " rtp=" + std::to_string(firstRtpPort) : "";
  const std::string text = "board dm3 DM3 SIM\nipm channels=" + std::to_string(channels) + rtp + " slot=600\n";
  ASSERT_TRUE(qsim::dlg::parseInventory(text, inventory, error)) << error;
  ASSERT_TRUE(qsim::dlg::configure(inventory));
}

// The event, posted on the device and taken by this thread (the device is
// in no thread group), as the event thread would see it.
inline IPMLEvent deliver(long device, long type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> copy = data;
  EXPECT_EQ(sr_putevt(device, static_cast<unsigned long>(type), static_cast<long>(copy.size()),
                      copy.empty() ? nullptr : copy.data(), 0),
            0);
  EXPECT_EQ(sr_waitevt(30000), 0);
  SRLEvent srl;
  srl.initialize();
  IPMLEvent event;
  EXPECT_TRUE(event.initialize(srl));
  return event;
}

inline void putField(std::vector<std::uint8_t>& out, std::uint32_t value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// IPMEV_GET_LOCAL_MEDIA_INFO's data: {media type, port, address} entries.
struct MediaEntry {
  std::uint32_t type;
  std::uint32_t port;
  std::string address;
};
inline std::vector<std::uint8_t> mediaInfo(const std::vector<MediaEntry>& entries) {
  std::vector<std::uint8_t> data;
  putField(data, static_cast<std::uint32_t>(entries.size()));
  for (const MediaEntry& entry : entries) {
    putField(data, entry.type);
    putField(data, entry.port);
    std::string address = entry.address;
    address.resize(32, '\0');
    data.insert(data.end(), address.begin(), address.end());
  }
  return data;
}

inline std::vector<std::uint8_t> xmitSlots(const std::vector<std::int32_t>& slots) {
  std::vector<std::uint8_t> data;
  putField(data, static_cast<std::uint32_t>(slots.size()));
  for (std::int32_t slot : slots) putField(data, static_cast<std::uint32_t>(slot));
  return data;
}

// A configuration with the catalogue's defaults and the given strings.
inline TSHandle<ROConfiguration> config(const std::vector<std::pair<std::string, std::string>>& strings = {},
                                        bool enableClose = false) {
  auto* map = new ParameterHashMap;
  for (const auto& [name, value] : strings) map->setStringParameter(name.c_str(), value.c_str());
  map->setBoolParameter("quorvel.media.debug.ipml.enableIpmClose", enableClose);
  ParameterInfoDB::getInstance().addDefaultsToConfig(*map);
  return TSHandle<ROConfiguration>(map);
}

}  // namespace IPMLTesting
