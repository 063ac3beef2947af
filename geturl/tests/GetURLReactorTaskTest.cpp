// The fetch task: its configuration, its users, its sessions and its stop.
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/ParameterHashMap>

#include "GetURLMultiSession.h"
#include "GetURLReactorTask.h"
#include "GetURLTestSupport.h"
#include "TestServers.h"

using namespace Quorvel;
using namespace Quorvel::Testing;
using Result = GetURLReactorTask::Callback::ReturnedValue;

namespace {

using GetURLTaskTest = ScriptedServerTest;

}  // namespace

// ------------------------------------------------------------ configuration

TEST(GetURLConfiguration, ValuesOutOfRangeTakeTheirDefaults) {
  struct Case {
    const char* name;
    std::optional<int> value;
    int maxRedirect;
    long dnsCacheTimeoutSec;
  };
  // The flush timeout is set in milliseconds and read back in whole seconds, rounded down: 2500
  // gives 2 and 999 gives 0. A configured 0 gives the default of 10 instead, so a result of 0
  // seconds comes from a small positive value. Each case sets at most one parameter, so the other
  // column must show its default.
  const Case cases[] = {
      {"quorvel.curl.maxRedirect", std::nullopt, 10, 10},
      {"quorvel.curl.maxRedirect", 0, 10, 10},
      {"quorvel.curl.maxRedirect", -5, 10, 10},
      {"quorvel.curl.maxRedirect", 3, 3, 10},
      {"quorvel.net.GetHostByNameServer.cacheFlushTimeoutMs", 0, 10, 10},
      {"quorvel.net.GetHostByNameServer.cacheFlushTimeoutMs", 2500, 10, 2},
      {"quorvel.net.GetHostByNameServer.cacheFlushTimeoutMs", 999, 10, 0},
  };
  for (const Case& c : cases) {
    auto* parameters = new ParameterHashMap;
    if (c.value) parameters->setParameter(c.name, ParameterValue(*c.value));
    GetURLReactorTask task("configured");
    EXPECT_TRUE(task.configure(TSHandle<ROConfiguration>(parameters)));
    // In a failure message -99 stands for the case that sets no value.
    EXPECT_EQ(task.getMaxRedirect(), c.maxRedirect) << c.name << " " << c.value.value_or(-99);
    EXPECT_EQ(task.getDnsCacheTimeoutSec(), c.dnsCacheTimeoutSec) << c.name << " " << c.value.value_or(-99);
    EXPECT_TRUE(task.getFollowRedirect());
    EXPECT_EQ(task.getMaxPollingTimeMs(), 100);
  }
}

TEST(GetURLConfiguration, PollingWaitIsLibcurlsWishWithinTheMaximum) {
  auto* parameters = new ParameterHashMap;
  parameters->setParameter("quorvel.curl.maxPollingTimeMs", ParameterValue(100));
  parameters->setParameter("quorvel.curl.followRedirect", ParameterValue(false));
  GetURLReactorTask task("polling");
  ASSERT_TRUE(task.configure(TSHandle<ROConfiguration>(parameters)));
  EXPECT_FALSE(task.getFollowRedirect());
  // A known wish of 30 is below the maximum of 100 and is taken as it is, while 250 is cut to 100.
  // A wish of 0 or -1 gives the full maximum rather than no wait, and so does a wish of 30 that is
  // not known to be valid.
  const struct {
    bool known;
    long wish;
    long wait;
  } cases[] = {{true, 30, 30}, {true, 100, 100}, {true, 0, 100}, {true, -1, 100}, {true, 250, 100}, {false, 30, 100}};
  for (const auto& c : cases) EXPECT_EQ(task.getPollingWaitMs(c.known, c.wish), c.wait) << c.known << " " << c.wish;
}

// ------------------------------------------------------------ users

TEST_F(GetURLTaskTest, TwoUsersStartTheTaskOnceAndTheLastCloseStopsIt) {
  LogCapture capture("quorvel.curl", DEBUG);
  ASSERT_TRUE(initializeGetURL());
  ASSERT_TRUE(initializeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::RUNNING_STATE);
  // One of the two users is left after this close, so the task has to keep running.
  EXPECT_TRUE(closeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::RUNNING_STATE);
  EXPECT_TRUE(closeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::STOPPED_STATE);
  // A close without any user still reports success, and the exact list below shows that it logs
  // nothing.
  EXPECT_TRUE(closeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::STOPPED_STATE);
  // The whole list is compared: two initializations log one start and two successes, and three
  // closes log one closing. The texts must match the logged ones letter for letter, spelling
  // included.
  const std::vector<std::string> expected{"Initializing the GetURL task", "Succesfully initialized GetURL task",
                                          "Succesfully initialized GetURL task", "Closing the GetURL task"};
  EXPECT_EQ(capture.messages(DEBUG), expected);
}

