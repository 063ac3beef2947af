// What the call-leg machines see of the plug-in that owns them.
#pragma once

namespace Quorvel {

class VoipStateMachineNoT;

class VoipStateMachineOwner {
public:
  virtual ~VoipStateMachineOwner() = default;

  // A machine has ended its call: counted, and may complete a pending stop.
  virtual void stateMachineOutOfService(const VoipStateMachineNoT& machine) = 0;
};

}  // namespace Quorvel
