// The device manager of the HMP 2.0 build: the board software's device
// mapper, filled when the manager is configured, tells plain voice channels
// from CSP ones, the devices of dual-span thin blades, and the physical
// voice boards whose call-progress tones the gateway updates.
#pragma once

#include <string>
#include <vector>

#include "DialogicDeviceManager.h"
#include "SRLDeviceMapper.h"

namespace Quorvel::Dialogic {

class DevMapperDeviceManager : public DialogicDeviceManager {
public:
  explicit DevMapperDeviceManager(PSTNGatewayNetIfImpl& netIf);

  // The manager's configuration, then the mapper's reading of the boards
  // and its voice device factory in place of the plain one (which stays
  // when the mapper cannot read them).
  bool configure(const TSHandle<ROConfiguration>& config) override;
  bool isDeviceOnDualSpanThinBlade(const char* deviceName) override;
  bool getPhysicalVoiceBoardNames(std::vector<std::string>& out_boardNames) override;

private:
  SRLDeviceMapper m_devMapper;
};

// The voice device factory over the mapper's SRL device types: a voice
// channel is one the SRL lists as a plain voice channel, a CSP device one it
// lists as a CSP channel.
class DevMapperMediaDeviceFactory : public DialogicMediaDeviceFactory {
public:
  // The mapper, not owned, outlives the factory.
  explicit DevMapperMediaDeviceFactory(const SRLDeviceMapper* devMapper) : m_pDevMapper(devMapper) {}

private:
  bool deviceIsCSP(const VoiceDeviceH& handle) override;
  bool deviceIsVoice(const std::string& name) const override;
  // Whether the mapper lists the device with that SRL type; an ERROR when it
  // does not list it.
  bool hasSRLType(const std::string& name, int type) const;

  const SRLDeviceMapper* m_pDevMapper;
};

}  // namespace Quorvel::Dialogic
