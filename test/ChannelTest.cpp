/*
 * Carries a channel test through its runs. A set-up method stores the script and the run count,
 * start connects a source, a glue and the proxies to the state machine, and the sink and timeout
 * methods turn what they receive into events for processTestSMEvent. When an event makes the
 * machine final, that method detaches the finished run, counts its result, then starts the next
 * run or reports the test done. The machine's final state steers this: it reduces stop to a detach
 * and causes late events to be dropped.
 */
#include "ChannelTest.h"

#include <fstream>

#include <quorvel/Assertion>
#include <quorvel/BufferedIStreamTestInstrSource>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "TestLoggers.h"

namespace Quorvel {
namespace {

const char* const CONSOLE_SCRIPT = "CONSOLE";

void traceStartStep(const char* step) {
  QUORVEL_TRACE(testSimulatorLogger(), "TestSimulator::ChannelTest::start : " << step);
}

}  // namespace

TestSimulator::ChannelTest::~ChannelTest() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::~ChannelTest");
  clear();
}

// The test id is left empty because start makes a new one for each master run, along with the glue
// and the event proxy.
void TestSimulator::ChannelTest::setUpMaster(unsigned channelId, const std::string& script, unsigned runs,
                                             TestSimulator* simulator) {
  m_bSlave = false;
  m_uiChannelId = channelId;
  m_strScript = script;
  m_uiRunsLeft = runs;
  m_pSimulator = simulator;
  m_strTestId.clear();
}

void TestSimulator::ChannelTest::setUpSlave(unsigned channelId, const std::string& script, TestSimulator* simulator,
                                            TestInstructionSink* glue, const std::string& testId,
                                            unsigned eventProxyId) {
  // Has to come first: it blocks the proxies of an earlier test through the old simulator pointer,
  // and it would wipe the fields set below, including the event proxy identifier.
  clear();
  m_bSlave = true;
  m_uiChannelId = channelId;
  m_strScript = script;
  // One run, because the glue is handed in ready-made and detach deletes it when that run ends.
  m_uiRunsLeft = 1;
  m_pSimulator = simulator;
  m_pTestGlue.reset(glue);
  m_strTestId = testId + "-slave";
  m_eventSinkProxyID = eventProxyId;
}

TestInstructionSource* TestSimulator::ChannelTest::newSource() {
  if (m_strScript == CONSOLE_SCRIPT) {
    traceStartStep("Creating a ConsoleTestInstrSource");
    traceStartStep("allocated a ConsoleTestInstrSource");
    return new ConsoleTestInstrSource(true);
  }
  auto source = std::make_unique<BufferedIStreamTestInstrSource>();
  traceStartStep("allocated a BufferedIStreamTestInstrSource");
  // The file closes when this function returns, so the source cannot come back to it later: load
  // has to take in the script here.
  std::ifstream script(m_strScript);
  if (!script.is_open() || !source->load(script)) {
    QUORVEL_ERROR(testSimulatorLogger(), "failed to load " << m_strScript);
    return nullptr;
  }
  return source.release();
}

