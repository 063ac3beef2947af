// Transfers against real servers on 127.0.0.1: outcomes, conditional GETs,
// and the task's behaviour while transfers run.
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ace/Timer_Queue.h>
#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/HeldDescriptors.h>
#include <quorvel/RWGlobalConfig>

#include "GetURLMultiSession.h"
#include "GetURLReactorTask.h"
#include "GetURLTestSupport.h"
#include "TestServers.h"

using namespace Quorvel;
using namespace Quorvel::Testing;
using Result = GetURLReactorTask::Callback::ReturnedValue;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

using GetURLFetchTest = ScriptedServerTest;
using GetURLPastFdSetSize = ScriptedServerTest;

const char* const s_lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";

}  // namespace

// ------------------------------------------------------------ outcomes

TEST_F(GetURLFetchTest, TheFinalStatusDecidesTheOutcome) {
  const struct {
    const char* path;
    int result;
    const char* body;
  } cases[] = {
      {"/status/200", Result::SUCCESS_NEW_FILE, "status 200"},
      {"/status/204", Result::SUCCESS_NEW_FILE, ""},
      {"/status/304", Result::SUCCESS_UPTODATE, ""},
      {"/status/404", Result::FAILURE, "status 404"},
      {"/status/500", Result::FAILURE, "status 500"},
      // The status of the last response of a followed chain counts.
      {"/redirect/3", Result::SUCCESS_NEW_FILE, "redirected"},
      // A redirection leads to http and https only.
      {"/redirect-to?url=file:///etc/hostname", Result::FAILURE, ""},
  };
  for (const auto& c : cases) {
    const Fetched fetched = fetchOnce(url(c.path));
    EXPECT_EQ(fetched.result, c.result) << c.path;
    EXPECT_EQ(fetched.body, c.body) << c.path;
  }
}

TEST_F(GetURLFetchTest, WithoutFollowingRedirectionsARedirectionFails) {
  auto& config = *RWGlobalConfig::getInstance();
  ASSERT_TRUE(config.setBoolParameter("quorvel.curl.followRedirect", false));
  const Fetched fetched = fetchOnce(url("/redirect/1"));
  ASSERT_TRUE(config.setBoolParameter("quorvel.curl.followRedirect", true));
  EXPECT_EQ(fetched.result, Result::FAILURE);
}

// A body past the configured size fails the fetch with an ERROR; one
// within it is taken whole.
TEST_F(GetURLFetchTest, ABodyLargerThanTheLimitFailsTheFetch) {
  auto& config = *RWGlobalConfig::getInstance();
  ASSERT_TRUE(config.setIntParameter("quorvel.curl.maxBodySizeKB", 1));
  const LogCapture capture("quorvel.curl", ERROR);
  server().script("small", 200, {}, std::string(1024, 's'));
  server().script("large", 200, {}, std::string(1025, 'l'));
  const Fetched small = fetchOnce(url("/scripted/small"));
  const Fetched large = fetchOnce(url("/scripted/large"));
  ASSERT_TRUE(config.setIntParameter("quorvel.curl.maxBodySizeKB", 4096));
  EXPECT_EQ(small.result, Result::SUCCESS_NEW_FILE);
  EXPECT_EQ(small.body, std::string(1024, 's'));
  EXPECT_EQ(large.result, Result::FAILURE);
  const std::vector<std::string> errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Transfer failed for URL " + url("/scripted/large") +
                           ": the response body is larger than 1 KB (quorvel.curl.maxBodySizeKB)"),
            std::string::npos)
      << errors[0];
}

TEST_F(GetURLFetchTest, ARefusedConnectionFails) {
  const Fetched fetched = fetchOnce("http://127.0.0.1:" + std::to_string(closedPort()) + "/refused");
  EXPECT_EQ(fetched.result, Result::FAILURE);
}

// All five fail inside the same run of the main procedure; each is reported.
TEST_F(GetURLFetchTest, FiveTransfersEndingTogetherGiveFiveResults) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/refused";
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream bodies[5];
  std::vector<std::unique_ptr<GetURLMultiSession>> sessions;
  for (auto& body : bodies) {
    sessions.push_back(std::make_unique<GetURLMultiSession>(refused.c_str()));
    ASSERT_TRUE(sessions.back()->getURL(new RecordingCallback(outcomes), body, 5));
  }
  ASSERT_TRUE(outcomes->waitResults(5));
  EXPECT_EQ(outcomes->results(), std::vector<int>(5, Result::FAILURE));
  ASSERT_TRUE(outcomes->waitDeleted(5));
}