TEST_F(GetURLTaskTest, ForcedCloseStopsTheTaskWhateverTheNumberOfUsers) {
  for (int user = 0; user < 3; ++user) ASSERT_TRUE(initializeGetURL());
  EXPECT_TRUE(forcedCloseGetURL());
  EXPECT_EQ(task().getTaskState(), Task::STOPPED_STATE);
  // No user is left: this close has nothing to stop.
  EXPECT_TRUE(closeGetURL());
  // And the next first user starts it again.
  ASSERT_TRUE(initializeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::RUNNING_STATE);
  // One close is enough here, which shows that the forced close also reset the count. Had the
  // three earlier users still been counted, this close would have left the task running.
  EXPECT_TRUE(closeGetURL());
  EXPECT_EQ(task().getTaskState(), Task::STOPPED_STATE);
}

// ------------------------------------------------------------ sessions

TEST_F(GetURLTaskTest, AStoppedTaskRefusesSessionsAndDeletesTheirCallbacks) {
  std::ostringstream body;
  GetURLMultiSession session(url("/status/200").c_str());
  // The task is stopped only after the session was built. The getURL() below finds it stopped and
  // does not start it again.
  ASSERT_TRUE(forcedCloseGetURL());
  LogCapture capture("quorvel.curl", ERROR);
  EXPECT_FALSE(session.getURL(new RecordingCallback(m_pOutcomes), body, 0));
  // The count is read without waiting, so the callback must already be deleted when getURL()
  // returns. A caller gives up its callback even when the request is refused.
  EXPECT_EQ(m_pOutcomes->numDeleted(), 1u);
  EXPECT_TRUE(m_pOutcomes->results().empty());
  const std::vector<std::string> errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "GetURLReactorTask::newSession : not accepting work because GetURLReactorTask is in state STOPPED");
  EXPECT_EQ(errors[1], "urlSession returned by GetURLReactorTask is a null pointer");
  // The search is anchored at position 0, so only the start of the message is compared and
  // whatever follows the file name may vary.
  EXPECT_EQ(errors[2].rfind("Assertion failed (false) file=GetURLMultiSession.cpp", 0), 0u) << errors[2];
}

TEST_F(GetURLTaskTest, AFullSessionAbortsItsTransferWithoutAResult) {
  ASSERT_TRUE(initializeGetURL());
  std::ostringstream body;
  LogCapture capture("quorvel.curl", DEBUG);
  auto session = newSession("aborted");
  ASSERT_TRUE(session);
  // An abort before any request counts as a success and leaves only a warning behind.
  EXPECT_TRUE(session->abortURL());
  EXPECT_TRUE(capture.contains(WARN, "getURL-session-id=aborted GetURLReactorTask::SessionProxy:abortURL you try to "
                                     "abort an URL but you did not make any prior URL request !"));
  ASSERT_TRUE(session->getURL(url("/stall").c_str(), &body, 0));
  // The request is taken up on the task's side, so the test waits for its log line. Otherwise the
  // abort could come before there is a transfer to end.
  ASSERT_TRUE(capture.waitFor(DEBUG, "getURL-session-id=aborted URL requested: " + url("/stall")));
  EXPECT_TRUE(session->abortURL());
  // The machine itself ends the transfer, while the proxy still lives.
  ASSERT_TRUE(capture.waitForAny({{DEBUG, "Transfer aborted for easy handle "}}));
  EXPECT_EQ(m_pOutcomes->numDeleted(), 0u);
  // A second request on the same proxy is refused and starts nothing.
  EXPECT_FALSE(session->getURL(url("/status/200").c_str(), &body, 0));
  // The callback lives as long as its session, even after the transfer has ended. Once it is
  // deleted no result can arrive any more, so the checks for an absent result and an absent second
  // request come after this wait.
  session.reset();
  ASSERT_TRUE(m_pOutcomes->waitDeleted(1));
  EXPECT_TRUE(m_pOutcomes->results().empty());
  EXPECT_FALSE(capture.contains(DEBUG, "getURL-session-id=aborted URL requested: " + url("/status/200")));
  EXPECT_TRUE(closeGetURL());
}

TEST_F(GetURLTaskTest, AnInitiateSessionRefusesToAbortAndReportsItsResult) {
  ASSERT_TRUE(initializeGetURL());
  std::ostringstream body;
  LogCapture capture("quorvel.curl", ERROR);
  auto session = newSession("initiate", true);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->getURL(url("/status/200").c_str(), &body, 5));
  // The refusal leaves the transfer alone: its result and its body are still expected below.
  EXPECT_FALSE(session->abortURL());
  // The session is dropped without waiting for the transfer, and the result must arrive all the
  // same.
  session.reset();
  ASSERT_TRUE(m_pOutcomes->waitResults(1));
  EXPECT_EQ(m_pOutcomes->results(), std::vector<int>{Result::SUCCESS_NEW_FILE});
  ASSERT_TRUE(m_pOutcomes->waitDeleted(1));
  EXPECT_EQ(body.str(), "status 200");
  ASSERT_FALSE(capture.messages(ERROR).empty());
  EXPECT_TRUE(boost::regex_match(capture.messages(ERROR).front(),
                                 boost::regex("getURL-session-id=initiate GetURLReactorTask::InitiateSessionProxy:"
                                              "abortURL you try to abort an URL on an InitiateSessionProxy!Proxy ID "
                                              "is: [0-9]+")));
  EXPECT_TRUE(closeGetURL());
}

