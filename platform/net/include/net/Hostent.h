// The result of a host-name look-up: the name asked for and its IPv4
// addresses (network byte order), the first one being the one to use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel {

class Hostent {
public:
  enum GetHostByNameStatus {
    GHBN_SUCCESS = 0,
    GHBN_HOST_NOT_FOUND,
    GHBN_TRY_AGAIN,
    GHBN_NO_RECOVERY,
    GHBN_NO_DATA,
    GHBN_TIMED_OUT,
    GHBN_FAILURE,
  };

  static const char* getGetHostByNameStatusString(GetHostByNameStatus status);

  void set(const std::string& name, std::vector<uint32_t> addresses);
  const std::string& getName() const { return m_Name; }
  const std::vector<uint32_t>& getAddresses() const { return m_Addresses; }

private:
  std::string m_Name;
  std::vector<uint32_t> m_Addresses;
};

}  // namespace Quorvel
