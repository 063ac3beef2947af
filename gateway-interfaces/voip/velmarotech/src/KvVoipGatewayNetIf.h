// The SIP network-interface plug-in as its call-leg machines see it.
#pragma once

namespace Quorvel {

class KvVoipGatewayNetIf {
public:
  virtual ~KvVoipGatewayNetIf() = default;

  // A machine has ended its call: counted, and may complete a pending stop.
  virtual void stateMachineOutOfService() = 0;
};

}  // namespace Quorvel