// The task waits on its sockets, not in a loop: a stalled body costs it
// next to no CPU until the time-out fails the transfer.
TEST_F(GetURLFetchTest, AStalledBodyFailsAtItsTimeOutWithoutSpinning) {
  GetURLReactorTask& task = GetURLReactorTask::getInstance();
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream body;
  GetURLMultiSession session(url("/stall?spin=no").c_str());
  const auto cpuBefore = taskThreadCpuTime(task);
  const auto wallBefore = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), body, 2));
  ASSERT_TRUE(outcomes->waitResults(1));
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore);
  const auto cpu = taskThreadCpuTime(task) - cpuBefore;
  EXPECT_EQ(outcomes->results(), std::vector<int>{Result::FAILURE});
  EXPECT_GE(wall.count(), 1900);
  EXPECT_LT(cpu.count() * 10, wall.count()) << "cpu " << cpu.count() << " ms, wall " << wall.count() << " ms";
  ASSERT_TRUE(outcomes->waitDeleted(1));
}

// Each run of the main procedure replaces the poll timer: however many
// runs a long transfer takes, one timer at most is pending.
TEST_F(GetURLFetchTest, OnePollTimerAtMostDuringALongTransfer) {
  GetURLReactorTask& task = GetURLReactorTask::getInstance();
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream body;
  GetURLMultiSession session(url("/slow?chunks=25&ms=40").c_str());
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), body, 10));
  size_t mostPending = 0;
  while (outcomes->results().empty()) {
    runOnTaskThread(task, [&] {
      size_t pending = 0;
      for (auto& it = task.getReactor()->timer_queue()->iter(); !it.isdone(); it.next()) ++pending;
      mostPending = std::max(mostPending, pending);
    });
    if (outcomes->waitResults(1, std::chrono::milliseconds(15))) break;
  }
  EXPECT_EQ(outcomes->results(), std::vector<int>{Result::SUCCESS_NEW_FILE});
  EXPECT_LE(mostPending, 1u);
  ASSERT_TRUE(outcomes->waitDeleted(1));
  EXPECT_EQ(body.str().size(), 25u * 16u);
}

// A socket numbered past FD_SETSIZE (1,024), as the gateway's are once it
// holds many descriptors: the task waits on it, so the fetch ends when its
// answer comes (held until the server has the request), not at the next
// run of the polling timer (a minute here, six times the wait for the
// result). A server and a suite of their own, so a process of its own:
// libcurl would reuse a connection opened before.
TEST_F(GetURLPastFdSetSize, AFetchWhoseSocketIsPastFdSetSizeEndsWithItsAnswer) {
  const HeldDescriptors held;
  if (!held.holding()) GTEST_SKIP() << "the open-file limit leaves no room for the descriptors held";
  ScriptedServer server;
  ASSERT_TRUE(server.running());
  server.script("answer", 200, {}, "document", true);
  auto& config = *RWGlobalConfig::getInstance();
  ASSERT_TRUE(config.setIntParameter("quorvel.curl.maxPollingTimeMs", 60000));
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream body;
  {
    GetURLMultiSession session(server.url("/scripted/answer").c_str());
    ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), body, 0));
    ASSERT_TRUE(server.waitForRequests("/scripted/answer", 1, std::chrono::seconds(10)));
    server.release("answer");
    EXPECT_TRUE(outcomes->waitResults(1));
  }
  ASSERT_TRUE(config.setIntParameter("quorvel.curl.maxPollingTimeMs", 100));
  EXPECT_EQ(outcomes->results(), std::vector<int>{Result::SUCCESS_NEW_FILE});
}

// ------------------------------------------------------------ secrets

TEST_F(GetURLFetchTest, NoCredentialReachesTheLog) {
  LogCapture capture("quorvel.curl", TRACE);
  const std::string withCredentials = "http://user:secret@" + url("/status/200").substr(7);
  EXPECT_EQ(fetchOnce(withCredentials).result, Result::SUCCESS_NEW_FILE);
  bool authorizationSeen = false;
  for (const std::string& message : capture.messages()) {
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("dXNlcjpzZWNyZXQ="), std::string::npos) << message;   // user:secret in base 64
    authorizationSeen = authorizationSeen || message.find("Authorization: ***") != std::string::npos;
  }
  EXPECT_TRUE(authorizationSeen);
  EXPECT_TRUE(capture.contains(DEBUG, "Transfer succeeded for URL http://***@" + url("/status/200").substr(7) +
                                          " with Successful status code, 200 - OK"));
}

