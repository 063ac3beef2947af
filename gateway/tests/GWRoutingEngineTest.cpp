/*
 * Runs the routing engine against a scripted HTTP server and checks the answers, log lines and OM
 * values. script() sets the server's next reply, which can be held back until release(); route(n)
 * places one call that asks n times and returns the answers in order. Plain startEngine() leaves
 * caching off, so a later call fetches again. Tables of cases stop the engine at the end of a
 * round because the next round starts it anew. The command tests reach the same engine through its
 * OAM executer interface.
 */
#include "GWRoutingEngine.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OAMServiceSupport.h"

#include "DynamicRoutingTestSupport.h"
#include "HtmlText.h"
#include "SoapOAMCommand.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::Testing;
using namespace std::chrono_literals;

namespace {

using Answers = std::vector<std::string>;

using RoutingEngineTest = DynamicRoutingTest;

// All three rules fire. b and c share 0.9 and keep their document order, then a follows with 0.5.
// Requests four and five find the results used up, and asking again after a failure gives failure
// once more.
TEST_F(RoutingEngineTest, FetchedDocumentGivesOneResultPerRequestInQValueOrderThenFailure) {
  script(200, rulesDocument({{"a", "0.5"}, {"b", "0.9"}, {"c", "0.9"}}));
  startEngine([](ParameterHashMap& config) { config.setIntParameter("quorvel.gw.maxRoutingRulesMatches", 3); });
  EXPECT_EQ((Answers{"b", "c", "a", "failure", "failure"}), route(5));
}

// This test sets no maximum, and one result is kept: b, the first of the two at 0.9. The dropped
// ones are listed in the order in which they would have been answered, c before a.
TEST_F(RoutingEngineTest, ReportListsTheResultsBeyondTheMaximumAsDropped) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", INFO);
  script(200, rulesDocument({{"a", "0.5"}, {"b", "0.9"}, {"c", "0.9"}}));
  startEngine();
  EXPECT_EQ((Answers{"b", "failure"}), route(2));
  EXPECT_TRUE(logged(log, INFO, "3 RULE(S) FIRED, only the 1 highest priority ones will be kept"));
  EXPECT_TRUE(logged(log, INFO, "\nDropped:\n- q-value=0.9\tRule name=c\n- q-value=0.5\tRule name=a"));
}

TEST_F(RoutingEngineTest, RequestBeforeTheDocumentIsAnsweredRightAfterIt) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", DEBUG);
  // The third argument holds the document back, so both requests reach a session that has no rules
  // yet.
  script(200, rulesDocument({{"only", "1"}}), true);
  startEngine();
  const auto session = newSession();
  // True says only that the request was accepted; the answer arrives later in m_pAnswers.
  ASSERT_TRUE(session->getRoutingResult());
  ASSERT_TRUE(session->getRoutingResult());
  // Without this wait the document could arrive before the session has looked at a request, and
  // the waiting state would go untested.
  EXPECT_TRUE(log.waitForCount(DEBUG, "Can't return routing results yet: still waiting for routing rules.", 1));
  release();
  ASSERT_TRUE(m_pAnswers->waitAnswers(2));
  EXPECT_EQ((Answers{"only", "failure"}), m_pAnswers->answers());
}

