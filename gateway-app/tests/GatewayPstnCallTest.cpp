// Calls through the gateway between sipp and the simulated boards' far
// ends, on the shipped configuration (the DNI 6.0 build with the demo far
// end) or its HMP 2.0 build: the far ends are driven and watched with
// quorvel-simctl on the run's control socket.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "KamailioProxy.h"
#include "MediaCallSupport.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

using MediaCalls::field;

// The gateway on the setup, its log also written to a file; started and
// waited for until it runs.
class PstnGateway {
public:
  explicit PstnGateway(GatewaySetup& setup) : m_setup(setup), m_strLogFile(setup.folder().file("gateway.log")) {
    setup.add("log4cplus.rootLogger=INFO, CONSOLE, FILE");
    setup.add("log4cplus.appender.FILE=log4cplus::FileAppender");
    setup.add("log4cplus.appender.FILE.File=" + m_strLogFile);
    setup.add("log4cplus.appender.FILE.ImmediateFlush=true");
    setup.add("log4cplus.appender.FILE.layout=log4cplus::PatternLayout");
    setup.add("log4cplus.appender.FILE.layout.ConversionPattern=%-5p %c - %m%n");
    m_process = std::make_unique<GatewayProcess>(setup.arguments(), setup.environment());
  }

  bool waitRunning() { return m_process->waitForOutput("quorvel.admin - Gateway Running"); }
  GatewayProcess& process() { return *m_process; }
  std::string output() const { return m_process->output(); }
  std::string ctl(const std::vector<std::string>& command) const { return simctl(m_setup, command); }
  // The log file's lines that contain the text.
  std::vector<std::string> logLinesWith(const std::string& text) const {
    std::ifstream file(m_strLogFile);
    std::vector<std::string> found;
    for (std::string line; std::getline(file, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Whether the boards hold no call, read until they do not or the bound
  // passed: a line goes on releasing after the call engine has ended its
  // call.
  bool waitNoCalls() const {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ctl({"dlg", "show", "calls"}) != "ok") {
      if (std::chrono::steady_clock::now() > bound) return false;
    }
    return true;
  }
  void quit(const std::vector<std::string>& expected = {}) { quitCleanly(*m_process, m_setup, expected); }

private:
  GatewaySetup& m_setup;
  const std::string m_strLogFile;
  std::unique_ptr<GatewayProcess> m_process;
};

SippRun caller(const GatewaySetup& setup, const std::string& number, std::vector<std::string> options = {}) {
  options.insert(options.begin(), {"-s", number});
  return SippRun{.scenario = "uac",
                 .builtIn = true,
                 .port = freeLoopbackPort(),
                 .target = "127.0.0.1:" + std::to_string(setup.sipPort()),
                 .options = options};
}

std::string sipTarget(const GatewaySetup& setup) { return "127.0.0.1:" + std::to_string(setup.sipPort()); }

// A call of the far end goes out over SIP to sip:1000@127.0.0.1 and the
// port its calling number gives: each row of a table on a callee of its own.
void routeToTheCallingNumbersPort(GatewaySetup& setup) {
  setup.routeBy("callee-port-rules.xml",
                "  <rule name=\"to-callee-port\" outbound_interface=\"sip\">\n"
                "    <condition param=\"pstn.in.ani\" expr=\"^(\\d+)$\"/>\n"
                "    <out_leg name=\"sip-out\">\n"
                "      <param name=\"sip.out.requestUri\" expr=\"sip:1000@127.0.0.1:%1\"/>\n"
                "    </out_leg>\n  </rule>\n");
}

// One run of the shipped configuration, the calls one after the other. The
// gateway's calls take span B2's highest free line; the far end's offers
// come on B2-T1.
TEST(GatewayPstnCall, CallsBothWaysOnTheDemoFarEnd) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  PstnGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));

  // sipp calls 5551234 and hangs up 100 ms after the demo far end's
  // answer: its BYE reaches the far end as a DISCONNECT with cause 16.
  {
    SippPeer sipp(caller(setup, "5551234", {"-d", "100"}));
    const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"});
    EXPECT_EQ("dtiB2T30", field(setupSeen, "line")) << setupSeen;
    EXPECT_EQ("5551234", field(setupSeen, "called")) << setupSeen;
    // sipp's From has no number: the SETUP presents none.
    EXPECT_EQ("-", field(setupSeen, "calling")) << setupSeen;
    const std::string disconnect = gateway.ctl({"dlg", "expect", "msg=DISCONNECT", "line=B2-T30", "timeout=20000"});
    EXPECT_EQ(field(setupSeen, "crn"), field(disconnect, "crn")) << disconnect;
    EXPECT_EQ("out", field(disconnect, "dir")) << disconnect;
    EXPECT_NE(std::string::npos,
              gateway.ctl({"journal", "100", "fn=gc_DropCall"}).find(" crn=" + field(setupSeen, "crn") + " cause=16"));
    const ChildResult run = sipp.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  // The far end hangs up a call that sipp waits in: sipp receives the BYE.
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});
  {
    SippPeer sipp("caller_hung_up.xml", freeLoopbackPort(), sipTarget(setup), {"-s", "5551234"});
    // An expect matches what came after the line's previous one: this
    // call's SETUP, not the first call's.
    const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T30", "timeout=20000"});
    EXPECT_EQ("258", field(setupSeen, "crn")) << setupSeen;
    ASSERT_TRUE(gateway.process().waitForCount("Call Connected", 2)) << gateway.output();
    const std::string calls = gateway.ctl({"dlg", "show", "calls"});
    ASSERT_EQ(0u, calls.rfind("ok lines=1\n", 0)) << calls;
    const std::string line = calls.substr(calls.find('\n') + 1, calls.find(' ', calls.find('\n')) - calls.find('\n') - 1);
    EXPECT_EQ("ok line=" + line, gateway.ctl({"dlg", "hangup", line}));
    const ChildResult run = sipp.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  // A caller with a number: the SETUP presents it.
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});
  {
    SippPeer sipp("caller_with_number_hung_up.xml", freeLoopbackPort(), sipTarget(setup),
                  {"-s", "5551234", "-key", "caller", "5559876"});
    const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"});
    EXPECT_EQ("5559876", field(setupSeen, "calling")) << setupSeen;
    ASSERT_TRUE(gateway.process().waitForCount("Call Connected", 3)) << gateway.output();
    const std::string line = "B2-T" + field(setupSeen, "line").substr(std::string("dtiB2T").size());
    EXPECT_EQ("ok line=" + line, gateway.ctl({"dlg", "hangup", line}));
    const ChildResult run = sipp.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  // A busy number (the demo's prefix 9): a final status of 400 or more
  // with "CPD-Result: Busy".
  {
    SippPeer sipp("caller_refused_busy.xml", freeLoopbackPort(), sipTarget(setup), {"-s", "95551234"});
    const ChildResult run = sipp.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  // A far end whose board fails the call's task at once: the caller gets
  // a final failure, not a wait that runs out.
  {
    EXPECT_EQ("ok prefix=8", gateway.ctl({"dlg", "number", "8", "taskfail@0"}));
    SippRun run = caller(setup, "85551234");
    run.messageLog = setup.folder().file("taskfail.log");
    const ChildResult result = SippPeer(run).result();
    EXPECT_EQ(1, sippCount(result.output, "Failed call")) << result.output;
    EXPECT_FALSE(sippLastFailure(run.messageLog).empty()) << result.output << gateway.output();
  }
  // The far end offers a call on B2-T1: it reaches the sipp callee the
  // rule "pstn-to-sip" names, whose answer reaches the far end as CONNECT;
  // the far end then hangs up, and the callee receives the BYE.
  {
    SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = setup.calleePort()});
    const std::string offered = simctl(setup, {"dlg", "offer", "B2-T1", "ani=5551234", "dnis=1000"});
    EXPECT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
    const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
    EXPECT_EQ("out", field(connect, "dir")) << connect;
    EXPECT_EQ(field(offered, "crn"), field(connect, "crn")) << connect;
    EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
    const ChildResult run = callee.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  // The far end offers one without a number: the INVITE's From stays
  // anonymous.
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});
  {
    SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = setup.calleePort()});
    const std::string offered = simctl(setup, {"dlg", "offer", "B2-T1", "dnis=1001"});
    EXPECT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
    const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
    EXPECT_EQ(field(offered, "crn"), field(connect, "crn")) << connect;
    EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
    const ChildResult run = callee.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.output();
  }
  ASSERT_TRUE(gateway.process().waitForCount(" Call ended ", 7)) << gateway.output();
  // The callee's INVITEs, from the far end's number and from nobody.
  EXPECT_EQ(1u, gateway.logLinesWith("OUT From Header= sip:5551234@127.0.0.1").size()) << gateway.output();
  EXPECT_EQ(1u, gateway.logLinesWith("OUT From Header= sip:anonymous@anonymous.invalid").size()) << gateway.output();
  EXPECT_EQ(1u, gateway.logLinesWith("Outgoing Leg ANI = 5559876").size()) << gateway.output();
  const std::vector<std::string> ani = gateway.logLinesWith("Incoming Leg ANI = 5551234");
  ASSERT_EQ(1u, ani.size()) << gateway.output();
  EXPECT_NE(std::string::npos, ani.front().find(" quorvel.cdr.pstn - ")) << ani.front();
  EXPECT_EQ(1u, gateway.logLinesWith("CDR Header: dnis Value: 1000").size()) << gateway.output();
  // Every call's record is in the log file: seven started and ended, five
  // of them connected.
  for (const auto& [step, count] : {std::pair<const char*, std::size_t>{"Call started", 7}, {"Call Connected", 5},
                                    {"Call ended", 7}}) {
    std::size_t seen = 0;
    for (const std::string& line : gateway.logLinesWith(step)) seen += line.find(" quorvel.cdr - ") != std::string::npos;
    EXPECT_EQ(count, seen) << step;
  }
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  // The failed task is the one warning.
  EXPECT_EQ(1u, gateway.logLinesWith("WARN  quorvel.pstn.BidirStateMachine.B2-T30 - ").size()) << gateway.output();
  gateway.quit({"Failed to make outbound pstn call : Protocol Failure"});
}

