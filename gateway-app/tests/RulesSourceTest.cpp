// The dynamic routing engine's rules fetched from a server of the test's
// own that accepts every fetch and holds its answer for a minute, four
// times what a sipp call may take: the fetch is bounded, so the call whose
// routing starts one is answered once the bound runs out, on the rules
// fetched before, or refused 503 with a Retry-After while no rules were
// ever fetched.
#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "TestServers.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {
namespace {

constexpr const char* s_szRoutedNumber = "5550401";
constexpr const char* s_szRulesScript = "rules";

TEST(GatewayRulesSource, AFetchTheServerHoldsEndsAtItsBoundAndTheCallIsAnswered) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  ScriptedServer server;
  ASSERT_TRUE(server.running()) << "the scripted server did not start";
  GatewaySetup setup;
  const std::string rulesFile = setup.folder().file("rules.xml");
  writeSipRoutes(rulesFile, {{s_szRoutedNumber, setup.calleePort()}});
  const std::string rules = readFile(rulesFile);
  // Held from the start: the query at start-up gets nothing either.
  server.script(s_szRulesScript, 200, {}, rules, true);
  setup.add("quorvel.gw.routingRulesUrl=" + server.url(std::string("/scripted/") + s_szRulesScript));
  setup.add("quorvel.gw.routingRulesFetchTimeoutSec=1");
  // Every call fetches.
  setup.add("quorvel.gw.routing.cacheFlushTimeoutSec=0");
  setup.add("quorvel.sip.in.overloadRetryAfterSec=7");
  setup.add("log4cplus.rootLogger=WARN, CONSOLE");
  setup.add("log4cplus.logger.quorvel.admin=INFO");
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  const auto caller = [&](const std::string& scenario, const std::string& messageLog) {
    return SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + scenario,
                   .port = freeLoopbackPort(),
                   .target = "127.0.0.1:" + std::to_string(setup.sipPort()),
                   .messageLog = messageLog,
                   .options = {"-s", s_szRoutedNumber}};
  };
  // A call the rules send to the callee, which answers it.
  const auto answeredCall = [&] {
    SippPeer callee("callee_answers.xml", setup.calleePort());
    const ChildResult routed = caller("caller_hangs_up.xml", "").run();
    EXPECT_EQ(0, routed.exitCode) << routed.output << gateway.output();
    const ChildResult answered = callee.result();
    EXPECT_EQ(0, answered.exitCode) << answered.output << gateway.output();
  };

  // No rules were ever fetched: the gateway cannot route, the number may be
  // right, and a proxy may try another gateway.
  const std::string refusedLog = setup.folder().file("refused.log");
  const ChildResult refused = caller("caller_answered_or_refused.xml", refusedLog).run();
  EXPECT_EQ(0, refused.exitCode) << refused.output << gateway.output();
  EXPECT_EQ(0u, sippLastFailure(refusedLog).rfind("SIP/2.0 503 ", 0)) << sippLastFailure(refusedLog);
  EXPECT_EQ(1u, sippLinesStartingWith(refusedLog, "Retry-After: 7")) << readFile(refusedLog);

  // The server answers: the call routes on the rules fetched.
  server.script(s_szRulesScript, 200, {}, rules);
  answeredCall();

  // The server holds its answer again: the call routes on those rules.
  server.script(s_szRulesScript, 200, {}, rules, true);
  const auto fetches = [&] { return server.requestHeaders(std::string("/scripted/") + s_szRulesScript, "Host").size(); };
  const std::size_t before = fetches();
  answeredCall();
  EXPECT_EQ(before + 1, fetches());
  EXPECT_EQ(1u, gateway.linesWith("Using previous valid routing rules").size()) << gateway.output();
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  quitCleanly(gateway, setup,
              {"Failure getting routing rules", "Using previous valid routing rules", "No valid routing rules found"});
}

}  // namespace
}  // namespace Quorvel::Testing
