#include <quorvel/ConstantRateSleep>
#include <quorvel/DualThreadTaskImpl>
#include <quorvel/OS>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TimeoutEvent>
#include <quorvel/TimeoutHandler>
#include <quorvel/TimeoutStateNoT>
#include <quorvel/WakeAwareTimerHeap>

#include <sstream>
#include <string>
#include <thread>

#include <ace/Guard_T.h>
#include <ace/Lock.h>
#include <ace/Notification_Strategy.h>
#include <ace/Reactor.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Counts the posts to a queue, so a test can wait for the posts of
// another thread.
class PostCounter : public ACE_Notification_Strategy {
public:
  PostCounter() : ACE_Notification_Strategy(nullptr, ACE_Event_Handler::NULL_MASK) {}
  int notify() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_iPosts;
    m_posted.notify_all();
    return 0;
  }
  int notify(ACE_Event_Handler*, ACE_Reactor_Mask) override { return notify(); }
  bool waitForPosts(int posts) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_posted.wait_for(lock, kWaitBound, [&] { return m_iPosts >= posts; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_posted;
  int m_iPosts = 0;
};

// A task whose reactor runs on a thread of its own, apart from the thread
// that runs its requests: its timers arrive as requests (TimeoutHandler).
// Its reactor keeps its timers on the heap the tasks' reactors use.
class QueueLoopTask : public ManageableTaskImplBase {
public:
  explicit QueueLoopTask(const char* name) : ManageableTaskImplBase(name) {
    m_reactor.timer_queue(&m_timers);
    getActivationQueue().queue()->notification_strategy(&posts);
    Gate owned;
    m_reactorThread = std::thread([this, &owned] {
      m_reactor.owner(ACE_Thread::self());
      owned.open();
      m_reactor.run_reactor_event_loop();
    });
    owned.wait();
  }
  ~QueueLoopTask() override {
    getActivationQueue().queue()->notification_strategy(nullptr);
    m_reactor.end_reactor_event_loop();
    m_reactorThread.join();
  }

  ACE_Event_Handler* newTimeoutHandler(TimeoutProcessor* processor, unsigned count) override {
    return new TimeoutHandler(&m_reactor, *this, processor, count);
  }
  Fallible<unsigned long> getThreadT(unsigned index) override {
    return index == 0 && m_threadId != 0 ? Fallible<unsigned long>(m_threadId.load()) : Fallible<unsigned long>();
  }
  ACE_Reactor* getReactor() override { return &m_reactor; }

  int svc() override {
    const TaskThreadScope taskThread(*this);
    m_threadId = OS::getCurrentThreadId();
    setTaskState(Task::RUNNING_STATE);
    for (;;) {
      ACE_Method_Request* request = getActivationQueue().dequeue();
      if (request == nullptr) break;
      const MOCallStatus status = runMethodObject(request);
      if (status == MOCALL_STOP_COMPLETED || status == MOCALL_KILL) break;
    }
    getActivationQueue().queue()->deactivate();
    destroyQueuedMOs(getActivationQueue());
    m_threadId = 0;
    return 0;
  }

  bool stopAndWait() { return stop() && waitUntilDone(); }

  PostCounter posts;

private:
  WakeAwareTimerHeap m_timers;
  ACE_Reactor m_reactor;
  std::thread m_reactorThread;
  std::atomic<unsigned long> m_threadId{0};
};

// Passes timers to the task, wrapping each processor it is given in one
// that counts that processor's deletion.
class CountingScheduler : public TimerScheduler {
public:
  CountingScheduler(TimerScheduler& scheduler, CountingProcessor::Counts& counts)
      : m_scheduler(scheduler), m_counts(counts) {}
  long scheduleTimer(TimeoutProcessor* processor, const TimeoutData* data, const ACE_Time_Value& delay,
                     const ACE_Time_Value& interval, unsigned count) override {
    return m_scheduler.scheduleTimer(new Wrapper(processor, m_counts), data, delay, interval, count);
  }
  bool cancelTimer(long timerId, const TimeoutData** data) override {
    ++cancels;
    return m_scheduler.cancelTimer(timerId, data);
  }
  std::atomic<int> cancels{0};

private:
  struct Wrapper : CountingProcessor {
    Wrapper(TimeoutProcessor* inner, Counts& counts) : CountingProcessor(counts), m_inner(inner) {}
    bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override {
      return m_inner->processTimeout(now, data);
    }
    bool isActive() const override { return m_inner->isActive(); }
    std::unique_ptr<TimeoutProcessor> m_inner;
  };
  TimerScheduler& m_scheduler;
  CountingProcessor::Counts& m_counts;
};

class TestState : public TimeoutStateNoT {
public:
  explicit TestState(const ACE_Time_Value& timeout) : TimeoutStateNoT(timeout) {}
  const char* getName() const override { return "Waiting"; }
  bool processTimeout_i(const TimeoutEvent*, std::string& nextState) override {
    nextState = "Next";
    return true;
  }
};

// The state machine's side: turns expiries into timeout events for the state.
class StateMachineProcessor : public TimeoutProcessor {
public:
  explicit StateMachineProcessor(TestState& state) : m_state(state) {}
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override {
    const TimeoutEvent event(now, data);
    ++calls;
    if (m_state.isOurTimeout(&event)) m_state.processOurTimeoutEvent(&event, nextState);
    called.open();
    return true;
  }
  std::atomic<int> calls{0};
  std::string nextState;
  Gate called;

private:
  TestState& m_state;
};

}  // namespace

