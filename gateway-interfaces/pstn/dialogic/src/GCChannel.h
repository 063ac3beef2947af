// The GlobalCall side of a channel as the device manager reads it when the
// channel opens its line device.
#pragma once

#include <quorvel/Fallible>

#include "DialogicDefs.h"
#include "PSTNSignalingType.h"

namespace Quorvel::Dialogic {

class GCChannel {
public:
  virtual ~GCChannel() = default;

  virtual long getLineDev() const = 0;
  virtual PSTN::SignalingType getSignalingType() const = 0;
  virtual BoardFamily getBoardFamily() const = 0;
  virtual int getNetworkDeviceHandle() const = 0;
  // Invalid when the network device has no CT-bus transmit slot.
  virtual Fallible<long> getNetworkTimeSlot() const = 0;
  virtual const char* getName() const = 0;
};

}  // namespace Quorvel::Dialogic
