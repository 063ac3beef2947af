// Voice channels that may listen to any time slot of the CT bus, with and
// without continuous speech processing.
#pragma once

#include <list>

#include "DialogicCSPVoiceDeviceImpl.h"
#include "DialogicRoutableDevice.h"
#include "DialogicVoiceDeviceImpl.h"

namespace Quorvel {

class DialogicRoutableVoiceDeviceImpl : public DialogicRoutableDevice, public virtual DialogicVoiceDeviceImpl {
public:
  DialogicRoutableVoiceDeviceImpl();
  ~DialogicRoutableVoiceDeviceImpl() override;

  RoutingType getRoutingType() const override { return eROUTING_FLEXIBLE; }
  bool getSupportedSignalingTypes(std::list<int>& out) const override;
  bool listen(long timeslot) override;
  bool unlisten() override;

  // Filled by the factory.
  void setSupportedSignalingTypes(const std::list<int>& types) { m_signalingTypes = types; }

private:
  std::list<int> m_signalingTypes;
};

class DialogicRoutableCSPVoiceDeviceImpl : public DialogicRoutableVoiceDeviceImpl, public DialogicCSPVoiceDeviceImpl {
public:
  DialogicRoutableCSPVoiceDeviceImpl();
  ~DialogicRoutableCSPVoiceDeviceImpl() override;
};

}  // namespace Quorvel
