/*
 * Turns the success or failure of an operation into an event that carries true or false, and
 * queues it through enqueueEvent_MO, whose result the caller gets back.
 */
#include <quorvel/OpStatusCallbackProxy>

namespace Quorvel {

std::ostream& OpStatusCallbackProxy::Event::write(std::ostream& os) const {
  return os << "OpStatus=" << (m_bSuccess ? "success" : "failure");
}

bool OpStatusCallbackProxy::opSuccess() {
  return enqueueEvent_MO(new Event(&getObjContainer(), getID(), true), "OpStatusCallbackProxy::opSuccess");
}

bool OpStatusCallbackProxy::opFailure() {
  return enqueueEvent_MO(new Event(&getObjContainer(), getID(), false), "OpStatusCallbackProxy::opFailure");
}

}  // namespace Quorvel
