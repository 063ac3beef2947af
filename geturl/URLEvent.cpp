#include "URLEvent.h"

namespace Quorvel {

std::ostream& GetURLReactorTask::URLEvent::write(std::ostream& os) const {
  static const char* const names[] = {"START", "ABORT", "PROXY_DTOR", "STOP"};
  return os << (m_iType >= START && m_iType <= STOP ? names[m_iType] : "???URLEvent?");
}

}  // namespace Quorvel
