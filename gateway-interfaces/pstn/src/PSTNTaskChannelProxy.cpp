/*
 * Wraps an event in a method request that owns it and queues that request, and writes the shared
 * warning for INFO messages, listing their parameters.
 */
#include "PSTNTaskChannelProxy.h"

#include <quorvel/EnhancedAMDEvent>

namespace Quorvel {

bool PSTNTaskChannelProxy::enqueueEvent(PSTNEvent* event, const char* name) {
  return enqueue(new Event_MO(getProxyData(), event), name);
}

void PSTNTaskChannelProxy::warnInfoIgnored(const Logger& logger, const char* who,
                                           const std::vector<Parameter>& parameters) {
  QUORVEL_WARN(logger, who << " : PSTN Leg can not send INFO messages. Ignoring :\n" << parameters);
}

}  // namespace Quorvel
