// The device manager's walks over its lists of voice devices.
#include <algorithm>

#include "DialogicDeviceManager.h"

namespace Quorvel {

namespace {

// Returns the index of the first device that passes the test, or an empty Fallible when none does.
// Null handles are skipped before the test dereferences them, yet they still count as positions:
// with a null, A and B, where only B passes, the result is 2.
template <class Test>
Fallible<unsigned int> findFirst(const std::vector<MediaDeviceHandle>& devices, const Test& test) {
  for (unsigned int i = 0; i < devices.size(); ++i) {
    if (!devices[i].isNull() && test(*devices[i].get())) return i;
  }
  return {};
}

}  // namespace

bool DialogicDeviceManager::isDeviceOnDualSpanThinBlade(const char*) { return false; }

bool DialogicDeviceManager::getPhysicalVoiceBoardNames(std::vector<std::string>&) { return false; }

Fallible<unsigned int> DialogicDeviceManager::findFirstDualSpanDevice(const std::vector<MediaDeviceHandle>& devices) {
  return findFirst(devices,
                   [this](const DialogicMediaDevice& device) { return isDeviceOnDualSpanThinBlade(device.getName()); });
}

Fallible<unsigned int> DialogicDeviceManager::findFirstFlexibleDevice(
    const std::vector<MediaDeviceHandle>& devices) const {
  return findFirst(devices, [](const DialogicMediaDevice& device) { return device.routingTypeIsFlexible(); });
}

// Keeps the remaining handles in their order but moves them down. A, null, B becomes A, B, so B
// goes from index 2 to 1, and an index taken earlier from findFirst no longer fits.
void DialogicDeviceManager::removeNullHandles(std::vector<MediaDeviceHandle>& devices) {
  devices.erase(std::remove_if(devices.begin(), devices.end(),
                               [](const MediaDeviceHandle& handle) { return handle.isNull(); }),
                devices.end());
}

// These are the sizes of the candidate lists, not of the free pool: takeFromPool reads the lists
// as const, so a lent device is still counted.
bool DialogicDeviceManager::logFlexibleDevices() const {
  QUORVEL_DEBUG(getLogger(), "The following flexible dialogic media device were found: "
                                 << " Springware CAS: " << m_flexSpringwareCAS.size()
                                 << ", Springware not CAS: " << m_flexSpringwareNotCAS.size()
                                 << ", DM3 CAS: " << m_flexDM3CAS.size() << ", DM3 not CAS: " << m_flexDM3NotCAS.size()
                                 << ", BASIC CAS: " << m_flexBasicCAS.size()
                                 << ", BASIC not CAS: " << m_flexBasicNotCAS.size()
                                 << ", CSP CAS: " << m_flexCSPCAS.size() << ", CSP not CAS: " << m_flexCSPNotCAS.size());
  return true;
}

}  // namespace Quorvel