// Each case starts from the rule set "stored", fetched by a first call.
TEST_F(RoutingEngineTest, LaterFetchOutcomesFallBackOnTheStoredSetOrReplaceIt) {
  const std::string stored = rulesDocument({{"stored", "1"}});
  const std::string fresh = rulesDocument({{"fresh", "1"}});
  // A row checks one log message, so the failed fetch appears twice. status and body script the
  // second fetch, and rulesOM is the document text that the OM value must hold after it.
  const struct {
    const char* what;
    int status;
    std::string body;
    const char* answer;
    LogLevel level;
    std::string logger;
    std::string message;
    std::string rulesOM;
  } cases[] = {
      {"a failed fetch", 404, "", "stored", WARN, "quorvel.gw.routing.GWRoutingSession",
       "Failure getting routing rules. Ensure that the routing rules url " + rulesUrl() + " is accessible.", stored},
      {"a failed fetch", 404, "", "stored", WARN, "quorvel.gw.routing.GWRoutingSession",
       "Using previous valid routing rules", stored},
      {"an unchanged document", 304, "", "stored", DEBUG, "quorvel.gw.routing.GWRoutingSession",
       "Routing rules did not change.", stored},
      {"a new document", 200, fresh, "fresh", INFO, "quorvel.support",
       "Routing rules updated, new routing rules applied from now are :\n" + fresh, fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(200, stored);
    startEngine();
    ASSERT_EQ((Answers{"stored"}), route(1));
    // The server changes its reply while the engine keeps running with the set that the first call
    // stored.
    script(c.status, c.body);
    LogCapture& log = capture(c.logger, DEBUG);
    EXPECT_EQ((Answers{c.answer}), route(1));
    EXPECT_TRUE(logged(log, c.level, c.message));
    EXPECT_EQ(c.rulesOM, om("quorvel.om.gw.RoutingRules"));
    EXPECT_EQ(rulesUrl(), om("quorvel.om.gw.RoutingRulesUrl"));
    stopEngine();
  }
}

TEST_F(RoutingEngineTest, MalformedDocumentKeepsTheStoredSetAndItsOM) {
  const std::string stored = rulesDocument({{"stored", "1"}});
  script(200, stored);
  startEngine();
  ASSERT_EQ((Answers{"stored"}), route(1));
  // Opened after the good call, so the single ERROR line counted below comes from the malformed
  // document.
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", ERROR);
  script(200, "<routing_rules><rule");
  EXPECT_EQ((Answers{"stored"}), route(1));
  const auto errors = log.messages(ERROR);
  ASSERT_EQ(1u, errors.size());
  const std::string prefix = "Error parsing routing rule file (" + rulesUrl() + "). ";
  EXPECT_NE(std::string::npos, errors[0].find(prefix)) << errors[0];
  // Only parts of the line are compared, because the XML library's own messages follow these
  // words.
  EXPECT_NE(std::string::npos, errors[0].find("Not well-formed XML")) << errors[0];
  EXPECT_EQ(stored, om("quorvel.om.gw.RoutingRules"));
}

// Without rules ever fetched the engine cannot route at all, which is no
// fault of the number: that answer is its own. A document that holds no
// rule was fetched, and routes no number.
TEST_F(RoutingEngineTest, WithoutStoredSetAFetchThatGivesNoRulesRejectsTheCall) {
  // An empty url keeps the fixture's server. In the first row the status goes unused, since the
  // request is sent to a port where nothing listens.
  const struct {
    const char* what;
    std::string url;
    int status;
    const char* answer;
  } cases[] = {{"server down", "http://127.0.0.1:" + std::to_string(closedPort()) + "/rules.xml", 200, "unavailable"},
               {"unchanged", "", 304, "unavailable"},
               {"no rule in the document", "", 200, "failure"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.status, "<routing_rules/>");
    startEngine([&](ParameterHashMap& config) {
      if (!c.url.empty()) config.setStringParameter("quorvel.gw.routingRulesUrl", c.url.c_str());
    });
    LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", ERROR);
    // Both requests hear the same: having no rules is a state of the engine, not a result that the
    // first request uses up.
    EXPECT_EQ((Answers{c.answer, c.answer}), route(2));
    // The document without a rule logs this rejection too, although its answer is "failure" and
    // not "unavailable".
    EXPECT_TRUE(logged(log, ERROR, "No valid routing rules found. The call will be rejected."));
    stopEngine();
  }
}

// A server that accepts and never answers (it holds the answer for a minute,
// three times the test's wait): once the fetch's bound has run out, the call
// routes on the stored set, or hears that there are no rules.
TEST_F(RoutingEngineTest, AFetchThatOutlivesItsBoundEndsLikeAFailedOne) {
  const std::string stored = rulesDocument({{"stored", "1"}});
  const struct {
    const char* what;
    bool storedBefore;
    const char* answer;
  } cases[] = {{"rules stored before", true, "stored"}, {"no rules stored", false, "unavailable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(200, stored);
    // The bound applies to the first, unheld fetch as well, which has to finish within this second
    // for the stored set to exist.
    startEngine([](ParameterHashMap& config) { config.setIntParameter("quorvel.gw.routingRulesFetchTimeoutSec", 1); });
    if (c.storedBefore) ASSERT_EQ((Answers{"stored"}), route(1));
    // Only this later fetch is held: where a row wants a stored set, it has to be in place before
    // the server goes silent.
    script(200, stored, true);
    LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", WARN);
    EXPECT_EQ((Answers{c.answer}), route(1));
    EXPECT_TRUE(logged(log, WARN, "Failure getting routing rules."));
    stopEngine();
  }
}

// With the fetcher stopped no fetch can start: the call is met as after a
// failed fetch, routed on the stored set, or told there are no rules.
TEST_F(RoutingEngineTest, AFetchThatCannotStartEndsLikeAFailedOne) {
  const std::string stored = rulesDocument({{"stored", "1"}});
  // The stored set has one rule, so the second request finds nothing left and hears "failure";
  // without a set both requests hear "unavailable".
  const struct {
    const char* what;
    bool storedBefore;
    Answers answers;
    LogLevel level;
    const char* message;
  } cases[] = {
      {"rules stored before", true, {"stored", "failure"}, WARN, "Using previous valid routing rules"},
      {"no rules stored", false, {"unavailable", "unavailable"}, ERROR,
       "No valid routing rules found. The call will be rejected."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(200, stored);
    startEngine();
    if (c.storedBefore) ASSERT_EQ((Answers{"stored"}), route(1));
    // Closes the fetcher and leaves the engine running. It comes after the first call, because
    // that call still needs a working fetch to store its rules.
    ASSERT_TRUE(forcedCloseGetURL());
    LogCapture& log = capture("quorvel.gw.routing.GWRoutingSession", DEBUG);
    EXPECT_EQ(c.answers, route(2));
    // Logged as an error in both rows, even where the call is then routed on the stored set.
    EXPECT_TRUE(logged(log, ERROR, "Can't get routing rules url"));
    EXPECT_TRUE(logged(log, c.level, c.message));
    stopEngine();
  }
}

TEST_F(RoutingEngineTest, UnderHighTrafficStoredRulesServeUntilTheFlushTimeout) {
  script(200, rulesDocument({{"only", "1"}}));
  startEngineUnderHighTraffic();
  // High traffic does not spare this call its fetch, as nothing is stored yet. The fetch starts
  // the flush time-out, which the two clock moves below bring first to 9 s and then to 10 s.
  EXPECT_EQ((Answers{"only"}), route(1));
  EXPECT_EQ(1u, hits());
  advance(9s);
  EXPECT_EQ((Answers{"only"}), route(1));
  EXPECT_EQ(1u, hits()) << "9 s after the fetch the stored rules serve";
  advance(1s);
  EXPECT_EQ((Answers{"only"}), route(1));
  EXPECT_EQ(2u, hits()) << "10 s after the fetch";
}

// A failed fetch leaves nothing to serve. One second later the flush time-out is still far off,
// yet the second call fetches, because a cache without rules has nothing to answer with. That
// makes 2 hits.
TEST_F(RoutingEngineTest, CacheWithoutStoredRulesFetches) {
  script(404, "");
  startEngineUnderHighTraffic();
  EXPECT_EQ((Answers{"unavailable"}), route(1));
  script(200, rulesDocument({{"only", "1"}}));
  advance(1s);
  EXPECT_EQ((Answers{"only"}), route(1));
  EXPECT_EQ(2u, hits());
}

TEST_F(RoutingEngineTest, FlushOfZeroArmsNoTimer) {
  // Opened before the start, so that the missing "enabled" message is checked over the whole
  // start-up.
  LogCapture& log = capture("quorvel", DEBUG);
  startEngine();
  EXPECT_TRUE(log.contains(DEBUG, "Routing rule cache is disabled"));
  EXPECT_FALSE(log.contains(DEBUG, "Routing engine cache is enabled"));
}

TEST_F(RoutingEngineTest, SessionWhoseProxyGoesDuringTheFetchReturnsWhenTheFetcherLetsGo) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", DEBUG);
  script(200, rulesDocument({{"only", "1"}}), true);
  startEngine();
  // Making a session is enough to start a fetch; no result has to be asked for. With the proxy
  // destroyed here the fetcher is the remaining holder, so the session cannot go back to the pool
  // before release().
  newSession().reset();
  EXPECT_TRUE(log.waitFor(DEBUG, "Still some session proxy running. Can't return the object in the pool"));
  release();
  EXPECT_TRUE(log.waitFor(DEBUG, "Number of object in pool after the release 1"));
  // The callback is deleted exactly once, and as nobody asked for a result, no answer is recorded.
  EXPECT_EQ(1, m_pAnswers->numDeleted());
  EXPECT_TRUE(m_pAnswers->answers().empty());
}

TEST_F(RoutingEngineTest, PoolKeepsEverySessionReleasedAndReusesThem) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", DEBUG);
  script(200, rulesDocument({{"only", "1"}}));
  startEngine();
  auto first = newSession();
  auto second = newSession();
  first->getRoutingResult();
  second->getRoutingResult();
  ASSERT_TRUE(m_pAnswers->waitAnswers(2));
  // Both documents have been delivered by now, so dropping a proxy lets its session return.
  // Waiting for the first return before dropping the second proxy fixes the order of the counts 1
  // and 2.
  first.reset();
  EXPECT_TRUE(log.waitFor(DEBUG, "Number of object in pool after the release 1"));
  second.reset();
  EXPECT_TRUE(log.waitFor(DEBUG, "Number of object in pool after the release 2"));
  auto third = newSession();
  EXPECT_EQ(1u, idleSessions()) << "the new request took a pooled session";
  // Removes the earlier line with the count 2, which would satisfy the wait below at once. Had the
  // third request made a new session, its release would bring the count to 3.
  log.clear();
  third.reset();
  EXPECT_TRUE(log.waitFor(DEBUG, "Number of object in pool after the release 2")) << "no new session was made";
}

// Every way a session goes back leaves it idle, and the engine's end counts
// it as put back.
TEST_F(RoutingEngineTest, SessionsReturnedToThePoolAreNotReportedMissingAtTheEnd) {
  // held keeps the document back until use has run, so that the dropped call ends in the middle of
  // its fetch. The start-up query needs no use: the engine takes a session for it by itself.
  const struct {
    const char* what;
    bool queryAtStartup;
    bool held;
    std::function<void()> use;
  } cases[] = {
      {"a routed call", false, false, [this] { EXPECT_EQ((Answers{"only"}), route(1)); }},
      {"a call dropped during the fetch", false, true, [this] { newSession().reset(); }},
      {"the start-up query", true, false, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture& pool = capture("quorvel.thread.StackObjectPool", WARN);
    LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", DEBUG);
    script(200, rulesDocument({{"only", "1"}}), c.held);
    startEngine([&c](ParameterHashMap& config) {
      config.setBoolParameter("quorvel.gw.performRoutingRuleQueryAtStartup", c.queryAtStartup);
    });
    c.use();
    if (c.held) release();
    // A stop before this point could find the session still out of the pool, and a warning about
    // it would then be justified.
    ASSERT_TRUE(log.waitFor(DEBUG, "Number of object in pool after the release 1"));
    EXPECT_EQ(1u, idleSessions());
    stopEngine();
    EXPECT_EQ(std::vector<std::string>{}, pool.messages(WARN));
  }
}

TEST_F(RoutingEngineTest, StopStopsTheFetchingSessionsAtOnce) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", DEBUG);
  // Held until after the stop: a stop that waited for the fetch would
  // never end.
  script(200, rulesDocument({{"only", "1"}}), true);
  startEngine();
  auto session = newSession();
  session->getRoutingResult();
  // Makes sure that the fetch has reached the server; a stop before that would not be a stop
  // during a fetch.
  ASSERT_TRUE(waitForHits(1));
  ASSERT_EQ(1u, hits());
  // stop() only asks for the end. The bounded wait after it shows that the thread does end while
  // the server still holds its answer.
  ASSERT_TRUE(engine().stop());
  ASSERT_TRUE(waitUntilDoneWithinBound(engine())) << "the stop waited for the fetch";
  release();
  // A single newSession() accounts for the count of 2, so the number in this message is not the
  // number of calls.
  EXPECT_TRUE(log.contains(DEBUG, "Shutting down while there are 2 routing session(s) running. Stopping them"));
  // A caller may destroy its proxy after the engine has stopped. The request it made before the
  // stop stays without an answer.
  session.reset();
  EXPECT_TRUE(m_pAnswers->answers().empty());
}

TEST_F(RoutingEngineTest, StopWithoutSessions) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", DEBUG);
  startEngine();
  stopEngine();
  EXPECT_TRUE(log.contains(DEBUG, "All active session are already stopped."));
}

