/*
 * Decides when a call that carries a recording leg has ended. The base extension's verdict stands
 * when it says the call is over; otherwise, if the call machine's leg hash holds a recording leg,
 * the numbers of legs and of establishments settle it.
 */
#include "GWRecordingCallExtension.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "GWCallSMImplBase.h"

namespace Quorvel::GW {

RecordingCallExtension::RecordingCallExtension(CallSMImplBase& callSM, const CallLegWrapperPtr& initiator)
    : BasicCallExtension(callSM), m_pInitiator(initiator), m_logger("quorvel.gw.RecordingCallExtension") {
  Assertion(!m_pInitiator.isNull(), "! m_pInitiator.isNull()", m_logger, QUORVEL_FILE, __LINE__);
}

bool RecordingCallExtension::recordingLegPresent() const {
  for (const auto& [proxyData, leg] : m_callSM.getCallLegHash()) {
    // A null entry is skipped here, yet it still counts in the hash size that callIsOver() takes.
    if (!leg.isNull() && leg->isRecordingLeg()) return true;
  }
  return false;
}

bool RecordingCallExtension::callIsOver() {
  TraceScope trace(m_logger, "RecordingCallExtension::callIsOver");
  bool over = BasicCallExtension::callIsOver();
  if (!over && recordingLegPresent()) {
    const std::size_t legs = m_callSM.getCallLegHash().size();
    const std::size_t establishments = m_callSM.getEstablishOutLegHash().size();
    // One leg is the recording leg alone. Two legs are that leg and one other, which ends the call
    // only with no establishment listed: even a finished one keeps it going.
    over = (legs == 1 && establishments == 0) || (legs == 1 && onlyEstablishmentIsFinished()) ||
           (legs == 2 && establishments == 0);
  }
  QUORVEL_DEBUG(m_logger, "RecordingCallExtension::callIsOver" << (over ? " : call is over" : " : call is NOT over"));
  return over;
}

}  // namespace Quorvel::GW
