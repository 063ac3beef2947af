// Random machines driven by random events, checked step by step against a
// plain interpreter of the same scripts.
#include <random>

#include <gtest/gtest.h>

#include "StateMachineTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// One state of a random machine, from which both the real machine and the reference are built.
struct ModelState {
  Script m_script;
  bool m_bFinal = false;
};

// What the machine must do, written the simplest way.
class ReferenceInterpreter {
public:
  // Both arguments are kept by reference and have to outlive the interpreter.
  ReferenceInterpreter(const std::vector<ModelState>& states, Trace& trace) : m_states(states), m_trace(trace) {}

  bool start() {
    m_iCurrent = 0;
    return enter();
  }
  bool process(const std::string& event) {
    // The order matters: the event is traced first, then a scripted failure is honoured, and after
    // that a final state stays put. An event in a final state is therefore still traced and can
    // still fail.
    const Script& s = script();
    m_trace.push_back(s.m_strName + ":" + event);
    if (s.m_fails.count(event) != 0) return false;
    const auto it = s.m_next.find(event);
    if (m_states[m_iCurrent].m_bFinal || it == s.m_next.end() || it->second == s.m_strName) return true;
    // False when the target does not exist, or when a hand-on during entry leads to a name that
    // does not exist.
    return move(it->second) && enter();
  }
  const std::string& current() const { return script().m_strName; }

private:
  const Script& script() const { return m_states[m_iCurrent].m_script; }
  int find(const std::string& name) const {
    for (std::size_t i = 0; i < m_states.size(); ++i)
      if (m_states[i].m_script.m_strName == name) return static_cast<int>(i);
    return -1;
  }
  bool move(const std::string& next) {
    // Looked up before anything changes: an unknown target leaves the current state as it was and
    // adds no exit to the trace.
    const int index = find(next);
    if (index < 0) return false;
    m_trace.push_back(script().m_strName + "-exit");
    m_iCurrent = index;
    return true;
  }
  bool enter() {
    // Follows hand-ons until a state keeps control. If S0 hands on to S2, the trace gets
    // "S0-entry", "S0-exit", "S2-entry".
    for (;;) {
      const Script& s = script();
      m_trace.push_back(s.m_strName + "-entry");
      if (s.m_strEntryNext.empty() || s.m_strEntryNext == s.m_strName) return true;
      if (!move(s.m_strEntryNext)) return false;
    }
  }

  const std::vector<ModelState>& m_states;
  Trace& m_trace;
  int m_iCurrent = 0;
};

std::vector<ModelState> randomMachine(std::mt19937& random, int stateCount, int eventCount) {
  // Gives 0 to n - 1, so n must be at least 1.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  auto name = [](int i) { return "S" + std::to_string(i); };
  std::vector<ModelState> states(stateCount);
  for (int i = 0; i < stateCount; ++i) {
    Script& s = states[i].m_script;
    s.m_strName = name(i);
    // The first state is not made final, because the test hands it to the machine through
    // setInitialState(), which carries no final mark.
    states[i].m_bFinal = i > 0 && pick(6) == 0;
    // Entry hand-ons only go forward, so chains end.
    if (i + 1 < stateCount && pick(4) == 0) s.m_strEntryNext = name(i + 1 + pick(stateCount - i - 1));
    for (int e = 0; e < eventCount; ++e) {
      const std::string event = "e" + std::to_string(e);
      // Of eight equally likely outcomes, one fails, one names a missing state, one has no
      // transition and five name a real state, which can be the state itself.
      switch (pick(8)) {
        case 0: s.m_fails.insert(event); break;
        case 1: s.m_next[event] = "missing"; break;
        case 2: break;   // stays
        default: s.m_next[event] = name(pick(stateCount));
      }
    }
  }
  return states;
}

TEST(StateMachineModelTest, RandomMachinesAgreeWithTheReferenceInterpreter) {
  Logger quiet("quorvel.test.StateMachineModel");
  // Scripted failures are part of the test, so messages below FATAL are kept out of the output.
  quiet.setLogLevel(FATAL);
  // A fixed seed repeats the same machines and events with a given standard library, so a reported
  // round and step can be found again.
  std::mt19937 random(20261214);
  for (int round = 0; round < 200; ++round) {
    const int eventCount = 4;
    // The sizes cycle from 2 to 10 states: round 0 gives 2, round 8 gives 10 and round 9 gives 2
    // again.
    const std::vector<ModelState> states = randomMachine(random, 2 + round % 9, eventCount);
    // Declared before the machine, whose states hold a pointer to their trace, so the traces are
    // destroyed after it.
    Trace machineTrace, referenceTrace;

    TestStateMachine machine(quiet);
    machine.setInitialStateName("S0");
    for (const ModelState& model : states) {
      // Copied because the trace pointer is set for the machine's states alone; the reference
      // keeps the original scripts.
      Script script = model.m_script;
      script.m_pTrace = &machineTrace;
      TestStateMachine::StatePtr state(new ScriptState(script));
      if (script.m_strName == "S0") machine.setInitialState(state);
      else if (model.m_bFinal) machine.addFinalState(script.m_strName.c_str(), state);
      else machine.addState(script.m_strName.c_str(), state);
    }
    ReferenceInterpreter reference(states, referenceTrace);

    // Entering the first state can already run a chain of hand-ons and fail, so the two results
    // are compared before any event is sent.
    ASSERT_EQ(reference.start(), machine.goToInitialState(TestEvent("start"))) << "round " << round;
    for (int step = 0; step < 30; ++step) {
      const std::string event = "e" + std::to_string(std::uniform_int_distribution<int>(0, eventCount - 1)(random));
      // A false result does not end the round: both sides must also agree on where a failure
      // leaves them and go on from there.
      ASSERT_EQ(reference.process(event), machine.processEvent(TestEvent(event))) << "round " << round << " step " << step;
      ASSERT_EQ(reference.current(), machine.getCurrentStateName()) << "round " << round << " step " << step;
      // Compares the complete history, which catches a missing, extra or misplaced entry or exit
      // even when both sides end in the same state.
      ASSERT_EQ(referenceTrace, machineTrace) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
