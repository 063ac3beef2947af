#include "PSTNTaskChannelProxy.h"

namespace Quorvel {

bool PSTNTaskChannelProxy::enqueueEvent(PSTNEvent* event, const char* name) {
  return enqueue(new Event_MO(getProxyData(), event), name);
}

}  // namespace Quorvel
