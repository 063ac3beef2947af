// The thread that takes a device group's SRL events and hands them on.
#if defined(DLGSIM_RELEASE_HMP200)
#include <dlfcn.h>

#include <ace/Thread_Manager.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/JThread>
#include <quorvel-testing/StateWaiter.h>

#include "DialogicTestSupport.h"
#include "SRLEventRunnable.h"

namespace {

// Drives the thread that waits on a group of voice devices and hands their events to a processor.
// Two library functions are replaced by wrappers that forward to the real ones, so a test can
// refuse the grouping or act while the thread is about to wait. The fixture opens three channels,
// starts the runnable on a JThread, and ends that thread before closing the channels. The test
// sets this flag while the runnable's thread may read it, hence the atomic.
std::atomic<bool> g_refuseGrouping{false};
// Called on entering a group wait until it answers true.
std::mutex g_groupWaitHookMutex;
// Set by the test and called on the runnable's thread, so it is touched only under
// g_groupWaitHookMutex.
std::function<bool()> g_groupWaitHook;

}  // namespace

// The simulation never refuses a grouping; this stand-in does on request.
extern "C" long sr_AddToThreadDeviceGroup(const long* devices, int count) {
  using Next = long (*)(const long*, int);
  // RTLD_NEXT finds the definition that follows this one in the search order; calling the function
  // by its name would come back here without end. Being static, the pointer is looked up once.
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "sr_AddToThreadDeviceGroup"));
  return g_refuseGrouping ? -1 : next(devices, count);
}

// Lets a test act while the runnable is inside its wait.
extern "C" long sr_WaitThreadDeviceGroup(long timeout) {
  using Next = long (*)(long);
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "sr_WaitThreadDeviceGroup"));
  {
    std::lock_guard<std::mutex> guard(g_groupWaitHookMutex);
    // A hook that answers false stays for the next wait; one that answers true is removed. It runs
    // with the mutex held, so it must not set or clear g_groupWaitHook itself.
    if (g_groupWaitHook && g_groupWaitHook()) g_groupWaitHook = nullptr;
  }
  // The lock is released before the wait, or a test that sets a hook would be held up until the
  // wait ends.
  return next(timeout);
}

namespace Quorvel::Dialogic {
namespace {

using Testing::DialogicTest;

struct ReceivedSrlEvent {
  long type;
  long device;
  std::thread::id thread;
};

// Keeps each event it is given and returns a fixed answer, where false tells the runnable to end
// its loop. Events arrive on the runnable's thread while the test reads, so the list is used only
// under the mutex and readers get a copy.
class RunnableEventRecorder : public EventProcessor<SRLEvent> {
public:
  explicit RunnableEventRecorder(bool answer) : m_bAnswer(answer) {}
  bool processEvent(const SRLEvent& event) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back({event.getType().getValue(), event.getDevice().getValue(), std::this_thread::get_id()});
    m_changed.notify_all();
    return m_bAnswer;
  }
  std::vector<ReceivedSrlEvent> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition also covers events that came before the call and wake-ups without cause. There
    // is no time limit, so the count must be one that will be reached.
    m_changed.wait(lock, [&] { return m_events.size() >= count; });
    return m_events;
  }
  std::vector<ReceivedSrlEvent> events() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
  }

private:
  const bool m_bAnswer;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ReceivedSrlEvent> m_events;
};

class DialogicSRLEventRunnables : public DialogicTest {
protected:
  void SetUp() override {
    DialogicTest::SetUp();
    configure("board dm3 DM3 SIM\nvoice slot=100\n");
    // The order matters, since the tests pick channels by their place in m_devices.
    for (const char* name : {"dxxxB1C1", "dxxxB1C2", "dxxxB1C3"}) {
      const int device = dx_open(name, 0);
      ASSERT_GE(device, 0);
      m_devices.push_back(device);
    }
  }
  void TearDown() override {
    // The pointer is empty if start() was not called or failed early. The thread must end first,
    // because it still uses the hook and the channels released below.
    if (m_pThread) {
      m_pThread->stop();
      // A wait with nothing queued returns within its turn.
      m_pThread->waitUntilDone();
    }
    // The flag and the hook are globals and would otherwise carry over into the next test.
    g_refuseGrouping = false;
    {
      std::lock_guard<std::mutex> guard(g_groupWaitHookMutex);
      g_groupWaitHook = nullptr;
    }
    for (long device : m_devices) dx_close(static_cast<int>(device));
    DialogicTest::TearDown();
  }
  void start(EventProcessor<SRLEvent>* processor) {
    m_pRunnable = new SRLEventRunnable;
    ASSERT_TRUE(m_pRunnable->initialize(m_devices, processor));
    m_pThread = std::make_unique<JThread>(m_pRunnable, m_threadManager);
    Task::State current = Task::RUNNING_STATE;
    // Registered before the start, so that no state change of the thread is missed.
    ASSERT_TRUE(m_pThread->addTaskStateObserver(&m_states, current));
    ASSERT_TRUE(m_pThread->start());
  }
  // An event of no valid type is dropped without a line; the next one,
  // refused or unprocessed, ends the loop and the third stays queued.
  void endsAfterFirstValidEvent(EventProcessor<SRLEvent>* processor) {
    start(processor);
    ASSERT_TRUE(m_states.waitFor(Task::RUNNING_STATE));
    inject(m_devices[0], -1);
    inject(m_devices[1], TDX_PLAY);
    inject(m_devices[2], TDX_RECORD);
    ASSERT_TRUE(m_pThread->waitUntilDone());
    std::size_t processing = 0;
    // rfind() with position 0 tests whether the line begins with the text.
    for (const auto& line : m_rootLog.messages(DEBUG)) processing += line.rfind("Processing SRL event", 0) == 0 ? 1 : 0;
    EXPECT_EQ(processing, 1U);
    EXPECT_TRUE(m_rootLog.contains(DEBUG, "Processing SRL event evt_type=0x81 evt_dev=0x" + hex(m_devices[1])));
  }
  static std::string hex(long value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
  }
  void inject(long device, long type) { ASSERT_TRUE(qsim::dlg::injectVoiceEvent(static_cast<int>(device), type)); }

