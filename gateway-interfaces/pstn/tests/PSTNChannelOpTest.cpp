// Channel operations: every selected channel gets its event, answers now
// or later, and the requester hears one overall result.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PSTNNetIfFixture.h"

namespace Quorvel::Testing {
namespace {

// What a requester heard, shared with the callback, which the operation
// deletes.
class Outcome {
public:
  // A result alone does not end waitResults(), whose condition looks at m_bDeleted. A second
  // answer given before the callback goes is therefore still collected.
  void add(const std::string& result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(result);
    m_changed.notify_all();
  }
  void deleted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDeleted = true;
    m_changed.notify_all();
  }
  // Waits until the callback is gone; what it heard.
  std::vector<std::string> waitResults() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The verdict of the wait is dropped. If kWaitBound passes first, the caller gets what was
    // heard so far, so a requester that heard nothing shows up as an empty list in the comparison
    // and not as a hang.
    m_changed.wait_for(lock, kWaitBound, [this] { return m_bDeleted; });
    return m_results;
  }
  // Looks without waiting, for moments when nothing may have been heard yet or when the callback
  // is already gone.
  std::vector<std::string> results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
  }
  bool isDeleted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDeleted;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Kept as a list so that a repeated answer shows: two entries of "success" differ from kSuccess.
  std::vector<std::string> m_results;
  bool m_bDeleted = false;
};

class RecordingCallback : public OpStatusWithErrorCallback {
public:
  // Holds its own reference, so a test can put a new Outcome in the fixture while an earlier
  // callback still writes to the old one.
  explicit RecordingCallback(std::shared_ptr<Outcome> outcome) : m_pOutcome(std::move(outcome)) {}
  // The body runs before m_pOutcome is released, so the Outcome is still there to be marked.
  ~RecordingCallback() override { m_pOutcome->deleted(); }
  bool opSuccess() override {
    m_pOutcome->add("success");
    return true;
  }
  bool opFailure(const Error& error) override {
    // Failures are kept as their printed text, which lets tests compare them with plain strings
    // beside "success".
    std::ostringstream text;
    text << error;
    m_pOutcome->add(text.str());
    return true;
  }

private:
  std::shared_ptr<Outcome> m_pOutcome;
};

// Hands back a bare pointer that the tests pass on to the operation and never delete. A failed
// initialise is recorded with EXPECT, as ASSERT cannot be used in a function that returns a value.
// "^B1C" picks B1C1 to B1C3, so an expression need not cover the whole name; one meant for a
// single line ends in "$".
ObjectWithChannelOps::ChannelMatch* matching(const char* expression) {
  auto* match = new ObjectWithChannelOps::ChannelRegexMatch;
  EXPECT_TRUE(match->initialize(expression));
  return match;
}

// These must equal the logged text letter for letter, as countOf() compares whole messages.
constexpr const char* kStillMissing = "PSTNChannelOpNetIfImpl::ChannelOp::completion : Still missing channel results";
constexpr const char* kAllDone = "PSTNChannelOpNetIfImpl::ChannelOp::completion : all channels done";
constexpr const char* kSuccessful = "PSTNChannelOpNetIfImpl::ChannelOp::completion : operation is succesful";
const std::vector<std::string> kSuccess = {"success"};

class ChannelOps : public PSTNNetIfFixture {
protected:
  // Binds a new callback to the Outcome the fixture holds at this moment. A test that launches
  // again puts in a fresh Outcome first; with the old one, already marked as deleted,
  // waitResults() would return at once with the earlier answer.
  bool launch(ChannelOpType type, const char* expression) {
    return netIf->channelOp(type, matching(expression), new RecordingCallback(outcome));
  }
  int countOf(LogLevel level, const std::string& message) const {
    int count = 0;
    for (const std::string& m : logs.messages(level)) count += m == message;
    return count;
  }

