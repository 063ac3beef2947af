/*
 * Fills GW_HOST_IP from the addresses the host query returns, then moves the configured primary
 * address to the front.
 */
#include "RoutingVars.h"

#include <algorithm>

#include <net/HostInfo.h>

namespace Quorvel {

void setHostIPAddresses(RoutingVarHash& vars, const ROConfiguration& config, const Logger& logger) {
  std::vector<std::string> addresses;
  Net::getHostIPAddress(addresses);
  StringVector& hostIP = vars["GW_HOST_IP"];
  hostIP.clear();
  for (const std::string& address : addresses) {
    QUORVEL_DEBUG(logger, "IP address alias of this host: " << address);
    hostIP.push_back(address);
  }
  std::string primary;
  if (config.getStringParameter("quorvel.net.primaryIPAddress", primary)) {
    const auto found = std::find(hostIP.begin(), hostIP.end(), primary);
    // Rotating instead of swapping keeps the others in order: A, B, C with primary C becomes C, A,
    // B.
    if (found != hostIP.end()) std::rotate(hostIP.begin(), found, found + 1);
  }
}

}  // namespace Quorvel
