/*
 * Exercises the event queue from posting to delivery: to any waiting thread, to a thread that has
 * grouped a device, or to an enabled handler on its own thread. Events come from sr_putevt or
 * injectVoiceEvent, and sr_waitevt or sr_WaitThreadDeviceGroup makes one the calling thread's
 * current event, which the sr_getevt calls then read. Work in other threads is ordered by joins,
 * promises and a condition variable, so that the expectations do not depend on timing.
 */
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

#include "DlgSimTestSupport.h"
#include "quorvel-testing/Sanitizers.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class SrlEventTest : public DlgSimTest {
protected:
  // Channel numbers start at 1 and handles at index 0, so voices[0] is dxxxB1C1.
  std::vector<int> openVoices(int count) {
    std::vector<int> handles;
    for (int i = 1; i <= count; ++i) handles.push_back(dx_open(("dxxxB1C" + std::to_string(i)).c_str(), 0));
    return handles;
  }
  void closeAll(const std::vector<int>& handles) {
    for (int handle : handles) EXPECT_EQ(dx_close(handle), 0);
  }
};

// Shared by the library's handler thread and the test, so calls and context are touched only with
// mutex held. It must outlive the handler's registration, since the handler gets a bare pointer to
// it.
struct HandlerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<long, std::string>> calls;   // event type, thread name
  void* context = nullptr;
};

long recordingHandler(void* context) {
  auto* log = static_cast<HandlerLog*>(context);
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->calls.emplace_back(sr_getevttype(), name);
  log->context = context;
  log->changed.notify_all();
  // With 0 returned the event does not reach the queue as well: the later sr_waitevt gets
  // TDX_RECORD, not the TDX_PLAY handled here.
  return 0;
}

}  // namespace

TEST_F(SrlEventTest, AnUnboundedWaitReturnsForAnEventPostedFromAnotherThread) {
  auto waited = std::async(std::launch::async, [] {
    const int result = sr_waitevt(-1);
    // The metaevent is taken on the thread that waited, because the current event belongs to that
    // thread.
    METAEVENT event{};
    EXPECT_EQ(gc_GetMetaEvent(&event), 0);
    return std::make_pair(result, event);
  });
  std::thread([] { EXPECT_EQ(sr_putevt(0, 0, 0, nullptr, 0), 0); }).join();
  // The hang guard: a wait that never returns fails here, and one more event frees it.
  if (waited.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A future from std::async blocks in its destructor until the task ends, so leaving the test
    // without this event would hang instead of failing.
    sr_putevt(0, 0, 0, nullptr, 0);
    FAIL() << "sr_waitevt(-1) did not return";
  }
  const auto [result, event] = waited.get();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(event.evttype, 0);
  EXPECT_EQ(event.evtdev, 0);
  EXPECT_EQ(event.flags & GCME_GC_EVENT, 0u);
  EXPECT_EQ(event.evtlen, 0);
}

TEST_F(SrlEventTest, EventDataIsTheThreadsUntilItsNextWait) {
  const char text[] = "digits";
  // sizeof counts the terminating null, 7 bytes for "digits", so the received data can be compared
  // as a string.
  ASSERT_EQ(sr_putevt(7, TDX_GETDIG, sizeof text, const_cast<char*>(text), 0), 0);
  ASSERT_EQ(sr_waitevt(0), 0);
  EXPECT_EQ(sr_getevtdev(), 7);
  EXPECT_EQ(sr_getevtlen(), static_cast<long>(sizeof text));
  EXPECT_STREQ(static_cast<char*>(sr_getevtdatap()), text);
  // A different address shows that the library copied the data.
  EXPECT_NE(sr_getevtdatap(), static_cast<const void*>(text));
  EXPECT_EQ(sr_waitevt(0), SR_TMOUT) << "a time-out keeps the current event";
  EXPECT_STREQ(static_cast<char*>(sr_getevtdatap()), text);
}