TEST_F(RoutingEngineTest, SessionBeforeTheTaskRunsIsRefused) {
  LogCapture& log = capture("quorvel.gw.routing.GWRoutingEngine", ERROR);
  configureEngine();
  EXPECT_EQ(nullptr, newSession());
  EXPECT_TRUE(log.contains(ERROR, "GWRoutingEngine is NOT running"));
  // The engine takes over the callback even when it refuses the session, and deletes it, so a
  // caller must not delete it again.
  EXPECT_EQ(1, m_pAnswers->numDeleted());
}

// Commands through the executer interface.
class RoutingCommandTest : public DynamicRoutingTest {
protected:
  // Runs one command and returns its result. A true from executeCommand() says that the command
  // was handled within the 10 s; whether it succeeded is in m_bExecSuccess. Tests of rejected
  // input can therefore use this helper too.
  SoapOAM::SoapOAM__OAMCommandExecResult execute(const char* name, const std::vector<std::string>& arguments) {
    SoapOAMCommand cmd(name);
    for (const std::string& argument : arguments) cmd.pushBackArg(argument.c_str());
    SoapOAM::SoapOAM__OAMCommandExecResult result;
    EXPECT_TRUE(engine().executeCommand(cmd, result, msec(10000)));
    return result;
  }
};