bool TestSimulator::ChannelTest::start() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::start");
  if (m_uiRunsLeft == 0) return false;
  // Taken off before the steps that can fail, so a failed start costs a run too: with 3 runs the
  // first call leaves 2 either way.
  --m_uiRunsLeft;

  unsigned instrProxyId = 0;
  std::unique_ptr<TestInstructionSink> instrProxy(m_pSimulator->newInstrSinkProxy(m_uiChannelId, instrProxyId));
  // A valid identifier means the previous run was not detached. The new proxy is blocked and,
  // still held by instrProxy, deleted on return; the old identifier stays as it was.
  if (m_instrSinkProxyID.valid()) {
    Assertion::report("!m_instrSinkProxyID.valid()", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
    m_pSimulator->blockInstrSinkProxy(instrProxyId);
    return false;
  }
  m_instrSinkProxyID = instrProxyId;
  traceStartStep("allocated a TestInstructionSink");

  std::unique_ptr<TestInstructionSource> source(newSource());
  if (!source) {
    m_pSimulator->blockInstrSinkProxy(instrProxyId);
    m_instrSinkProxyID.invalidate();
    return false;
  }
  traceStartStep("starting the InstructionSource");
  // Ownership of the proxy passes to the source, so deleting the source in detach also ends the
  // proxy.
  source->setInstructionSink(instrProxy.release());
  m_pInstrSrc = std::move(source);
  if (!m_pInstrSrc->start()) {
    QUORVEL_ERROR(testSimulatorLogger(), "failed to start instruction source");
    return false;
  }
  traceStartStep("started the InstructionSource");

  // A slave got its glue, test id and event proxy identifier in setUpSlave, so this part is for
  // master runs.
  if (!m_bSlave) {
    unsigned eventProxyId = 0;
    TestEventSink* eventProxy = m_pSimulator->newEventSinkProxy(m_uiChannelId, eventProxyId);
    if (m_eventSinkProxyID.valid()) {
      Assertion::report("!m_eventSinkProxyID.valid()", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
      m_pSimulator->blockEventSinkProxy(eventProxyId);
      delete eventProxy;
      return false;
    }
    m_eventSinkProxyID = eventProxyId;
    traceStartStep("allocated an EventSink");
    m_strTestId = static_cast<std::string>(UUID()) + "-master";
    m_pTestGlue.reset(m_pSimulator->getTestGlueFactory()->newTestGlue(eventProxy, m_strTestId.c_str()));
    traceStartStep("got a test glue from the factory");
  }
  Assertion(m_pTestGlue != nullptr, "m_pTestGlue != 0", testSimulatorLogger(), QUORVEL_FILE, __LINE__);

  // The machine gets plain pointers while this object keeps ownership, so source and glue must
  // outlive the run. The call also requests the first instruction, which is why everything is
  // connected before it.
  m_testSM.initialize(m_pInstrSrc.get(), m_pTestGlue.get(), m_pSimulator, this, m_strTestId.c_str());
  traceStartStep("initialized the TestSM");
  traceStartStep("TestSM is in the initial state");
  return true;
}

bool TestSimulator::ChannelTest::stop() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::stop");
  if (!m_testSM.isInFinalState()) {
    // Drives the machine directly instead of through processTestSMEvent, so runs that are still
    // left are not started.
    m_testSM.stop();
    const bool counted = incrementTestStats();
    Assertion(counted, "incrementTestStats()", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
    reportDone();
  }
  detach();
  return true;
}

bool TestSimulator::ChannelTest::waitUntilDone() { return m_pInstrSrc ? m_pInstrSrc->waitUntilDone() : true; }

void TestSimulator::ChannelTest::clear() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::clear");
  // Comes before m_pSimulator is reset, since the proxies are blocked through that pointer.
  detach();
  waitUntilDone();
  m_uiChannelId = 0;
  m_strScript.clear();
  m_uiRunsLeft = 0;
  m_pSimulator = nullptr;
  m_stats.initialize();
}

void TestSimulator::ChannelTest::detach() {
  TraceScope trace(testSimulatorLogger(), "ChannelTest::detach");
  if (m_pSimulator != nullptr) {
    if (m_instrSinkProxyID.valid()) m_pSimulator->blockInstrSinkProxy(m_instrSinkProxyID.getValue());
    if (m_eventSinkProxyID.valid()) m_pSimulator->blockEventSinkProxy(m_eventSinkProxyID.getValue());
  }
  // start refuses to begin while an identifier is valid, so both are dropped here. It also leaves
  // forgetProxy nothing to match when the release of an old proxy arrives late. A second detach
  // finds nothing to do.
  m_instrSinkProxyID.invalidate();
  m_eventSinkProxyID.invalidate();
  if (m_pInstrSrc) {
    QUORVEL_TRACE(testSimulatorLogger(), "TestSimulator::ChannelTest::stop : deleting m_pInstrSrc");
    m_pInstrSrc.reset();
  }
  if (m_pTestGlue) {
    m_pTestGlue->endInstruction();
    m_pTestGlue.reset();
  }
}