TEST_F(SrlEventTest, ThreeDevicesKeepTheirOrderAndGroupedDevicesGoToTheirThreadOnly) {
  const std::vector<int> voices = openVoices(3);
  std::promise<void> grouped;
  std::promise<std::vector<long>> received;
  std::thread member([&] {
    const long device = voices[0];
    sr_AddToThreadDeviceGroup(&device, 1);
    // Signalled only after the device is in the group; events injected earlier could land in the
    // common queue.
    grouped.set_value();
    std::vector<long> types;
    while (types.size() < 3 && sr_WaitThreadDeviceGroup(30000) == 0) {
      EXPECT_EQ(sr_getevtdev(), voices[0]);
      types.push_back(sr_getevttype());
    }
    received.set_value(types);
  });
  grouped.get_future().wait();
  // Each type goes to all three voices before the next type, so the devices' events are
  // interleaved. Of the 9 events, 3 go to the member thread and 6 remain for this one.
  for (long type : {TDX_PLAY, TDX_RECORD, TDX_DIAL})
    for (int voice : voices) ASSERT_TRUE(injectVoiceEvent(voice, type));
  std::map<long, std::vector<long>> ungrouped;
  while (sr_waitevt(0) == 0) ungrouped[sr_getevtdev()].push_back(sr_getevttype());
  member.join();
  const std::vector<long> order = {TDX_PLAY, TDX_RECORD, TDX_DIAL};
  EXPECT_EQ(received.get_future().get(), order);
  EXPECT_EQ(ungrouped.count(voices[0]), 0u);
  EXPECT_EQ(ungrouped[voices[1]], order);
  EXPECT_EQ(ungrouped[voices[2]], order);
  closeAll(voices);
}

TEST_F(SrlEventTest, HandlersRunOnTheHandlerThreadWithTheirContextAndNeverAfterDisabling) {
  const std::vector<int> voices = openVoices(1);
  HandlerLog log;
  ASSERT_EQ(sr_enbhdlr(voices[0], EV_ANYEVT, recordingHandler, &log), 0);
  ASSERT_TRUE(injectVoiceEvent(voices[0], TDX_PLAY));
  {
    std::unique_lock<std::mutex> lock(log.mutex);
    ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(30), [&log] { return !log.calls.empty(); }));
    EXPECT_EQ(log.calls[0], std::make_pair(static_cast<long>(TDX_PLAY), std::string("qsim-handlers")));
    EXPECT_EQ(log.context, &log);
  }
  ASSERT_EQ(sr_dishdlr(voices[0], EV_ANYEVT, recordingHandler), 0);
  // The registration is already gone, so removing it again fails.
  EXPECT_EQ(sr_dishdlr(voices[0], EV_ANYEVT, recordingHandler), -1);
  ASSERT_TRUE(injectVoiceEvent(voices[0], TDX_RECORD));
  ASSERT_EQ(sr_waitevt(30000), 0) << "without a handler the event waits in the queue";
  EXPECT_EQ(sr_getevttype(), TDX_RECORD);
  std::lock_guard<std::mutex> guard(log.mutex);
  EXPECT_EQ(log.calls.size(), 1u);
  closeAll(voices);
}

using SrlEventDeathTest = SrlEventTest;

TEST_F(SrlEventDeathTest, EventDataKeptPastTheThreadsNextWaitIsCaught) {
  if (Quorvel::Testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer reports a use after free without stopping";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two events are posted because a time-out would keep the current event. Only the second
  // successful wait replaces the first event and frees the data that kept points to.
  EXPECT_DEATH(
      {
        char data[] = "kept";
        sr_putevt(1, TDX_PLAY, sizeof data, data, 0);
        sr_putevt(1, TDX_PLAY, 0, nullptr, 0);
        sr_waitevt(0);
        const char* kept = static_cast<const char*>(sr_getevtdatap());
        sr_waitevt(0);
        std::printf("%s\n", kept);
      },
      "heap-use-after-free");
}
