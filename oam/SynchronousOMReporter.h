// The OM question of a caller that waits for the answer.
#pragma once

#include <ace/Time_Value.h>

#include <quorvel/Object>
#include <quorvel/ParameterValue>

namespace Quorvel {

class SynchronousOMReporter : public virtual Object {
public:
  // Waits at most `timeout` (ACE_Time_Value::max_time: no limit); false
  // when no value came.
  virtual bool getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) = 0;
};

}  // namespace Quorvel