// ---------------------------------------------------------------- reactor task timers

TEST(ReactorTaskTimer, TimersFireAsAskedOnTheTaskThreadAndEndWithTheirProcessor) {
  RunningReactorTask task("timers");
  ASSERT_TRUE(task.startAndWaitRunning());
  expectTimersRunOnTheTaskThread(task);
  ASSERT_TRUE(task.stopAndWait());
}

TEST(ReactorTaskTimer, CancelledTimerNeverFiresAndGivesBackItsData) {
  RunningReactorTask task("cancel");
  ASSERT_TRUE(task.startAndWaitRunning());
  CountingProcessor::Counts counts;
  struct Data : TimeoutData {} data;
  const long timerId = task.scheduleTimer(new CountingProcessor(counts), &data, ACE_Time_Value(3600), msec(10), 0);
  const TimeoutData* given = nullptr;
  EXPECT_TRUE(task.cancelTimer(timerId, &given));
  EXPECT_EQ(given, &data);
  EXPECT_EQ(counts.deletions, 1);
  EXPECT_EQ(counts.calls, 0);
  ASSERT_TRUE(task.stopAndWait());
}

// A periodic timer cancelled from another thread while its processor runs
// on the task's thread: the processor outlives its call, and is deleted
// once the call is over, with no call after it.
TEST(ReactorTaskTimer, PeriodicTimerCancelledDuringItsCallKeepsItsProcessorUntilTheCallEnds) {
  RunningReactorTask task("cancel during a call");
  ASSERT_TRUE(task.startAndWaitRunning());
  CountingProcessor::Counts counts;
  Gate inCall;
  std::atomic<bool> cancelling{false};
  std::atomic<int> deletionsSeenAtTheEnd{-1};
  // The first call lasts until the cancel has begun, and a while longer.
  const auto holdTheFirstCall = [&] {
    if (counts.calls != 1) return;
    inCall.open();
    const auto bound = std::chrono::steady_clock::now() + kWaitBound;
    while (!cancelling && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    deletionsSeenAtTheEnd = counts.deletions.load();
  };
  const long timerId =
      task.scheduleTimer(new CountingProcessor(counts, holdTheFirstCall), nullptr, msec(1), msec(1), 0);
  ASSERT_NE(timerId, -1);
  ASSERT_TRUE(inCall.wait());
  cancelling = true;
  EXPECT_TRUE(task.cancelTimer(timerId, nullptr));
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(0, deletionsSeenAtTheEnd) << "the processor was deleted during its call";
  EXPECT_EQ(1, counts.callsBeforeDeletion);
  ASSERT_TRUE(task.stopAndWait());
}

TEST(ReactorTaskTimer, PendingTimersEndWithTheTask) {
  CountingProcessor::Counts counts;
  {
    RunningReactorTask task("pending");
    task.scheduleTimer(new CountingProcessor(counts), nullptr, ACE_Time_Value(3600), ACE_Time_Value::zero, 0);
  }
  EXPECT_EQ(counts.deletions, 1);
  EXPECT_EQ(counts.calls, 0);
}

TEST(ReactorTaskTimer, RefusedTimerIsReportedAndItsProcessorDeleted) {
  RunningReactorTask task("closed");
  task.getReactor()->close();
  CountingProcessor::Counts counts;
  LogCapture capture("quorvel.thread.ManageableTaskImplBase", ERROR);
  EXPECT_EQ(task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), ACE_Time_Value::zero, 0), -1);
  EXPECT_EQ(counts.deletions, 1);
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_EQ(capture.messages(ERROR)[0].rfind("ACE_Reactor::schedule_timer() failed : last_error=", 0), 0u)
      << capture.messages(ERROR)[0];
}

