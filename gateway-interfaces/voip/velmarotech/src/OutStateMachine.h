// The call-leg machine of an outbound SIP leg. Pooled by the plug-in and
// prepared for each leg by initialize.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>
#include <quorvel/TimerScheduler>

#include "VoipEndpointFactory.h"
#include "VoipStateMachine.h"

namespace Quorvel {

using OutCallIfPtr = CountedObjPtr<CallOutInterface, ReferenceCount>;

class OutStateMachine : public VoipStateMachine<OutCallIfPtr> {
public:
  OutStateMachine();

  // Gives the machine a fresh SIP leg whose media asks `factory` for its
  // endpoints, and enters INITIAL.
  bool initialize(const OutCallIfPtr& callIf, VoipEndpointFactory& factory, TimerScheduler& scheduler);

  QUORVEL_STATIC_MEM_ACCOUNT("OutStateMachine")
};

}  // namespace Quorvel
