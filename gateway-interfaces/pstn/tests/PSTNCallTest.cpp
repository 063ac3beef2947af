// Calls across the PSTN network interface: inbound presentation to the call
// engine, the table of active calls, out-legs and the hunt for an idle out
// channel, and many call cycles leaving nothing behind.
#include <algorithm>
#include <fstream>
#include <regex>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/TaskEnd.h>
#include <quorvel-testing/TempDir.h>

#include "ChannelMachineFakes.h"
#include "PSTNCallFixture.h"
#include "PSTNInLegProxy.h"

namespace Quorvel::Testing {
namespace {

using InboundCalls = PSTNCallFixture;
using CallTable = PSTNCallFixture;
using OutLegs = PSTNCallFixture;
using Hunting = PSTNCallFixture;
using CallCycles = PSTNCallFixture;

// The five counts come in the order leftOver() pushes them: in-leg, out-leg, media callback and
// task channel proxies, then the active calls. The tests that start media on a real line expect a
// 1 in the fourth place and so can't use this constant.
const std::vector<std::size_t> kNothingLeft = {0, 0, 0, 0, 0};
// CountingCallOut writes the failure's enum string after the call's name, so a comparison with
// this list checks the reason as well, and that nothing else was reported.
const std::vector<std::string> kNoResource = {"inviteRejected NO_RESOURCE_CONN_FAILURE"};

TEST_F(InboundCalls, CallIdsAreFourNumbersAndNeverRepeat) {
  startWithEngine();
  std::string first;
  std::string second;
  onTask([&] {
    netIf->newCallId(first);
    netIf->newCallId(second);
  });
  // regex_match has to match the whole string, so anything before or after the four groups of
  // digits fails the test.
  const std::regex form("[0-9]+-[0-9]+-[0-9]+-[0-9]+");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

// A refusal shows in two places that seem to disagree: the caller's proxy data still reads as
// active, while the container it points to holds no binding any more. Callers must go by the null
// result and not by the proxy data.
TEST_F(InboundCalls, AnEngineThatRefusesDeletesTheInLegWhichUnbindsTheChannel) {
  startWithEngine();
  TaskObjectProxyData<PSTNTaskChannel> out;
  bool refused = false;
  onTask([&] { refused = netIf->getCallInInterface("B1C1", "call-1", out) == nullptr; });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(out.proxyActive());
  // Compares addresses: the data has to name the pool's own in-leg container, not a copy of it.
  EXPECT_EQ(out.getObjContainer().get(), &netIf->getChannelPool().getProxyDataAt(PSTNChannelPool::IN_LEG_PROXIES));
  EXPECT_EQ(leftOver(), kNothingLeft);
}

TEST_F(InboundCalls, AnUnknownChannelOrABindingInUseGetsNoLeg) {
  startWithEngine();
  TaskObjectProxyData<PSTNTaskChannel> out;
  bool unknownRefused = false;
  bool inUseRefused = false;
  onTask([&] {
    unknownRefused = netIf->getCallInInterface("B9C9", "call-1", out) == nullptr;
    // Stands for a caller whose proxy data is already in use: no container, ID 7, marked active.
    // The channel name in the next call is a valid one, so only this data can cause the refusal.
    out = TaskObjectProxyData<PSTNTaskChannel>(nullptr, 7, true);
    inUseRefused = netIf->getCallInInterface("B1C1", "call-1", out) == nullptr;
  });
  EXPECT_TRUE(unknownRefused);
  EXPECT_TRUE(inUseRefused);
  EXPECT_TRUE(assertionFailed("channelIter != m_nameToChannelHash.end()"));
  EXPECT_TRUE(assertionFailed("! out_proxyData.proxyActive()"));
  // The refused request left the caller's data alone: the ID set above is still there.
  EXPECT_EQ(out.getProxyID(), 7U);
  EXPECT_EQ(leftOver(), kNothingLeft);
}

// The simulator's script drives the in-leg as the call engine would; when
// the script is done the engine lets the leg go.
TEST_F(InboundCalls, TheEngineDrivesTheChannelThroughItsInLeg) {
  TempDir dir;
  const std::string scriptFile = dir.file("inbound.txt");
  // Six steps but only five engine events on the channel, because sendInfoMsg ends in a warning.
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the simulator is given its name.
  std::ofstream(scriptFile) << "inviteAccepted\ninviteRejected\nremoteConnected\nremoteConnFailed\nsendInfoMsg\nhangup\n";
  // The simulator stops after a second without a call: it starts once the
  // interface runs, so a slow start of the interface does not count.
  simulator.setSlaveMode(scriptFile.c_str(), ACE_Time_Value(1, 0));
  startWithEngine();
  ASSERT_TRUE(simulator.start());
  TaskObjectProxyData<PSTNTaskChannel> out;
  CallInInterface* engineSide = nullptr;
  onTask([&] { engineSide = netIf->getCallInInterface("B2C1", "call-1", out); });
  ASSERT_NE(engineSide, nullptr);
  // The hang-up is the script's last step. Once it has arrived, the earlier events and the warning
  // are there too, and the exact comparisons below don't race with the simulator's thread.
  ASSERT_TRUE(probe("B2C1").waitFor("eCALLENG_HANGUP"));
  EXPECT_EQ(probe("B2C1").events(),
            (std::vector<std::string>{"ePUT_CHANNEL_IN_SERVICE", "eCALLENG_INVITE_ACCEPTED",
                                      "eCALLENG_INVITE_REJECTED 1", "eCALLENG_REMOTE_CONNECTED",
                                      "eCALLENG_REMOTE_CONN_FAILED 4", "eCALLENG_HANGUP"}));
  const auto warnings = logs.messages(WARN);
  ASSERT_EQ(warnings.size(), 1U);
  // rfind with position 0 tests for a prefix; what follows the line break in the message is left
  // unchecked.
  EXPECT_EQ(warnings[0].rfind("PSTNInLegProxy::sendInfoMsg : PSTN Leg can not send INFO messages. Ignoring :\n", 0), 0U);
  delete engineSide;   // the channel's call is done
  // The simulator lets the in-leg go only at the end of its script, so it must have ended before
  // the bindings are counted.
  EXPECT_TRUE(endsWithin(simulator, std::chrono::seconds(20)));
  EXPECT_EQ(leftOver(), kNothingLeft);
}

// An in-leg bound to a line by hand, for the operations the simulator's
// scripts do not reach.
TEST_F(InboundCalls, EachOperationOfTheInLegIsOneEventForTheChannel) {
  startWithEngine();
  std::unique_ptr<PSTNInLegProxy> leg;
  // Runs on the interface's task. The line is first bound through an ordinary channel proxy, just
  // to get hold of its object, and that binding is given up again before the block ends. What
  // remains is the leg's own binding.
  onTask([&] {
    TaskObjectProxyData<PSTNTaskChannel> line;
    std::unique_ptr<PSTNTaskChannelProxy> lineProxy(netIf->getChannelProxy("B1C2", line));
    leg = std::make_unique<PSTNInLegProxy>(*netIf);
    // The lookup needs the temporary binding, so the line is entered under the leg's ID before
    // releaseChannel drops that binding. The other way round there would be nothing left to look
    // up.
    leg->getObjContainer().insertObject(leg->getID(), line.getObjContainer()->getObject(line.getProxyID()));
    netIf->releaseChannel(line.getProxyID(), *line.getObjContainer());
  });
  ASSERT_TRUE(leg);
  EXPECT_STREQ(leg->getEngineName(), "PSTN IN");
  EXPECT_TRUE(leg->remoteConnected(Call::NOTENABLED_CONNECT));
  // A second connection type gives the same event as the first: the type does not show in what the
  // channel records.
  EXPECT_TRUE(leg->remoteConnected(static_cast<Call::ConnectionType>(2)));
  EXPECT_TRUE(leg->mediaAvailable());
  EXPECT_TRUE(leg->hangup());
  // The three transfer operations return false, trip a "Not implemented" assertion and leave no
  // event in the list below. The fixture records failed assertions, so the test runs on.
  EXPECT_FALSE(leg->transferAccepted(static_cast<RingType>(1)));
  EXPECT_FALSE(leg->transferFailure(ConnectionFailureType(BUSY_CONN_FAILURE)));
  EXPECT_FALSE(leg->transferSuccess());
  // An empty job on the task serves as a barrier: the operations queued before it have reached the
  // line when it returns.
  onTask([] {});
  EXPECT_EQ(probe("B1C2").events(),
            (std::vector<std::string>{"ePUT_CHANNEL_IN_SERVICE", "eCALLENG_REMOTE_CONNECTED", "eCALLENG_REMOTE_CONNECTED",
                                      "eMEDIA_START_CMD", "eCALLENG_HANGUP"}));
  for (const char* expression : {"Not implemented : PSTNInLegProxy::transferAccepted",
                                 "Not implemented : PSTNInLegProxy::transferFailure",
                                 "Not implemented : PSTNInLegProxy::transferSuccess"}) {
    EXPECT_TRUE(assertionFailed(expression)) << expression;
  }
  // No separate wait is needed here, since leftOver() counts on the task itself, behind the
  // release that the leg's end has queued.
  leg.reset();
  EXPECT_EQ(leftOver(), kNothingLeft);
}

// The table counts channels, not calls. Two channels of call-1 and one of call-2 make 3; B1C2
// leaving makes 2; two requests that match no entry leave it at 2; the last two channels leaving
// make 0, and an unknown channel name adds nothing.
TEST_F(CallTable, ChannelsOfOneCallAreEnteredAndLeaveOneByOne) {
  startWithEngine();
  std::vector<std::size_t> sizes;
  // Starts as true so that the check below passes only if newCallChannel really returned false.
  bool unknownEntered = true;
  onTask([&] {
    netIf->newCallChannel("call-1", "B1C1");
    netIf->newCallChannel("call-1", "B1C2");
    netIf->newCallChannel("call-2", "B2C1");
    sizes.push_back(netIf->getNumActiveCalls());
    netIf->callChannelDone("call-1", "B1C2");
    sizes.push_back(netIf->getNumActiveCalls());
    netIf->callChannelDone("call-1", "B1C3");   // not in that call
    netIf->callChannelDone("call-9", "B1C1");   // no such call
    sizes.push_back(netIf->getNumActiveCalls());
    netIf->callChannelDone("call-1", "B1C1");
    netIf->callChannelDone("call-2", "B2C1");
    sizes.push_back(netIf->getNumActiveCalls());
    unknownEntered = netIf->newCallChannel("call-3", "B9C9");
    sizes.push_back(netIf->getNumActiveCalls());
  });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 2, 2, 0, 0}));
  EXPECT_FALSE(unknownEntered);
  // One failed assertion for each of the three bad requests: a channel that is not in the call, a
  // call that does not exist and a channel name that is unknown. The valid steps add none.
  EXPECT_EQ(logs.failedAssertions().size(), 3U);
  EXPECT_TRUE(assertionFailed("0 == 1"));
  EXPECT_TRUE(assertionFailed("channelIter != m_nameToChannelHash.end()"));
  EXPECT_GE(indexOf(DEBUG, "PSTN call call-1 channel B1C2 done"), 0);
  // The number logged is the one after the removal: 3 channels less B1C2.
  EXPECT_GE(indexOf(DEBUG, "callChannelDone : there are 2 active call(s)"), 0);
}