void TestSimulator::ChannelTest::forgetProxy(ProxyKind kind, unsigned proxyId) {
  Fallible<unsigned>& flag = kind == INSTRUCTION_PROXY ? m_instrSinkProxyID : m_eventSinkProxyID;
  // The identifier is compared because a release can arrive after the next run has begun: if proxy
  // 4 goes while proxy 7 is in use, 7 must stay valid.
  if (flag.valid() && flag.getValue() == proxyId) flag.invalidate();
}

bool TestSimulator::ChannelTest::eatInstruction(const TestInstruction& instruction) {
  return processTestSMEvent(TestSMInstrEvent(instruction));
}

bool TestSimulator::ChannelTest::invalidInstruction(const char* line) {
  return processTestSMEvent(TestSMInvalidInstrEvent(line));
}

bool TestSimulator::ChannelTest::endInstruction() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::endInstruction");
  return processTestSMEvent(TestSMEndInstrEvent());
}

bool TestSimulator::ChannelTest::eatEvent(const std::string& event) {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::ChannelTest::eatEvent");
  return processTestSMEvent(TestSMTestEvent(event));
}

bool TestSimulator::ChannelTest::endEvent() { return processTestSMEvent(TestSMEndTestEvent()); }

bool TestSimulator::ChannelTest::processTimeout(const ACE_Time_Value& time, const TimeoutData* data) {
  if (m_pSimulator != nullptr) m_pSimulator->noteActivity();
  return processTestSMEvent(TestSMTimeoutEvent(time, data));
}

bool TestSimulator::ChannelTest::processTestSMEvent(const TestSMEvent& event) {
  if (m_testSM.isInFinalState()) return true;   // late events are dropped
  if (!m_testSM.processEvent(event)) return false;
  if (!m_testSM.isInFinalState()) return true;
  // Runs after processEvent has returned, when the machine no longer uses the source and glue
  // deleted here, and before start, which needs both identifiers free.
  stop();   // the machine is final: this only detaches
  // The result has to be read before start puts the machine back in its initial state. With 2
  // runs, start leaves 1; the end of the first run counts it and starts the second, leaving 0; the
  // end of the second reports done.
  if (!incrementTestStats()) return false;
  if (m_uiRunsLeft > 0 && start()) return true;
  // No run left, or the next one cannot start: the channel test is over.
  const bool started = m_uiRunsLeft == 0;
  m_uiRunsLeft = 0;
  reportDone();
  return started;
}

// Adds one to a counter at each call, so it must be called once per finished run. Detaching does
// not disturb the machine's result.
bool TestSimulator::ChannelTest::incrementTestStats() {
  TraceScope trace(testSimulatorLogger(), "ChannelTest::incrementTestStats");
  if (!m_testSM.isInFinalState()) {
    QUORVEL_WARN(testSimulatorLogger(), "TestSM is not in a final state. Test Stats not updated");
    return false;
  }
  switch (m_testSM.getResult()) {
    case TestSM::TEST_PASSED: ++m_stats.m_uiPassed; return true;
    case TestSM::TEST_FAILED: ++m_stats.m_uiFailed; return true;
    case TestSM::TEST_IN_ERROR: ++m_stats.m_uiError; return true;
    default:
      QUORVEL_ERROR(testSimulatorLogger(), "unexpected test result");
      return false;
  }
}

void TestSimulator::ChannelTest::reportDone() {
  if (m_pSimulator != nullptr) m_pSimulator->channelTestDone(m_uiChannelId);
}

}  // namespace Quorvel
