/*
 * Drives a state machine with scripted states and checks, after an event, what processEvent
 * returned, which state is current and which actions ran in what order. The fixture points the
 * scripts it is given at one shared trace, so entries from different states appear in call order,
 * while a log capture holds the machine's messages and failed assertions. A test fills the table,
 * calls goToInitialState() and only then sends events; many clear the trace in between, so that
 * whatever the start recorded is not compared. Small state classes take over where a script cannot
 * express the behaviour, such as calling the machine from inside its own processing.
 */
#include <quorvel/Assertion>

#include <gtest/gtest.h>

#include "StateMachineTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// The machine logs under this name and m_log captures it; with two different names the log checks
// would find nothing.
const char* const kLogger = "quorvel.test.StateMachine";

class StateMachineTest : public ::testing::Test {
protected:
  StateMachineTest() : m_machine(Logger(kLogger)) {}

  // Takes the script by value, so the trace pointer is set on a private copy before that copy
  // moves into the new state.
  CountedObjPtr<ScriptState, ReferenceCount> state(Script script) {
    script.m_pTrace = &m_trace;
    return CountedObjPtr<ScriptState, ReferenceCount>(new ScriptState(std::move(script)));
  }
  // A failed ASSERT_TRUE here leaves only add(), and the test goes on with the failure recorded.
  // state(script) works on a copy, so the name's c_str() stays valid whichever argument is
  // evaluated first.
  void add(Script script) { ASSERT_TRUE(m_machine.addState(script.m_strName.c_str(), state(script))); }
  void initial(Script script) {
    m_machine.setInitialStateName(script.m_strName.c_str());
    m_machine.setInitialState(state(script));
  }
  bool send(const char* name) { return m_machine.processEvent(TestEvent(name)); }
  // A match at position 0 means the message starts with the text; whatever the assertion appends
  // after the closing bracket is ignored.
  bool asserted(const std::string& text) const {
    for (const auto& message : m_log.messages(ERROR))
      if (message.rfind("Assertion failed (" + text + ")", 0) == 0) return true;
    return false;
  }

  // Members are destroyed in reverse order: first the machine, then the trace its states point at,
  // then the capture of its log.
  LogCapture m_log{kLogger};
  Trace m_trace;
  TestStateMachine m_machine;
};

TEST_F(StateMachineTest, ChainedEntryActionsRunEachExitAndEntryWithTheSameEvent) {
  // One event causes two transitions: "go" leads from A to B, and B's entry action names C, so B
  // is left at once. C's entry action names C itself, which ends the chain.
  initial({"A", nullptr, "", {{"go", "B"}}});
  add({"B", nullptr, "C"});
  add({"C", nullptr, "", {}, {"x"}});
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  m_trace.clear();

  EXPECT_TRUE(send("go"));
  EXPECT_EQ((Trace{"A:go", "A-exit", "B-entry", "B-exit", "C-entry"}), m_trace);
  EXPECT_STREQ("C", m_machine.getCurrentStateName());
  EXPECT_TRUE(m_log.contains(DEBUG, "A --> B"));
  EXPECT_TRUE(m_log.contains(DEBUG, "B --> C"));
}

// Notes, in its exit action, which state the machine already calls current.
class ExitWatchingState : public ScriptState {
public:
  ExitWatchingState(Script script, const TestStateMachine& machine) : ScriptState(std::move(script)), m_machine(machine) {}
  // Replaces the plain "-exit" entry of ScriptState with one that also holds the target and the
  // machine's current state at that moment.
  void onStateExit(const TestEvent&, const std::string& next) override {
    m_script.m_pTrace->push_back(std::string(getName()) + "-exit to " + next + ", current " +
                                 m_machine.getCurrentStateName());
  }

private:
  const TestStateMachine& m_machine;
};

// Leaving by an event and leaving by an entry action alike: the state led
// to is current before the exit action of the state left runs.
TEST_F(StateMachineTest, ExitActionRunsOnceTheNextStateIsCurrent) {
  // The fixture's state() builds only plain ScriptStates, so the trace has to be attached here as
  // well.
  auto watching = [this](Script script) {
    script.m_pTrace = &m_trace;
    return TestStateMachine::StatePtr(new ExitWatchingState(std::move(script), m_machine));
  };
  m_machine.setInitialStateName("A");
  m_machine.setInitialState(watching({"A", nullptr, "", {{"go", "B"}}}));
  ASSERT_TRUE(m_machine.addState("B", watching({"B", nullptr, "C"})));
  ASSERT_TRUE(m_machine.addState("C", watching({"C"})));
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  m_trace.clear();

  EXPECT_TRUE(send("go"));
  EXPECT_EQ((Trace{"A:go", "A-exit to B, current B", "B-entry", "B-exit to C, current C", "C-entry"}), m_trace);
}

