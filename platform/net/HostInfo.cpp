/*
 * Answers questions about this host: its name, its IPv4 addresses and the local address used
 * towards a destination. The free functions at the end ask currentQuery(), which is the HostQuery
 * installed by setHostQuery or else one that asks the system. Installing a substitute thus changes
 * the answers for all of these functions at once.
 */
#include "net/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace Net {

namespace {

const HostQuery& systemQuery() {
  static const HostQuery query;
  return query;
}

// Not owned: an installed query must stay alive for as long as a call may use it. Null selects
// systemQuery().
std::atomic<const HostQuery*> g_query{nullptr};

const HostQuery& currentQuery() {
  // Pairs with the release store in setHostQuery, so a thread that sees the pointer also sees the
  // object fully built.
  const HostQuery* query = g_query.load(std::memory_order_acquire);
  return query ? *query : systemQuery();
}

void appendOnce(std::vector<std::string>& list, const std::string& address) {
  if (std::find(list.begin(), list.end(), address) == list.end())
    list.push_back(address);
}

}  // namespace

bool HostQuery::hostname(std::string& name) const {
  char buffer[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the zero at the end survives even if the name is
  // cut short.
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
    return false;
  name = buffer;
  return true;
}

std::vector<std::string> HostQuery::ipv4Addresses() const {
  std::vector<std::string> external;
  std::vector<std::string> loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return {};
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before the
    // family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
      continue;
    appendOnce((entry->ifa_flags & IFF_LOOPBACK) ? loopback : external, text);
  }
  ::freeifaddrs(list);
  // Loopback addresses go last, so a caller that takes the first entry gets an external one if
  // there is any.
  for (const std::string& address : loopback)
    appendOnce(external, address);
  return external;
}

bool HostQuery::interfaceFor(const std::string& destination, std::string& address) const {
  // The SIP stack asks for every request it sends; a probe costs four
  // system calls, and routes change far more rarely than once a second.
  static std::mutex mutex;
  // Static, so it is shared by all HostQuery objects and guarded by the mutex above.
  static std::unordered_map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>> recent;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = recent.find(destination);
    if (known != recent.end() && now - known->second.second < std::chrono::seconds(1)) {
      address = known->second.first;
      return true;
    }
  }
  // Probed without the lock, so a slow probe does not hold up other threads; two of them may probe
  // the same destination, and the later result stays. A failure is not remembered, so the next
  // call probes again.
  if (!probeInterfaceFor(destination, address))
    return false;
  std::lock_guard<std::mutex> lock(mutex);
  // Bounds the memory used for many destinations. Dropping everything costs little, as entries
  // serve for one second only.
  if (recent.size() >= 1024)
    recent.clear();
  recent[destination] = {address, now};
  return true;
}

bool HostQuery::probeInterfaceFor(const std::string& destination, std::string& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  // Accepts a dotted IPv4 address only; a host name fails here.
  if (::inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1)
    return false;
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return false;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a UDP socket sends nothing. It makes the kernel choose a route and a source
  // address, which getsockname then reads.
  const bool known = ::connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  ::close(probe);
  char text[INET_ADDRSTRLEN] = {};
  if (!known || !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
    return false;
  address = text;
  return true;
}

bool HostQuery::defaultRouteAddress(std::string& address) const {
  // /proc/net/route: "Iface Destination Gateway ..." with hexadecimal fields.
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::string device;
  // The first line holds the column titles.
  std::getline(routes, line);
  while (device.empty() && std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination;
    if (fields >> name >> destination && destination == "00000000")
      device = name;
  }
  if (device.empty())
    return false;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return false;
  bool found = false;
  // Stops at the first IPv4 address of that device whose interface is up.
  for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
        device != entry->ifa_name)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      address = text;
      found = true;
    }
  }
  ::freeifaddrs(list);
  return found;
}

void setHostQuery(const HostQuery* query) {
  g_query.store(query, std::memory_order_release);
}

bool getHostname(std::string& name) {
  return currentQuery().hostname(name);
}

bool getHostIPAddress(std::vector<std::string>& addresses) {
  const std::vector<std::string> found = currentQuery().ipv4Addresses();
  // Appends to what the caller already has; the return value tells whether this call found any.
  addresses.insert(addresses.end(), found.begin(), found.end());
  return !found.empty();
}

std::string getPrimaryIPAddress() {
  std::string address;
  if (currentQuery().defaultRouteAddress(address))
    return address;
  // Without a default route address, the first one outside 127.x.x.x is taken; loopback is the
  // last resort, so the result is never empty by this path.
  for (const std::string& candidate : currentQuery().ipv4Addresses()) {
    if (candidate.rfind("127.", 0) != 0)
      return candidate;
  }
  return "127.0.0.1";
}

bool Interface::getForDestination(const std::string& destination, Interface& found) {
  return currentQuery().interfaceFor(destination, found.m_address);
}

}  // namespace Net