// ---------------------------------------------------------------- timers as requests

TEST(TimeoutHandler, ExpiriesRunOnTheTaskThreadBeforeTheProcessorIsDeleted) {
  QueueLoopTask task("queue-loop");
  ASSERT_TRUE(task.start());
  CountingProcessor::Counts counts;
  ASSERT_NE(task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), msec(2), 3), -1);
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(counts.callsBeforeDeletion, 3);
  EXPECT_EQ(counts.lastThread, task.getThreadT(0).getValue());
  ASSERT_TRUE(task.stopAndWait());
}

// Timers go straight onto the reactor's timer queue, whose thread sleeps
// until the earliest expiry it knew of when it last looked: a timer due
// before that wakes it; one due after it fires once that wait ends, even
// when the timer it waited for was cancelled meanwhile.
TEST(TimeoutHandler, TimerFiresWhetherOrNotItWakesTheReactorThread) {
  struct Case {
    const char* name;
    long firstMs;
    long secondMs;
    bool cancelFirstAtOnce;   // else once the second has fired
  };
  const Case cases[] = {
      {"due before the hour-long wait: wakes the thread", 3600 * 1000, 1, false},
      // The first is cancelled before its expiry on any but a stalled
      // machine; the second must fire either way.
      {"due after the cancelled timer's wait", 200, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueLoopTask task("queue-loop");
    ASSERT_TRUE(task.start());
    CountingProcessor::Counts first;
    CountingProcessor::Counts second;
    const long firstId =
        task.scheduleTimer(new CountingProcessor(first), nullptr, msec(c.firstMs), ACE_Time_Value::zero, 0);
    ASSERT_NE(firstId, -1);
    bool cancelled = c.cancelFirstAtOnce && task.cancelTimer(firstId, nullptr);
    ASSERT_NE(task.scheduleTimer(new CountingProcessor(second), nullptr, msec(c.secondMs), ACE_Time_Value::zero, 0),
              -1);
    ASSERT_TRUE(second.deleted.wait());
    EXPECT_EQ(second.callsBeforeDeletion, 1);
    if (!c.cancelFirstAtOnce) {
      cancelled = task.cancelTimer(firstId, nullptr);
      EXPECT_TRUE(cancelled);
    }
    ASSERT_TRUE(first.deleted.wait());
    EXPECT_EQ(first.calls, cancelled ? 0 : 1);
    ASSERT_TRUE(task.stopAndWait());
  }
}

TEST(TimeoutHandler, ProcessorOfACancelledTimerIsDeletedOnTheTaskThread) {
  QueueLoopTask task("queue-loop");
  ASSERT_TRUE(task.start());
  CountingProcessor::Counts counts;
  const long timerId = task.scheduleTimer(new CountingProcessor(counts), nullptr, ACE_Time_Value(3600), msec(5), 0);
  Blocker blocker(task);
  EXPECT_TRUE(task.cancelTimer(timerId, nullptr));
  EXPECT_EQ(counts.deletions, 0);   // it waits in the queue behind the blocker
  blocker.release();
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(counts.calls, 0);
  ASSERT_TRUE(task.stopAndWait());
}

// Cancelled by its own task, a one-shot timer has nothing queued, and its
// processor goes before the cancel returns; a periodic one's still waits
// in the queue (a reactor thread may be taking the timer at that moment).
TEST(TimeoutHandler, OneShotTimerCancelledByItsOwnTaskLosesItsProcessorAtOnce) {
  QueueLoopTask task("queue-loop");
  ASSERT_TRUE(task.start());
  CountingProcessor::Counts oneShot;
  CountingProcessor::Counts periodic;
  int oneShotDeletionsAtCancel = -1;
  int periodicDeletionsAtCancel = -1;
  Gate done;
  task.enqueue(new FunctionMO([&] {
                 const long oneShotId = task.scheduleTimer(new CountingProcessor(oneShot), nullptr,
                                                           ACE_Time_Value(3600), ACE_Time_Value::zero, 0);
                 const long periodicId = task.scheduleTimer(new CountingProcessor(periodic), nullptr,
                                                            ACE_Time_Value(3600), msec(5), 0);
                 task.cancelTimer(oneShotId, nullptr);
                 oneShotDeletionsAtCancel = oneShot.deletions;
                 task.cancelTimer(periodicId, nullptr);
                 periodicDeletionsAtCancel = periodic.deletions;
                 done.open();
                 return MOCALL_SUCCESS;
               }),
               "schedule and cancel");
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(oneShotDeletionsAtCancel, 1);
  EXPECT_EQ(periodicDeletionsAtCancel, 0);
  ASSERT_TRUE(periodic.deleted.wait());
  EXPECT_EQ(oneShot.calls + periodic.calls, 0);
  ASSERT_TRUE(task.stopAndWait());
}

namespace {

// A plain timer on a reactor: whether the reactor's thread got to it.
class ReactorProbe : public ACE_Event_Handler {
public:
  int handle_timeout(const ACE_Time_Value&, const void*) override {
    fired.open();
    return 0;
  }
  Gate fired;
};

// A request holds the task's thread while 2048 requests fill the queue
// behind it and a timer fires every 10 ms. The reactor's thread must not
// wait for room: a plain reactor timer due after several expiries still
// fires. The request then cancels the timer, which must not wait for the
// reactor either. The expiry that waited for room is dropped by the cancel,
// or delivered once the task has taken a request; the processor is deleted.
template <class TaskKind>
void expectTimerOnAFullQueue(const char* kind) {
  struct Case {
    const char* name;
    long intervalMsec;
    unsigned count;
    bool cancelInTheRequest;
    bool cancelAnswer;
    int expectedCalls;
  };
  const Case cases[] = {
      {"periodic, cancelled", 10, 0, true, true, 0},
      {"one-shot, cancelled after it fired", 0, 0, true, false, 1},
      {"three repetitions", 10, 3, false, false, 3},
  };
  const int capacity =
      static_cast<int>(ManageableTaskImplBase::MessageQueue::s_uiWatermark / ActivationQueue::s_uiEntrySize);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kind) + ", " + c.name);
    ReactorProbe probe;   // outlives the task
    TaskKind task("full");
    ASSERT_TRUE(task.startAndWaitRunning());

    CountingProcessor::Counts counts;
    std::atomic<bool> cancelled{false};
    std::atomic<int> callsAfterCancel{0};
    std::atomic<long> timerId{-1};
    std::atomic<bool> cancelInTheRequest{false};
    std::atomic<bool> cancelAnswer{false};
    Gate held;
    Gate release;
    task.enqueue(newMO([&] {
                   held.open();
                   release.wait();
                   if (!cancelInTheRequest) return;
                   cancelAnswer = task.cancelTimer(timerId, nullptr);
                   cancelled = cancelAnswer.load();
                 }),
                 "holder");
    ASSERT_TRUE(held.wait());
    std::atomic<int> ran{0};
    Gate allRan;
    for (int i = 0; i < capacity; ++i) {
      task.enqueue(newMO([&] {
                     if (++ran == capacity) allRan.open();
                   }),
                   "filler");
    }

    {
      // Both set under the reactor's lock: the probe is due 40 ms after the
      // timer's first expiry, which finds the queue full.
      ACE_Guard<ACE_Lock> guard(task.getReactor()->lock());
      ASSERT_TRUE(guard.locked());
      timerId = task.scheduleTimer(new CountingProcessor(counts, [&] { callsAfterCancel += cancelled; }), nullptr,
                                   msec(10), msec(c.intervalMsec), c.count);
      ASSERT_NE(timerId, -1);
      ASSERT_NE(task.getReactor()->schedule_timer(&probe, nullptr, msec(50)), -1);
    }
    const bool reactorWentOn = probe.fired.wait();
    EXPECT_TRUE(reactorWentOn) << "the reactor's thread waits for room in the task's queue";
    // A cancel would wait for a reactor that is stuck.
    cancelInTheRequest = c.cancelInTheRequest && reactorWentOn;
    release.open();

    ASSERT_TRUE(allRan.wait());
    ASSERT_TRUE(counts.deleted.wait());
    EXPECT_EQ(cancelAnswer, c.cancelAnswer);
    EXPECT_EQ(counts.callsBeforeDeletion, c.expectedCalls);
    EXPECT_EQ(callsAfterCancel, 0);
    EXPECT_EQ(counts.deletions, 1);
    ASSERT_TRUE(task.stopAndWait());
  }
}

}  // namespace

