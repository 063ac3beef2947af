// Events per second through a small machine: a ring of states that each
// move on, and a state that stays.
#include <benchmark/benchmark.h>

#include <string>

#include <quorvel/Logger>
#include <quorvel/NamedState>
#include <quorvel/StateMachine>

namespace {

using namespace Quorvel;

class Event {};

class RingState : public NamedState<Event> {
public:
  RingState(std::string name, std::string next) : m_strName(std::move(name)), m_strNext(std::move(next)) {}
  const char* getName() const override { return m_strName.c_str(); }
  bool processEvent(const Event&, std::string& nextStateName) override {
    nextStateName = m_strNext;
    return true;
  }

private:
  std::string m_strName;
  std::string m_strNext;
};

using Machine = StateMachine<Event, StateInterface<Event>>;

void run(benchmark::State& bench, bool move) {
  Logger logger("quorvel.bench.StateMachine");
  logger.setLogLevel(WARN);
  Machine machine(logger);
  const int states = 4;
  machine.setInitialStateName("S0");
  for (int i = 0; i < states; ++i) {
    const std::string name = "S" + std::to_string(i);
    const std::string next = move ? "S" + std::to_string((i + 1) % states) : name;
    Machine::StatePtr state(new RingState(name, next));
    if (i == 0) machine.setInitialState(state);
    else machine.addState(name.c_str(), state);
  }
  machine.goToInitialState(Event());
  const Event event;
  for (auto _ : bench) benchmark::DoNotOptimize(machine.processEvent(event));
  bench.SetItemsProcessed(bench.iterations());
}

void BM_TransitionPerEvent(benchmark::State& bench) { run(bench, true); }
void BM_StayPerEvent(benchmark::State& bench) { run(bench, false); }

}  // namespace

BENCHMARK(BM_TransitionPerEvent);
BENCHMARK(BM_StayPerEvent);
