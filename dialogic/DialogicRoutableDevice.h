// A voice device that can be joined to any time slot of the CT bus.
#pragma once

#include <list>

namespace Quorvel {

class DialogicRoutableDevice {
public:
  // The PSTN::SignalingType values the channel can serve.
  virtual bool getSupportedSignalingTypes(std::list<int>& out) const = 0;
  virtual bool listen(long timeslot) = 0;
  virtual bool unlisten() = 0;
  virtual ~DialogicRoutableDevice() = default;
};

}  // namespace Quorvel
