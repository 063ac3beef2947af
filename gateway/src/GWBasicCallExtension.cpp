/*
 * Judges whether a call has ended from the current sizes of the call machine's leg and
 * establishment tables, keeping no state of its own.
 */
#include "GWBasicCallExtension.h"

#include <quorvel/TraceScope>

#include "GWCallSMImplBase.h"

namespace Quorvel::GW {

bool BasicCallExtension::onlyEstablishmentIsFinished() const {
  const auto& establishments = m_callSM.getEstablishOutLegHash();
  // The size test comes first, so begin() is not dereferenced on an empty table.
  return establishments.size() == 1 && establishments.begin()->second->isInitiatorLegOver();
}

bool BasicCallExtension::callIsOver() {
  const LoggingIdLogger& logger = m_callSM.getLogger();
  TraceScope trace(logger, "BasicCallExtension::callIsOver");
  const std::size_t legs = m_callSM.getCallLegHash().size();
  const std::size_t establishments = m_callSM.getEstablishOutLegHash().size();
  QUORVEL_DEBUG(logger, "m_callLegHash.size()=" << legs);
  QUORVEL_DEBUG(logger, "m_establishOutLegHash.size()=" << establishments);
  // One leg beside one establishment is not over, even when that establishment's initiator is.
  const bool over = (legs == 0 && establishments == 0) || (legs == 0 && onlyEstablishmentIsFinished()) ||
                    (legs == 1 && establishments == 0);
  QUORVEL_DEBUG(logger, (over ? "call is over" : "call is NOT over"));
  return over;
}

}  // namespace Quorvel::GW