  std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

TEST_F(ChannelOps, ChannelsThatReportLaterGiveOneSuccessAfterTheLast) {
  startRunning();
  // Set before the launch, since the channels may get their event as soon as it is made.
  for (const char* line : {"B1C1", "B1C2", "B1C3"}) probe(line).answer = ChannelProbe::Answer::ON_CONFIRM;
  ASSERT_TRUE(launch(PUT_OUT_OF_SERVICE, "^B1C"));
  for (const char* line : {"B1C1", "B1C2", "B1C3"}) ASSERT_TRUE(probe(line).waitFor("ePUT_CHANNEL_OUT_OF_SERVICE"));
  EXPECT_FALSE(sawEvent("B2C1", "ePUT_CHANNEL_OUT_OF_SERVICE"));

  postAndWait(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, "B1C1"));
  postAndWait(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, "B1C2"));
  // Two of the three confirmations have been dealt with, so silence here shows the operation
  // holding its answer back, not merely running late.
  EXPECT_TRUE(outcome->results().empty());
  EXPECT_FALSE(outcome->isDeleted());
  script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, "B1C3"));
  EXPECT_EQ(outcome->waitResults(), kSuccess);
  // Of three reports the first finds two results missing, the second finds one, and the third
  // completes the set: two lines of one kind and one of the other.
  EXPECT_EQ(countOf(DEBUG, kStillMissing), 2);
  EXPECT_EQ(countOf(DEBUG, kAllDone), 1);
  EXPECT_EQ(countOf(DEBUG, kSuccessful), 1);
  EXPECT_LT(indexOf(DEBUG, kAllDone), indexOf(DEBUG, kSuccessful));
}

// The lines' own call machines over board channels that confirm through
// the board thread: a quiesce that arrives while the lines initialise waits
// for IDLE, then for the board, and the lines come back in service alike.
TEST_F(ChannelOps, RealLinesChangeServiceThroughTheirBoardChannels) {
  script->realLines = true;
  startRunning();
  // Keyed by name, so the order in which the channels are returned does not matter. ACE_Time_Value
  // takes its single argument as seconds, so the count of kWaitBound is used as seconds.
  const auto statuses = [this] {
    std::map<std::string, std::string> byName;
    PSTNGatewayNetIfImpl::ChannelStatusVector all;
    EXPECT_TRUE(netIf->getChannelStatus(all, ACE_Time_Value(kWaitBound.count())));
    for (const auto& channel : all) byName[channel.name] = channel.status;
    return byName;
  };
  ASSERT_TRUE(launch(QUIESCE, "^B1C"));
  EXPECT_EQ(outcome->waitResults(), kSuccess);
  // The board confirmed every initialisation before the first change.
  const std::map<std::string, std::string> quiesced = {{"B1C1", "OUT-OF-SERVICE"}, {"B1C2", "OUT-OF-SERVICE"},
                                                       {"B1C3", "OUT-OF-SERVICE"}, {"B2C1", "IDLE"},
                                                       {"B2C2", "IDLE"},           {"B2C3", "IDLE"}};
  // Comparing the whole map also catches a missing line or a quiesce that touched the B2 lines.
  EXPECT_EQ(statuses(), quiesced);

  outcome = std::make_shared<Outcome>();
  // "^B" also selects the B2 lines, which are IDLE already; they have to report as well before the
  // one success can come.
  ASSERT_TRUE(launch(PUT_IN_SERVICE, "^B"));
  EXPECT_EQ(outcome->waitResults(), kSuccess);
  for (const auto& [name, status] : statuses()) EXPECT_EQ(status, "IDLE") << name;
  EXPECT_TRUE(stopAndWait());
  // Checked after the stop, when the lines' machines must have been destroyed. The log checks that
  // follow then cover the shutdown too.
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(logs.failedAssertions().empty());
  EXPECT_TRUE(logs.messages(ERROR).empty());
}

// A kill ends real lines wherever they are, a change of service included.
TEST_F(ChannelOps, KillEndsRealLinesChangingService) {
  script->realLines = true;
  startRunning();
  ASSERT_TRUE(launch(QUIESCE, "^B"));
  // Sent without waiting for the quiesce, so the lines can be caught before, during or after their
  // change. The answer may thus be a success or a failure, and the test checks just how many there
  // are.
  ASSERT_TRUE(netIf->kill());
  ASSERT_TRUE(waitUntilDoneWithinBound(*netIf));
  EXPECT_EQ(netIf->getTaskState(), Task::STOPPED_STATE);
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
  EXPECT_TRUE(script->boardStopped());
  // However far each line got, the requester hears once.
  EXPECT_EQ(outcome->waitResults().size(), 1U);
}

