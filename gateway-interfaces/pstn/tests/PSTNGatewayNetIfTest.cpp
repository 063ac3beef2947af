// The PSTN network-interface task over the test board: start and hand-over,
// the initial channel state, dispatch of board events, stop, kill, and the
// proxies through which other tasks reach a channel.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PSTNMediaCallbackProxy.h"
#include "PSTNNetIfFixture.h"

namespace Quorvel::Testing {
namespace {

using NetIfStart = PSTNNetIfFixture;
using NetIfDispatch = PSTNNetIfFixture;
using NetIfStop = PSTNNetIfFixture;
using NetIfProxies = PSTNNetIfFixture;

// What a probe has recorded once its channel has started. The tests compare whole lists with it,
// so an extra or repeated event at the start fails too.
const std::vector<std::string> kInServiceAtStart = {"ePUT_CHANNEL_IN_SERVICE"};
// An out-of-service start is still put in service first and then taken out, so both events are
// expected, in this order.
const std::vector<std::string> kOutOfServiceAtStart = {"ePUT_CHANNEL_IN_SERVICE", "ePUT_CHANNEL_OUT_OF_SERVICE"};

// Keeps the hand-over messages in the order they were logged, so comparing the result checks the
// order of the groups and that the total comes last. A match at position 0 is asked for, so a
// message that merely contains the words is left out.
std::vector<std::string> handOverLines(const LogCapture& logs) {
  std::vector<std::string> lines;
  for (const std::string& message : logs.messages(INFO)) {
    if (message.rfind("Added PSTN Channel Group", 0) == 0 || message.rfind("Total number", 0) == 0) {
      lines.push_back(message);
    }
  }
  return lines;
}

TEST_F(NetIfStart, RunningOnceTheBoardHandsItsChannelsOver) {
  startRunning();
  EXPECT_EQ(states.states(), (std::vector<Task::State>{Task::STARTING_STATE, Task::RUNNING_STATE}));
  EXPECT_EQ(handOverLines(logs), (std::vector<std::string>{"Added PSTN Channel Group group1 with 3 channel(s)",
                                                           "Added PSTN Channel Group group2 with 3 channel(s)",
                                                           "Total number of PSTN channel(s) : 6"}));
  for (const char* line : kAllLines) EXPECT_EQ(probe(line).events(), kInServiceAtStart) << line;
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// The second board's first channel takes the name B1C1 as well. Each group line still says 3,
// because it counts what the board offered, while the total counts what was kept: 3 + 3 - 1 = 5.
// The first holder of the name gets the start event, and the probe of the second, B2C1, stays
// empty.
TEST_F(NetIfStart, ASecondChannelOfTheSameNameIsNotUsed) {
  script->duplicateName = true;
  startRunning();
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"multiple channels named B1C1"});
  EXPECT_EQ(handOverLines(logs), (std::vector<std::string>{"Added PSTN Channel Group group1 with 3 channel(s)",
                                                           "Added PSTN Channel Group group2 with 3 channel(s)",
                                                           "Total number of PSTN channel(s) : 5"}));
  EXPECT_EQ(probe("B1C1").events(), kInServiceAtStart);
  EXPECT_TRUE(probe("B2C1").events().empty());
}

// Starts and stops a whole task for each value. Upper case is accepted, and a parameter that is
// not set means in service without a warning. An empty string is not the same as not set: like
// "garbage" it is warned about and leaves the channels out of service.
TEST_F(NetIfStart, InitialChannelStateParameter) {
  struct Case {
    const char* value;   // null: not set
    bool inService;
    bool warned;
  };
  const Case cases[] = {{nullptr, true, false},  {"in-service", true, false}, {"IN-SERVICE", true, false},
                        {"is", true, false},      {"oos", false, false},       {"out-of-service", false, false},
                        {"quiesce", false, false}, {"garbage", false, true},    {"", false, true}};
  for (const Case& c : cases) {
    const std::string name = c.value != nullptr ? c.value : "(not set)";
    // The warnings below are compared as a whole list, so those of the previous value must be gone
    // before this run starts.
    logs.clear();
    script = std::make_shared<BoardScript>();
    startRunning(c.value);
    for (const char* line : kAllLines) {
      EXPECT_EQ(probe(line).events(), c.inService ? kInServiceAtStart : kOutOfServiceAtStart) << name << " " << line;
    }
    // Built for each case but expected only where warned is true. The null test is there because a
    // std::string must not be made from a null pointer. For the empty value the message begins
    // directly with " : invalid value".
    const std::vector<std::string> warning = {
        std::string(c.value != nullptr ? c.value : "") +
        " : invalid value for parameter quorvel.pstn.initialChannelState. Will start the channels out-of-service"};
    EXPECT_EQ(logs.messages(WARN), c.warned ? warning : std::vector<std::string>()) << name;
    // The order matters for the next round: the task must have ended before its observer is taken
    // off and the object destroyed. The observer belongs to the fixture and is used again by the
    // next task.
    ASSERT_TRUE(stopAndWait()) << name;
    netIf->removeTaskStateObserver(&states);
    netIf.reset();
  }
}

TEST_F(NetIfDispatch, ABoardEventReachesTheChannelItNamesOnly) {
  startRunning();
  script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_ALARMED, "B1C2"));
  script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_ALARMED, "B9C9"));
  script->post(new PSTNBoardEvent(PSTNEvent::eBOARD_CALL_DETECTED));
  // Goes last as a marker. Board events are handled in the order they were posted, so once this
  // one has arrived the three before it have been dealt with, and the checks that something did
  // not happen mean something.
  postAndWait(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED, "B2C3"));
  for (const char* line : kAllLines) {
    // Compares two truth values: the alarm must have been seen on B1C2 and must be absent on each
    // of the other lines.
    EXPECT_EQ(sawEvent(line, "eBOARD_CHANNEL_ALARMED chName=B1C2"), std::string(line) == "B1C2") << line;
  }
  EXPECT_EQ(logs.messages(WARN), std::vector<std::string>{"unable to retrieve channel with name \"B9C9\". Ignoring"});
  // Not a channel event: reported, dropped, and the task goes on.
  EXPECT_EQ(logs.failedAssertions(),
            std::vector<std::string>{"Assertion failed (pChannelEvent != 0) file=PSTNGatewayNetIf.cpp"});
  EXPECT_TRUE(netIf->isRunning());
}

