// A component that executes OAM commands on its own thread.
#pragma once

#include <quorvel/Object>

#include "OAMCmdExecObserver.h"
#include "OAMCommand.h"

namespace Quorvel {

class OAMCmdExecuter : public virtual Object {
public:
  // Posts the command and returns at once: true when it was queued. The
  // executer owns the observer (never null) from here on, answers it
  // exactly once and then destroys it; a command it drops destroys the
  // observer unanswered.
  virtual bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) = 0;
};

}  // namespace Quorvel
