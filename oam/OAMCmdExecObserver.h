// Receives the answer to one OAM command, on the executer's thread.
#pragma once

#include <quorvel/Object>
#include <quorvel/StringVector>

#include <SoapOAMH.h>

namespace Quorvel {

class OAMCmdExecObserver : public virtual Object {
public:
  // The command was handled, whatever m_bExecSuccess says.
  virtual bool executeCommandSuccess(const SoapOAM::SoapOAM__OAMCommandExecResult& result) = 0;
  // Nobody handles this name; the commands that are supported.
  virtual bool executeCommandFailure(const StringVector& supportedCommands) = 0;
};

}  // namespace Quorvel