TEST_F(OutLegs, AnOutLegPlacesAPlainCallOnAHuntedChannel) {
  startWithEngine();
  auto record = std::make_shared<CallOutRecord>();
  auto leg = newLeg(record, "out-1");
  ASSERT_TRUE(leg);
  EXPECT_STREQ(leg->getEngineName(), "PSTN OUT");
  // The transfer parameter makes no difference to the channel, which gets a plain eCALLENG_INVITE
  // as the event list below shows. With no device group given, the hunt is free to pick the line.
  invite(*leg, {{"transfer", "1"}});
  EXPECT_EQ(linesCalled("out-1"), std::vector<std::string>{"B1C1"});
  EXPECT_TRUE(leg->mediaAvailable());
  EXPECT_TRUE(leg->hangup());
  onTask([] {});
  EXPECT_EQ(probe("B1C1").events(), (std::vector<std::string>{"ePUT_CHANNEL_IN_SERVICE", "initOutCall out-1",
                                                              "eCALLENG_INVITE", "eMEDIA_START_CMD", "eCALLENG_HANGUP"}));
  EXPECT_EQ(record->deletions(), 1);   // by the channel, at the hang-up
  release(leg);
  EXPECT_TRUE(record->calls().empty());
  // Still 1 after the leg is gone. Once the invite has handed the call-out interface to the
  // channel, the leg must not delete it a second time.
  EXPECT_EQ(record->deletions(), 1);
  EXPECT_EQ(leftOver(), kNothingLeft);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST_F(OutLegs, AnOverloadedTaskRefusesTheLeg) {
  startWithEngine();
  auto record = std::make_shared<CallOutRecord>();
  // Outlives the task's run of it: the wait below sees it done.
  Blocker blocker(*netIf);
  while (!netIf->getActivationQueue().queue()->is_full()) netIf->enqueue(newMO([] {}), "filler");
  // The blocker holds the task, so nothing drains the queue and it stays full for this request.
  // The result is null, yet the call-out interface passed in is deleted: the caller gives it up
  // even when it gets no leg.
  EXPECT_FALSE(newLeg(record));
  // The task has to run again before leftOver(), which waits for a job of its own on that task.
  blocker.release();
  EXPECT_EQ(record->deletions(), 1);
  EXPECT_EQ(logs.messages(WARN),
            std::vector<std::string>{"PSTN Engine rejected out call leg request because it is overloaded"});
  EXPECT_EQ(leftOver(), kNothingLeft);
}

TEST_F(OutLegs, WhatALegDoesBeforeItsInvite) {
  startWithEngine();
  auto record = std::make_shared<CallOutRecord>();
  auto leg = newLeg(record);
  // A call info without any leg info is turned down in the caller's thread, and the leg stays
  // usable for the steps that follow.
  EXPECT_FALSE(leg->invite(CallInfoImpl()));
  EXPECT_TRUE(assertionFailed("in_callInfo.getNumLeg() > 0"));
  // Both operations report success although no line is bound. The checks below show that no line
  // saw a hang-up and that the info message left just a warning.
  EXPECT_TRUE(leg->hangup());
  EXPECT_TRUE(leg->sendInfoMsg({}));
  onTask([] {});
  EXPECT_EQ(linesCalled("call-1"), std::vector<std::string>{});
  for (const char* line : kAllLines) EXPECT_FALSE(sawEvent(line, "eCALLENG_HANGUP")) << line;
  const auto warnings = logs.messages(WARN);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].rfind("PSTNOutLegProxy::sendInfoMsg : PSTN Leg can not send INFO messages. Ignoring :\n", 0), 0U);
  // Neither the refused invite nor the hang-up took the call-out interface from the leg, which
  // still owns it.
  EXPECT_EQ(record->deletions(), 0);
  leg.reset();   // never invited: its call-out interface goes with it
  EXPECT_EQ(record->deletions(), 1);
  // Lets the task work off what the leg left in its queue before the log is searched.
  onTask([] {});
  EXPECT_GE(indexOf(DEBUG, "Object was already released"), 0);
  EXPECT_TRUE(record->calls().empty());
  EXPECT_EQ(leftOver(), kNothingLeft);
}

