// A steady call load through the gateway program over the SIP plug-in:
// sipp's built-in caller places 200 calls at 50 a second, one static rule
// sends each back out over SIP to sipp's built-in callee, and every call
// completes and leaves nothing behind in the gateway.
#include <fstream>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

constexpr unsigned s_uiCalls = 200;
// sipp ends its whole run after this, failed: a loaded machine may fall
// far behind the rate, and the run still ends inside the child's bound.
constexpr unsigned s_uiSippTimeoutSec = 60;

// Every SIP call goes back out over SIP to the callee, same number.
void writeRules(const std::string& path, unsigned calleePort) {
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<routing_rules>\n"
                      << "  <rule name=\"sip-to-sip\" outbound_interface=\"sip\">\n"
                      << "    <condition param=\"sip.in.requestUri\" expr=\"^sip:([^@;]+)@\"/>\n"
                      << "    <out_leg name=\"to-callee\">\n"
                      << "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" << calleePort << "\"/>\n"
                      << "    </out_leg>\n  </rule>\n</routing_rules>\n";
}

TEST(GatewaySipLoad, TwoHundredCallsAtFiftyPerSecond) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup;
  const std::string rules = setup.folder().file("rules.xml");
  const unsigned calleePort = freeLoopbackPort();
  writeRules(rules, calleePort);
  setup.add("quorvel.gw.useStaticRoutingEngine=true");
  setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
  // Several call threads whatever the machine: the calls spread over them.
  setup.add("quorvel.sip.callThreads=3");
  // Problems only, and no call records (quorvel.cdr.voip inherits the
  // level); the start-up line the test waits for still shows.
  setup.add("log4cplus.rootLogger=WARN, CONSOLE");
  setup.add("log4cplus.logger.quorvel.cdr=OFF");
  setup.add("log4cplus.logger.quorvel.admin=INFO");
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();

  SippPeer callee(SippRun{.scenario = "uas",
                          .builtIn = true,
                          .port = calleePort,
                          .calls = s_uiCalls,
                          .timeoutSec = s_uiSippTimeoutSec});
  SippPeer caller(SippRun{.scenario = "uac",
                          .builtIn = true,
                          .port = freeLoopbackPort(),
                          .target = "127.0.0.1:" + std::to_string(setup.sipPort()),
                          .calls = s_uiCalls,
                          .timeoutSec = s_uiSippTimeoutSec,
                          .options = {"-r", "50", "-s", "5550100"}});
  const ChildResult a = caller.result();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.output();
  EXPECT_EQ(0, sippCount(a.output, "Failed call")) << a.output;
  EXPECT_EQ(long{s_uiCalls}, sippCount(a.output, "Successful call")) << a.output;
  EXPECT_EQ(0, b.exitCode) << b.output << gateway.output();
  EXPECT_EQ(long{s_uiCalls}, sippCount(b.output, "Successful call")) << b.output;
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();

  gateway.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
  // After the end, so that the pools' and allocators' reports of what was
  // not given back count too.
  EXPECT_EQ("", joined(problemLines(gateway, setup.redefinedNames())));
}

}  // namespace
}  // namespace Quorvel::Testing
