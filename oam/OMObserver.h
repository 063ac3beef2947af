// Receives the answer to one OM question, on the reporter's thread.
#pragma once

#include <quorvel/Object>
#include <quorvel/ParameterValue>

namespace Quorvel {

class OMObserver : public virtual Object {
public:
  // Each returns whether the observer accepted the answer.
  virtual bool getOMSuccess(const char* name, const ParameterValue& value) = 0;
  virtual bool getOMFailure(const char* name) = 0;
};

}  // namespace Quorvel