TEST_F(RoutingCommandTest, ValidationChecksTheDocumentAndChangesNothing) {
  const std::string stored = rulesDocument({{"stored", "1"}});
  script(200, stored);
  startEngine();
  ASSERT_EQ((Answers{"stored"}), route(1));
  // The valid document differs from the stored one, so the OM check below would show it if
  // validation had applied it.
  const auto good = execute("validate-routingrules", {rulesDocument({{"other", "1"}})});
  EXPECT_TRUE(good.m_bExecSuccess);
  EXPECT_EQ("", good.m_strStatusText);
  EXPECT_EQ(stored, om("quorvel.om.gw.RoutingRules"));
  const auto bad = execute("validate-routingrules", {"<routing_rules><rule"});
  EXPECT_FALSE(bad.m_bExecSuccess);
  EXPECT_EQ(0u, bad.m_strStatusText.find("Error parsing routing rules: Not well-formed XML.")) << bad.m_strStatusText;
  EXPECT_EQ(stored, om("quorvel.om.gw.RoutingRules"));
}

TEST_F(RoutingCommandTest, ValidationRefusesADocumentTypeDeclaration) {
  // No rules have been fetched here: validation works on its argument alone.
  startEngine();
  const auto result = execute("validate-routingrules",
                              {"<!DOCTYPE routing_rules [<!ENTITY a 'x'>]>" + rulesDocument({{"other", "1"}})});
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Error parsing routing rules: document type declarations are not accepted.", result.m_strStatusText);
}

