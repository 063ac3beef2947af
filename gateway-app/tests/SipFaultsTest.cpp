// Requests the gateway program answers without a call, and calls it must
// end by itself, played through the SIP plug-in with sipp: INVITEs the SIP
// stack refuses, OPTIONS outside any call, a stray datagram, a routing loop
// back to the gateway, and peers' faults that raise no alarm. Each ends with no call left in the call engine
// and as many call records ended as started.
#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/LoopbackSocket.h"

namespace Quorvel::Testing {
namespace {

constexpr unsigned s_uiRefusedCalls = 20;
constexpr const char* s_szLoopNumber = "5550299";
constexpr const char* s_szMediaNumber = "5550201";
constexpr const char* s_szUnroutedNumber = "5550000";
constexpr const char* s_szMalformedLine = " WARN  quorvel.sip.message.malformed - ";
constexpr const char* s_szNoContactLine =
    " WARN  quorvel.peer.sip.InviteWithoutContact - Received a SIP INVITE with no Contact";
constexpr const char* s_szNoRuleLine = " WARN  quorvel.peer.gw.routing.NoRuleMatches - call-id=";

// The gateway on the rules, problems and call records on its output.
class GatewaySipFaults : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    const std::string rules = m_setup.folder().file("rules.xml");
    // The loop number goes back to the gateway itself, as a rule written by
    // mistake would send it; the media number goes to the callee.
    writeSipRoutes(rules, {{s_szLoopNumber, m_setup.sipPort()}, {s_szMediaNumber, m_uiCalleePort}});
    m_setup.add("quorvel.gw.useStaticRoutingEngine=true");
    m_setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
    m_setup.add("log4cplus.rootLogger=WARN, CONSOLE");
    m_setup.add("log4cplus.logger.quorvel.cdr=INFO");
    m_setup.add("log4cplus.logger.quorvel.cdr.voip=OFF");
    m_setup.add("log4cplus.logger.quorvel.admin=INFO");
    m_gateway = std::make_unique<GatewayProcess>(m_setup.arguments(), m_setup.environment());
    ASSERT_TRUE(m_gateway->waitForOutput("quorvel.admin - Gateway Running")) << m_gateway->output();
  }

  std::string gatewayAddress() const { return "127.0.0.1:" + std::to_string(m_setup.sipPort()); }

  ChildResult call(const char* scenario, unsigned calls, const std::vector<std::string>& options) {
    SippPeer caller(SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + scenario,
                            .port = freeLoopbackPort(),
                            .target = gatewayAddress(),
                            .calls = calls,
                            .options = options});
    return caller.result();
  }

  // What peers did is their fault and raises no alarm.
  void expectNoAlarm() {
    const std::string alarm = sendCommand(m_setup.soapUrl(), "get-om", {"quorvel.om.OAMManager.alarmState"});
    EXPECT_NE(std::string::npos, alarm.find(">GREEN<"))
        << alarm << sendCommand(m_setup.soapUrl(), "get-om", {"quorvel.om.OAMManager.lastAlarm"});
  }

  // No call left, every record that started ended, and the program stops
  // cleanly with nothing but the expected problems on its output.
  void expectNothingLeft(const std::vector<std::string>& expectedProblems = {}) {
    EXPECT_EQ("0", activeCallsWhenIdle(m_setup)) << m_gateway->output();
    m_gateway->writeInput("q");
    int status = -1000;
    EXPECT_TRUE(m_gateway->waitExit(status)) << m_gateway->output();
    EXPECT_EQ(0, status) << m_gateway->output();
    EXPECT_EQ(m_gateway->linesWith(" Call started ").size(), m_gateway->linesWith(" Call ended ").size())
        << m_gateway->output();
    std::vector<std::string> problems = problemLines(*m_gateway, m_setup.redefinedNames());
    for (const std::string& expected : expectedProblems) {
      std::erase_if(problems, [&](const std::string& line) { return line.find(expected) != std::string::npos; });
    }
    EXPECT_EQ("", joined(problems));
  }

  GatewaySetup m_setup;
  const unsigned m_uiCalleePort = freeLoopbackPort();
  std::unique_ptr<GatewayProcess> m_gateway;
};

TEST_F(GatewaySipFaults, InvitesTheStackRefusesMakeNoCall) {
  const ChildResult spent = call("fault-too-many-hops.xml", s_uiRefusedCalls, {"-key", "hops", "0", "-r", "50"});
  EXPECT_EQ(0, spent.exitCode) << spent.output << m_gateway->output();
  EXPECT_EQ(long{s_uiRefusedCalls}, sippCount(spent.output, "Successful call")) << spent.output;
  const ChildResult required = call("fault-require-unknown.xml", s_uiRefusedCalls, {"-r", "50"});
  EXPECT_EQ(0, required.exitCode) << required.output << m_gateway->output();
  EXPECT_EQ(long{s_uiRefusedCalls}, sippCount(required.output, "Successful call")) << required.output;
  const ChildResult shortSession = call("fault-session-too-small.xml", s_uiRefusedCalls, {"-r", "50"});
  EXPECT_EQ(0, shortSession.exitCode) << shortSession.output << m_gateway->output();
  EXPECT_EQ(long{s_uiRefusedCalls}, sippCount(shortSession.output, "Successful call")) << shortSession.output;
  EXPECT_TRUE(m_gateway->linesWith(" Call started ").empty()) << m_gateway->output();
  expectNothingLeft();
}

