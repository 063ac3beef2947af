// The OAM command of a caller that waits for the answer.
#pragma once

#include <ace/Time_Value.h>

#include <quorvel/Object>

#include <SoapOAMH.h>

#include "OAMCommand.h"

namespace Quorvel {

class SynchronousOAMCmdExecuter : public virtual Object {
public:
  // True when an answer came within `timeout` (ACE_Time_Value::max_time:
  // no limit); the answer, success or not, is then in `result`.
  virtual bool executeCommand(const OAMCommand& cmd, SoapOAM::SoapOAM__OAMCommandExecResult& result,
                              ACE_Time_Value timeout) = 0;
};

}  // namespace Quorvel
