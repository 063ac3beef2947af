/*
 * Runs one script as a state machine. After initialize, it alternates between requesting an
 * instruction and waiting for it; the instruction then goes to the glue, or leads to a state that
 * awaits a test event or sleeps, and from there back to the next request. The states share the
 * source, the glue and a queue of test events through the state data. Test events go into that
 * queue first and are announced by a separate event, so those that come early are kept for a later
 * expect or waitfor. Success, failure and error are final states.
 */
#include <quorvel/TestSM>

#include <quorvel/Assertion>
#include <quorvel/NoTimeoutState>
#include <quorvel/TimeoutState>
#include <quorvel/TraceScope>

#include "TestLoggers.h"

namespace Quorvel {
namespace {

const char* const IDLE = "IDLE";
const char* const REQUEST_INSTRUCTION = "REQUEST_INSTRUCTION";
const char* const WAITING_FOR_INSTRUCTION = "WAITING_FOR_INSTRUCTION";
const char* const EXPECTING_TEST_EVENT = "EXPECTING_TEST_EVENT";
const char* const WAITING_FOR_TEST_EVENT = "WAITING_FOR_TEST_EVENT";
const char* const SLEEPING = "SLEEPING";
const char* const TEST_SUCCESS = "TEST_SUCCESS";
const char* const TEST_FAILURE = "TEST_FAILURE";
const char* const TEST_ERROR = "TEST_ERROR";

// Splits into seconds and microseconds: 1500 ms gives 1 s and 500000 us.
ACE_Time_Value fromMilliseconds(uint32_t ms) {
  return ACE_Time_Value(static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000));
}

// The instruction an event carries, or null.
const TestInstruction* instructionOf(const TestSMEvent& event) {
  const auto* instrEvent = dynamic_cast<const TestSMInstrEvent*>(&event);
  return instrEvent != nullptr ? &instrEvent->getInstruction() : nullptr;
}

}  // namespace

// TestSM::processEvent queues sink events and sends TestEventQueued in their place, so a state
// that meets a sink event directly has been reached by another way.
void TestSMState::guardAgainstSinkEvent(const TestSMEvent& event) const {
  Assertion(dynamic_cast<const TestSMSinkEvent*>(&event) == nullptr,
            "dynamic_cast<const TestSMSinkEvent*>(&in_event) == 0", logger(), QUORVEL_FILE, __LINE__);
}

// Leads to TEST_FAILURE, meaning that an awaited event did not come as the script asked. Trouble
// with running the script itself leads to TEST_ERROR instead.
void TestSMState::reportFailure(const OutputStreamable& event, const std::string& expected,
                                std::string& nextStateName) const {
  QUORVEL_ERROR(logger(), "Test failed : got event (" << event << ") in state " << getName() << ". Was expecting "
                                                      << expected);
  nextStateName = TEST_FAILURE;
}

// States without a timer of their own; every entry but IDLE's is traced.
class TestSMUntimedState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
  using TestSMState::TestSMState;

  void entryAction(const TestSMEvent& event, std::string& nextStateName) override {
    QUORVEL_TRACE(logger(), "entering TestSM::" << getName());
    entry(event, nextStateName);
  }

protected:
  // By default a state stays where it is: naming itself as the next state means no move.
  virtual void entry(const TestSMEvent& event, std::string& nextStateName) {
    guardAgainstSinkEvent(event);
    nextStateName = getName();
  }
};

// Left through the event that initialize sends. Any other event ends in TEST_ERROR, including the
// stop of a machine that was not initialized.
class TestSM::IdleState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
  using TestSMState::TestSMState;
  const char* getName() const override { return IDLE; }

  bool processEvent_i(const TestSMEvent& event, std::string& nextStateName) override {
    if (dynamic_cast<const InitializedTestSMEvent*>(&event) == nullptr) {
      QUORVEL_ERROR(logger(), "event should be InitializedTestSMEvent : " << event);
      nextStateName = TEST_ERROR;
      return true;
    }
    Assertion(!data().m_pInstrSrc.isNull(), "!m_pStateData->m_pInstrSrc.isNull()", logger(), QUORVEL_FILE, __LINE__);
    Assertion(!data().m_pInstrSink.isNull(), "!m_pStateData->m_pInstrSink.isNull()", logger(), QUORVEL_FILE,
              __LINE__);
    nextStateName = REQUEST_INSTRUCTION;
    return true;
  }
};

