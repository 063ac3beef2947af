// Events per second through small machines: the core template (a ring of
// states that each move on, a state that stays), the timeout machine (each
// move cancels the timer of the state left and arms the next one's; a
// state's own timeout delivered through the timer's processor) and the
// machine with an event queue over the timeout machine, as the call machines
// run (events deferred, then replayed once a state lets them through).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include <quorvel/CloneableEvent>
#include <quorvel/Logger>
#include <quorvel/NamedState>
#include <quorvel/StateMachine>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TimeoutEvent>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateMachine>
#include <quorvel/TimerScheduler>

namespace {

using namespace Quorvel;

// The machines' logger; the timeout states' own logger is quietened too.
Logger quietLogger() {
  Logger("quorvel.thread.TimeoutState").setLogLevel(WARN);
  Logger logger("quorvel.bench.StateMachine");
  logger.setLogLevel(WARN);
  return logger;
}

// --- the core template -----------------------------------------------------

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
  Machine machine(quietLogger());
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

// --- the timeout machine ---------------------------------------------------

// A task's timer bookkeeping without its reactor: the processor of each
// timer is kept until the timer is cancelled or taken to be fired.
class HeldTimerScheduler : public TimerScheduler {
public:
  long scheduleTimer(TimeoutProcessor* processor, const TimeoutData* data, const ACE_Time_Value&,
                     const ACE_Time_Value&, unsigned) override {
    m_timers.emplace(m_iNextId, Timer{std::unique_ptr<TimeoutProcessor>(processor), data});
    return m_iNextId++;
  }
  bool cancelTimer(long timerId, const TimeoutData**) override { return m_timers.erase(timerId) == 1; }