// A SIP callee that refuses, at once or after ringing (180, or 183 with
// SDP as a phone with early media does): the far end's calls on the ISDN
// span, the CAS span and the analog lines reach it, and each line is
// released as its kind says for the failure that refusal makes. ISDN: the
// cause the SIP status converts to; CAS: the cause of its failure kind
// (the SIP plug-in's kind for the status); analog: normal clearing. One
// gateway for the table; all its calls at once, each row's on a callee of
// its own whose port is the calling number the rule sends it to.
TEST(GatewayPstnCall, ACalleeThatRefusesAfterRingingReleasesTheLineWithTheCauseOfItsRefusal) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  struct Row {
    const char* final;
    const char* provisional;   // 180, 183 (with SDP) or none
    int isdnCause;
    int casCause;
    bool analog;               // also offered on an analog line (four of them)
  };
  const std::vector<Row> rows = {
      {"486 Busy Here", "none", 17, 17, false},
      {"486 Busy Here", "180", 17, 17, true},
      {"480 Temporarily Unavailable", "180", 18, 17, false},
      {"404 Not Found", "180", 1, 1, true},
      {"600 Busy Everywhere", "180", 17, 17, false},
      {"603 Decline", "180", 21, 17, false},
      {"486 Busy Here", "183", 17, 17, false},
      {"480 Temporarily Unavailable", "183", 18, 17, true},
      {"404 Not Found", "183", 1, 1, false},
      {"600 Busy Everywhere", "183", 17, 17, false},
      {"603 Decline", "183", 21, 17, true},
  };
  GatewaySetup setup(PstnSide::shipped);
  routeToTheCallingNumbersPort(setup);
  PstnGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));

  struct Offered {
    std::size_t row;
    std::string line;
    std::string crn;
    int cause;
  };
  std::vector<Offered> offered;
  std::vector<std::unique_ptr<SippPeer>> callees;
  unsigned analogLine = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const Row& row = rows[index];
    const unsigned port = freeLoopbackPort();
    const std::string number = std::to_string(index + 1);
    std::vector<std::pair<std::string, int>> lines = {{"B2-T" + number, row.isdnCause},
                                                      {"B1-T" + number, row.casCause}};
    if (row.analog) lines.emplace_back("B15-C" + std::to_string(++analogLine), 16);
    const std::vector<std::string> options = {"-m", std::to_string(lines.size()), "-key", "final",
                                              std::string("SIP/2.0 ") + row.final, "-set", "provisional",
                                              row.provisional};
    callees.push_back(std::make_unique<SippPeer>("callee_refuses.xml", port, "", options));
    ASSERT_TRUE(sippListens(port, false));
    for (const auto& [line, cause] : lines) {
      const std::string reply = gateway.ctl({"dlg", "offer", line, "ani=" + std::to_string(port), "dnis=1000"});
      ASSERT_EQ(0u, reply.rfind("ok line=" + line + " crn=", 0)) << reply;
      offered.push_back({index, line, field(reply, "crn"), cause});
    }
  }
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const ChildResult run = callees[index]->result();
    EXPECT_EQ(0, run.exitCode) << rows[index].final << " after " << rows[index].provisional << "\n"
                               << run.output;
  }
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});
  // The cause each call was dropped with, by its call reference.
  std::map<std::string, std::string> causes;
  std::istringstream drops(gateway.ctl({"journal", "200", "fn=gc_DropCall"}));
  for (std::string line; std::getline(drops, line);) causes[field(line, "crn")] = field(line, "cause");
  for (const Offered& call : offered) {
    const Row& row = rows[call.row];
    EXPECT_EQ(std::to_string(call.cause), causes[call.crn])
        << row.final << " after " << row.provisional << " on " << call.line;
  }
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  // A refusal right after a 183 meets the line's early media on its way;
  // the late reports of it are no fault and raise no alarm.
  gateway.quit();
}