  // Declared before m_pThread, as m_states is, so both are destroyed after the thread object that
  // was given them.
  ACE_Thread_Manager m_threadManager;
  Testing::StateWaiter m_states;
  SRLEventRunnable* m_pRunnable = nullptr;  // the thread's
  std::unique_ptr<JThread> m_pThread;
  std::vector<long> m_devices;
  LogCapture m_rootLog{"quorvel", TRACE};
};

TEST_F(DialogicSRLEventRunnables, HandsGroupedEventsOnInOrderOnItsThread) {
  // The recorder lives in the test body, so the thread must be done before the body returns;
  // TearDown would be too late.
  RunnableEventRecorder recorder(true);
  start(&recorder);
  ASSERT_TRUE(m_states.waitFor(Task::RUNNING_STATE));
  std::vector<std::pair<long, long>> sent;
  for (long type : {TDX_PLAY, TDX_RECORD}) {
    for (long device : m_devices) {
      inject(device, type);
      sent.emplace_back(type, device);
    }
  }
  const auto received = recorder.waitFor(sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].type, sent[i].first);
    EXPECT_EQ(received[i].device, sent[i].second);
    EXPECT_EQ(received[i].thread, received[0].thread);
  }
  EXPECT_NE(received[0].thread, std::this_thread::get_id());

  // Stopped while it waits: the event that ends the wait is still handed on.
  {
    std::lock_guard<std::mutex> guard(g_groupWaitHookMutex);
    g_groupWaitHook = [this] {
      // Runs on the runnable's own thread once the loop has already chosen to wait. The event
      // added next ends that wait, and a successful injection returns true, which removes the
      // hook.
      m_pRunnable->terminate();
      return qsim::dlg::injectVoiceEvent(static_cast<int>(m_devices[1]), TDX_DIAL);
    };
  }
  ASSERT_TRUE(m_pThread->waitUntilDone());
  const auto all = recorder.events();
  // Two types on three channels make six events, and the dial event is the seventh.
  ASSERT_EQ(all.size(), sent.size() + 1);
  EXPECT_EQ(all.back().type, TDX_DIAL);
  EXPECT_EQ(m_pRunnable->getTaskState(), Task::STOPPED_STATE);
}

TEST_F(DialogicSRLEventRunnables, ARefusedGroupingNeverRuns) {
  // Set before the start, since the thread may try the grouping as soon as it runs.
  g_refuseGrouping = true;
  RunnableEventRecorder recorder(true);
  start(&recorder);
  ASSERT_TRUE(m_pThread->waitUntilDone());
  // Waits for the last state first, so that the list searched for RUNNING_STATE is complete.
  ASSERT_TRUE(m_states.waitFor(Task::STOPPED_STATE));
  const auto states = m_states.states();
  EXPECT_EQ(std::find(states.begin(), states.end(), Task::RUNNING_STATE), states.end());
  EXPECT_TRUE(m_rootLog.contains(ERROR, "sr_AddToThreadDeviceGroup failed"));
}

TEST_F(DialogicSRLEventRunnables, ARefusingProcessorEndsTheLoop) {
  RunnableEventRecorder recorder(false);
  endsAfterFirstValidEvent(&recorder);
  const auto received = recorder.events();
  // Of the three events sent, the first is dropped and the third is not taken, which leaves only
  // the one of m_devices[1].
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].device, m_devices[1]);
}

TEST_F(DialogicSRLEventRunnables, NoProcessorEndsTheLoop) { endsAfterFirstValidEvent(nullptr); }

}  // namespace
}  // namespace Quorvel::Dialogic
#endif
