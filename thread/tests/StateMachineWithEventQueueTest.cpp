/*
 * Checks a state machine whose states can defer an event: a copy is queued and replayed, oldest
 * first, during a later processEvent call. A state defers by calling unprocessedEvent() while it
 * handles the event; if a replayed event is deferred again, it stays at the head and the replay
 * ends. The fixture starts the machine in W, so tests fill the queue there and then send "go" or
 * "end" to see what the next state does with it. Failing replays, final states, restarts and
 * copies of the wrong type must not leave entries behind.
 */
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "StateMachineTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

class QueueState : public StateMachineWithEventQueueNamedState<TestEvent> {
public:
  explicit QueueState(Script script) : m_script(std::move(script)) {}
  const char* getName() const override { return m_script.m_strName.c_str(); }
  // The hook runs first, then the deferral is marked, then the script handles the event all the
  // same. A deferred event therefore appears in the trace too, and the script keeps the state
  // unless the event has a transition.
  bool processEvent(const TestEvent& event, std::string& next) override {
    if (m_onEvent) m_onEvent(event);
    if (m_script.m_defers.count(event.name()) != 0) unprocessedEvent();
    return m_script.handle(event, next);
  }
  Script m_script;
  // Optional: when empty, processEvent skips it.
  std::function<void(const TestEvent&)> m_onEvent;
};

using QueueMachine = StateMachineWithEventQueue<TestEvent, QueueState, Logger, StateMachine<TestEvent, QueueState>>;

const char* const kQueueLogger = "quorvel.test.QueueMachine";

