// The base of every state of the PSTN machines.
#pragma once

#include <quorvel/TimeoutStateInterface>

#include "PSTNEvent.h"

namespace Quorvel {

class PSTNState : public virtual TimeoutStateInterface<PSTNEvent> {
public:
  PSTNState();
};

}  // namespace Quorvel
