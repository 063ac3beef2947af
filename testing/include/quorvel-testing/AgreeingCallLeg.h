// A call leg that agrees to everything it is told: the base of the test
// legs that care about a few operations only.
#pragma once

#include <vector>

#include <quorvel/CallInterface>

namespace Quorvel::Testing {

template <class Leg>
class AgreeingCallLeg : public Leg {
public:
  bool inviteAccepted(RingType) override { return true; }
  bool inviteRejected(ConnectionFailureType) override { return true; }
  bool remoteConnected(Call::ConnectionType) override { return true; }
  bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
};

}  // namespace Quorvel::Testing
