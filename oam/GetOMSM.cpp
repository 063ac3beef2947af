/*
 * Gathers the reporters' answers to one question into the future given to initialize, which must
 * run before an answer comes in. Both answer methods check name and index, then turn away what
 * comes in the final state. m_bAskAll picks the rule: without it one answer ends the machine, with
 * it countAnswer runs down m_uiNumReporterLeft and the machine is final at zero.
 */
#include "GetOMSM.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "OAMManager.h"

QUORVEL_FILE_LOGGER(getOMSMLogger, "quorvel.oam.GetOMSM")

namespace Quorvel {

void GetOMSM::initialize(OAMManager* manager, const char* name, const OMFuture& future, bool askAll) {
  m_pOamManager = manager;
  m_strOMName = name;
  m_future = future;
  m_bAskAll = askAll;
  m_bFinal = false;
  // Set in both modes, but counted down only when m_bAskAll is true.
  m_uiNumReporterLeft = static_cast<unsigned>(manager->m_vOMReporter.size());
}

bool GetOMSM::validAnswer(const char* in_szOMName, unsigned in_uiReporterIndex) const {
  const bool sameName = m_strOMName == in_szOMName;
  Assertion(sameName, "m_strOMName == in_szOMName", getOMSMLogger(), QUORVEL_FILE, __LINE__);
  const bool knownReporter = in_uiReporterIndex < m_pOamManager->m_vOMReporter.size();
  Assertion(knownReporter, "in_uiReporterIndex < m_pOamManager->m_vOMReporter.size()", getOMSMLogger(), QUORVEL_FILE,
            __LINE__);
  return sameName && knownReporter;
}

bool GetOMSM::countAnswer() {
  Assertion(m_uiNumReporterLeft > 0, "m_uiNumReporterLeft > 0", getOMSMLogger(), QUORVEL_FILE, __LINE__);
  if (m_uiNumReporterLeft == 0) return false;
  --m_uiNumReporterLeft;
  return true;
}

bool GetOMSM::getOMSuccess(const char* name, const ParameterValue& value, unsigned reporterIndex) {
  if (!validAnswer(name, reporterIndex)) return false;
  if (m_bFinal) {
    QUORVEL_WARN(getOMSMLogger(), "unexpected OM success in final state. Ignoring");
    return true;
  }
  if (m_bAskAll) {
    if (!countAnswer()) return false;
    // A success completes the future but leaves the machine open for the answers still due: with
    // three reporters, m_bFinal turns true at the third answer.
    m_bFinal = m_uiNumReporterLeft == 0;
    m_pOamManager->m_omReporterCache[m_strOMName] = reporterIndex;
  } else {
    m_bFinal = true;
  }
  // The future keeps the first value it is given.
  m_future.set(Fallible<ParameterValue>(value));
  return true;
}

bool GetOMSM::getOMFailure(const char* name, unsigned reporterIndex) {
  QUORVEL_DEBUG(getOMSMLogger(), "in_szOMName=" << name << "\nin_uiReporterIndex=" << reporterIndex
                                                << "\nm_uiNumReporter=" << m_pOamManager->m_vOMReporter.size());
  if (!validAnswer(name, reporterIndex)) return false;
  if (m_bFinal) {
    QUORVEL_WARN(getOMSMLogger(), "unexpected OM failure in final state. Ignoring");
    return true;
  }
  if (m_bAskAll) {
    if (!countAnswer()) return false;
    if (m_uiNumReporterLeft > 0) return true;
  }
  // When an earlier reporter succeeded, this empty value changes nothing, as the future already
  // has its first one.
  m_future.set(Fallible<ParameterValue>());
  m_bFinal = true;
  return true;
}

}  // namespace Quorvel