// A state to pass through: its entry names either the waiting state or TEST_ERROR, so no event is
// expected to be processed here.
class TestSM::RequestInstrState : public TestSMUntimedState {
public:
  using TestSMUntimedState::TestSMUntimedState;
  const char* getName() const override { return REQUEST_INSTRUCTION; }

  bool processEvent_i(const TestSMEvent&, std::string&) override {
    Assertion::report("false", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }

protected:
  void entry(const TestSMEvent& event, std::string& nextStateName) override {
    guardAgainstSinkEvent(event);
    // With a source that queues its requests, this returns before the instruction is read. The
    // instruction arrives later as an event of its own, by which time the machine is waiting for
    // it.
    if (data().m_pInstrSrc.isNull() || !data().m_pInstrSrc->getInstruction()) {
      QUORVEL_ERROR(logger(), "failed to get instruction");
      nextStateName = TEST_ERROR;
      return;
    }
    nextStateName = WAITING_FOR_INSTRUCTION;
  }
};

class TestSM::WaitingForInstrState : public TestSMUntimedState {
public:
  using TestSMUntimedState::TestSMUntimedState;
  const char* getName() const override { return WAITING_FOR_INSTRUCTION; }

  bool processEvent_i(const TestSMEvent& event, std::string& nextStateName) override {
    nextStateName = getName();
    if (dynamic_cast<const TestSMStopEvent*>(&event) != nullptr) {
      nextStateName = TEST_ERROR;
      return true;
    }
    // Nothing is awaited yet, so the test event is left for the next expect or waitfor to examine.
    if (dynamic_cast<const TestEventQueued*>(&event) != nullptr) return true;   // it waits in the queue
    if (dynamic_cast<const TestSMSrcEvent*>(&event) == nullptr) {
      QUORVEL_ERROR(logger(), "invalid event class");
      // Answers false without naming another state, so the machine goes on waiting for its
      // instruction.
      return false;
    }
    if (const TestInstruction* instruction = instructionOf(event)) return execute(*instruction, nextStateName);
    Assertion(!data().m_pInstrSink.isNull(), "! pInstrSink.isNull()", logger(), QUORVEL_FILE, __LINE__);
    if (dynamic_cast<const TestSMEndInstrEvent*>(&event) != nullptr) {
      nextStateName = TEST_SUCCESS;
      return true;
    }
    const auto* invalid = dynamic_cast<const TestSMInvalidInstrEvent*>(&event);
    Assertion(invalid != nullptr, "pInvalidInstr != 0", logger(), QUORVEL_FILE, __LINE__);
    if (invalid == nullptr) return false;
    // The glue hears of the bad line before the machine moves to TEST_ERROR, whose entry tells it
    // that the script is over.
    if (!data().m_pInstrSink.isNull()) data().m_pInstrSink->invalidInstruction(invalid->getLine().c_str());
    nextStateName = TEST_ERROR;
    return true;
  }

private:
  bool execute(const TestInstruction& instruction, std::string& nextStateName) {
    TraceScope trace(logger(), "TestSM::WaitingForInstrState::executeInstruction");
    QUORVEL_DEBUG(logger(), "TestSM : executing instruction : " << instruction);
    switch (instruction.getType()) {
      case TestInstruction::USER_INSTRUCTION:
        // A missing glue and one that refuses the instruction are handled alike, as an error and
        // not as a test failure. Once it is accepted, the next instruction is requested at once,
        // without waiting for an event.
        if (!data().m_pInstrSink.isNull() && data().m_pInstrSink->eatInstruction(instruction)) {
          nextStateName = REQUEST_INSTRUCTION;
        } else {
          QUORVEL_ERROR(logger(), "failed to send instruction");
          nextStateName = TEST_ERROR;
        }
        return true;
      // Just the state is named here. Its entry receives the same event and takes the awaited
      // text, time limit or duration from the instruction in it.
      case TestInstruction::EXPECT_INSTRUCTION: nextStateName = EXPECTING_TEST_EVENT; return true;
      case TestInstruction::WAITFOR_INSTRUCTION: nextStateName = WAITING_FOR_TEST_EVENT; return true;
      case TestInstruction::SLEEP_INSTRUCTION: nextStateName = SLEEPING; return true;
    }
    Assertion::report("0", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }
};

// Expect and waitfor: the instruction that led here gives the awaited
// event and the time limit; queued events are examined first.
class TestSM::EventState : public TestSMState, public TimeoutState<TestSMEvent> {
public:
  using TestSMState::TestSMState;

