#include "net/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace Net {

namespace {

const HostQuery& systemQuery() {
  static const HostQuery query;
  return query;
}

std::atomic<const HostQuery*> g_query{nullptr};

const HostQuery& currentQuery() {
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
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
      continue;
    appendOnce((entry->ifa_flags & IFF_LOOPBACK) ? loopback : external, text);
  }
  ::freeifaddrs(list);
  for (const std::string& address : loopback)
    appendOnce(external, address);
  return external;
}

void setHostQuery(const HostQuery* query) {
  g_query.store(query, std::memory_order_release);
}

bool getHostname(std::string& name) {
  return currentQuery().hostname(name);
}

bool getHostIPAddress(std::vector<std::string>& addresses) {
  const std::vector<std::string> found = currentQuery().ipv4Addresses();
  addresses.insert(addresses.end(), found.begin(), found.end());
  return !found.empty();
}

}  // namespace Net