TEST_F(RoutingCommandTest, WrongArgumentsShowTheUsage) {
  startEngine();
  // The status joins the particular complaint, the words "Incorrect Usage" and the usage line. The
  // command that wants one argument is tried with none and with two, on either side of the right
  // number.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* status;
  } cases[] = {
      {"parse-routingrules", {"x"}, "this command does not take any argument. Incorrect Usage\nusage : parse-routingrules"},
      {"validate-routingrules", {}, "you have to provide one and only one argument. Incorrect Usage\nusage : "
                                    "validate-routingrules routing-rules-string"},
      {"validate-routingrules", {"a", "b"}, "you have to provide one and only one argument. Incorrect Usage\nusage : "
                                            "validate-routingrules routing-rules-string"},
  };
  for (const auto& c : cases) {
    const auto result = execute(c.name, c.arguments);
    EXPECT_FALSE(result.m_bExecSuccess) << c.name;
    EXPECT_EQ(c.status, result.m_strStatusText);
  }
}

TEST_F(RoutingCommandTest, ParsingLaunchesAFetchThatStoresTheDocument) {
  const std::string document = rulesDocument({{"only", "1"}});
  script(200, document);
  startEngine();
  // Still empty, because neither a call nor a start-up query has fetched anything.
  EXPECT_EQ("", om("quorvel.om.gw.RoutingRules"));
  LogCapture& applied = capture("quorvel.support", INFO);
  const auto result = execute("parse-routingrules", {});
  // Success means that the fetch was launched, not that it is over. The rules arrive later, so the
  // test waits for the log line before it reads the OM value.
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("", result.m_strStatusText);
  // Logged on the engine's thread once the rules are stored.
  ASSERT_TRUE(applied.waitFor(INFO, "Routing rules updated, new routing rules applied from now are :\n" + document));
  EXPECT_EQ(document, om("quorvel.om.gw.RoutingRules"));
}