TEST_F(StateMachineTest, ChainEndingInAnUnknownNameFailsAndStaysInTheLastStateEntered) {
  initial({"A", nullptr, "", {{"go", "B"}}});
  // B is in the table but the name its entry action gives is not. The move from A to B is not
  // undone when the second step fails, so the machine ends in B even though the call returns
  // false.
  add({"B", nullptr, "nowhere"});
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  EXPECT_FALSE(send("go"));
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
  EXPECT_TRUE(m_log.contains(ERROR, "unable to transition to nowhere"));
}

TEST_F(StateMachineTest, UnknownNextStateLogsAndLeavesTheMachineWhereItWas) {
  // The script itself succeeds for "bad" and names X; the false result comes from the machine,
  // which finds no such state. The target is looked up before A is left, so the trace holds
  // "A:bad" alone.
  initial({"A", nullptr, "", {{"bad", "X"}, {"go", "B"}}});
  add({"B"});
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  m_trace.clear();

  EXPECT_FALSE(send("bad"));
  EXPECT_TRUE(m_log.contains(ERROR, "unable to transition to X"));
  EXPECT_STREQ("A", m_machine.getCurrentStateName());
  EXPECT_EQ((Trace{"A:bad"}), m_trace);   // no exit action ran
  // Later events are still handled.
  EXPECT_TRUE(send("go"));
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
}

// Feeds the machine from inside its own processing.
class ReenteringState : public NamedState<TestEvent> {
public:
  const char* getName() const override { return "R"; }
  bool processEvent(const TestEvent&, std::string& next) override {
    // Runs while the outer processEvent call is still in progress. The result is stored so that
    // the test can read it after the outer call has returned.
    m_bInnerResult = m_pMachine->processEvent(TestEvent("inner"));
    next = "B";
    return true;
  }
  // Must be set before the first event arrives, as processEvent uses it without a check.
  TestStateMachine* m_pMachine = nullptr;
  // Starts as true, so a false value afterwards can only come from the inner call.
  bool m_bInnerResult = true;
};

TEST_F(StateMachineTest, ReentrantProcessEventIsReportedAndRefused) {
  // The test keeps its own counted pointer in order to read m_bInnerResult once the machine has
  // moved on to B.
  auto reentering = CountedObjPtr<ReenteringState, ReferenceCount>(new ReenteringState);
  reentering->m_pMachine = &m_machine;
  m_machine.setInitialStateName("R");
  m_machine.setInitialState(reentering);
  add({"B"});
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));

  EXPECT_TRUE(send("outer"));
  EXPECT_FALSE(reentering->m_bInnerResult);
  EXPECT_TRUE(asserted("m_bRecursivity == false"));
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
  // The outer call cleared the flag: the machine works on.
  EXPECT_TRUE(send("again"));
}

TEST_F(StateMachineTest, ProcessEventBeforeStartIsAnAssertion) {
  // The initial state is set but goToInitialState() is not called, so there is no current state:
  // the event is refused and the name getter returns a fixed placeholder.
  initial({"A"});
  EXPECT_FALSE(send("x"));
  EXPECT_TRUE(asserted("m_currentStateIter != m_stateHash.end()"));
  EXPECT_STREQ("StateMachineNoTUndefStateName", m_machine.getCurrentStateName());
}

// Leaves the out name unset.
class SilentState : public NamedState<TestEvent> {
public:
  const char* getName() const override { return "S"; }
  bool processEvent(const TestEvent&, std::string&) override { return true; }
};

TEST_F(StateMachineTest, StateThatNamesNoSuccessorStaysWithAWarning) {
  m_machine.setInitialStateName("S");
  m_machine.setInitialState(CountedObjPtr<SilentState, ReferenceCount>(new SilentState));
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  // Success without a successor name counts as staying: the event is reported as handled and only
  // the warning shows that the name was missing.
  EXPECT_TRUE(send("x"));
  EXPECT_STREQ("S", m_machine.getCurrentStateName());
  EXPECT_TRUE(m_log.contains(
      WARN, "Software error ? Looks like you are not setting the out state name in S::processEvent. Ignoring event"));
}

