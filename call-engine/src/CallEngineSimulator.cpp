/*
 * Connects call legs to the test runs of TestSimulator, in one of two modes. In master mode the
 * glue factory asks the out-leg engine for a leg for each test; in slave mode getCall makes a test
 * out of each leg it is handed. Either way a glue holds the leg and a call interface is built on
 * the test's event sink. Slave tests run the script named in setSlaveMode, so that call must
 * precede getCall.
 */
#include <quorvel/CallEngineSimulator>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "SimulatorCallInterfaces.h"
#include "SimulatorTestGlues.h"

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(callEngineSimulatorLogger, "quorvel.call-engine.CallEngineSimulator")

// A glue, an interface and a leg of the out-leg engine for each test run.
class CallEngineSimulator::MyGlueFactory : public TestSimulator::MasterModeGlueFactory {
public:
  explicit MyGlueFactory(LimitedObjPtr<OutLegEngine> engine) : m_pOutLegEngine(engine) {}

  TestInstructionSink* newTestGlue(TestEventSink* eventSink, const char* testId) override {
    auto* glue = new MyOutTestGlue;
    auto* callback = new MyCallOutInterface(eventSink);
    OutCallLeg* leg = m_pOutLegEngine->getOutCallLeg(callback, testId);
    // An engine that refuses keeps nothing of the callback.
    if (leg == nullptr) {
      delete callback;
    } else {
      glue->setLeg(leg);
    }
    // Returned even when the engine refused, so a refusal shows here only as a glue that was given
    // no leg.
    return glue;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("MyGlueFactory")

private:
  LimitedObjPtr<OutLegEngine> m_pOutLegEngine;
};

CallEngineSimulator::CallEngineSimulator() : TestSimulator("Call Engine Simulator") {}

CallEngineSimulator::~CallEngineSimulator() {
  TraceScope trace(callEngineSimulatorLogger(), "CallEngineSimulator::~CallEngineSimulator");
}

void CallEngineSimulator::setSlaveMode(const char* scriptName, const ACE_Time_Value& inactivityTimeout) {
  m_strScriptName = scriptName;
  TestSimulator::setSlaveMode(inactivityTimeout);
}

bool CallEngineSimulator::setMasterMode(const char* configFile, LimitedObjPtr<OutLegEngine> engine) {
  // The member holds a counted reference because the base is handed only the bare pointer.
  m_pGlueFactory = CountedObjPtr<MyGlueFactory, ReferenceCount>(new MyGlueFactory(engine));
  return TestSimulator::setMasterMode(configFile, m_pGlueFactory.get());
}

bool CallEngineSimulator::start() { return TestSimulator::start(); }

bool CallEngineSimulator::stop() {
  TraceScope trace(callEngineSimulatorLogger(), "CallEngineSimulator::stop");
  return TestSimulator::stop();
}

bool CallEngineSimulator::waitUntilDone() {
  TraceScope trace(callEngineSimulatorLogger(), "CallEngineSimulator::waitUntilDone");
  return TestSimulator::waitUntilDone();
}

CallInInterface* CallEngineSimulator::getCall(InCallLeg* leg, const char* callId) {
  TraceScope trace(callEngineSimulatorLogger(), "CallEngineSimulator::getCall");
  Assertion(leg != nullptr, "in_pNewInCallLeg != NULL", callEngineSimulatorLogger(), QUORVEL_FILE, __LINE__);
  if (leg == nullptr) return nullptr;
  // From here the leg goes with the glue, so the failure path must not delete it separately.
  auto* glue = new MyInTestGlue(*this, leg);
  // Filled in by newSlaveTest; starting at null keeps the delete below harmless if the test is
  // refused before a sink is set.
  TestEventSink* eventSink = nullptr;
  if (!newSlaveTest(glue, m_strScriptName.c_str(), eventSink, callId)) {
    delete eventSink;
    delete glue;   // and with it the leg, as a refusing engine does
    return nullptr;
  }
  // Reached only once the test is accepted, so glue and sink are no longer deleted here.
  return new MyCallInInterface(eventSink);
}

}  // namespace Quorvel
