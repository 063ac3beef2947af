/*
 * Runs channel tests on one task, either as master, from a config list of scripts, or as slave,
 * one test per request. As master, loadConfig fills the list, start() turns it into channel tests
 * and onSvcEntry starts them; as slave, newSlaveTest queues a request that later builds and starts
 * a test in a free slot. A test's channel ID is its index in the slot vector, and two proxy spaces
 * map proxy IDs to the same tests. A finished test reports to channelTestDone, which empties its
 * slot and adds up the stats. The mode must be chosen before start(), which reads it.
 */
#include <quorvel/TestSimulator>

#include <fstream>
#include <sstream>

#include <ace/Method_Request.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "ChannelTest.h"
#include "SinkProxies.h"
#include "TestLoggers.h"

namespace Quorvel {
namespace {

// Carries the arguments of newSlaveTest to the later call(). The script and test ID are held as
// strings, so the caller's buffers need not outlive the request, but neither pointer may be null.
class NewSlaveTest_MO : public ACE_Method_Request {
public:
  NewSlaveTest_MO(TestSimulator& simulator, unsigned eventProxyId, TestInstructionSink* glue, const char* script,
                  const char* testId)
      : m_simulator(simulator), m_uiEventProxyId(eventProxyId), m_pGlue(glue), m_strScript(script),
        m_strTestId(testId) {}
  int call() override {
    m_simulator.noteActivity();
    bool started = false;
    m_simulator.newSlaveTest_i(m_uiEventProxyId, m_pGlue, m_strScript, m_strTestId, started);
    // The flag holds the result of the test's own start(), so one slave test that fails to start
    // asks for the whole simulator to stop.
    if (started) return MOCALL_SUCCESS;
    QUORVEL_ERROR(testSimulatorLogger(), "failed to start a new slave test, stopping simulator");
    return MOCALL_STOP;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TestSimulator::NewSlaveTest_MO")

private:
  TestSimulator& m_simulator;
  unsigned m_uiEventProxyId;
  TestInstructionSink* m_pGlue;   // handed to the test
  std::string m_strScript;
  std::string m_strTestId;
};

}  // namespace

// Passes the expiry of the inactivity timer on to the simulator, which it refers to and must not
// outlive.
class TestSimulator::InactivityTimeoutProcessor : public TimeoutProcessor {
public:
  explicit InactivityTimeoutProcessor(TestSimulator& simulator) : m_simulator(simulator) {}
  bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
    m_simulator.inactivityTimeout();
    return true;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TestSimulator::InactivityTimeoutProcessor")

private:
  TestSimulator& m_simulator;
};

TestSimulator::Stats& TestSimulator::Stats::operator+=(const Stats& other) {
  m_uiPassed += other.m_uiPassed;
  m_uiFailed += other.m_uiFailed;
  m_uiError += other.m_uiError;
  return *this;
}

// The result reflects the stream's state after writing, so a stream that had already failed gives
// false too.
bool TestSimulator::Stats::write(std::ostream& os) const {
  os << "passed = " << m_uiPassed << "\n" << "failed = " << m_uiFailed << "\n" << "error  = " << m_uiError << "\n";
  return os.good();
}

void TestSimulator::Stats::log(const Logger& logger, LogLevel level) const {
  QUORVEL_LOG(logger, level, "passed = " << m_uiPassed);
  QUORVEL_LOG(logger, level, "failed = " << m_uiFailed);
  QUORVEL_LOG(logger, level, "error = " << m_uiError);
}

// Both proxy spaces are created here because the proxy methods dereference them without a null
// check.
TestSimulator::TestSimulator(const char* name)
    : StaticReactorTaskImpl(name), m_pInstrSpace(std::make_unique<ProxySpace>()),
      m_pEventSpace(std::make_unique<ProxySpace>()) {}

// The tests were given a pointer to this simulator, so the references to them are dropped while
// its members still exist.
TestSimulator::~TestSimulator() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::~TestSimulator");
  m_channelTestVector.clear();
  m_doneTests.clear();
}

// The factory is stored even when the config fails to load, but only a successful load switches to
// MASTER_MODE.
bool TestSimulator::setMasterMode(const char* configFile, LimitedObjPtr<MasterModeGlueFactory> factory) {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::setMasterMode");
  m_pGlueFactory = factory;
  return loadConfig(configFile);
}

// A zero timeout means that no inactivity timer is set, see scheduleInactivityTimer.
void TestSimulator::setSlaveMode(const ACE_Time_Value& inactivityTimeout) {
  m_testMode = SLAVE_MODE;
  m_inactivityTimeout = inactivityTimeout;
}

// Reads a script, a channel count and a run count per line, separated by whitespace: "a.txt 2 10"
// asks for two channels of ten runs each. A line that doesn't parse, a blank one included, ends
// the load with false, and so does a file without entries. The previous list is dropped in each
// case.
bool TestSimulator::loadConfig(const char* file) {
  std::ifstream config(file);
  m_testConfig.clear();
  bool loaded = config.is_open();
  std::string line;
  while (loaded && std::getline(config, line)) {
    // Only a # in the first column marks a comment.
    if (!line.empty() && line[0] == '#') continue;
    std::istringstream fields(line);
    TestConfig entry;
    if (!(fields >> entry.m_strScript >> entry.m_uiNumChannel >> entry.m_uiNumRun)) {
      QUORVEL_ERROR(testSimulatorLogger(), "error parsing config file : " << line);
      loaded = false;
      break;
    }
    m_testConfig.push_back(entry);
  }
  if (loaded && !m_testConfig.empty()) {
    m_testMode = MASTER_MODE;
    return true;
  }
  QUORVEL_ERROR(testSimulatorLogger(), "failed to load test simulator config from file " << file);
  return false;
}

// Returns true once the request is queued, before the test exists, so a later failure to start
// doesn't show in the result. On false, eventSink is left untouched.
bool TestSimulator::newSlaveTest(TestInstructionSink* glue, const char* script, TestEventSink*& eventSink,
                                 const char* testId) {
  if (m_testMode != SLAVE_MODE) {
    QUORVEL_ERROR(testSimulatorLogger(), "TestSimulator must be in SLAVE_MODE to use newSlaveTest()");
    return false;
  }
  auto* proxy = new EventSinkProxy(*this, EventSinkProxy::SLAVE);
  // The request takes the proxy's ID, not the proxy; newSlaveTest_i maps that ID to the test once
  // there is one.
  enqueue(new NewSlaveTest_MO(*this, proxy->getID(), glue, script, testId), "TestSimulator::newSlaveTest");
  eventSink = proxy;
  return true;
}

// Numbers the channels straight through the list: entries with 2 and 1 channels get the IDs 0, 1
// and 2. In slave mode the vector starts out empty.
bool TestSimulator::start() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::start");
  m_channelTestVector.clear();
  if (m_testMode == MASTER_MODE) {
    for (size_t index = 0; index < m_testConfig.size(); ++index) {
      const TestConfig& entry = m_testConfig[index];
      for (unsigned channel = 0; channel < entry.m_uiNumChannel; ++channel) {
        // An entry without runs takes no slot and so isn't counted as active; the warning comes
        // once for each of its channels.
        if (entry.m_uiNumRun == 0) {
          QUORVEL_WARN(testSimulatorLogger(), "test " << index << " has 0 runs. skipping.");
          continue;
        }
        ChannelTestPtr test(new ChannelTest);
        const auto channelId = static_cast<unsigned>(m_channelTestVector.size());
        // The slot is filled before the setup, since insertTest_i finds a test by its slot and
        // would otherwise have nothing to map.
        m_channelTestVector.push_back(test);
        test->setUpMaster(channelId, entry.m_strScript, entry.m_uiNumRun, this);
      }
    }
  }
  // Must be set before the task starts, because continueSVC reads it.
  m_uiNumActiveChannel = static_cast<unsigned>(m_channelTestVector.size());
  return StaticReactorTaskImpl::start();
}