// W defers e1..e3; "go" moves to R, which takes e1 and e2 and defers e3.
// "end" moves to the final state F.
class StateMachineWithEventQueueTest : public ::testing::Test {
protected:
  StateMachineWithEventQueueTest() : m_machine(Logger(kQueueLogger)) {
    m_machine.setInitialStateName("W");
    // The brace fields are name, trace, state the entry action hands on to, transitions, failing
    // events and deferred events.
    m_machine.setInitialState(state({"W", &m_trace, "", {{"go", "R"}, {"end", "F"}}, {}, {"e1", "e2", "e3"}}));
    m_machine.addState("R", state({"R", &m_trace, "", {{"end", "F"}}, {"bad"}, {"e3"}}));
    m_machine.addFinalState("F", state({"F", &m_trace, "", {}, {}, {"late"}}));
    // EXPECT is needed here because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  }
  static CountedObjPtr<QueueState, ReferenceCount> state(Script script) {
    return CountedObjPtr<QueueState, ReferenceCount>(new QueueState(std::move(script)));
  }
  bool send(const char* name) { return m_machine.processEvent(TestEvent(name)); }
  std::string queueText() const {
    std::ostringstream os;
    m_machine.writeEventQueue(os);
    return os.str();
  }

  LogCapture m_log{kQueueLogger};
  // Declared before the machine because the constructor hands its address to the states, which
  // keep it until the machine is gone.
  Trace m_trace;
  QueueMachine m_machine;
};

TEST_F(StateMachineWithEventQueueTest, DeferredEventsReplayOldestFirstUntilOneIsDeferredAgain) {
  EXPECT_TRUE(send("e1"));
  EXPECT_TRUE(send("e2"));
  EXPECT_TRUE(send("e3"));
  EXPECT_EQ(3u, m_machine.getEventQueueSize());
  EXPECT_EQ("0(head) : e1\n1       : e2\n2       : e3\n", queueText());

  m_trace.clear();
  // The queue goes from three entries to one: R takes e1 and e2, then defers e3, which remains as
  // the new head.
  EXPECT_TRUE(send("go"));
  EXPECT_EQ((Trace{"W:go", "R:e1", "R:e2", "R:e3"}), m_trace);
  EXPECT_EQ(1u, m_machine.getEventQueueSize());
  EXPECT_EQ("0(head) : e3\n", queueText());
}

TEST_F(StateMachineWithEventQueueTest, DeferredEventWaitsForTheNextEventEvenAfterAStateChange) {
  // W defers e1 and leaves for R in the same run.
  EXPECT_TRUE(send("e1"));
  m_trace.clear();
  EXPECT_TRUE(send("go"));   // e1 replayed to R only now
  EXPECT_EQ((Trace{"W:go", "R:e1"}), m_trace);
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
}

TEST_F(StateMachineWithEventQueueTest, FinalStateDropsDeferralsAndDrainsTheQueue) {
  // Both events were deferred by W. F does not defer them, so the call that enters F also replays
  // and removes them.
  EXPECT_TRUE(send("e1"));
  EXPECT_TRUE(send("e3"));
  EXPECT_TRUE(send("end"));   // F defers nothing it has queued: all run and go
  EXPECT_TRUE(m_machine.isInFinalState());
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
  EXPECT_TRUE(send("late"));   // deferred in a final state: dropped
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
}

TEST_F(StateMachineWithEventQueueTest, FailingReplayIsDroppedSoYoungerEventsGoOn) {
  // queueEvent() puts an event in the queue without showing it to a state first, so "bad" is still
  // unseen when R gets it.
  m_machine.queueEvent(TestEvent("bad"));
  m_machine.queueEvent(TestEvent("e1"));
  m_trace.clear();
  EXPECT_FALSE(send("go"));   // the call that replayed reports the failure
  EXPECT_EQ((Trace{"W:go", "R:bad", "R:e1"}), m_trace);
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
  EXPECT_TRUE(m_log.contains(ERROR, "dropping queued event whose replay failed : bad"));
}

TEST_F(StateMachineWithEventQueueTest, AReplayedEventThatEmptiesTheQueueEndsTheReplay) {
  auto reset = state({"R", &m_trace, "", {}, {}, {}});
  QueueMachine machine{Logger(kQueueLogger)};
  // Empties the queue from inside the replay of one of its own entries, so the machine must not go
  // on to, or remove, an entry that is already gone.
  reset->m_onEvent = [&machine](const TestEvent& event) {
    if (event.name() == "reset") machine.emptyEventQueue();
  };
  machine.setInitialStateName("W");
  // W defers both events, so the queue holds reset and then e1 when "go" starts the replay in R.
  machine.setInitialState(state({"W", &m_trace, "", {{"go", "R"}}, {}, {"reset", "e1"}}));
  machine.addState("R", reset);
  ASSERT_TRUE(machine.goToInitialState(TestEvent("start")));
  EXPECT_TRUE(machine.processEvent(TestEvent("reset")));
  EXPECT_TRUE(machine.processEvent(TestEvent("e1")));
  m_trace.clear();
  EXPECT_TRUE(machine.processEvent(TestEvent("go")));
  EXPECT_EQ((Trace{"W:go", "R:reset"}), m_trace);   // e1 went with the reset
  EXPECT_EQ(0u, machine.getEventQueueSize());
  EXPECT_TRUE(machine.processEvent(TestEvent("e2")));   // the machine goes on
  EXPECT_EQ(0u, machine.getEventQueueSize());
}

// An event whose copy is of another type, and that copy, counted while alive.
class ForeignCopy : public CloneableEvent {
public:
  ForeignCopy() { ++s_iLive; }
  // Without copying, the default constructor is the only way to make one, so the live count cannot
  // miss an object.
  ForeignCopy(const ForeignCopy&) = delete;
  ~ForeignCopy() override { --s_iLive; }
  ForeignCopy* clone() const override { return new ForeignCopy; }
  std::ostream& write(std::ostream& os) const override { return os << "foreign"; }
  static inline int s_iLive = 0;
};

class MiscopiedEvent : public TestEvent {
public:
  using TestEvent::TestEvent;
  // The name is still that of a TestEvent, so W defers it as usual; only the copy made for the
  // queue has the wrong type.
  CloneableEvent* clone() const override { return new ForeignCopy; }
};

TEST_F(StateMachineWithEventQueueTest, CopyOfAnotherTypeIsRefusedAndFreed) {
  EXPECT_FALSE(m_machine.processEvent(MiscopiedEvent("e1")));   // W defers e1
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
  // Zero means that the refused copy was deleted and not just left out of the queue.
  EXPECT_EQ(0, ForeignCopy::s_iLive);
  bool asserted = false;
  for (const auto& message : m_log.messages(ERROR)) asserted |= message.rfind("Assertion failed (pEvent != 0)", 0) == 0;
  EXPECT_TRUE(asserted);
}

TEST_F(StateMachineWithEventQueueTest, RestartEmptiesTheQueue) {
  EXPECT_TRUE(send("e1"));
  EXPECT_TRUE(m_machine.goToInitialState(TestEvent("start")));
  EXPECT_EQ(0u, m_machine.getEventQueueSize());
  // Taking from an empty queue gives a null handle, not a failure.
  EXPECT_TRUE(m_machine.dequeueEvent().isNull());
  EXPECT_EQ("", queueText());
}

}  // namespace