  // Expects the event that carried the instruction, since the awaited text and the time limit are
  // read from it; another event, or an instruction of the wrong type, ends in TEST_ERROR.
  void entryAction_i(const TestSMEvent& event, std::string& nextStateName) override {
    QUORVEL_TRACE(logger(), "entering TestSM::" << getName());
    guardAgainstSinkEvent(event);
    const TestInstruction* instruction = instructionOf(event);
    if (instruction == nullptr) {
      QUORVEL_ERROR(logger(), "Did not get an instruction in the " << getName() << " state");
      nextStateName = TEST_ERROR;
      return;
    }
    if (instruction->getType() != instructionType()) {
      QUORVEL_ERROR(logger(), "Did not get a " << keyword() << " instruction in the " << getName() << " state");
      nextStateName = TEST_ERROR;
      return;
    }
    const auto& awaited = dynamic_cast<const ExpectTestInstructionImpl&>(*instruction);
    m_strExpected = awaited.getEvent();
    setTimeout(fromMilliseconds(awaited.getTimeoutMs()));
    nextStateName = getName();
    // The awaited event may have come before its instruction was read: if a user instruction
    // caused "done" at once, "done" is already queued and the state is left on entry. The empty
    // check is needed because the expecting state treats an empty queue as an error.
    if (!data().m_testEventQueue.empty()) processQueuedEvents(nextStateName);
  }

  bool processEvent_i(const TestSMEvent& event, std::string& nextStateName) override {
    if (dynamic_cast<const TestEventQueued*>(&event) != nullptr) return processQueuedEvents(nextStateName);
    if (dynamic_cast<const TestSMStopEvent*>(&event) != nullptr) {
      // Stopping while an event is awaited counts as a failure, since the event did not come; in
      // the waiting-for-instruction and sleeping states a stop is an error.
      reportFailure(event, m_strExpected, nextStateName);
      return true;
    }
    guardAgainstSinkEvent(event);
    nextStateName = TEST_ERROR;
    return true;
  }

  // The time limit has passed without a match, so the test fails, with the timeout shown as the
  // event received.
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override {
    reportFailure(*event, m_strExpected, nextStateName);
    return true;
  }

  // Works through the queue by the state's rule and names the next state.
  virtual bool processQueuedEvents(std::string& nextStateName) = 0;

protected:
  virtual TestInstruction::Type instructionType() const = 0;
  virtual const char* keyword() const = 0;

  // Removes the oldest queued event: a match clears the expected text and
  // goes on with the script, the end of the test fails it.
  enum Outcome { MATCHED, MISMATCHED, ENDED };
  // On a mismatch the expected text and the next state are left alone, because the two subclasses
  // decide differently. The event is handed back through the counted pointer, so it can still be
  // logged after it has left the queue.
  Outcome takeOldest(std::string& nextStateName, CountedObjPtr<TestSMSinkEvent, ReferenceCount>& event) {
    event = data().m_testEventQueue.front();
    data().m_testEventQueue.pop_front();
    const auto* testEvent = dynamic_cast<const TestSMTestEvent*>(event.get());
    if (testEvent == nullptr) {
      reportFailure(*event, m_strExpected, nextStateName);
      return ENDED;
    }
    // The whole text has to be equal; there is no partial or pattern match.
    if (testEvent->getText() != m_strExpected) return MISMATCHED;
    QUORVEL_TRACE(logger(), "got the expected : " << testEvent->getText());
    m_strExpected.clear();
    nextStateName = REQUEST_INSTRUCTION;
    return MATCHED;
  }

  std::string m_strExpected;
};

// With "a" and "b" queued and "b" expected, "a" is taken and the test fails, although "b" is
// there. When the first event matches, those behind it stay queued for later instructions.
class TestSM::ExpectingTestEventState : public EventState {
public:
  using EventState::EventState;
  const char* getName() const override { return EXPECTING_TEST_EVENT; }

