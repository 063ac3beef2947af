/*
 * Maps each look-up status to a fixed text and stores the name and addresses of an answer.
 */
#include "net/Hostent.h"

namespace Quorvel {

const char* Hostent::getGetHostByNameStatusString(GetHostByNameStatus status) {
  switch (status) {
    case GHBN_SUCCESS: return "Success";
    case GHBN_HOST_NOT_FOUND: return "Host not found";
    case GHBN_TRY_AGAIN: return "Temporary failure in name resolution";
    case GHBN_NO_RECOVERY: return "Non-recoverable failure in name resolution";
    case GHBN_NO_DATA: return "No address associated with the name";
    case GHBN_TIMED_OUT: return "Name resolution timed out";
    case GHBN_FAILURE: return "Name resolution failed";
  }
  // Only a value outside the enumeration gets here, for instance one cast from an integer.
  return "Unknown status";
}

void Hostent::set(const std::string& name, std::vector<uint32_t> addresses) {
  m_Name = name;
  // Taken by value and moved, so a caller that hands over a temporary pays for no copy.
  m_Addresses = std::move(addresses);
}

}  // namespace Quorvel