TEST(TimeoutHandler, TimerOnAFullQueueHoldsUpNeitherTheReactorNorACancel) {
  expectTimerOnAFullQueue<RunningTask<StaticReactorTaskImpl>>("static-reactor task");
  expectTimerOnAFullQueue<RunningTask<DualThreadTaskImpl>>("dual-thread task");
}

// A periodic timer cancelled from another thread than the reactor's while
// that thread takes its expiry: the reactor has taken the timer off its
// queue and not yet referenced the handler when the cancel drops the
// queue's reference. The handler must outlive that dispatch.
template <class TaskKind>
void expectPeriodicTimersCancelledWhileTheyFireToOutliveTheDispatch() {
  TaskKind task("periodic");
  ASSERT_TRUE(task.startAndWaitRunning());
  constexpr int kTimers = 20000;
  CountingProcessor::Counts counts;
  for (int i = 0; i < kTimers; ++i) {
    const long timerId =
        task.scheduleTimer(new CountingProcessor(counts), nullptr, ACE_Time_Value::zero, ACE_Time_Value(0, 10), 0);
    ASSERT_NE(timerId, -1);
    // Cancelled once it has fired, so that the reactor is at it.
    const int before = counts.calls;
    while (counts.calls == before && counts.deletions == i) std::this_thread::yield();
    EXPECT_TRUE(task.cancelTimer(timerId, nullptr));
  }
  ASSERT_TRUE(task.stopAndWait());
  EXPECT_EQ(counts.deletions, kTimers);
}