TEST_F(ChannelOps, ChannelsThatReportFromInsideTheirEventGiveOneSuccessAfterTheLast) {
  startRunning();
  // No probe is set to ON_CONFIRM here, so the channels answer while they handle the event.
  ASSERT_TRUE(launch(PUT_IN_SERVICE, "^B2C"));
  EXPECT_EQ(outcome->waitResults(), kSuccess);
  // Three channels give two unfinished reports even here. An operation that took an early answer
  // for the last would log fewer and could answer the requester too soon.
  EXPECT_EQ(countOf(DEBUG, kStillMissing), 2);
  EXPECT_EQ(countOf(DEBUG, kAllDone), 1);
  for (const char* line : {"B2C1", "B2C2", "B2C3"}) EXPECT_TRUE(sawEvent(line, "ePUT_CHANNEL_IN_SERVICE")) << line;
}

TEST_F(ChannelOps, TheRequesterWaitsForTheLaterOfAnAnswerAtOnceAndOneLater) {
  startRunning();
  probe("B1C2").answer = ChannelProbe::Answer::ON_CONFIRM;
  ASSERT_TRUE(launch(QUIESCE, "^B1C[12]$"));
  ASSERT_TRUE(probe("B1C2").waitFor("eQUIESCE_CHANNEL"));
  // A detected call confirms nothing. Waiting until it has been handled lets B1C1's immediate
  // answer be counted first, so the silence checked next is due to B1C2.
  postAndWait(new PSTNChannelEvent(PSTNEvent::eBOARD_CALL_DETECTED, "B1C1"));
  EXPECT_TRUE(outcome->results().empty());
  // Set after B1C2 got its event and before its confirmation, so the failure belongs to the later
  // answer. Of the two selected channels one succeeds and one fails, hence the count of 1.
  probe("B1C2").failOps = true;
  script->post(new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE, "B1C2"));
  EXPECT_EQ(outcome->waitResults(), std::vector<std::string>{"operation failed on 1 channel(s)"});
  EXPECT_EQ(logs.messages(ERROR),
            std::vector<std::string>{"quiesce pstn channel operation failed on channel B1C2"});
}

TEST_F(ChannelOps, FailuresAreCountedAndTheRequesterHearsOneFailure) {
  startRunning();
  probe("B1C2").failOps = true;
  probe("B2C2").failOps = true;
  // Selects five channels: B1C1 to B1C3, B2C1 and B2C2. Two of them fail, and the first four of
  // the five reports leave results missing, which gives the 2 and the 4 expected below.
  ASSERT_TRUE(launch(PUT_OUT_OF_SERVICE, "^(B1C.|B2C[12])$"));
  EXPECT_EQ(outcome->waitResults(), std::vector<std::string>{"operation failed on 2 channel(s)"});
  const auto errors = logs.messages(ERROR);
  // Counted one by one, which leaves open the order in which the two errors are logged.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "put-out-of-service pstn channel operation failed on channel B1C2"), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "put-out-of-service pstn channel operation failed on channel B2C2"), 1);
  EXPECT_EQ(countOf(DEBUG, kStillMissing), 4);
  EXPECT_EQ(countOf(DEBUG, "PSTNChannelOpNetIfImpl::ChannelOp::completion : operation failed on 2 channel(s)"), 1);
  EXPECT_FALSE(sawEvent("B2C3", "ePUT_CHANNEL_OUT_OF_SERVICE"));
}

TEST_F(ChannelOps, ASelectorThatMatchesNoChannel) {
  startRunning();
  ASSERT_TRUE(launch(PUT_OUT_OF_SERVICE, "^B9"));
  EXPECT_EQ(outcome->waitResults(), std::vector<std::string>{"No channel matches"});
  EXPECT_EQ(logs.messages(WARN), std::vector<std::string>{"PSTN channel operation. No channel matches"});
  // The single event dates from start-up; the operation must not add a second.
  for (const char* line : kAllLines) EXPECT_EQ(probe(line).events().size(), 1u) << line;
}

TEST_F(ChannelOps, RefusedUnlessTheTaskIsRunning) {
  const std::string refusal = "PSTN ignoring out-of-service request because not in the running state";
  make();
  for (const ChannelOpType type : {QUIESCE, PUT_OUT_OF_SERVICE, PUT_IN_SERVICE}) {
    outcome = std::make_shared<Outcome>();
    EXPECT_FALSE(launch(type, ".")) << getChannelOpTypeString(type);
    // Checked without a wait: on a refusal the callback has been told and deleted by the time
    // launch() returns.
    EXPECT_TRUE(outcome->isDeleted());
    EXPECT_EQ(outcome->results(), std::vector<std::string>{refusal});
  }
  // Starting: the board has not handed its channels over.
  script->holdHandOver();
  ASSERT_TRUE(netIf->start());
  // Without this wait the launch could come before the state changes and merely repeat the case
  // above.
  ASSERT_TRUE(states.waitFor(Task::STARTING_STATE));
  outcome = std::make_shared<Outcome>();
  EXPECT_FALSE(launch(PUT_IN_SERVICE, "."));
  EXPECT_EQ(outcome->results(), std::vector<std::string>{refusal});
  // The refusal must also cope with having no callback to tell.
  EXPECT_FALSE(netIf->channelOp(QUIESCE, matching("."), nullptr));
  script->releaseHandOver();
}

