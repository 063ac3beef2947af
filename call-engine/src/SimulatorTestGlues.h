// The test glues of the call-engine simulator: each turns the user lines of
// a script into operations on one leg of the plug-in under test. They run
// on the simulator's thread.
#pragma once

#include <memory>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TestInstructionSink>

namespace Quorvel {

class CallEngineSimulator;

// Drives an inbound leg: "inviteAccepted", "inviteRejected",
// "remoteConnected", "remoteConnFailed", "hangup", "sendInfoMsg"; "exit"
// stops the simulator. Transfers are not simulated.
class MyInTestGlue : public TestInstructionSink {
public:
  // Takes the leg.
  MyInTestGlue(CallEngineSimulator& simulator, InCallLeg* leg) : m_simulator(simulator), m_pInCallLeg(leg) {}
  bool eatInstruction(const TestInstruction& instruction) override;
  QUORVEL_STATIC_MEM_ACCOUNT("MyInTestGlue")

private:
  CallEngineSimulator& m_simulator;
  CountedObjPtr<InCallLeg, ReferenceCount> m_pInCallLeg;
};

// Drives an outbound leg: "invite <caller> <number> [recording] [tcp]",
// "hangup", "transferAccepted", "transferFailure", "transferSuccess",
// "sendInfoMsg".
class MyOutTestGlue : public TestInstructionSink {
public:
  bool eatInstruction(const TestInstruction& instruction) override;
  // Takes the leg; one held before is deleted.
  void setLeg(OutCallLeg* leg) { m_hOutCallLeg.reset(leg); }
  QUORVEL_STATIC_MEM_ACCOUNT("MyOutTestGlue")

private:
  bool invite(const std::string& line);

  std::unique_ptr<OutCallLeg> m_hOutCallLeg;
};

}  // namespace Quorvel
