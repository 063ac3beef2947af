// Checks the address of a SoapOAM service before a client uses it: the
// SOAP runtime keeps only the low 16 bits of a port, so an address with a
// port above 65535 would reach another service.
#pragma once

#include <string>

namespace Quorvel {

class ServiceUrl {
public:
  // False, with why, when the URL has no host or a port that is not 1 to
  // 65535: "[scheme://]host[:port][/path]", an IPv6 host in brackets.
  static bool check(const std::string& url, std::string& why);
};

}  // namespace Quorvel