// Behind a carrier's proxy: the far end's calls leave through Kamailio, the
// gateway's outbound proxy, for sipp callees that ring and refuse (a 3xx
// without Contact is a refusal too), or ring until the far end hangs up and
// the gateway's CANCEL brings a 487. The ACK of each refusal reaches the
// proxy, from the gateway's SIP port, once; and the proxy sends each
// refusal once, since it had the ACK before its first repeat was due. One
// gateway and one proxy for the table; its calls all at once.
TEST(GatewayPstnCallBehindAProxy, EachRefusalIsAcknowledgedToTheProxyWhichSendsItOnce) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  if (!KamailioProxy::installed()) GTEST_SKIP() << "kamailio is not installed (scripts/install-deps.sh)";
  // The callee's refusal after its 180; empty: the far end hangs up first.
  const std::vector<std::string> refusals = {"486 Busy Here", "480 Temporarily Unavailable", "404 Not Found",
                                             "603 Decline",   "302 Moved Temporarily",       ""};
  KamailioProxy proxy;
  ASSERT_TRUE(proxy.waitReady()) << proxy.output();
  GatewaySetup setup(PstnSide::shipped);
  routeToTheCallingNumbersPort(setup);
  setup.add("quorvel.sip.localOutboundProxyURI=" + proxy.uri());
  PstnGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));

  std::vector<unsigned> ports;
  std::vector<std::unique_ptr<SippPeer>> callees;
  std::string hungUp;
  for (std::size_t index = 0; index < refusals.size(); ++index) {
    ports.push_back(freeLoopbackPort());
    if (refusals[index].empty()) {
      callees.push_back(std::make_unique<SippPeer>("callee_cancelled.xml", ports.back()));
    } else {
      const std::vector<std::string> options = {"-key", "final", "SIP/2.0 " + refusals[index], "-set", "provisional",
                                                "180"};
      callees.push_back(std::make_unique<SippPeer>("callee_refuses.xml", ports.back(), "", options));
    }
    ASSERT_TRUE(sippListens(ports.back(), false));
    const std::string line = "B2-T" + std::to_string(index + 1);
    if (refusals[index].empty()) hungUp = line;
    const std::string reply = gateway.ctl({"dlg", "offer", line, "ani=" + std::to_string(ports.back()), "dnis=1000"});
    ASSERT_EQ(0u, reply.rfind("ok line=" + line + " crn=", 0)) << reply;
  }
  const std::string alerting = gateway.ctl({"dlg", "expect", "msg=ALERTING", "line=" + hungUp, "timeout=20000"});
  ASSERT_EQ(0u, alerting.rfind("ok", 0)) << alerting;
  EXPECT_EQ("ok line=" + hungUp, gateway.ctl({"dlg", "hangup", hungUp}));
  for (std::size_t index = 0; index < refusals.size(); ++index) {
    const ChildResult run = callees[index]->result();
    EXPECT_EQ(0, run.exitCode) << refusals[index] << "\n" << run.output;
  }
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});

  const unsigned gatewayPort = setup.sipPort();
  const std::string fromGateway =
      "rcv 127.0.0.1:" + std::to_string(gatewayPort) + " > 127.0.0.1:" + std::to_string(proxy.port()) + " [";
  EXPECT_TRUE(proxy.waitForWire(fromGateway + "ACK ", refusals.size())) << proxy.output();
  const std::vector<KamailioProxy::WireMessage> wire = proxy.wire();
  for (std::size_t index = 0; index < refusals.size(); ++index) {
    const std::string status = "SIP/2.0 " + (refusals[index].empty() ? std::string("487") : refusals[index]);
    SCOPED_TRACE(status);
    const std::string invite = "INVITE sip:1000@127.0.0.1:" + std::to_string(ports[index]);
    std::string callId;
    for (const KamailioProxy::WireMessage& message : wire) {
      const bool ours = message.firstLine.rfind(invite, 0) == 0 &&
                        !std::isdigit(static_cast<unsigned char>(message.firstLine[invite.size()]));
      if (message.received && message.fromPort == gatewayPort && ours) callId = message.callId;
    }
    ASSERT_FALSE(callId.empty()) << "no INVITE through the proxy\n" << proxy.output();
    std::map<std::string, unsigned> fromTheGateway;
    unsigned refused = 0;
    for (const KamailioProxy::WireMessage& message : wire) {
      if (message.callId != callId) continue;
      if (message.received && message.fromPort == gatewayPort)
        ++fromTheGateway[message.firstLine.substr(0, message.firstLine.find(' '))];
      if (!message.received && message.toPort == gatewayPort && message.firstLine.rfind(status.substr(0, 11), 0) == 0)
        ++refused;
    }
    EXPECT_EQ(1u, fromTheGateway["ACK"]) << proxy.output();
    EXPECT_EQ(refusals[index].empty() ? 1u : 0u, fromTheGateway["CANCEL"]);
    EXPECT_EQ(1u, refused) << "the proxy repeated the refusal for want of its ACK";
  }
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  gateway.quit({"No contact header in received SIP redirection request"});
}

