// The routing variables that the engines fill at configuration.
#pragma once

#include <quorvel/Logger>
#include <quorvel/ROConfiguration>

#include "GWRoutingRule.h"

namespace Quorvel {

// GW_HOST_IP: this host's addresses in the order the host query gives them,
// quorvel.net.primaryIPAddress first when it is one of them; possibly none.
void setHostIPAddresses(RoutingVarHash& vars, const ROConfiguration& config, const Logger& logger);

}  // namespace Quorvel
