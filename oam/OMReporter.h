// A component that computes OMs on demand, on its own thread.
#pragma once

#include <quorvel/Object>

#include "OMObserver.h"

namespace Quorvel {

class OMReporter : public virtual Object {
public:
  // Posts the question and returns at once: true when it was queued. The
  // reporter owns the observer from here on, answers it exactly once on its
  // own thread and then destroys it; a question it drops destroys the
  // observer unanswered.
  virtual bool getOM(const char* name, OMObserver* observer) = 0;
};

}  // namespace Quorvel
