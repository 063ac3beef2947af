#include "GWRoutingEvent.h"

namespace Quorvel {

std::ostream& GWRoutingEvent::write(std::ostream& os) const {
  switch (m_type) {
    case GET_ROUTING_RESULT:
      return os << "GET_ROUTING_RESULT";
    case URL_RESULT:
      return os << "URL_RESULT";
    case STOP:
      return os << "STOP";
  }
  return os << "???GWRoutingEvent?";
}

std::ostream& GWUrlResultEvent::write(std::ostream& os) const {
  GWRoutingEvent::write(os) << " Result: ";
  switch (m_result) {
    case GetURLReactorTask::Callback::FAILURE:
      return os << "FAILURE";
    case GetURLReactorTask::Callback::SUCCESS_NEW_FILE:
      return os << "SUCCESS_NEW_FILE";
    case GetURLReactorTask::Callback::SUCCESS_UPTODATE:
      return os << "SUCCESS_UPTODATE";
  }
  return os << "???Callback::ReturnedValue???";
}

}  // namespace Quorvel