  // The oldest event decides.
  bool processQueuedEvents(std::string& nextStateName) override {
    if (data().m_testEventQueue.empty()) {
      nextStateName = TEST_ERROR;
      return false;
    }
    CountedObjPtr<TestSMSinkEvent, ReferenceCount> event;
    // For a match or the end of the test, takeOldest has already named the next state, so just the
    // mismatch is left to handle.
    if (takeOldest(nextStateName, event) == MISMATCHED) {
      reportFailure(*event, m_strExpected, nextStateName);
      m_strExpected.clear();
    }
    return true;
  }

protected:
  TestInstruction::Type instructionType() const override { return TestInstruction::EXPECT_INSTRUCTION; }
  const char* keyword() const override { return "expect"; }
};

// With "a" and "b" queued and "b" awaited, "a" is dropped, "b" matches and the script goes on.
// Events behind the match stay in the queue.
class TestSM::WaitingForTestEventState : public EventState {
public:
  using EventState::EventState;
  const char* getName() const override { return WAITING_FOR_TEST_EVENT; }

  // Events that do not match are dropped until one does.
  bool processQueuedEvents(std::string& nextStateName) override {
    // Set beforehand, so that a queue used up without a match means staying here until another
    // event or the timeout.
    nextStateName = getName();
    while (!data().m_testEventQueue.empty()) {
      CountedObjPtr<TestSMSinkEvent, ReferenceCount> event;
      if (takeOldest(nextStateName, event) != MISMATCHED) return true;
    }
    return true;
  }

protected:
  TestInstruction::Type instructionType() const override { return TestInstruction::WAITFOR_INSTRUCTION; }
  const char* keyword() const override { return "waitfor"; }
};

// Here the timeout is the normal way out and leads to the next instruction, unlike in the expect
// and waitfor states, where it fails the test.
class TestSM::SleepingState : public TestSMState, public TimeoutState<TestSMEvent> {
public:
  using TestSMState::TestSMState;
  const char* getName() const override { return SLEEPING; }

  void entryAction_i(const TestSMEvent& event, std::string& nextStateName) override {
    QUORVEL_TRACE(logger(), "entering TestSM::" << getName());
    const TestInstruction* instruction = instructionOf(event);
    if (instruction == nullptr) {
      QUORVEL_ERROR(logger(), "Did not get an instruction in the " << getName() << " state");
      nextStateName = TEST_ERROR;
      return;
    }
    const auto* sleep = dynamic_cast<const SleepTestInstruction*>(instruction);
    if (sleep == nullptr) {
      QUORVEL_ERROR(logger(), "Did not get a sleep instruction in the " << getName() << " state");
      nextStateName = TEST_ERROR;
      return;
    }
    setTimeout(fromMilliseconds(sleep->getDurationMs()));
    nextStateName = getName();
  }

  bool processEvent_i(const TestSMEvent& event, std::string& nextStateName) override {
    nextStateName = getName();
    if (dynamic_cast<const TestSMStopEvent*>(&event) != nullptr) {
      nextStateName = TEST_ERROR;
    } else if (dynamic_cast<const TestEventQueued*>(&event) == nullptr) {
      guardAgainstSinkEvent(event);
      QUORVEL_ERROR(logger(), "unexpected event in " << getName());
      nextStateName = TEST_ERROR;
    }
    return true;
  }

  bool processTimeout_i(const TimeoutEvent*, std::string& nextStateName) override {
    nextStateName = REQUEST_INSTRUCTION;
    return true;
  }
};

// Tells the glue that the script is over, then ignores everything.
class TestSM::FinalState : public TestSMUntimedState {
public:
  // One class serves the three final states, told apart by name. The name is kept as a pointer, so
  // it must be a constant that outlives the state.
  FinalState(const LoggingIdLogger& logger, TestSMStateData& data, const char* name)
      : TestSMUntimedState(logger, data), m_pName(name) {}
  const char* getName() const override { return m_pName; }