// A stopped task would drop the request: the invite is refused at once,
// so that the call engine answers the caller now.
TEST_F(OutLegs, AnInviteToAStoppedTaskIsRefusedAtOnce) {
  startWithEngine();
  auto record = std::make_shared<CallOutRecord>();
  auto leg = newLeg(record);
  ASSERT_TRUE(stopAndWait());
  EXPECT_FALSE(leg->invite(callInfo({})));
  // A refusal by return value leaves the call-out interface with the leg. That differs from a
  // rejection on the task, where inviteRejected is called and the interface is deleted while the
  // leg still exists.
  EXPECT_EQ(record->deletions(), 0);
  leg.reset();   // its call-out interface goes with it
  EXPECT_EQ(record->deletions(), 1);
  EXPECT_TRUE(record->calls().empty());
}

TEST_F(OutLegs, AnInviteBeforeTheHandOverIsRejected) {
  // Keeps the interface in its starting state. startWithEngine() can't be used here, because it
  // waits for the running state.
  script->holdHandOver();
  make();
  netIf->setCallEngine(&simulator);
  ASSERT_TRUE(netIf->start());
  ASSERT_TRUE(states.waitFor(Task::STARTING_STATE));
  auto record = std::make_shared<CallOutRecord>();
  auto leg = newLeg(record);
  // The helper asserts that the leg's invite returned true: the request is taken into the queue
  // first, and the rejection comes from the task through the call-out interface.
  invite(*leg, {});
  EXPECT_EQ(record->calls(), std::vector<std::string>{"inviteRejected UNKNOWN_CONN_FAILURE"});
  EXPECT_EQ(record->deletions(), 1);
  EXPECT_EQ(logs.messages(WARN), std::vector<std::string>{"pstn gateway network interface not yet "
                                                          "configured.Ignoring request to place an outbound call"});
  leg.reset();
  // Ends the hold, so that the interface still reaches its running state after having rejected a
  // call.
  script->releaseHandOver();
  ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
}

