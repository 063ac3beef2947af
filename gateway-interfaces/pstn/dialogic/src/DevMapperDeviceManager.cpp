/*
 * Answers what kind of device a name stands for by looking it up in the SRL device mapper. The
 * manager configures its base, fills the mapper and only then installs a factory that points at
 * that mapper, so lookups start on a filled table.
 */
#include "DevMapperDeviceManager.h"

#include <dlgsim/srl.h>

#include <quorvel/Assertion>
#include <quorvel/CachedLLLogger>

namespace Quorvel::Dialogic {

namespace {

const CachedLLLogger& factoryLogger() {
  static const CachedLLLogger logger("quorvel.pstn.dialogic.DevMapperMediaDeviceFactory");
  return logger;
}

}  // namespace

DevMapperDeviceManager::DevMapperDeviceManager(PSTNGatewayNetIfImpl& netIf) : DialogicDeviceManager(netIf) {
  setLogger(CachedLLLogger("quorvel.pstn.dialogic.DevMapperDeviceManager"));
}

bool DevMapperDeviceManager::configure(const TSHandle<ROConfiguration>& config) {
  // The order matters: the mapper is not initialized when the base configuration fails, and either
  // failure leaves the factory unreplaced.
  if (!DialogicDeviceManager::configure(config) || !m_devMapper.initialize()) return false;
  setMediaDeviceFactory(new DevMapperMediaDeviceFactory(&m_devMapper));
  return true;
}

bool DevMapperDeviceManager::isDeviceOnDualSpanThinBlade(const char* deviceName) {
  return m_devMapper.SRLDeviceIsOnDualSpanThinBlade(deviceName);
}

bool DevMapperDeviceManager::getPhysicalVoiceBoardNames(std::vector<std::string>& out_boardNames) {
  return m_devMapper.SRLGetPhysicalVOXBoardName(out_boardNames);
}

bool DevMapperMediaDeviceFactory::deviceIsCSP(const VoiceDeviceH& handle) {
  return hasSRLType(handle.getDeviceName(), TYPE_R4_CSP_CHANNEL);
}

bool DevMapperMediaDeviceFactory::deviceIsVoice(const std::string& name) const {
  return hasSRLType(name, TYPE_R4_VOX_CHANNEL);
}

// The type must match exactly, so a CSP channel does not count as a plain voice channel. False
// also covers a missing mapper and an unlisted name, which only the log tells apart from another
// type.
bool DevMapperMediaDeviceFactory::hasSRLType(const std::string& name, int type) const {
  if (m_pDevMapper == nullptr) {
    Assertion::report("! m_pDevMapper.isNull()", factoryLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const SRLDeviceInfo* device = m_pDevMapper->findDevice(name);
  if (device == nullptr) {
    QUORVEL_ERROR(factoryLogger(), "Could not find voice device " << name << " in SRL device mapper");
    return false;
  }
  return device->getType() == type;
}

}  // namespace Quorvel::Dialogic