// From the task's thread, the reactor's being another.
TEST(TimeoutHandler, PeriodicTimerCancelledWhileItFiresOutlivesTheDispatch) {
  expectPeriodicTimersCancelledWhileTheyFireToOutliveTheDispatch<RunningTask<StaticReactorTaskImpl>>();
}

// From a thread of no task, the reactor's being the task's.
TEST(ReactorTaskTimer, PeriodicTimerCancelledWhileItFiresOutlivesTheDispatch) {
  expectPeriodicTimersCancelledWhileTheyFireToOutliveTheDispatch<RunningReactorTask>();
}

// ---------------------------------------------------------------- timeout states

namespace {

// A state with a 1 ms timeout and its machine, on a task whose timers
// arrive as requests.
class TimeoutStateTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(task.start()); }
  void TearDown() override { ASSERT_TRUE(task.stopAndWait()); }

  QueueLoopTask task{"machine"};
  TestState state{msec(1)};
  StateMachineProcessor machine{state};
};

}  // namespace

TEST_F(TimeoutStateTest, ExpiryReachesTheStateAsItsOwnTimeout) {
  task.enqueue(newMO([&] {
                 state.initialize(&task, &machine);
                 state.scheduleTimer();
               }),
               "enter state");
  ASSERT_TRUE(machine.called.wait());
  Gate checked;
  bool pending = true;
  task.enqueue(newMO([&] {
                 pending = state.isPending();
                 checked.open();
               }),
               "check");
  ASSERT_TRUE(checked.wait());
  EXPECT_EQ(machine.calls, 1);
  EXPECT_EQ(machine.nextState, "Next");
  EXPECT_FALSE(pending);
}

// The expiry is already queued when the state is left: the processor is
// not called, and the processor the timer was given is deleted.
TEST_F(TimeoutStateTest, TimerCancelledAfterItsExpiryWasQueuedDoesNothing) {
  CountingProcessor::Counts counts;
  CountingScheduler scheduler(task, counts);

  Gate entered;
  Gate leave;
  task.enqueue(newMO([&] {
                 state.initialize(&scheduler, &machine);
                 state.scheduleTimer();
                 entered.open();
                 leave.wait();   // the expiry is queued meanwhile
                 state.cancelTimer();
               }),
               "enter, then leave the state");
  ASSERT_TRUE(entered.wait());
  // The state's request, then the expiry and the end of the one-shot timer.
  ASSERT_TRUE(task.posts.waitForPosts(3));
  EXPECT_EQ(task.getActivationQueue().method_count(), 2u);
  leave.open();

  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(machine.calls, 0);
  EXPECT_EQ(counts.deletions, 1);
  EXPECT_EQ(scheduler.cancels, 1);
}