// The early event is looked up when it is handled, not kept until the channels exist. It therefore
// ends in the same warning as an unknown name, and B1C1 shows its start event and nothing else.
TEST_F(NetIfDispatch, AnEventPostedBeforeTheChannelsFindsNoChannel) {
  script->postBeforeHandOver(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_ALARMED, "B1C1"));
  startRunning();
  EXPECT_EQ(logs.messages(WARN), std::vector<std::string>{"unable to retrieve channel with name \"B1C1\". Ignoring"});
  EXPECT_EQ(probe("B1C1").events(), kInServiceAtStart);
}

// Nobody calls stop() here: the board's own error has to bring about the full stop, including
// eSTOP to the channels and the end of the board.
TEST_F(NetIfDispatch, AFatalBoardErrorStopsTheTask) {
  startRunning();
  script->post(new PSTNBoardEvent(PSTNEvent::eBOARD_FATAL_ERROR));
  ASSERT_TRUE(states.waitFor(Task::STOPPED_STATE));
  // The stopped state is announced from within the task, so seeing it does not mean that the task
  // has finished. This second wait covers the rest.
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  EXPECT_TRUE(logs.contains(ERROR, "Detected a fatal pstn board error. Stopping the PSTN Gateway network interface"));
  for (const char* line : kAllLines) EXPECT_TRUE(sawEvent(line, "eSTOP")) << line;
  EXPECT_TRUE(script->boardStopped());
}

