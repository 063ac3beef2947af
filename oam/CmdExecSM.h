// One command that an executer offers to its children: the first child
// that handles it answers; when every child has refused, the answer lists,
// sorted and without repeats, the commands of the executer and all its
// children.
#pragma once

#include <memory>

#include <quorvel/Object>
#include <quorvel/StaticMemAllocator>
#include <quorvel/StringVector>

#include "OAMCmdExecObserver.h"
#include "OAMCommand.h"

namespace Quorvel {

class OAMCmdExecuterTaskImpl;

class CmdExecSM : public Object {
public:
  // Takes the observer; the one held before is destroyed.
  void initialize(OAMCmdExecuterTaskImpl* executer, const OAMCommand& cmd, OAMCmdExecObserver* observer);

  // Each returns whether the answer was taken.
  bool executeCommandSuccess(const char* name, const SoapOAM::SoapOAM__OAMCommandExecResult& result,
                             unsigned executerIndex);
  bool commandNotSupported(const char* name, const StringVector& childCommands, unsigned executerIndex);

  QUORVEL_STATIC_MEM_ACCOUNT("CmdExecSM")

private:
  // The assertions every answer passes.
  bool validAnswer(const char* name, unsigned executerIndex) const;

  OAMCmdExecuterTaskImpl* m_pTaskImpl = nullptr;
  std::unique_ptr<OAMCommand> m_pCommand;
  std::unique_ptr<OAMCmdExecObserver> m_pObserver;
  bool m_bFinal = false;
  unsigned m_uiNumExecuterLeft = 0;
  StringVector m_supportedCommands;
};

}  // namespace Quorvel
