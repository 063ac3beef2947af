/*
 * Rewrites a URI so that its scheme is lower case and its host is an address where one can be
 * found. canonicalizeURI cuts out the host, resolveHost turns it into an address, through
 * GetHostByNameServer if need be, and the parts around it are put back as they were. The output
 * string is assigned only on success.
 */
#include "net/CanonicalUri.h"

#include <arpa/inet.h>
#include <strings.h>

#include <ace/Time_Value.h>

#include <algorithm>
#include <cctype>

#include "net/GetHostByNameServer.h"

namespace Net {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The dotted address the host stands for; false when it does not resolve
// within the limit.
bool resolveHost(const std::string& host, std::string& address, const ACE_Time_Value& timeLimit) {
  in_addr literal{};
  // front() needs a non-empty host, which canonicalizeURI checks before the call. A bracketed
  // literal is passed on without being parsed.
  if (host.front() == '[' || ::inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    address = host;
    return true;
  }
  if (host == "localhost") {
    address = "127.0.0.1";
    return true;
  }
  // Names under "invalid" never resolve (RFC 6761) and are not looked up:
  // the anonymous URI of RFC 3323 keeps its name.
  if (host == "invalid" || host.ends_with(".invalid")) {
    address = host;
    return true;
  }
  Quorvel::Hostent found;
  Quorvel::Hostent::GetHostByNameStatus status = Quorvel::Hostent::GHBN_FAILURE;
  const long sec = std::max<long>(timeLimit.sec(), 0);
  // A limit that is already past becomes zero: -1 s and 500000 us give 0 and 0, not half a second.
  const long usec = timeLimit.sec() < 0 ? 0 : std::max<long>(timeLimit.usec(), 0);
  if (!Quorvel::GetHostByNameServer::getInstance().getHostByName(host.c_str(), found, status, sec, usec)) return false;
  in_addr first{};
  // Relies on success meaning at least one address; HostResolver::resolve reports GHBN_NO_DATA for
  // an empty list.
  first.s_addr = found.getAddresses().front();
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &first, text, sizeof text) == nullptr) return false;
  address = text;
  return true;
}

}  // namespace

bool canonicalizeURI(const std::string& uri, std::string& canonicalUri, const ACE_Time_Value& timeLimit) {
  const std::size_t colon = uri.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  const std::string scheme = lowered(uri.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; }))
    return false;
  std::size_t start = colon + 1;
  const bool authority = uri.compare(start, 2, "//") == 0;
  if (authority) {
    start += 2;
  } else if (scheme != "sip" && scheme != "sips") {
    // Schemes without "//" other than sip and sips have no host to look up, so just the scheme is
    // lowered.
    canonicalUri = scheme + uri.substr(colon);
    return true;
  }
  // The user part of a SIP URI may hold ";", never an unescaped "@".
  const std::size_t end = uri.find_first_of(authority ? "/?#" : "?", start);
  // The search stops before the end, so an "@" in a query is not taken for the end of the user
  // part.
  const std::size_t at = uri.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at != std::string::npos && at >= start) start = at + 1;
  std::size_t hostEnd;
  if (uri.compare(start, 1, "[") == 0) {
    hostEnd = uri.find(']', start);
    if (hostEnd == std::string::npos) return false;
    ++hostEnd;
  } else {
    hostEnd = uri.find_first_of(":;?/#>", start);
    if (hostEnd == std::string::npos) hostEnd = uri.size();
  }
  const std::string host = lowered(uri.substr(start, hostEnd - start));
  if (host.empty()) return false;
  std::string address;
  if (!resolveHost(host, address, timeLimit)) return false;
  canonicalUri = scheme + uri.substr(colon, start - colon) + address + uri.substr(hostEnd);
  return true;
}

}  // namespace Net