// ------------------------------------------------------------ conditional GET

TEST_F(GetURLFetchTest, ValidatorsOfA200AreSentBackAndA304KeepsTheDocument) {
  server().script("doc", 200, {{"Last-Modified", s_lastModified}, {"ETag", "\"v1\""}});
  GetURLMultiSession session(url("/scripted/doc").c_str());
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream first;
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), first, 5));
  ASSERT_TRUE(outcomes->waitResults(1));
  server().script("doc", 304, {});
  std::ostringstream second;
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), second, 5));
  ASSERT_TRUE(outcomes->waitResults(2));
  EXPECT_EQ(outcomes->results(), (std::vector<int>{Result::SUCCESS_NEW_FILE, Result::SUCCESS_UPTODATE}));
  ASSERT_TRUE(outcomes->waitDeleted(2));
  EXPECT_EQ(first.str(), "document");
  EXPECT_EQ(server().requestHeaders("/scripted/doc", "If-Modified-Since"),
            (std::vector<std::string>{"", s_lastModified}));
  EXPECT_EQ(server().requestHeaders("/scripted/doc", "If-None-Match"), (std::vector<std::string>{"", "\"v1\""}));
}

// What the first response carries decides what the second request sends.
TEST_F(GetURLFetchTest, OnlyRecognisedValidatorsOfASuccessAreKept) {
  const struct {
    const char* name;
    int status;
    Headers headers;
    const char* ifModifiedSince;
    const char* ifNoneMatch;
  } cases[] = {
      {"etag-only", 200, {{"ETag", "\"e1\""}}, "", "\"e1\""},
      {"lower-case", 200, {{"last-modified", s_lastModified}, {"etag", "\"e2\""}}, s_lastModified, "\"e2\""},
      {"blank-before-colon", 200, {{"ETAG ", "\"e3\""}}, "", "\"e3\""},
      {"weak-tag", 200, {{"ETag", "W/\"e4\""}}, "", ""},
      {"none", 200, {}, "", ""},
      {"no-content", 204, {{"ETag", "\"e5\""}}, "", "\"e5\""},
      {"not-found", 404, {{"Last-Modified", s_lastModified}, {"ETag", "\"e6\""}}, "", ""},
      {"server-error", 500, {{"ETag", "\"e7\""}}, "", ""},
  };
  for (const auto& c : cases) {
    server().script(c.name, c.status, c.headers);
    const std::string path = std::string("/scripted/") + c.name;
    {
      GetURLMultiSession session(url(path).c_str());
      auto outcomes = std::make_shared<Outcomes>();
      std::ostringstream first;
      std::ostringstream second;
      ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), first, 5));
      ASSERT_TRUE(outcomes->waitResults(1)) << c.name;
      ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), second, 5));
      ASSERT_TRUE(outcomes->waitResults(2)) << c.name;
      ASSERT_TRUE(outcomes->waitDeleted(2));
    }
    EXPECT_EQ(server().requestHeaders(path, "If-Modified-Since"), (std::vector<std::string>{"", c.ifModifiedSince}))
        << c.name;
    EXPECT_EQ(server().requestHeaders(path, "If-None-Match"), (std::vector<std::string>{"", c.ifNoneMatch})) << c.name;
  }
}

