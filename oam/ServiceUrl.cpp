/*
 * Cuts a service URL into host and port by hand and stops at the first part that cannot be used,
 * leaving the reason in why; a URL without a port passes once it has a host.
 */
#include "ServiceUrl.h"

#include <algorithm>
#include <cctype>

namespace Quorvel {

bool ServiceUrl::check(const std::string& url, std::string& why) {
  const auto scheme = url.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const std::string authority = url.substr(hostStart, url.find_first_of("/?#", hostStart) - hostStart);
  std::size_t hostEnd = authority.find(':');
  if (!authority.empty() && authority.front() == '[') {
    const auto bracket = authority.find(']');
    // The colons inside the brackets belong to the address: in "[::1]:8080" the search starts at
    // index 4 and finds index 5.
    hostEnd = bracket == std::string::npos ? std::string::npos : authority.find(':', bracket);
  }
  if (authority.substr(0, hostEnd).empty()) {
    why = "no host in the service URL " + url;
    return false;
  }
  if (hostEnd == std::string::npos) return true;
  const std::string port = authority.substr(hostEnd + 1);
  // At most five digits, so std::stoul below can neither throw nor overflow.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digits || std::stoul(port) == 0 || std::stoul(port) > 65535) {
    why = "the port of the service URL " + url + " must be 1 to 65535, not \"" + port + "\"";
    return false;
  }
  return true;
}

}  // namespace Quorvel
