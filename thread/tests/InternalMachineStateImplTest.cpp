#include <gtest/gtest.h>

#include "StateMachineTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const kInner = "quorvel.test.InnerMachine";

// Inner machine: i1 -step-> i2 -fin-> X (final); i1 -quick-> Y (final,
// whose entry is immediate).
class InnerState : public InternalMachineStateImpl<TestEvent, TestStateMachine> {
public:
  explicit InnerState(Trace* trace) : InternalMachineStateImpl(Logger(kInner)) {
    m_stateMachine.setInitialStateName("i1");
    m_stateMachine.setInitialState(make({"i1", trace, "", {{"step", "i2"}, {"quick", "Y"}, {"wrong", "Z"}}}));
    m_stateMachine.addState("i2", make({"i2", trace, "", {{"fin", "X"}}, {"bad"}}));
    m_stateMachine.addFinalState("X", TestStateMachine::StatePtr());
    m_stateMachine.addFinalState("Y", TestStateMachine::StatePtr());
    m_stateMachine.addFinalState("Z", TestStateMachine::StatePtr());
  }
  const char* getName() const override { return "I"; }
  const TestStateMachine& inner() const { return m_stateMachine; }

private:
  static TestStateMachine::StatePtr make(Script script) {
    return TestStateMachine::StatePtr(new ScriptState(std::move(script)));
  }
};

class InternalMachineStateImplTest : public ::testing::Test {
protected:
  InternalMachineStateImplTest() {
    m_pInner = CountedObjPtr<InnerState, ReferenceCount>(new InnerState(&m_trace));
    m_outer.setInitialStateName("O");
    m_outer.setInitialState(TestStateMachine::StatePtr(new ScriptState({"O", &m_trace, "", {{"in", "I"}}})));
    m_outer.addState("I", m_pInner);
    m_outer.addState("X", TestStateMachine::StatePtr(new ScriptState({"X", &m_trace, "", {{"back", "I"}}})));
    m_outer.addState("Y", TestStateMachine::StatePtr(new ScriptState({"Y", &m_trace})));
    EXPECT_TRUE(m_outer.goToInitialState(TestEvent("start")));
  }
  bool send(const char* name) { return m_outer.processEvent(TestEvent(name)); }

  LogCapture m_log{kInner};
  Trace m_trace;
  CountedObjPtr<InnerState, ReferenceCount> m_pInner;
  TestStateMachine m_outer;
};

TEST_F(InternalMachineStateImplTest, InnerFinalStateMovesTheOuterMachineInTheSameCall) {
  ASSERT_TRUE(send("in"));
  EXPECT_STREQ("i1", m_pInner->inner().getCurrentStateName());
  m_trace.clear();
  ASSERT_TRUE(send("step"));   // inner moves, outer stays without actions
  EXPECT_STREQ("I", m_outer.getCurrentStateName());
  EXPECT_EQ((Trace{"i1:step", "i1-exit", "i2-entry"}), m_trace);

  ASSERT_TRUE(send("fin"));
  EXPECT_STREQ("X", m_outer.getCurrentStateName());
  EXPECT_TRUE(m_log.contains(DEBUG, "InternalMachineStateImpl reached a final state : X"));

  // Entering again restarts the inner machine.
  ASSERT_TRUE(send("back"));
  EXPECT_STREQ("i1", m_pInner->inner().getCurrentStateName());
  EXPECT_STREQ("I", m_outer.getCurrentStateName());
}

TEST_F(InternalMachineStateImplTest, RefusedInnerEventKeepsTheOuterState) {
  ASSERT_TRUE(send("in"));
  ASSERT_TRUE(send("step"));
  EXPECT_FALSE(send("bad"));
  EXPECT_STREQ("I", m_outer.getCurrentStateName());
  EXPECT_STREQ("i2", m_pInner->inner().getCurrentStateName());
}

TEST_F(InternalMachineStateImplTest, InnerFinalNameMissingFromTheOuterMachineFailsTheTransition) {
  LogCapture outerLog("quorvel");
  ASSERT_TRUE(send("in"));
  EXPECT_FALSE(send("wrong"));
  EXPECT_TRUE(outerLog.contains(ERROR, "unable to transition to Z"));
  EXPECT_STREQ("I", m_outer.getCurrentStateName());
}

}  // namespace