TEST(TimeoutState, NoTimeoutSchedulesNothing) {
  RunningReactorTask task("machine");
  TestState state(ACE_Time_Value::max_time);
  StateMachineProcessor machine(state);
  CountingProcessor::Counts counts;
  CountingScheduler scheduler(task, counts);
  state.initialize(&scheduler, &machine);
  LogCapture capture("quorvel.thread", TRACE);
  state.scheduleTimer();
  EXPECT_FALSE(state.isPending());
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(counts.deletions, 0);
}

TEST(TimeoutState, NullEventsAreReported) {
  TestState state(msec(1));
  std::string next;
  LogCapture capture("quorvel.thread.TimeoutState", ERROR);
  EXPECT_FALSE(state.isOurTimeout(nullptr));
  EXPECT_FALSE(state.processOurTimeoutEvent(nullptr, next));
  ASSERT_EQ(capture.messages(ERROR).size(), 2u);
  EXPECT_NE(capture.messages(ERROR)[0].find("in_pTimeoutEvent != 0"), std::string::npos);
}

TEST(TimeoutState, OnlyItsOwnTimeoutsAreItsOwn) {
  TestState state(msec(1));
  TestState other(msec(1));
  const TimeoutEvent ours(ACE_Time_Value(5), &state);
  const TimeoutEvent theirs(ACE_Time_Value(5), &other);
  EXPECT_TRUE(state.isOurTimeout(&ours));
  EXPECT_FALSE(state.isOurTimeout(&theirs));
  std::ostringstream text;
  text << ours;
  EXPECT_EQ(text.str(), "TIMEOUT");
  const TimeoutEvent copy(ours);
  EXPECT_EQ(copy.getData(), ours.getData());
  EXPECT_EQ(copy.getTimeValue(), ACE_Time_Value(5));
}

// ---------------------------------------------------------------- constant rate

namespace {

class FakeClock : public ConstantRateSleep::Clock {
public:
  ACE_Time_Value now() const override { return m_now; }
  void sleepMsec(std::uint64_t msec) override {
    slept.push_back(msec);
    m_now += ::msec(static_cast<long>(msec));
  }
  void advanceMsec(long value) { m_now += ::msec(value); }
  void set(const ACE_Time_Value& now) { m_now = now; }
  std::vector<std::uint64_t> slept;

private:
  ACE_Time_Value m_now{1000};
};

}  // namespace

TEST(ConstantRateSleep, CyclesEndAtFixedTimesWhateverTheyTook) {
  FakeClock clock;
  ConstantRateSleep pace(&clock);
  pace.setCycleUsec(1000000);

  pace.startOfLoop();
  clock.advanceMsec(200);
  EXPECT_TRUE(pace.sleep());
  EXPECT_EQ(clock.slept, std::vector<std::uint64_t>{800});

  pace.startOfLoop();
  clock.advanceMsec(1500);   // late: no sleep, and nothing made up later
  EXPECT_TRUE(pace.sleep());
  EXPECT_EQ(clock.slept.size(), 1u);

  pace.startOfLoop();   // the third cycle ends at start + 3 s
  clock.advanceMsec(100);
  EXPECT_TRUE(pace.sleep());
  EXPECT_EQ(clock.slept.back(), 400u);
}

TEST(ConstantRateSleep, ResetStartsANewSeries) {
  FakeClock clock;
  ConstantRateSleep pace(&clock);
  pace.setCycleUsec(100000);
  pace.startOfLoop();
  clock.advanceMsec(5000);
  pace.reset();
  pace.startOfLoop();
  clock.advanceMsec(30);
  EXPECT_TRUE(pace.sleep());
  EXPECT_EQ(clock.slept, std::vector<std::uint64_t>{70});
}

TEST(ConstantRateSleep, ClockSetBackDoesNotWait) {
  FakeClock clock;
  ConstantRateSleep pace(&clock);
  pace.startOfLoop();
  clock.set(ACE_Time_Value(10));
  EXPECT_TRUE(pace.sleep());
  EXPECT_TRUE(clock.slept.empty());
}

TEST(ConstantRateSleep, SleepBeforeAnyCycleIsReported) {
  FakeClock clock;
  ConstantRateSleep pace(&clock);
  LogCapture capture("quorvel.thread", ERROR);
  EXPECT_FALSE(pace.sleep());
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_NE(capture.messages(ERROR)[0].find("m_uiCycleCounter != 0"), std::string::npos);
}