// The channel given the call refuses it: the engine hears of it and the
// binding goes.
TEST_F(OutLegs, AChannelThatRefusesTheCallIsLetGo) {
  startWithEngine();
  probe("B1C1").refuseCalls = true;
  auto record = std::make_shared<CallOutRecord>();
  auto leg = newLeg(record);
  invite(*leg, {});
  // The line was offered the call but never got the invite event, and no other line was tried: a
  // refusal by the chosen channel ends the hunt.
  EXPECT_EQ(linesCalled("call-1"), std::vector<std::string>{"B1C1"});
  EXPECT_FALSE(sawEvent("B1C1", "eCALLENG_INVITE"));
  EXPECT_EQ(record->calls(), kNoResource);
  EXPECT_EQ(record->deletions(), 1);
  // Counted while the leg still exists, so it is the refusal that removed the binding and not the
  // leg's end.
  EXPECT_EQ(leftOver(), kNothingLeft);
  release(leg);
  EXPECT_EQ(record->deletions(), 1);
}

TEST_F(Hunting, OneTable) {
  // Set before startWithEngine(), which builds the interface from the script. The flag makes a
  // group hunt from its last line to its first, as R3, R2, R1 in the third group. The input group
  // comes first so that a hunt over the groups has to pass it by.
  script->groups = {{"in", PSTNChannel::IN, false, {"I1"}},
                    {"linear", PSTNChannel::BIDIR, false, {"L1", "L2", "L3"}},
                    {"reverse", PSTNChannel::OUT, true, {"R1", "R2", "R3"}}};
  startWithEngine();
  // One row sets the busy lines, sends one invite and names the line expected to get it, or the
  // traces of a rejection.
  struct Case {
    const char* group;   // null: no pstn.out.deviceGroup
    std::vector<const char*> busy;
    const char* line;    // null: rejected
    const char* error;   // null: none
    bool allGroupsTried;
  };
  // With no group named, the groups are tried in their order: L1 when idle, and with L1 to L3 busy
  // the hunt moves on to the reverse group and takes R3. A named group is never left for another:
  // with L1 to L3 busy, "linear" is rejected although R1 to R3 are idle.
  const Case cases[] = {
      {"linear", {}, "L1", nullptr, false},
      {"reverse", {}, "R3", nullptr, false},
      {nullptr, {}, "L1", nullptr, false},
      {"linear", {"L1"}, "L2", nullptr, false},
      {"reverse", {"R3", "R2"}, "R1", nullptr, false},
      {nullptr, {"L1", "L2", "L3"}, "R3", nullptr, false},
      {"linear", {"L1", "L2", "L3"}, nullptr, nullptr, false},
      {"reverse", {"R1", "R2", "R3"}, nullptr, nullptr, false},
      {nullptr, {"L1", "L2", "L3", "R1", "R2", "R3"}, nullptr, nullptr, true},
      {"nope", {}, nullptr, "unable to find channel group nope", false},
      {"in", {}, nullptr, "Channel group in is an input group. Can not find an out channel", false},
  };
  int number = 0;
  for (const Case& c : cases) {
    // A fresh call ID for each row, because the lines keep their recorded events from row to row
    // and linesCalled() picks out a call by its ID.
    const std::string callId = "hunt-" + std::to_string(number++);
    const std::string name = callId + " " + (c.group != nullptr ? c.group : "(all)");
    // The busy flags outlast a row, so they are cleared before this row's own are set.
    for (const auto& group : script->groups) {
      for (const std::string& line : group.lines) probe(line).busy = false;
    }
    for (const char* line : c.busy) probe(line).busy = true;
    // Makes the error and debug checks below speak of this row alone.
    logs.clear();
    auto record = std::make_shared<CallOutRecord>();
    auto leg = newLeg(record, callId.c_str());
    invite(*leg, c.group != nullptr ? LegParameters{{"pstn.out.deviceGroup", c.group}} : LegParameters{});
    EXPECT_EQ(linesCalled(callId), c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << name;
    EXPECT_EQ(record->calls(), c.line != nullptr ? std::vector<std::string>{} : kNoResource) << name;
    EXPECT_EQ(logs.messages(ERROR), c.error != nullptr ? std::vector<std::string>{c.error} : std::vector<std::string>{})
        << name;
    // Expected exactly when no line is, and so also after an unknown group or an input group,
    // where the error is logged in addition.
    EXPECT_EQ(indexOf(DEBUG, "unable to find an idle out channel. Rejecting.") >= 0, c.line == nullptr) << name;
    // Logged only when a hunt without a named group finds nothing; a named group that is full does
    // not produce it.
    EXPECT_EQ(indexOf(DEBUG, "PSTNGatewayNetIfImpl::findIdleOutChannel : could not find a free channel") >= 0,
              c.allGroupsTried)
        << name;
    release(leg);
    // Once for each row, whether a line took the call or it was rejected.
    EXPECT_EQ(record->deletions(), 1) << name;
  }
  EXPECT_EQ(leftOver(), kNothingLeft);
}

TEST_F(CallCycles, AThousandCallsLeaveNothingBehind) {
  startWithEngine();
  constexpr int kCycles = 1000;
  auto record = std::make_shared<CallOutRecord>();
  for (int i = 0; i < kCycles; ++i) {
    const std::string callId = "cycle-" + std::to_string(i);
    auto leg = newLeg(record, callId.c_str());
    ASSERT_TRUE(leg) << i;
    // Even cycles go to group1 and odd ones to group2, 500 each. The helper's wait is left out:
    // the job on the task further down comes after this invite in the queue.
    ASSERT_TRUE(leg->invite(callInfo({{"pstn.out.deviceGroup", i % 2 == 0 ? "group1" : "group2"}})));
    ASSERT_TRUE(leg->mediaAvailable());
    // Each cycle also has an inbound call refused and a call of two channels entered and removed,
    // so the in-leg container and the call table are used as often as the out-legs.
    onTask([&] {
      TaskObjectProxyData<PSTNTaskChannel> out;
      EXPECT_EQ(netIf->getCallInInterface("B1C3", callId, out), nullptr);
      netIf->newCallChannel(callId.c_str(), "B1C3");
      netIf->newCallChannel(callId.c_str(), "B2C3");
      netIf->callChannelDone(callId.c_str(), "B2C3");
      netIf->callChannelDone(callId.c_str(), "B1C3");
    });
    // Cycles 0, 3, 6 up to 999 hang up first, 334 in all; the others just drop the leg. Both ways
    // have to free the line and delete the call-out interface once.
    if (i % 3 == 0) ASSERT_TRUE(leg->hangup());
    leg.reset();
  }
  // Has to come before the deletions are read: it waits on the task and so lets the last leg's
  // release run.
  EXPECT_EQ(leftOver(), kNothingLeft);
  EXPECT_EQ(record->deletions(), kCycles);
  EXPECT_TRUE(record->calls().empty());
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// The lines' own call machines over board channels that confirm through
// the board thread: each call is placed on the first line, released on the
// engine's hang-up once the board dropped it, and leaves nothing behind.
TEST_F(CallCycles, RealLinesCarryCallsFromIdleBackToIdle) {
  // Must be set before the interface is made, which startWithEngine() does.
  script->realLines = true;
  startWithEngine();
  // Running total of the marker events posted. The wait below is for the count since the start, so
  // it grows by one with each use and is never reset.
  unsigned sentinels = 0;
  // Once the line has processed a board event posted now, it has processed
  // every confirmation the board had queued before it.
  const auto boardCaughtUp = [&] {
    script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_SPECIFIC, "B1C1"));
    return script->waitForBulkEvents(++sentinels);
  };
  // Works off the confirmations from the line's start, so that the first cycle begins on a line
  // that is ready.
  ASSERT_TRUE(boardCaughtUp());
  constexpr int kCycles = 100;
  auto record = std::make_shared<CallOutRecord>();
  for (int i = 0; i < kCycles; ++i) {
    auto leg = newLeg(record, ("real-" + std::to_string(i)).c_str());
    ASSERT_TRUE(leg) << i;
    invite(*leg, {{"pstn.out.deviceGroup", "group1"}, {"pstn.out.phoneNumber", "5551234"}});
    ASSERT_EQ(record->calls(), std::vector<std::string>{}) << i;   // taken, not rejected
    ASSERT_TRUE(leg->hangup());
    // The order matters: the hang-up must have reached the line before the marker is posted, or
    // the marker could overtake the board's confirmation of the drop.
    onTask([] {});
    ASSERT_TRUE(boardCaughtUp()) << i;
    // One record serves the whole loop, so the expected number grows with it: 1 after cycle 0 and
    // 100 after cycle 99.
    ASSERT_EQ(record->deletions(), i + 1);   // the line let the call go
    release(leg);
  }
  const auto messages = logs.messages(DEBUG);
  for (const char* done : {"PSTN call real-0 channel B1C1 done", "PSTN call real-99 channel B1C1 done"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), done), messages.end()) << done;
  }
  EXPECT_EQ(leftOver(), kNothingLeft);
  // Stopped before the assertions are read, so that any that fail while the lines shut down are
  // counted too.
  EXPECT_TRUE(stopAndWait());
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// Takes every inbound call, keeps its leg for the test to drive and
// records what the line tells it.
class AnsweringEngine : public CallEngineSimulator {
public:
  explicit AnsweringEngine(std::shared_ptr<CallOutRecord> record) : m_pRecord(std::move(record)) {}