// Each new document replaces the validators: those of an older one would
// describe a document the client no longer holds. A 304 keeps them.
TEST_F(GetURLFetchTest, EachNewDocumentReplacesTheValidatorsAndA304KeepsThem) {
  GetURLMultiSession session(url("/scripted/update").c_str());
  auto outcomes = std::make_shared<Outcomes>();
  const struct {
    int status;
    Headers headers;
  } responses[] = {
      {200, {{"Last-Modified", s_lastModified}, {"ETag", "\"u1\""}}},
      {200, {}},                                                   // forgets both
      {200, {{"Last-Modified", "Thu, 22 Oct 2015 07:28:00 GMT"}}},
      {200, {{"ETag", "\"u2\""}}},                                 // the date goes with its document
      {304, {}},
      {200, {}},
  };
  std::ostringstream bodies[std::size(responses)];
  for (size_t i = 0; i < std::size(responses); ++i) {
    server().script("update", responses[i].status, responses[i].headers);
    ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), bodies[i], 5));
    ASSERT_TRUE(outcomes->waitResults(i + 1));
  }
  ASSERT_TRUE(outcomes->waitDeleted(std::size(responses)));
  EXPECT_EQ(server().requestHeaders("/scripted/update", "If-Modified-Since"),
            (std::vector<std::string>{"", s_lastModified, "", "Thu, 22 Oct 2015 07:28:00 GMT", "", ""}));
  EXPECT_EQ(server().requestHeaders("/scripted/update", "If-None-Match"),
            (std::vector<std::string>{"", "\"u1\"", "", "", "\"u2\"", "\"u2\""}));
}

TEST_F(GetURLFetchTest, EachClientHandleHasItsOwnEntryAndAReusedIdentifierNone) {
  server().script("a", 200, {{"ETag", "\"a\""}});
  server().script("b", 200, {{"ETag", "\"b\""}});
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream bodies[5];
  auto a = std::make_unique<GetURLMultiSession>(url("/scripted/a").c_str());
  GetURLMultiSession b(url("/scripted/b").c_str());
  ASSERT_TRUE(a->getURL(new RecordingCallback(outcomes), bodies[0], 5));
  ASSERT_TRUE(b.getURL(new RecordingCallback(outcomes), bodies[1], 5));
  ASSERT_TRUE(outcomes->waitResults(2));
  ASSERT_TRUE(a->getURL(new RecordingCallback(outcomes), bodies[2], 5));
  ASSERT_TRUE(b.getURL(new RecordingCallback(outcomes), bodies[3], 5));
  ASSERT_TRUE(outcomes->waitResults(4));
  const unsigned id = a->getID().getValue();
  a.reset();
  // The identifier goes back on the task's thread: wait until it has.
  runOnTaskThread(GetURLReactorTask::getInstance(), [] {});
  // The identifier comes back to the next handle, without the old entry.
  GetURLMultiSession c(url("/scripted/a").c_str());
  EXPECT_EQ(c.getID().getValue(), id);
  ASSERT_TRUE(c.getURL(new RecordingCallback(outcomes), bodies[4], 5));
  ASSERT_TRUE(outcomes->waitResults(5));
  ASSERT_TRUE(outcomes->waitDeleted(5));
  EXPECT_EQ(server().requestHeaders("/scripted/a", "If-None-Match"), (std::vector<std::string>{"", "\"a\"", ""}));
  EXPECT_EQ(server().requestHeaders("/scripted/b", "If-None-Match"), (std::vector<std::string>{"", "\"b\""}));
}

// A real static file server: its own validators and 304.
TEST(GetURLNginx, AnUnchangedFileIsNotFetchedAgain) {
  if (!NginxServer::installed()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
  NginxServer nginx;
  ASSERT_TRUE(nginx.running()) << "nginx did not start";
  nginx.writeFile("rules.xml", "<rules/>", 1400000000);
  GetURLMultiSession session(nginx.url("rules.xml").c_str());
  auto outcomes = std::make_shared<Outcomes>();
  std::ostringstream bodies[3];
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), bodies[0], 5));
  ASSERT_TRUE(outcomes->waitResults(1));
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), bodies[1], 5));
  ASSERT_TRUE(outcomes->waitResults(2));
  nginx.writeFile("rules.xml", "<rules version=\"2\"/>", 1500000000);
  ASSERT_TRUE(session.getURL(new RecordingCallback(outcomes), bodies[2], 5));
  ASSERT_TRUE(outcomes->waitResults(3));
  ASSERT_TRUE(outcomes->waitDeleted(3));
  EXPECT_EQ(outcomes->results(),
            (std::vector<int>{Result::SUCCESS_NEW_FILE, Result::SUCCESS_UPTODATE, Result::SUCCESS_NEW_FILE}));
  EXPECT_EQ(bodies[0].str(), "<rules/>");
  EXPECT_EQ(bodies[1].str(), "");
  EXPECT_EQ(bodies[2].str(), "<rules version=\"2\"/>");
}