// Without the board layer's configuration folder every CAS and analog
// line fails to open; with the ISDN span left out of the resources, no
// channel is left. The gateway says so (an ERROR, the alarm ORANGE) and a
// SIP call the rules send to the PSTN is refused at once.
TEST(GatewayPstnCall, AGatewayWhoseChannelsAllFailedSaysSoAndRefusesCallsAtOnce) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  const std::string resources = setup.folder().file("no-isdn.xml");
  {
    std::ifstream shipped(std::string(QUORVEL_SOURCE_DIR) + "/gateway-app/config/pstn-resources-60.xml");
    std::ofstream copy(resources);
    bool isdn = false;
    for (std::string line; std::getline(shipped, line);) {
      isdn = isdn || line.find("<device_group name=\"e1-isdn\"") != std::string::npos;
      if (!isdn) copy << line << '\n';
      isdn = isdn && line.find("</device_group>") == std::string::npos;
    }
  }
  setup.add("quorvel.pstn.resourcesFile=" + resources);
  std::map<std::string, std::string> environment = setup.environment();
  environment["QUORVEL_REGISTRY_FILE"] = setup.folder().file("empty-registry.properties");
  std::ofstream(environment["QUORVEL_REGISTRY_FILE"]).close();
  GatewayProcess gateway(setup.arguments(), environment);
  ASSERT_TRUE(gateway.waitForOutput("ERROR quorvel.pstn.GatewayNetIf - Every PSTN channel (28) is out of service"))
      << gateway.output();
  EXPECT_NE(std::string::npos,
            sendCommand(setup.soapUrl(), "get-om", {"quorvel.om.OAMManager.alarmState"}).find(">ORANGE<"));

  SippRun run = caller(setup, "5551234", {"-timeout", "20"});
  run.messageLog = setup.folder().file("refused.log");
  const ChildResult result = SippPeer(run).result();
  EXPECT_EQ(1, sippCount(result.output, "Failed call")) << result.output << gateway.output();
  const std::string status = sippLastFailure(run.messageLog);
  EXPECT_EQ(0u, status.rfind("SIP/2.0 503", 0)) << status << gateway.output();
  gateway.writeInput("q");
  int exitStatus = -1000;
  EXPECT_TRUE(gateway.waitExit(exitStatus)) << gateway.output();
  EXPECT_EQ(0, exitStatus) << gateway.output();
}