  // Takes ownership of the leg and returns a new object that the line deletes at the end of the
  // call. A leg that was not fetched before the next call arrives is deleted by the reset. The
  // lock is there because takeLeg() is called from the test's thread.
  CallInInterface* getCall(InCallLeg* leg, const char* callId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLeg.reset(leg);
    m_strCallId = callId;
    return new RecordingCallInT<CallOutRecord>(*m_pRecord);
  }
  // The leg of the last call, now the test's.
  std::unique_ptr<InCallLeg> takeLeg(std::string& callId) {
    // Leg and call ID are read under one lock, so they belong to the same call. A second take
    // without a new call returns null with the old ID.
    std::lock_guard<std::mutex> lock(m_mutex);
    callId = m_strCallId;
    return std::move(m_pLeg);
  }

private:
  std::shared_ptr<CallOutRecord> m_pRecord;
  std::mutex m_mutex;
  std::unique_ptr<InCallLeg> m_pLeg;
  std::string m_strCallId;
};

// An inbound call on a real line from the board's offer to the end: the
// engine takes it through the line's in-leg, connects it, the board
// accepts and answers, the media starts, and either side hangs up.
TEST_F(InboundCalls, RealLinesCarryAnInboundCallFromOfferToHangUp) {
  auto record = std::make_shared<CallOutRecord>();
  AnsweringEngine engine(record);
  // A fatal assertion inside the helper returns only from the helper; this wrapper ends the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(startRealLines(engine));
  // What the engine should have heard so far, over both rounds: one invite after the first, then a
  // second invite and remoteHungUp.
  std::vector<std::string> heard;
  int calls = 0;
  for (bool lineHangsUp : {false, true}) {
    SCOPED_TRACE(lineHangsUp ? "the line hangs up" : "the engine hangs up");
    // Also the number of the round. The waits on the log count from the start of the test, so the
    // second round has to wait for a second occurrence.
    ++calls;
    script->post(new PSTNChannelWithLegInfoEvent(PSTNEvent::eBOARD_INCOMING_CALL, "B2C1", new CallLegInfoImpl));
    ASSERT_TRUE(logs.waitForCount(DEBUG, "--> CALLENG_INVITED", calls));
    onTask([] {});   // the invite has run
    std::string callId;
    std::unique_ptr<InCallLeg> leg = engine.takeLeg(callId);
    ASSERT_TRUE(leg);
    // The offer carries an empty leg info, so the line reports its placeholders for both numbers.
    heard.emplace_back("invite B2C1 unknown-ani unknown-dnis");
    EXPECT_EQ(record->calls(), heard);
    ASSERT_TRUE(leg->remoteConnected(Call::NOTENABLED_CONNECT));
    // Waits for the last step first; the state changes checked below lie before it on the way to a
    // connected call.
    ASSERT_TRUE(logs.waitForCount(DEBUG, "CONNECTED::STARTING_MEDIA --> CONNECTED::MEDIA_STARTED", calls));
    for (const char* step : {"CALLENG_INVITED --> ACCEPTING_PSTN_CALLENG_CONNECTED",
                             "ACCEPTING_PSTN_CALLENG_CONNECTED --> CALLENG_CONNECTED", "CALLENG_CONNECTED --> CONNECTED"}) {
      EXPECT_TRUE(logs.waitForCount(DEBUG, step, calls)) << step;
    }
    // Only a disconnect by the board is reported to the engine. When the engine hangs up itself it
    // hears nothing back, so that round adds no entry.
    if (lineHangsUp) {
      script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CALL_DISCONNECTED, "B2C1"));
      heard.emplace_back("remoteHungUp");
    } else {
      ASSERT_TRUE(leg->hangup());
    }
    ASSERT_TRUE(logs.waitFor(DEBUG, "PSTN call " + callId + " channel B2C1 done"));
    // Six lines went idle to waiting at the start and each finished call adds one: 7 after the
    // first round, 8 after the second.
    ASSERT_TRUE(logs.waitForCount(DEBUG, "IDLE --> WAITING_FOR_PSTN_CALL", 6 + calls));
    EXPECT_EQ(record->calls(), heard);
    EXPECT_EQ(record->deletions(), calls);   // the line let the engine's side go
    leg.reset();                              // as the engine does once done
    onTask([] {});
    // The media machine keeps its one report proxy as long as its line.
    EXPECT_EQ(leftOver(), (std::vector<std::size_t>{0, 0, 0, 1, 0}));
  }
  // The engine is local to this test while the interface belongs to the fixture, so the task is
  // stopped while the engine still exists.
  EXPECT_TRUE(stopAndWait());
  EXPECT_TRUE(logs.failedAssertions().empty());
  EXPECT_TRUE(logs.messages(ERROR).empty());
}