TEST_F(RoutingCommandTest, ValidationBeforeTheTaskRunsFails) {
  configureEngine();
  SoapOAMCommand cmd("validate-routingrules");
  cmd.pushBackArg(rulesDocument({{"only", "1"}}).c_str());
  // The engine's task is not running, so the test looks up the handler and calls it directly
  // instead of going through execute().
  const auto handler = engine().findCmdExecHandler_i(cmd);
  ASSERT_FALSE(handler.isNull());
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  // The usage is correct, so the failure that follows comes from the engine's state and not from
  // the arguments.
  ASSERT_TRUE(handler->validateUsage(cmd, result));
  EXPECT_FALSE(handler->executeCommand(cmd, result));
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Cannot validate xml as gateway is not in running state (current state = STOPPED)",
            result.m_strStatusText);
}

// An executer that hands the OAM manager's commands to the routing engine,
// which the fixture owns.
class ForwardingExecuter : public OAMCmdExecuter {
public:
  // Keeps only a reference: the engine must outlive this object, and destroying this object leaves
  // the engine alone.
  explicit ForwardingExecuter(OAMCmdExecuter& target) : m_target(target) {}
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override {
    return m_target.executeCommand(cmd, observer);
  }

private:
  OAMCmdExecuter& m_target;
};

TEST_F(RoutingCommandTest, ValidationThroughTheSoapServiceAsAnOperatorSendsIt) {
  startEngine();
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("OAM Manager"));
  manager->addCmdExecuter(OAMCmdExecuterTaskImpl::OAMCmdExecuterPtr(new ForwardingExecuter(engine())));
  ASSERT_TRUE(manager->start());
  {
    // The inner block ends the service before the manager that it works with is stopped.
    ServiceRun service(manager);
    ASSERT_TRUE(service.waitRunning());
    // The document travels as text inside the envelope's XML, so its markup has to be escaped, or
    // it would be read as part of the envelope.
    const Posted good =
        post(service.url(), envelope(commandBody("validate-routingrules", escapeHtml(rulesDocument({{"a", "1"}})))));
    ASSERT_TRUE(good.ran) << good.body;
    EXPECT_EQ("200", good.status);
    EXPECT_NE(std::string::npos, good.body.find("<m-bExecSuccess>true</m-bExecSuccess>")) << good.body;
    // The same unfinished document as in the direct test, here escaped by hand. The command's
    // failure shows in the body of the reply.
    const Posted bad = post(service.url(), envelope(commandBody("validate-routingrules", "&lt;routing_rules&gt;&lt;rule")));
    EXPECT_NE(std::string::npos, bad.body.find("<m-bExecSuccess>false</m-bExecSuccess>")) << bad.body;
    EXPECT_NE(std::string::npos, bad.body.find("Error parsing routing rules: Not well-formed XML.")) << bad.body;
  }
  EXPECT_TRUE(stopAndWait(*manager));
}

}  // namespace

