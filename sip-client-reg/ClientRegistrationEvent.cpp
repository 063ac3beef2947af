/*
 * Maps an event type to its printable name through a table indexed by the enum value, so both must
 * keep the same order.
 */
#include "ClientRegistrationEvent.h"

#include <iterator>

namespace Quorvel {

const char* ClientRegistrationEvent::getTypeString(unsigned type) {
  static const char* const names[] = {"eREGISTER", "eUNREGISTER", "eFINAL_RESPONSE", "eTRANSACTION_TIMEOUT",
                                      "eSTATE_TIMEOUT", "eSTOP", "eKILL"};
  return type < std::size(names) ? names[type] : "???";
}

}  // namespace Quorvel
