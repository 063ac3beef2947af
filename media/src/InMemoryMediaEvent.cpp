/*
 * Gives in-memory media events their log text: a switch supplies the type name, and start and stop
 * events add a space and the direction after it.
 */
#include <quorvel/InMemoryMediaEvent>

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

QUORVEL_FILE_LOGGER(inMemoryEventLogger, "quorvel.media.InMemoryEvent")

const char* InMemoryMediaEvent::getTypeString(Type type) {
  switch (type) {
    case eDEVICE_CTOR: return "eDEVICE_CTOR";
    case eDEVICE_DTOR: return "eDEVICE_DTOR";
    case eSTART_STREAMING: return "eSTART_STREAMING";
    case eSTARTED_STREAMING: return "eSTARTED_STREAMING";
    case eSTART_STREAMING_FAILED: return "eSTART_STREAMING_FAILED";
    case eSTOP_STREAMING: return "eSTOP_STREAMING";
    case eSTOPPED_STREAMING: return "eSTOPPED_STREAMING";
    case eSTOP_STREAMING_FAILED: return "eSTOP_STREAMING_FAILED";
    case eDEVICE_CALLBACK_CTOR: return "eDEVICE_CALLBACK_CTOR";
    case eDEVICE_CALLBACK_DTOR: return "eDEVICE_CALLBACK_DTOR";
    case eUNDEF: return "eUNDEF";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler can warn when a new type has no case.
  return "???";
}

std::ostream& InMemoryStartStopEventImpl::write(std::ostream& os) const {
  return os << getTypeString(getType()) << ' ' << MediaEndpoint::getDirectionString(getDirection());
}

}  // namespace Quorvel