// A slave goes on while idle, waiting for requests; a master is finished at zero active channels,
// which is also the case when every entry had 0 runs.
bool TestSimulator::continueSVC() { return m_testMode == SLAVE_MODE || m_uiNumActiveChannel > 0; }

void TestSimulator::onSvcEntry() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::onSvcEntry");
  // A copy: a channel test that ends at once leaves its slot.
  const std::vector<ChannelTestPtr> tests = m_channelTestVector;
  for (const ChannelTestPtr& test : tests) {
    // Holds because start() refills the vector in master mode alone.
    Assertion(m_testMode == MASTER_MODE, "m_testMode == MASTER_MODE", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
    if (!test->start()) {
      QUORVEL_ERROR(testSimulatorLogger(), "failed to start test channel in master mode. Stopping test simulator");
      stop();
      break;
    }
  }
  setTaskState(Task::RUNNING_STATE);
  scheduleInactivityTimer();
}

// Takes the lowest empty slot, so channel IDs are reused: with slots 0 and 2 busy and 1 empty, the
// new test becomes channel 1; with all three busy, it becomes channel 3.
void TestSimulator::newSlaveTest_i(unsigned eventProxyId, TestInstructionSink* glue, const std::string& script,
                                   const std::string& testId, bool& started) {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::newSlaveTest_i");
  size_t slot = 0;
  while (slot < m_channelTestVector.size() && !m_channelTestVector[slot].isNull()) ++slot;
  if (slot == m_channelTestVector.size()) m_channelTestVector.emplace_back();
  const auto channelId = static_cast<unsigned>(slot);
  // Counted, stored and mapped before start(), as a test that ends at once calls channelTestDone,
  // which needs a filled slot and a count above zero.
  ++m_uiNumActiveChannel;
  ChannelTestPtr test(new ChannelTest);
  m_channelTestVector[slot] = test;
  insertTest_i(*m_pEventSpace, eventProxyId, channelId);
  test->setUpSlave(channelId, script, this, glue, testId, eventProxyId);
  started = test->start();
}

