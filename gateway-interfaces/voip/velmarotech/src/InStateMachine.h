// The call-leg machine of an inbound SIP call. Pooled by the plug-in and
// prepared for each call by initialize.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>
#include <quorvel/TimerScheduler>

#include "VoipStateMachine.h"

namespace Quorvel {

using InCallIfPtr = CountedObjPtr<CallInInterface, ReferenceCount>;

class InStateMachine : public VoipStateMachine<InCallIfPtr> {
public:
  InStateMachine();

  // The call identifier is set first; `callIf` is empty when the call
  // engine refused the call. Enters INITIAL.
  bool initialize(const CountedObjPtr<InStateMachine, ReferenceCount>& self, TimerScheduler& scheduler,
                  const InCallIfPtr& callIf);

  QUORVEL_STATIC_MEM_ACCOUNT("InStateMachine")
};

}  // namespace Quorvel