  // Accepts what still comes in and stays put, so a late event is no failure for the caller.
  bool processEvent_i(const TestSMEvent&, std::string& nextStateName) override {
    nextStateName = getName();
    return true;
  }

protected:
  void entry(const TestSMEvent& event, std::string& nextStateName) override {
    guardAgainstSinkEvent(event);
    if (!data().m_pInstrSink.isNull()) data().m_pInstrSink->endInstruction();
    nextStateName = getName();
  }

private:
  const char* m_pName;
};

// The states are given a reference to the same state data, which is how the source and glue set by
// initialize reach states made here once. The machine can therefore be used for one run after
// another without rebuilding them.
TestSM::TestSM() : TimeoutStateMachine(LoggingIdLogger(testSMLogger())) {
  TraceScope trace(getLogger(), "TestSM ctor");
  const LoggingIdLogger& log = getLogger();
  setInitialStateName(IDLE);
  setInitialState(StatePtr(new IdleState(log, m_stateData)));
  addState(REQUEST_INSTRUCTION, StatePtr(new RequestInstrState(log, m_stateData)));
  addState(WAITING_FOR_INSTRUCTION, StatePtr(new WaitingForInstrState(log, m_stateData)));
  addState(EXPECTING_TEST_EVENT, StatePtr(new ExpectingTestEventState(log, m_stateData)));
  addState(WAITING_FOR_TEST_EVENT, StatePtr(new WaitingForTestEventState(log, m_stateData)));
  addState(SLEEPING, StatePtr(new SleepingState(log, m_stateData)));
  for (const char* name : {TEST_SUCCESS, TEST_FAILURE, TEST_ERROR}) {
    addFinalState(name, StatePtr(new FinalState(log, m_stateData, name)));
  }
  // Comes last, as it needs the initial state set above. The machine then stays idle until
  // initialize is called.
  goToInitialState(TestSMEvent());
}

TestSM::~TestSM() = default;

// Prepares the machine for a run and sets it going. The pointers are not owned: source and glue
// must stay alive until the run is over. It may be called again after a run has ended, which puts
// the machine back in its initial state.
void TestSM::initialize(LimitedObjPtr<TestInstructionSource> source, LimitedObjPtr<TestInstructionSink> sink,
                        LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor,
                        const char* testId) {
  TraceScope trace(getLogger(), "TestSM::initialize");
  LoggingIdLogger& log = getLogger();
  // The ids of the previous run are removed first, so that log lines carry the current test id
  // alone.
  log.clearLoggingIds();
  log.addLoggingId((std::string("test-id=") + testId).c_str());
  goToInitialState(TestSMEvent());
  // Events of an earlier run must not decide this one's first expect.
  m_stateData.m_testEventQueue.clear();
  m_stateData.m_pInstrSrc = source;
  m_stateData.m_pInstrSink = sink;
  // The scheduler has to be known before the first event, because later states set timers.
  TimeoutStateMachine::initialize(scheduler, processor);
  // Takes the machine from idle to its first instruction request, so source and sink must be set
  // by now.
  processEvent(InitializedTestSMEvent());
}

bool TestSM::processEvent(const TestSMEvent& event) {
  TraceScope trace(getLogger(), "TestSM::processEvent");
  if (const auto* sinkEvent = dynamic_cast<const TestSMSinkEvent*>(&event)) {
    QUORVEL_DEBUG(getLogger(), "TestSM processing a "
                                   << (dynamic_cast<const TestSMTestEvent*>(sinkEvent) != nullptr ? "TestSMTestEvent"
                                                                                                  : "TestSMEndTestEvent"));
    // The event belongs to the caller, so a clone is queued. It goes in before TestEventQueued is
    // processed, since the current state may look for it in the queue straight away.
    m_stateData.m_testEventQueue.emplace_back(sinkEvent->clone());
    return TimeoutStateMachine::processEvent(TestEventQueued());
  }
  return TimeoutStateMachine::processEvent(event);
}

bool TestSM::processTimeout(const ACE_Time_Value& time, const TimeoutData* data) {
  return processEvent(TestSMTimeoutEvent(time, data));
}

// Ends a run early. The outcome depends on the state: a failure while an event is awaited, an
// error while idle, waiting for an instruction or sleeping. A finished run keeps its result.
void TestSM::stop() {
  TraceScope trace(getLogger(), "TestSM::stop");
  if (isInFinalState()) return;
  const bool processed = processEvent(TestSMStopEvent());
  Assertion(processed, "processEvent(TestSMStopEvent())", getLogger(), QUORVEL_FILE, __LINE__);
}

// The result is derived from the name of the current state, not stored, so it is lost when
// initialize returns the machine to idle and has to be read before that.
TestSM::TestResult TestSM::getResult() const {
  if (currentState() == endState()) return TEST_NO_STATE;
  if (!isInFinalState()) return TEST_NOT_DONE;
  const std::string name = getCurrentStateName();
  if (name == TEST_SUCCESS) return TEST_PASSED;
  if (name == TEST_FAILURE) return TEST_FAILED;
  if (name != TEST_ERROR) Assertion::report("0", getLogger(), QUORVEL_FILE, __LINE__);
  return TEST_IN_ERROR;
}

}  // namespace Quorvel