void TestSimulator::insertTest_i(ProxySpace& space, unsigned proxyId, unsigned channelId) {
  Assertion(channelId < m_channelTestVector.size(), "in_uiChannelID < m_channelTestVector.size()",
            testSimulatorLogger(), QUORVEL_FILE, __LINE__);
  // The range is tested again so that a bad ID inserts nothing even if the assertion returns.
  if (channelId < m_channelTestVector.size()) space.m_tests.insertObject(proxyId, m_channelTestVector[channelId]);
}

TestInstructionSink* TestSimulator::newInstrSinkProxy(unsigned channelId, unsigned& proxyId) {
  auto* proxy = new InstrSinkProxy(*this);
  proxyId = proxy->getID();
  insertTest_i(*m_pInstrSpace, proxyId, channelId);
  return proxy;
}

// Unlike the slave's proxy, this one is mapped to its test at once, because the test already has
// its slot.
TestEventSink* TestSimulator::newEventSinkProxy(unsigned channelId, unsigned& proxyId) {
  auto* proxy = new EventSinkProxy(*this, EventSinkProxy::MASTER);
  proxyId = proxy->getID();
  insertTest_i(*m_pEventSpace, proxyId, channelId);
  return proxy;
}

// Removing the map entry is the whole block: a later lookup of this ID yields null.
void TestSimulator::blockInstrSinkProxy(unsigned proxyId) { m_pInstrSpace->m_tests.releaseObject(proxyId); }

void TestSimulator::blockEventSinkProxy(unsigned proxyId) {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::blockEventSinkProxy");
  QUORVEL_DEBUG(testSimulatorLogger(), "blocking proxyID " << proxyId);
  if (m_pEventSpace->m_tests.getObject(proxyId).isNull()) {
    QUORVEL_DEBUG(testSimulatorLogger(), "proxy was already disabled");
  }
  m_pEventSpace->m_tests.releaseObject(proxyId);
}

// The local reference keeps the test alive while its map entry goes. A proxy blocked earlier is no
// longer mapped, so the test isn't told again.
void TestSimulator::releaseProxy_i(ProxyKind kind, unsigned proxyId) {
  ProxySpace& space = getProxySpace(kind);
  const ChannelTestPtr test = space.m_tests.getObject(proxyId);
  if (test.isNull()) return;
  test->forgetProxy(kind, proxyId);
  space.m_tests.releaseObject(proxyId);
}