// DNI build: a rule sends the numbers of prefix 7 out on the CAS span with
// call progress analysis and answering-machine detection asked. The far
// end's answering machine greets and beeps; the line hears it through its
// own voice channel, and the end of the beep reaches the sipp caller as an
// INFO with "Post-AMD-Event: Tone", which sipp answers before hanging up.
TEST(GatewayPstnCall, AnAnsweringMachinesBeepOnTheCasSpanReachesTheCallerInAnInfo) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  setup.routeBy("machine-rules.xml",
                "  <rule name=\"to-cas\" outbound_interface=\"pstn\">\n"
                "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(7\\d+)@\"/>\n"
                "    <out_leg name=\"cas-out\">\n"
                "      <param name=\"pstn.out.phoneNumber\" expr=\"%1\"/>\n"
                "      <param name=\"pstn.out.deviceGroup\" expr=\"t1-cas\"/>\n"
                "      <param name=\"pstn.out.cpa.enable\" expr=\"true\"/>\n"
                "      <param name=\"pstn.out.cpa.enhancedAMD\" expr=\"true\"/>\n"
                "    </out_leg>\n  </rule>\n");
  PstnGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));
  EXPECT_EQ("ok prefix=7", gateway.ctl({"dlg", "number", "7", "answer@500", "cpa=machine"}));

  SippRun run{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/caller_told_machine_beep.xml",
              .port = freeLoopbackPort(),
              .target = sipTarget(setup),
              // The machine's greeting alone lasts 6 s.
              .timeoutSec = 40,
              .messageLog = setup.folder().file("machine.log"),
              .options = {"-s", "75551234"}};
  SippPeer sipp(run);
  // The call leaves on the CAS span.
  const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B1-T*", "timeout=20000"});
  EXPECT_EQ("75551234", field(setupSeen, "called")) << setupSeen;
  const ChildResult result = sipp.result();
  std::ostringstream messages;
  messages << std::ifstream(run.messageLog).rdbuf();
  EXPECT_EQ(0, result.exitCode) << result.output << messages.str() << gateway.output();
  EXPECT_EQ(1u, gateway.logLinesWith("Enhanced Answering Machine Detection result: Tone.").size())
      << gateway.output();
  ASSERT_TRUE(gateway.waitNoCalls()) << gateway.ctl({"dlg", "show", "calls"});
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  gateway.quit();
}

