// The PSTN network interface as the gateway loads it: a network-interface
// task that also applies channel operations.
#pragma once

#include <quorvel/OAMGatewayNetIf>

#include "ObjectWithChannelOps.h"

namespace Quorvel {

class PSTNGatewayNetIf : public virtual OAMGatewayNetIf, public virtual ObjectWithChannelOps {
public:
  ~PSTNGatewayNetIf() override = default;
};

}  // namespace Quorvel
