// The network support library's view of this host: its name and its IPv4
// addresses. Tests replace the source of both (a failing host name, a
// chosen address order, the interface towards a destination) with
// setHostQuery.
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
  // True and the address of the local interface that packets to the dotted
  // IPv4 destination leave from (asks the routing table, at most once a
  // second a destination; sends nothing).
  virtual bool interfaceFor(const std::string& destination, std::string& address) const;
  // True and the address of the interface that holds the default route.
  virtual bool defaultRouteAddress(std::string& address) const;

private:
  // The routing table's answer, asked through a connected probe socket.
  static bool probeInterfaceFor(const std::string& destination, std::string& address);
};

// Replaces the host query of the process; null restores the system's. The
// query must outlive its use.
void setHostQuery(const HostQuery* query);

bool getHostname(std::string& name);

// This host's IP addresses (see HostQuery::ipv4Addresses), appended to
// addresses; false when there is none.
bool getHostIPAddress(std::vector<std::string>& addresses);

// The address of the default-route interface; without a default route the
// first other address that is up, else "127.0.0.1", so that a stack on an
// isolated machine still starts.
std::string getPrimaryIPAddress();

// The local interface through which a destination is reached.
class Interface {
public:
  // True and the interface when the routing table knows the way.
  static bool getForDestination(const std::string& destination, Interface& found);
  const std::string& getIPAdress() const { return m_address; }

private:
  std::string m_address;
};

}  // namespace Net