// HMP 2.0 build: with span 1 looped onto span 2, a SIP call that a rule
// sends out on span 1 comes back in on span 2 and leaves over SIP to a
// second sipp; the caller's BYE crosses the loop back to the callee.
TEST(GatewayPstnCall, ACallLoopedBetweenTheHmpSpansReachesASecondSipp) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::hmp200);
  setup.routeBy("loop-rules.xml",
                "  <rule name=\"to-span1\" outbound_interface=\"pstn\">\n"
                "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(77\\d+)@\"/>\n"
                "    <out_leg name=\"span1\">\n"
                "      <param name=\"pstn.out.phoneNumber\" expr=\"%1\"/>\n"
                "      <param name=\"pstn.out.deviceGroup\" expr=\"span1\"/>\n"
                "    </out_leg>\n  </rule>\n"
                "  <rule name=\"from-span2\" outbound_interface=\"sip\">\n"
                "    <condition param=\"pstn.in.dnis\" expr=\"^(\\d+)$\"/>\n"
                "    <out_leg name=\"sip-out\">\n"
                "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" + std::to_string(setup.calleePort()) +
                "\"/>\n    </out_leg>\n  </rule>\n");
  PstnGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));
  EXPECT_EQ(0u, gateway.ctl({"dlg", "loop", "1", "2"}).rfind("ok", 0));

  SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = setup.calleePort()});
  SippPeer sipp(caller(setup, "7751234", {"-d", "100"}));
  const std::string out = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B1-T*", "timeout=20000"});
  EXPECT_EQ("7751234", field(out, "called")) << out;
  const ChildResult a = sipp.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.output();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, b.exitCode) << b.output << gateway.output();
  EXPECT_FALSE(gateway.logLinesWith("Rule name=from-span2").empty()) << gateway.output();
  ASSERT_TRUE(gateway.process().waitForCount(" Call ended ", 2)) << gateway.output();
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  gateway.quit();
}