void TestSimulator::channelTestDone(unsigned channelId) {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::channelTestDone");
  Assertion(channelId < m_channelTestVector.size(), "in_uiChannelId < m_channelTestVector.size()",
            testSimulatorLogger(), QUORVEL_FILE, __LINE__);
  if (channelId >= m_channelTestVector.size()) return;
  ChannelTestPtr test = m_channelTestVector[channelId];
  // Emptied at once, which frees the slot for a new slave test and keeps a second report from
  // adding the stats twice.
  m_channelTestVector[channelId] = ChannelTestPtr();
  Assertion(!test.isNull(), "! pChannelTest.isNull()", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
  if (test.isNull()) return;
  m_stats += test->getStats();
  // It is still at work in the call that reported it done.
  m_doneTests.push_back(test);
  Assertion(m_uiNumActiveChannel > 0, "m_uiNumActiveChannel > 0", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
  // The count is unsigned: going below 0 would wrap to a huge value, and continueSVC would still
  // see active channels.
  if (m_uiNumActiveChannel > 0) --m_uiNumActiveChannel;
  if (m_testMode == MASTER_MODE && m_uiNumActiveChannel == 0) stop();
}

void TestSimulator::postMOCallProcessing(MOCallStatus status) {
  // The call that reported these tests done is over, so their last references can go.
  m_doneTests.clear();
  // handleMOCallSuccess resets the flag itself; after any other status it must not carry over to a
  // later call.
  if (status != MOCALL_SUCCESS) m_bActivity = false;
}

void TestSimulator::handleMOCallSuccess() {
  // Cancelling costs a request of the timer's own, which is no activity:
  // otherwise the timer would be set again for ever.
  if (!m_bActivity) return;
  m_bActivity = false;
  // Restarts the full wait: with a timeout of 30 s, activity after 20 s moves the expiry to 50 s.
  // Cancelling comes first because scheduling overwrites the stored ID.
  cancelInactivityTimer();
  scheduleInactivityTimer();
}

void TestSimulator::handleMOCallKill() {
  TraceScope trace(testSimulatorLogger(), "TestSimulator::handleMOCallKill");
  cancelInactivityTimer();
  // Copied because a test that reports done while being stopped empties its slot in the original
  // vector.
  const std::vector<ChannelTestPtr> tests = m_channelTestVector;
  for (const ChannelTestPtr& test : tests) {
    if (test.isNull()) continue;
    Assertion(!test->isInFinalState(), "! pChannelTest->isInFinalState()", testSimulatorLogger(), QUORVEL_FILE,
              __LINE__);
    test->stop();
  }
  StaticReactorTaskImpl::handleMOCallKill();
}

void TestSimulator::scheduleInactivityTimer() {
  if (m_inactivityTimeout == ACE_Time_Value::zero) return;
  const long timerId = scheduleTimer(new InactivityTimeoutProcessor(*this), nullptr, m_inactivityTimeout,
                                     ACE_Time_Value::zero, 1);
  // On -1 no ID is stored, so there is nothing to cancel later.
  if (timerId != -1) m_inactivityTimerId = timerId;
}

void TestSimulator::cancelInactivityTimer() {
  if (!m_inactivityTimerId.valid()) return;
  const TimeoutData* data = nullptr;
  if (cancelTimer(m_inactivityTimerId.getValue(), &data)) {
    QUORVEL_DEBUG(testSimulatorLogger(), "Succesfully cancelled inactivity timer");
  } else {
    QUORVEL_DEBUG(testSimulatorLogger(), "Was not able to cancel the inactivity timer");
  }
  // The timer was scheduled with null data, so nothing comes back to be freed.
  Assertion(data == nullptr, "pTimeoutData == 0", testSimulatorLogger(), QUORVEL_FILE, __LINE__);
  m_inactivityTimerId.invalidate();
}

void TestSimulator::inactivityTimeout() {
  // This timer has fired, so its ID is dropped before stopping; handleMOCallKill would otherwise
  // try to cancel it.
  m_inactivityTimerId.invalidate();
  QUORVEL_INFO(testSimulatorLogger(), "Inactivity timeout. Stopping the test simulator");
  stop();
}

}  // namespace Quorvel