TEST_F(GetURLTaskTest, ASessionWithoutANameIsNamedByAUUID) {
  ASSERT_TRUE(initializeGetURL());
  // The capture starts after the initialization, so that the first message it holds is the one
  // about the new session.
  LogCapture capture("quorvel.curl", DEBUG);
  auto session = newSession(nullptr);
  ASSERT_TRUE(session);
  // No request was made on this session; dropping it must be enough to have its callback deleted.
  session.reset();
  ASSERT_TRUE(m_pOutcomes->waitDeleted(1));
  ASSERT_FALSE(capture.messages(DEBUG).empty());
  EXPECT_TRUE(boost::regex_match(capture.messages(DEBUG).front(),
                                 boost::regex("getURL-session-id=-?[0-9]+-[0-9]+-[0-9]+-[0-9]+ Creating new session "
                                              "for getURL with proxy ID:[0-9]+")))
      << capture.messages(DEBUG).front();
  EXPECT_TRUE(closeGetURL());
}

TEST_F(GetURLTaskTest, ANullStreamFailsTheTransfer) {
  ASSERT_TRUE(initializeGetURL());
  LogCapture capture("quorvel.curl", ERROR);
  auto session = newSession("null");
  // The request itself is accepted with a null stream. The error shows only when the answer's body
  // is to be written, and then ends the transfer as a failure.
  ASSERT_TRUE(session->getURL(url("/status/200").c_str(), nullptr, 5));
  ASSERT_TRUE(m_pOutcomes->waitResults(1));
  EXPECT_EQ(m_pOutcomes->results(), std::vector<int>{Result::FAILURE});
  ASSERT_FALSE(capture.messages(ERROR).empty());
  EXPECT_EQ(capture.messages(ERROR).front(), "curlCallback: impossible to cast address 0 pointer in ostream*");
  session.reset();
  EXPECT_TRUE(closeGetURL());
}

// The second request of a handle runs on the machine, and the easy
// handle, of the first.
TEST_F(GetURLTaskTest, MachinesGoBackToThePoolWithTheirEasyHandles) {
  LogCapture capture("quorvel.curl", DEBUG);
  // The test is a user of the task in its own right, so the task cannot stop between the two
  // fetches for want of users and lose its pool.
  ASSERT_TRUE(initializeGetURL());
  EXPECT_EQ(fetchOnce(url("/status/200")).result, Result::SUCCESS_NEW_FILE);
  EXPECT_EQ(fetchOnce(url("/status/200")).result, Result::SUCCESS_NEW_FILE);
  std::vector<std::string> handles;
  const std::string prefix = "CURL easy handle for this session will be ";
  for (const std::string& message : capture.messages(DEBUG)) {
    // Only the text after the prefix is kept, so two equal entries mean that the same handle was
    // logged twice.
    if (message.rfind(prefix, 0) == 0) handles.push_back(message.substr(prefix.size()));
  }
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0], handles[1]);
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{});
  EXPECT_TRUE(closeGetURL());
}

// ------------------------------------------------------------ stop

TEST_F(GetURLTaskTest, AStopAbortsTheTransfersInFlightWithoutCallingBack) {
  // The streams are declared outside the block so that they outlive the sessions and the transfers
  // that write to them.
  std::ostringstream first;
  std::ostringstream second;
  LogCapture capture("quorvel.curl", DEBUG);
  {
    GetURLMultiSession one(url("/stall?in=flight").c_str());
    GetURLMultiSession two(url("/stall?in=flight").c_str());
    ASSERT_TRUE(one.getURL(new RecordingCallback(m_pOutcomes), first, 0));
    ASSERT_TRUE(two.getURL(new RecordingCallback(m_pOutcomes), second, 0));
    // The server has both requests: the transfers are under way.
    ASSERT_TRUE(server().waitForRequests("/stall?in=flight", 2, std::chrono::seconds(60)));
    // The stop comes while both sessions still exist, so it is the stop, and not their
    // destruction, that ends the transfers.
    EXPECT_TRUE(forcedCloseGetURL());
  }
  // There is no wait here: by the end of the block both callbacks must be deleted, and neither may
  // have been given a result.
  EXPECT_EQ(m_pOutcomes->numDeleted(), 2u);
  EXPECT_TRUE(m_pOutcomes->results().empty());
  EXPECT_TRUE(capture.contains(DEBUG, "It seems that 2 request(s) to GetURLReactortask were not completed before the "
                                      "task stopped and have been consequently aborted"));
}