TEST_F(NetIfStop, ChannelsGoOutOfServiceThenTheBoardStopsThenTheTask) {
  startRunning();
  ASSERT_TRUE(stopAndWait());
  EXPECT_EQ(states.states(), (std::vector<Task::State>{Task::STARTING_STATE, Task::RUNNING_STATE,
                                                       Task::STOPPING_STATE, Task::STOPPED_STATE}));
  for (const char* line : kAllLines) EXPECT_EQ(probe(line).events().back(), "eSTOP") << line;
  // The count of living state machines must be back at zero, which shows that the task let go of
  // its channels and that nothing else still holds one.
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(script->boardStopped());
  // Positions in the debug log stand for the order of the steps. The first must be at least 0 and
  // each later one greater than the one before, so a missing message fails the chain as well as a
  // misplaced one.
  const long allOut = indexOf(DEBUG, "All PSTN channels are out-of-service, stopping the board thread");
  const long released = indexOf(DEBUG, "PSTNBidirStateMachine::getClassCount()=0");
  const long boardStopped = indexOf(DEBUG, "was notified that the PSTN board is stopped");
  EXPECT_GE(allOut, 0);
  EXPECT_LT(allOut, released);
  EXPECT_LT(released, boardStopped);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// Covers a stop that arrives while the board still owes its channels. The task cannot finish then,
// since the channels to come must also be stopped and released. It waits in the stopping state and
// completes once they are there.
TEST_F(NetIfStop, AStopBeforeTheHandOverCompletesAfterIt) {
  script->holdHandOver();
  make();
  ASSERT_TRUE(netIf->start());
  ASSERT_TRUE(states.waitFor(Task::STARTING_STATE));
  ASSERT_TRUE(netIf->stop());
  // The board thread must be known to run before the state is checked. Otherwise the check could
  // pass merely because the task had not got that far.
  ASSERT_TRUE(logs.waitFor(DEBUG, "The Board thread was started"));
  EXPECT_EQ(netIf->getTaskState(), Task::STOPPING_STATE);
  script->releaseHandOver();
  ASSERT_TRUE(states.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  const auto seen = states.states();
  // The late hand-over must not bring the task back to running: the states go from starting
  // through stopping to stopped.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Task::RUNNING_STATE), 0);
  for (const char* line : kAllLines) EXPECT_EQ(probe(line).events().back(), "eSTOP") << line;
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// start() still answers true, because the missing runnable is only found later, on the task
// itself. The failure shows in the error message and in the stopped state, not in the return
// value.
TEST_F(NetIfStop, WithoutABoardRunnableTheTaskStopsAtOnce) {
  script->noRunnable = true;
  make();
  ASSERT_TRUE(netIf->start());
  ASSERT_TRUE(states.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  EXPECT_EQ(logs.messages(ERROR), std::vector<std::string>{"failed to instantiate the pstn board runnable"});
  EXPECT_GE(indexOf(DEBUG, "The pstn board thread is null"), 0);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(NetIfStop, EveryChannelOutOfServiceForGoodStopsTheTask) {
  startRunning();
  // No stop() follows. Once the last line has failed no channel is left to serve, and that alone
  // sets off the stop.
  for (const char* line : kAllLines) script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_INIT_FAILED, line));
  ASSERT_TRUE(states.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  EXPECT_GE(indexOf(DEBUG, "All PSTN channels are out-of-service, stopping the board thread"), 0);
  // The channels were let go before the board stopped: none was told to stop.
  for (const char* line : kAllLines) EXPECT_FALSE(sawEvent(line, "eSTOP")) << line;
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(script->boardStopped());
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(NetIfStop, KillStopsTheChannelsAndTheBoard) {
  startRunning();
  ASSERT_TRUE(netIf->kill());
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  EXPECT_EQ(netIf->getTaskState(), Task::STOPPED_STATE);
  // Unlike the test of an orderly stop, this asks only that eSTOP was seen, not that it came last,
  // and it compares no order of log messages.
  for (const char* line : kAllLines) EXPECT_TRUE(sawEvent(line, "eSTOP")) << line;
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(script->boardStopped());
}

TEST_F(NetIfProxies, MediaStatusesBecomeEventsOfTheirChannel) {
  startRunning();
  MediaEndpointCallback* callback = nullptr;
  TaskObjectProxyData<PSTNTaskChannel> binding;
  // The binding and the channel pool belong to the task, so the callback is fetched on the task's
  // thread. The pointer is read here only after onTask has returned.
  onTask([&] { callback = netIf->getMediaCallback("B1C2", "", binding); });
  ASSERT_NE(callback, nullptr);
  EXPECT_TRUE(binding.proxyActive());
  // The pool keeps separate containers for media callbacks and task channel proxies. Comparing
  // addresses shows that the binding was entered in the right one, which matters because an
  // identifier counts only within its container.
  EXPECT_EQ(binding.getObjContainer().get(),
            &netIf->getChannelPool().getProxyDataAt(PSTNChannelPool::MEDIA_CALLBACK_PROXIES));

  // From the media engine's thread.
  std::thread media([callback] {
    callback->configureStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
    callback->startStatus(MediaEndpoint::TX_DIRECTION, MediaEndpointCallback::EPT_OP_FAILED);
    callback->stopStatus(MediaEndpoint::RXTX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
  });
  media.join();
  for (const char* text : {"eMEDIA_CONFIG_STATUS RX_DIRECTION EPT_OP_OK", "eMEDIA_START_STATUS TX_DIRECTION EPT_OP_FAILED",
                           "eMEDIA_STOP_STATUS RXTX_DIRECTION EPT_OP_OK"}) {
    // The statuses were reported on another thread and reach the channel through the task, so the
    // test has to wait for each text and cannot look once.
    EXPECT_TRUE(probe("B1C2").waitFor(text)) << text;
  }
  // A null event is accepted without an assertion. The two capacity calls answer false and each
  // reports one, and the exact list below tells these cases apart.
  EXPECT_TRUE(callback->notifyEvent(nullptr));
  EXPECT_FALSE(callback->setCapacity(MediaEndpoint::RX_DIRECTION, nullptr));
  EXPECT_FALSE(callback->getCapacityFailure(MediaEndpoint::RX_DIRECTION));
  EXPECT_EQ(logs.failedAssertions(),
            (std::vector<std::string>{
                "Assertion failed (Not implemented : PSTNMediaCallbackProxy::setCapacity) file=PSTNMediaCallbackProxy.cpp",
                "Assertion failed (Not implemented : PSTNMediaCallbackProxy::getCapacityFailure) "
                "file=PSTNMediaCallbackProxy.cpp"}));

  // Its end unbinds the channel on the task, and the identifier is free again.
  const unsigned id = binding.getProxyID();
  delete callback;
  auto& container = netIf->getChannelPool().getProxyDataAt(PSTNChannelPool::MEDIA_CALLBACK_PROXIES);
  MediaEndpointCallback* next = nullptr;
  TaskObjectProxyData<PSTNTaskChannel> nextBinding;
  onTask([&] {
    // Runs on the task behind the release that the delete brought about, so the place must be
    // empty by now. The next callback, although for another channel, is then given the same
    // identifier.
    EXPECT_TRUE(container.getObject(id).isNull());
    next = netIf->getMediaCallback("B2C1", "", nextBinding);
  });
  EXPECT_EQ(nextBinding.getProxyID(), id);
  delete next;
}

TEST_F(NetIfProxies, AnEventForAReleasedChannelIsDropped) {
  startRunning();
  std::unique_ptr<PSTNTaskChannelProxy> proxy;
  TaskObjectProxyData<PSTNTaskChannel> binding;
  onTask([&] { proxy.reset(netIf->getChannelProxy("B1C3", binding)); });
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(binding.getObjContainer().get(),
            &netIf->getChannelPool().getProxyDataAt(PSTNChannelPool::TASK_CHANNEL_PROXIES));
  EXPECT_TRUE(proxy->enqueueEvent(new PSTNChannelEvent(PSTNEvent::eBOARD_ALERTING, "B1C3"), "test"));
  EXPECT_TRUE(probe("B1C3").waitFor("eBOARD_ALERTING chName=B1C3"));

  auto& container = netIf->getChannelPool().getProxyDataAt(PSTNChannelPool::TASK_CHANNEL_PROXIES);
  onTask([&] { EXPECT_EQ(netIf->releaseChannel(binding.getProxyID(), container), MOCALL_SUCCESS); });
  // Still answers true although the binding is gone: the answer says that the task took the event,
  // not that a channel received it. The event is dropped when the task looks for the channel.
  EXPECT_TRUE(proxy->enqueueEvent(new PSTNChannelEvent(PSTNEvent::eBOARD_CALL_DROPPED, "B1C3"), "test"));
  // A second release of the same identifier is harmless and reports success, leaving only a debug
  // message. Being run on the task after the event, it also makes sure that the event has been
  // handled before its absence is checked.
  onTask([&] { EXPECT_EQ(netIf->releaseChannel(binding.getProxyID(), container), MOCALL_SUCCESS); });
  EXPECT_FALSE(sawEvent("B1C3", "eBOARD_CALL_DROPPED chName=B1C3"));
  EXPECT_GE(indexOf(DEBUG, "Object was already released"), 0);

  // Starts as a non-null pointer on purpose, so that the null found afterwards must have come from
  // the lookup of the unknown name.
  PSTNTaskChannelProxy* unknown = proxy.get();
  onTask([&] { unknown = netIf->getChannelProxy("B9C9", binding); });
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(logs.failedAssertions(), std::vector<std::string>{"Assertion failed (channelIter != "
                                                              "m_nameToChannelHash.end()) file=PSTNGatewayNetIf.cpp"});
}

// Counts its own deletions in a counter held by the test. The counter is kept by reference and
// must outlive each event and clone. It is atomic because an event may be deleted on the task's
// thread.
class CountedEvent : public PSTNEventImpl {
public:
  explicit CountedEvent(std::atomic<int>& deletions) : PSTNEventImpl(eBOARD_ALERTING), m_deletions(deletions) {}
  ~CountedEvent() override { ++m_deletions; }
  CountedEvent* clone() const override { return new CountedEvent(m_deletions); }

private:
  std::atomic<int>& m_deletions;
};

TEST_F(NetIfProxies, AnEventPostedAfterTheStopIsFreedAndTheAnswerIsTrue) {
  startRunning();
  std::unique_ptr<PSTNTaskChannelProxy> proxy;
  TaskObjectProxyData<PSTNTaskChannel> binding;
  // Fetched while the task still runs, because the lookup has to be done on the task. The proxy
  // then outlives the stop, which is the situation under test.
  onTask([&] { proxy.reset(netIf->getChannelProxy("B2C2", binding)); });
  ASSERT_TRUE(stopAndWait());
  std::atomic<int> deletions{0};
  EXPECT_TRUE(proxy->enqueueEvent(new CountedEvent(deletions), "late"));
  // Exactly one deletion, read right after the call: the event was freed before enqueueEvent
  // returned, neither leaked nor left in a queue that nobody reads. The caller gives up the event
  // even when the task is gone.
  EXPECT_EQ(deletions, 1);
}

}  // namespace
}  // namespace Quorvel::Testing
