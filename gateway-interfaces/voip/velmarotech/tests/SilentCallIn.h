// The call engine's side of an inbound call that takes every invitation
// and is told nothing else.
#pragma once

#include <vector>

#include <quorvel/CallInterface>

namespace Quorvel::Testing {

class SilentCallIn : public CallInInterface {
public:
  bool invite(const CallLegInfo&) override { return true; }
  bool transfer(const CallLegInfo&) override { return true; }
  bool remoteHungUp() override { return true; }
  bool mediaAvailable() override { return true; }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }
};

}  // namespace Quorvel::Testing
