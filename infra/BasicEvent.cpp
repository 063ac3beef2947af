/*
 * Gives the name of an event type's constant, and a fixed placeholder for a number not listed
 * here.
 */
#include <quorvel/BasicEvent>

namespace Quorvel::BasicEvent {

const char* getTypeString(int type) {
  switch (type) {
    case eUNDEF: return "eUNDEF";
    case eSTART: return "eSTART";
    case eSTOP: return "eSTOP";
    case eKILL: return "eKILL";
    case ePROXY_DTOR: return "ePROXY_DTOR";
    default: return "BasicEvent=???";
  }
}

}  // namespace Quorvel::BasicEvent