// 200 calls of sipp's built-in caller at 10 a second through the shipped
// configuration leave nothing behind on the boards: their handles, strings
// and queued events are back to what they were, and so are the CT-bus
// routes; the memory blocks grow by no more than one a line; the gateway
// counts no active call.
TEST(GatewayPstnLoad, TwoHundredCallsAtTenPerSecondLeaveNothingBehind) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  // Problems only, and the start-up line the test waits for.
  setup.add("log4cplus.rootLogger=WARN, CONSOLE");
  setup.add("log4cplus.logger.quorvel.admin=INFO");
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));
  // The board counters that must come back, and the memory blocks.
  const auto blocks = [&] { return std::stoul("0" + field(simctl(setup, {"dlg", "counters"}), "blocks")); };
  const std::string before = MediaCalls::boardCounters(setup);
  const unsigned long blocksBefore = blocks();
  const std::string routes = simctl(setup, {"show", "routes"});
  ASSERT_EQ(0u, routes.rfind("ok routes=", 0)) << routes;

  constexpr unsigned calls = 200;
  SippRun run = caller(setup, "5551234", {"-r", "10", "-d", "100"});
  run.calls = calls;
  run.timeoutSec = 60;
  const ChildResult result = SippPeer(run).result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.output();
  EXPECT_EQ(long{calls}, sippCount(result.output, "Successful call")) << result.output;
  EXPECT_EQ("0", activeCallsWhenIdle(setup)) << gateway.output();
  // The last calls' lines may still be releasing once the call engine has
  // ended them: the counters are read until they are back, within a bound.
  EXPECT_EQ(before, MediaCalls::boardCountersWhenBack(setup, before));
  // Each line keeps the parameter block of its last call's set-up until its
  // next call: at most one more block a line of span B2 (30), however many
  // calls it placed.
  EXPECT_LE(blocks(), blocksBefore + 30);
  EXPECT_EQ(routes, simctl(setup, {"show", "routes"}));
  quitCleanly(gateway, setup);
}

}  // namespace
}  // namespace Quorvel::Testing