// A body the gateway cannot take is refused once, with the reason in the
// status, before the call is routed: the peer's fault, on the
// malformed-message logger, which raises no alarm.
TEST_F(GatewaySipFaults, AnInviteBodyThatIsNotSdpIsRefusedOnce) {
  std::size_t refused = 0;
  for (const char* scenario : {"fault-body-not-sdp.xml", "fault-sdp-unreadable.xml"}) {
    SCOPED_TRACE(scenario);
    const ChildResult answered = call(scenario, 1, {});
    EXPECT_EQ(0, answered.exitCode) << answered.output << m_gateway->output();
    EXPECT_TRUE(m_gateway->waitForCount(s_szMalformedLine, ++refused)) << m_gateway->output();
  }
  expectNoAlarm();
  expectNothingLeft({s_szMalformedLine});
  EXPECT_EQ(refused, m_gateway->linesWith(s_szMalformedLine).size()) << m_gateway->output();
}

// An INVITE without Contact to a number no rule routes, as any caller may
// send: refused 404, both faults in the log once, and no alarm.
TEST_F(GatewaySipFaults, APeersFaultsAreLoggedAndRaiseNoAlarm) {
  const ChildResult refused = call("fault-invite-without-contact.xml", 1, {"-s", s_szUnroutedNumber});
  EXPECT_EQ(0, refused.exitCode) << refused.output << m_gateway->output();
  for (const char* line : {s_szNoContactLine, s_szNoRuleLine}) {
    EXPECT_TRUE(m_gateway->waitForCount(line, 1)) << m_gateway->output();
    EXPECT_EQ(1u, m_gateway->linesWith(line).size()) << m_gateway->output();
  }
  expectNoAlarm();
  expectNothingLeft({s_szNoContactLine, s_szNoRuleLine});
}

TEST_F(GatewaySipFaults, OptionsOutsideACallGetTheCapabilities) {
  const ChildResult ping = call("fault-options-outside-dialog.xml", 1, {});
  EXPECT_EQ(0, ping.exitCode) << ping.output << m_gateway->output();
  EXPECT_TRUE(m_gateway->linesWith(" Call started ").empty()) << m_gateway->output();
  expectNothingLeft();
}

TEST_F(GatewaySipFaults, AStrayResponseWithoutCallIdIsOneWarning) {
  EXPECT_TRUE(sendDatagram(m_setup.sipPort(),
                           "SIP/2.0 200 OK\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-stray\r\n"
                           "From: <sip:stray@127.0.0.1>;tag=1\r\n"
                           "To: <sip:gw@127.0.0.1>;tag=2\r\n"
                           "CSeq: 1 INVITE\r\n"
                           "Content-Length: 0\r\n\r\n"));
  ASSERT_TRUE(m_gateway->waitForOutput("quorvel.sip.message.malformed")) << m_gateway->output();
  EXPECT_EQ(1u, m_gateway->linesWith("quorvel.sip.message.malformed").size()) << m_gateway->output();
  expectNothingLeft({" quorvel.sip.message.malformed - "});
}

// Each pass through the gateway counts as a hop: the INVITE comes back with
// one hop less each time, the stack refuses it when none is left, and the
// refusal goes back along the loop to the caller.
TEST_F(GatewaySipFaults, ARoutingLoopEndsWithTooManyHops) {
  const ChildResult looped = call("fault-too-many-hops.xml", 1, {"-key", "hops", "10", "-s", s_szLoopNumber});
  EXPECT_EQ(0, looped.exitCode) << looped.output << m_gateway->output();
  // Ten calls, one per hop the caller gave.
  EXPECT_EQ(10u, m_gateway->linesWith(" Call started ").size()) << m_gateway->output();
  expectNothingLeft();
}

// An offer of two audio streams and a video one: the caller's answer keeps
// the audio and rejects the video with port 0, the callee is offered the
// two audio streams only, and its rejection of the second one with port 0
// is an answer the call goes on with.
TEST_F(GatewaySipFaults, AnOfferWithVideoGoesOnWithItsAudio) {
  SippPeer callee(std::string("fault-callee-rejects-second-stream.xml"), m_uiCalleePort);
  const ChildResult caller = call("fault-caller-audio-video.xml", 1, {"-s", s_szMediaNumber});
  EXPECT_EQ(0, caller.exitCode) << caller.output << m_gateway->output();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, b.exitCode) << b.output << m_gateway->output();
  EXPECT_EQ(1u, m_gateway->linesWith(" Call Connected ").size()) << m_gateway->output();
  expectNothingLeft();
}

}  // namespace
}  // namespace Quorvel::Testing