// A BIDIR line places a call that the far end alerts and answers and the
// engine hangs up, then takes an inbound call the same way: each leaves the
// line waiting for the next call with nothing held.
TEST_F(InboundCalls, ARealBidirLineCarriesAnOutboundCallThenAnInboundOne) {
  auto record = std::make_shared<CallOutRecord>();
  AnsweringEngine engine(record);
  ASSERT_NO_FATAL_FAILURE(startRealLines(engine));

  auto outRecord = std::make_shared<CallOutRecord>();
  auto out = newLeg(outRecord, "out-1");
  ASSERT_TRUE(out);
  invite(*out, {{"pstn.out.deviceGroup", "group1"}, {"pstn.out.phoneNumber", "5551234"}});
  ASSERT_TRUE(logs.waitForCount(DEBUG, "WAITING_FOR_PSTN_CALL --> CALLING_PSTN", 1));
  script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_ALERTING, "B1C1"));   // the group's first line
  ASSERT_TRUE(logs.waitForCount(DEBUG, "CALLING_PSTN --> PSTN_RINGING", 1));
  script->post(new PSTNBoardChannel::ConnectionEvent("B1C1", Call::NOTENABLED_CONNECT));
  ASSERT_TRUE(logs.waitForCount(DEBUG, "CONNECTED::STARTING_MEDIA --> CONNECTED::MEDIA_STARTED", 1));
  // The board's alerting event becomes inviteAccepted and its connection event remoteConnected.
  // The hang-up that follows comes from the engine and is not reported back.
  EXPECT_EQ(outRecord->calls(), (std::vector<std::string>{"inviteAccepted", "remoteConnected"}));
  ASSERT_TRUE(out->hangup());
  ASSERT_TRUE(logs.waitFor(DEBUG, "PSTN call out-1 channel B1C1 done"));
  // Six at the start and one for the finished outbound call.
  ASSERT_TRUE(logs.waitForCount(DEBUG, "IDLE --> WAITING_FOR_PSTN_CALL", 7));
  EXPECT_EQ(outRecord->deletions(), 1);
  release(out);
  EXPECT_EQ(leftOver(), (std::vector<std::size_t>{0, 0, 0, 1, 0}));

  script->post(new PSTNChannelWithLegInfoEvent(PSTNEvent::eBOARD_INCOMING_CALL, "B1C1", new CallLegInfoImpl));
  // The first inbound call of this test, hence 1, while the media count below is 2 because the
  // outbound call has already started media once.
  ASSERT_TRUE(logs.waitForCount(DEBUG, "--> CALLENG_INVITED", 1));
  onTask([] {});
  std::string callId;
  std::unique_ptr<InCallLeg> in = engine.takeLeg(callId);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->remoteConnected(Call::NOTENABLED_CONNECT));
  ASSERT_TRUE(logs.waitForCount(DEBUG, "CONNECTED::STARTING_MEDIA --> CONNECTED::MEDIA_STARTED", 2));
  ASSERT_TRUE(in->hangup());
  ASSERT_TRUE(logs.waitFor(DEBUG, "PSTN call " + callId + " channel B1C1 done"));
  // Six at the start, one for the outbound call and one for this one.
  ASSERT_TRUE(logs.waitForCount(DEBUG, "IDLE --> WAITING_FOR_PSTN_CALL", 8));
  EXPECT_EQ(record->calls(), std::vector<std::string>{"invite B1C1 unknown-ani unknown-dnis"});
  in.reset();
  onTask([] {});
  // Still one media proxy after a second call on B1C1: it is kept for the line and does not grow
  // with the calls.
  EXPECT_EQ(leftOver(), (std::vector<std::size_t>{0, 0, 0, 1, 0}));
  EXPECT_TRUE(stopAndWait());
  EXPECT_TRUE(logs.failedAssertions().empty());
  EXPECT_TRUE(logs.messages(ERROR).empty());
}

}  // namespace
}  // namespace Quorvel::Testing
