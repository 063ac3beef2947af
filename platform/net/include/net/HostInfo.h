// The network support library's view of this host: its name and its IPv4
// addresses. Tests replace the source of both (a failing host name, a
// chosen address order) with setHostQuery.
#pragma once

#include <string>
#include <vector>

namespace Net {

// Where the host facts come from; the default asks the operating system.
class HostQuery {
public:
  virtual ~HostQuery() = default;
  // True and the name, or false when the name is unavailable.
  virtual bool hostname(std::string& name) const;
  // The dotted IPv4 addresses of the interfaces that are up: every other
  // interface in the system's order, then the loopback ones, each address
  // once; empty when none is found.
  virtual std::vector<std::string> ipv4Addresses() const;
};

// Replaces the host query of the process; null restores the system's. The
// query must outlive its use.
void setHostQuery(const HostQuery* query);

bool getHostname(std::string& name);

// This host's IP addresses (see HostQuery::ipv4Addresses), appended to
// addresses; false when there is none.
bool getHostIPAddress(std::vector<std::string>& addresses);

}  // namespace Net