// The task stopped before the operation's request ran: the requester, told
// the operation was launched, still hears of it.
TEST_F(ChannelOps, AnOperationDroppedUnrunIsReportedAsRefused) {
  make();
  // Deleting the request without running it does what a stop does to work still waiting. The
  // request takes the operation with it, and the operation its callback, so this one delete sets
  // off the answer checked below.
  delete new PSTNChannelOpNetIfImpl::ChannelOp_MO(
      *netIf, new PSTNChannelOpNetIfImpl::ChannelOp(QUIESCE, matching("."), new RecordingCallback(outcome)));
  EXPECT_TRUE(outcome->isDeleted());
  EXPECT_EQ(outcome->results(),
            std::vector<std::string>{"PSTN ignoring out-of-service request because not in the running state"});
}

TEST_F(ChannelOps, WithoutACallbackTheOutcomeIsOnlyLogged) {
  startRunning();
  ASSERT_TRUE(netIf->channelOp(PUT_OUT_OF_SERVICE, matching("^B2C1$"), nullptr));
  // With no callback the log is the sign that an operation has ended. The three operations end in
  // different messages, so none of the waits can be met by an earlier one.
  ASSERT_TRUE(logs.waitFor(DEBUG, kSuccessful));
  probe("B2C2").failOps = true;
  ASSERT_TRUE(netIf->channelOp(PUT_OUT_OF_SERVICE, matching("^B2C2$"), nullptr));
  ASSERT_TRUE(logs.waitFor(DEBUG, "PSTNChannelOpNetIfImpl::ChannelOp::completion : operation failed on 1 channel(s)"));
  ASSERT_TRUE(netIf->channelOp(QUIESCE, matching("^B9"), nullptr));
  ASSERT_TRUE(logs.waitFor(WARN, "PSTN channel operation. No channel matches"));
}

TEST_F(ChannelOps, ASecondReportOfAChannelIsReportedAndNotCounted) {
  startRunning();
  probe("B1C1").reportTwice = true;
  ASSERT_TRUE(launch(PUT_IN_SERVICE, "^B1C"));
  EXPECT_EQ(outcome->waitResults(), kSuccess);
  // The requester can be answered before the second report is made. Once an empty job has run on
  // the task, the work ahead of it is done and the assertion is in the log.
  onTask([] {});   // B1C1 may have been the last to report
  EXPECT_EQ(logs.failedAssertions(), std::vector<std::string>{"Assertion failed (! chIter->second.m_bSuccess.valid()) "
                                                              "file=PSTNChannelOpNetIfImpl.cpp"});
  // Four reports come from three channels, yet the counts are those of three.
  EXPECT_EQ(countOf(DEBUG, kStillMissing), 2);
  EXPECT_EQ(countOf(DEBUG, kAllDone), 1);
}

// A channel that refuses its event will never report: its part fails, the
// channels after it still get theirs, and the requester is told.
TEST_F(ChannelOps, AChannelThatRefusesItsEventCountsAsFailed) {
  startRunning();
  probe("B1C2").refuseOps = true;
  ASSERT_TRUE(launch(PUT_OUT_OF_SERVICE, "^B1C"));
  // B1C2 has to be entered as failed without a report of its own, or the operation would go on
  // waiting for it.
  EXPECT_EQ(outcome->waitResults(), std::vector<std::string>{"operation failed on 1 channel(s)"});
  // B1C2 is in the list too: it was given the event before it refused it.
  for (const char* line : {"B1C1", "B1C2", "B1C3"}) {
    EXPECT_TRUE(sawEvent(line, "ePUT_CHANNEL_OUT_OF_SERVICE")) << line;
  }
  EXPECT_TRUE(logs.contains(ERROR, "put-out-of-service pstn channel operation failed on channel B1C2"));
}

}  // namespace
}  // namespace Quorvel::Testing