  // Delivers the oldest pending timer as the reactor would.
  bool fireOldest() {
    auto oldest = m_timers.begin();
    const Timer timer = std::move(oldest->second);
    m_timers.erase(oldest);
    return timer.m_pProcessor->processTimeout(ACE_Time_Value::zero, timer.m_pData);
  }

private:
  struct Timer {
    std::unique_ptr<TimeoutProcessor> m_pProcessor;
    const TimeoutData* m_pData;
  };
  std::map<long, Timer> m_timers;
  long m_iNextId = 0;
};

enum Kind { STEP, DATA, OPEN, CLOSE };

class BenchEvent : public virtual CloneableEvent {
public:
  explicit BenchEvent(Kind kind) : m_kind(kind) {}
  BenchEvent* clone() const override { return new BenchEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return os << m_kind; }
  Kind kind() const { return m_kind; }

private:
  Kind m_kind;
};

class BenchTimeoutEvent : public BenchEvent, public TimeoutEvent {
public:
  BenchTimeoutEvent(const ACE_Time_Value& time, const TimeoutData* data) : BenchEvent(STEP), TimeoutEvent(time, data) {}
  BenchTimeoutEvent* clone() const override { return new BenchTimeoutEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return TimeoutEvent::write(os); }
};

// A machine whose expiries become BenchTimeoutEvents.
template <class Base>
class TimedMachine : public Base {
public:
  explicit TimedMachine(const Logger& logger) : Base(logger) {}
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override {
    return this->processEvent(BenchTimeoutEvent(now, data));
  }
};

const ACE_Time_Value kStateTimeout(30);

// Moves on (or stays) on every ordinary event and on its own timeout.
class TimedRingState : public TimeoutState<BenchEvent> {
public:
  TimedRingState(std::string name, std::string next)
      : TimeoutState(kStateTimeout), m_strName(std::move(name)), m_strNext(std::move(next)) {}
  const char* getName() const override { return m_strName.c_str(); }
  bool processEvent_i(const BenchEvent&, std::string& nextStateName) override {
    nextStateName = m_strNext;
    return true;
  }
  bool processTimeout_i(const TimeoutEvent*, std::string& nextStateName) override {
    nextStateName = m_strNext;
    return true;
  }

private:
  std::string m_strName;
  std::string m_strNext;
};

using TimeoutMachine = TimedMachine<TimeoutStateMachine<BenchEvent, TimeoutStateInterface<BenchEvent>>>;

enum class TimedRun { MOVE, STAY, OWN_TIMEOUT };

void runTimed(benchmark::State& bench, TimedRun what) {
  HeldTimerScheduler scheduler;
  TimeoutMachine machine(quietLogger());
  const int states = 4;
  machine.setInitialStateName("T0");
  for (int i = 0; i < states; ++i) {
    const std::string name = "T" + std::to_string(i);
    const std::string next = what == TimedRun::STAY ? name : "T" + std::to_string((i + 1) % states);
    TimeoutMachine::StatePtr state(new TimedRingState(name, next));
    if (i == 0) machine.setInitialState(state);
    else machine.addState(name.c_str(), state);
  }
  machine.initialize(&scheduler, &machine);
  const BenchEvent event(STEP);
  machine.goToInitialState(event);
  if (what == TimedRun::OWN_TIMEOUT) {
    for (auto _ : bench) benchmark::DoNotOptimize(scheduler.fireOldest());
  } else {
    for (auto _ : bench) benchmark::DoNotOptimize(machine.processEvent(event));
  }
  bench.SetItemsProcessed(bench.iterations());
}

void BM_TimeoutTransitionPerEvent(benchmark::State& bench) { runTimed(bench, TimedRun::MOVE); }
void BM_TimeoutStayPerEvent(benchmark::State& bench) { runTimed(bench, TimedRun::STAY); }
void BM_OwnTimeoutPerExpiry(benchmark::State& bench) { runTimed(bench, TimedRun::OWN_TIMEOUT); }

// --- the machine with an event queue ---------------------------------------

class QueuedState : public StateMachineWithEventQueueState, public virtual TimeoutStateInterface<BenchEvent> {};

// CLOSED defers DATA and opens on OPEN; OPEN takes DATA and closes on CLOSE.
// Both have timers, so every move cancels one and arms the other.
class GateState : public QueuedState, public TimeoutState<BenchEvent> {
public:
  GateState(bool open, bool defersData)
      : TimeoutState(kStateTimeout), m_bOpen(open), m_bDefersData(defersData) {}
  const char* getName() const override { return m_bOpen ? "OPEN" : "CLOSED"; }
  bool processEvent_i(const BenchEvent& event, std::string& nextStateName) override {
    nextStateName = getName();
    if (event.kind() == DATA && m_bDefersData) unprocessedEvent();
    if (event.kind() == OPEN) nextStateName = "OPEN";
    if (event.kind() == CLOSE) nextStateName = "CLOSED";
    return true;
  }
  bool processTimeout_i(const TimeoutEvent*, std::string& nextStateName) override {
    nextStateName = getName();
    return true;
  }

private:
  bool m_bOpen;
  bool m_bDefersData;
};

using QueueMachine = TimedMachine<
    StateMachineWithEventQueue<BenchEvent, QueuedState, Logger, TimeoutStateMachine<BenchEvent, QueuedState>>>;

// Each round: `deferred` DATA events while CLOSED (each copied into the
// queue; without deferral CLOSED takes them), OPEN (which replays them all),
// CLOSE. Items are the events handed to the machine.
void runQueued(benchmark::State& bench, bool defer) {
  const int deferred = static_cast<int>(bench.range(0));
  HeldTimerScheduler scheduler;
  QueueMachine machine(quietLogger());
  machine.setInitialStateName("CLOSED");
  machine.setInitialState(QueueMachine::StatePtr(new GateState(false, defer)));
  machine.addState("OPEN", QueueMachine::StatePtr(new GateState(true, false)));
  machine.initialize(&scheduler, &machine);
  const BenchEvent data(DATA), open(OPEN), close(CLOSE);
  machine.goToInitialState(close);
  for (auto _ : bench) {
    for (int i = 0; i < deferred; ++i) machine.processEvent(data);
    machine.processEvent(open);
    benchmark::DoNotOptimize(machine.processEvent(close));
  }
  if (machine.getEventQueueSize() != 0) bench.SkipWithError("events left in the queue");
  bench.SetItemsProcessed(bench.iterations() * (deferred + 2));
}

void BM_QueueDeferAndReplay(benchmark::State& bench) { runQueued(bench, true); }
void BM_QueueNothingDeferred(benchmark::State& bench) { runQueued(bench, false); }

}  // namespace

BENCHMARK(BM_TransitionPerEvent);
BENCHMARK(BM_StayPerEvent);
BENCHMARK(BM_TimeoutTransitionPerEvent);
BENCHMARK(BM_TimeoutStayPerEvent);
BENCHMARK(BM_OwnTimeoutPerExpiry);
BENCHMARK(BM_QueueDeferAndReplay)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_QueueNothingDeferred)->Arg(1)->Arg(4)->Arg(16);