TEST_F(StateMachineTest, FailingStateStaysAndSelfTransitionRunsNoActions) {
  // "boom" fails inside the script before a next state is chosen. "self" names A explicitly and is
  // treated like staying, so the trace gets neither an exit nor an entry.
  initial({"A", nullptr, "", {{"self", "A"}}, {"boom"}});
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  m_trace.clear();
  EXPECT_FALSE(send("boom"));
  EXPECT_TRUE(m_log.contains(ERROR, "state->processEvent failed"));
  EXPECT_TRUE(send("self"));
  EXPECT_EQ((Trace{"A:boom", "A:self"}), m_trace);
  EXPECT_STREQ("A", m_machine.getCurrentStateName());
}

TEST_F(StateMachineTest, FinalStatesAreNeverLeft) {
  initial({"A", nullptr, "", {{"end", "F"}, {"null", "N"}}});
  // The script would lead "out" back to A; that the machine stays in F shows that a final state's
  // answer is not followed.
  ASSERT_TRUE(m_machine.addFinalState("F", state({"F", nullptr, "", {{"out", "A"}}})));
  // A final state may be a null pointer: it needs no code of its own, and events sent to it still
  // succeed.
  ASSERT_TRUE(m_machine.addFinalState("N", CountedObjPtr<StateInterface<TestEvent>, ReferenceCount>()));
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  EXPECT_TRUE(send("end"));
  EXPECT_TRUE(m_machine.isInFinalState());
  EXPECT_TRUE(send("out"));
  EXPECT_STREQ("F", m_machine.getCurrentStateName());

  // Starting again is the way out of a final state, and the same table serves the second run.
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  EXPECT_FALSE(m_machine.isInFinalState());
  EXPECT_TRUE(send("null"));
  EXPECT_TRUE(m_machine.isInFinalState());
  m_trace.clear();
  EXPECT_TRUE(send("anything"));
  EXPECT_TRUE(m_trace.empty());
}

TEST_F(StateMachineTest, TableBookkeeping) {
  initial({"A", nullptr, "", {{"go", "C"}}});
  add({"B"});
  add({"C", nullptr, "", {{"back", "A"}}});
  // The table key decides, not the state's own name: B2 is refused because it is added under B.
  EXPECT_FALSE(m_machine.addState("B", state({"B2"})));
  EXPECT_TRUE(m_log.contains(ERROR, "Duplicate state name: B"));
  EXPECT_FALSE(m_machine.addState("A", state({"A2"})));   // the initial name

  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  ASSERT_TRUE(send("go"));
  // Drops the duplicate-name errors, so the next check proves that removing the current state is
  // refused without a message.
  m_log.clear();
  EXPECT_FALSE(m_machine.removeState("C"));   // current
  EXPECT_TRUE(m_log.messages().empty());
  EXPECT_FALSE(m_machine.removeState("A"));   // initial
  // A state added before the current one goes; the current state stays.
  EXPECT_TRUE(m_machine.removeState("B"));
  EXPECT_FALSE(m_machine.removeState("B"));
  EXPECT_STREQ("C", m_machine.getCurrentStateName());
  // Adding many states regrows the table; the current state is kept.
  for (int i = 0; i < 300; ++i) add({"S" + std::to_string(i)});
  EXPECT_STREQ("C", m_machine.getCurrentStateName());
  // The table entry itself is checked too, since a position held across the regrowth must still
  // lead to C.
  EXPECT_STREQ("C", m_machine.currentState()->first.c_str());
  // C's script still answers after the growth, so the state object survived and not just its name.
  ASSERT_TRUE(send("back"));
  EXPECT_STREQ("A", m_machine.getCurrentStateName());

  m_machine.reset();
  EXPECT_STREQ("", m_machine.getInitialStateName());
  EXPECT_STREQ("StateMachineNoTUndefStateName", m_machine.getCurrentStateName());
  EXPECT_EQ(m_machine.beginState(), m_machine.endState());
}

TEST_F(StateMachineTest, RenamingTheInitialStateMovesItsKind) {
  initial({"A"});
  add({"B", nullptr, "", {{"go", "A"}}});
  // B is already in the table as a normal state and now becomes the initial one. A loses that
  // role, which is why it can be removed below, whereas an initial state cannot.
  m_machine.setInitialStateName("B");
  ASSERT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  EXPECT_STREQ("B", m_machine.getCurrentStateName());
  EXPECT_TRUE(m_machine.removeState("A"));   // a normal state now
}

}  // namespace
