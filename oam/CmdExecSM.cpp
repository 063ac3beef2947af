/*
 * Counts the children's answers to one command and gives the observer it owns a single answer.
 * initialize comes first: it stores the command and the executer that validAnswer checks each
 * answer against. A success settles the command at once, while refusals add their commands to
 * m_supportedCommands until the last one sends the merged list. The observer is destroyed as soon
 * as it has its answer.
 */
#include "CmdExecSM.h"

#include <algorithm>
#include <cstring>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

#include "OAMCmdExecuterTaskImpl.h"

QUORVEL_FILE_LOGGER(cmdExecSMLogger, "quorvel.oam.CmdExecSM")

namespace Quorvel {

void CmdExecSM::initialize(OAMCmdExecuterTaskImpl* executer, const OAMCommand& cmd, OAMCmdExecObserver* observer) {
  m_pTaskImpl = executer;
  m_pCommand.reset(cmd.clone());
  m_pObserver.reset(observer);
  m_bFinal = false;
  m_uiNumExecuterLeft = static_cast<unsigned>(executer->m_vChildOAMCmdExecuter.size());
  // The executer's own commands go in first; refusals then append the children's.
  executer->getSupportedCommands(m_supportedCommands);
}

bool CmdExecSM::validAnswer(const char* in_szCmdName, unsigned in_uiReporterIndex) const {
  const bool sameName = std::strcmp(m_pCommand->getName(), in_szCmdName) == 0;
  Assertion(sameName, "ACE_OS_String::strcmp(m_pCommand->getName(), in_szCmdName) == 0", cmdExecSMLogger(),
            QUORVEL_FILE, __LINE__);
  const bool knownChild = in_uiReporterIndex < m_pTaskImpl->m_vChildOAMCmdExecuter.size();
  Assertion(knownChild, "in_uiReporterIndex < m_pTaskImpl->m_vChildOAMCmdExecuter.size()", cmdExecSMLogger(),
            QUORVEL_FILE, __LINE__);
  return sameName && knownChild;
}

bool CmdExecSM::executeCommandSuccess(const char* name, const SoapOAM::SoapOAM__OAMCommandExecResult& result,
                                      unsigned executerIndex) {
  if (!validAnswer(name, executerIndex)) return false;
  if (m_bFinal) {
    QUORVEL_WARN(cmdExecSMLogger(), "unexpected ExecCmd success in final state. Ignoring");
    return true;
  }
  // A success does not lower m_uiNumExecuterLeft: with three children and one success, two
  // refusals still leave it at 1.
  m_bFinal = true;
  m_pObserver->executeCommandSuccess(result);
  m_pObserver.reset();
  return true;
}

bool CmdExecSM::commandNotSupported(const char* name, const StringVector& childCommands, unsigned executerIndex) {
  QUORVEL_DEBUG(cmdExecSMLogger(), "in_szCmdName=" << name << "\nin_uiReporterIndex=" << executerIndex
                                                   << "\nm_uiNumExecuter="
                                                   << m_pTaskImpl->m_vChildOAMCmdExecuter.size());
  if (!validAnswer(name, executerIndex)) return false;
  Assertion(m_uiNumExecuterLeft > 0, "m_uiNumExecuterLeft > 0", cmdExecSMLogger(), QUORVEL_FILE, __LINE__);
  if (m_uiNumExecuterLeft == 0) return false;
  --m_uiNumExecuterLeft;
  // After a success a late refusal is still counted, but its commands are dropped, for the
  // observer is gone.
  if (m_bFinal) return true;
  m_supportedCommands.insert(m_supportedCommands.end(), childCommands.begin(), childCommands.end());
  if (m_uiNumExecuterLeft == 0) {
    m_bFinal = true;
    // unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a, b,
    // b and then a, b.
    std::sort(m_supportedCommands.begin(), m_supportedCommands.end());
    m_supportedCommands.erase(std::unique(m_supportedCommands.begin(), m_supportedCommands.end()),
                              m_supportedCommands.end());
    m_pObserver->executeCommandFailure(m_supportedCommands);
    m_pObserver.reset();
  }
  return true;
}

}  // namespace Quorvel
