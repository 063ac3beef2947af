// The gateway program run as a child, the way the README's command runs it.
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"

namespace Quorvel::Testing {
namespace {

// Starts the program and waits for it to run.
class RunningGateway {
public:
  explicit RunningGateway(GatewaySetup& setup, const std::map<std::string, std::string>& extraEnvironment = {})
      : m_setup(setup), m_gateway(setup.arguments(), withExtra(setup.environment(), extraEnvironment)) {}

  bool waitRunning() { return m_gateway.waitForOutput("quorvel.admin - Gateway Running"); }
  GatewayProcess& process() { return m_gateway; }
  std::string command(const std::string& name, const std::vector<std::string>& arguments) {
    return sendCommand(m_setup.soapUrl(), name, arguments);
  }
  // Ends the run with 'q' and answers the exit status.
  int quit() {
    m_gateway.writeInput("q");
    int status = -1000;
    EXPECT_TRUE(m_gateway.waitExit(status)) << m_gateway.output();
    // Every block the run took went back before the allocators' reports.
    EXPECT_TRUE(m_gateway.linesWith("Memory leak in").empty()) << m_gateway.output();
    return status;
  }

private:
  static std::map<std::string, std::string> withExtra(std::map<std::string, std::string> environment,
                                                      const std::map<std::string, std::string>& extra) {
    environment.insert(extra.begin(), extra.end());
    return environment;
  }
  GatewaySetup& m_setup;
  GatewayProcess m_gateway;
};

// The run the README's first command makes, and what an operator does with it.
TEST(GatewayRun, DefaultRunServesOAMCallsAndPagesAndQuitsOnQ) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  RunningGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(setup));
  EXPECT_EQ(1u, gateway.process().linesWith("INFO  quorvel.admin - Gateway version 2.2.6").size());
  EXPECT_EQ(1u, gateway.process().linesWith("INFO  quorvel.infra.os - Open-file limit ").size())
      << gateway.process().output();
  EXPECT_EQ("", joined(problemLines(gateway.process(), setup.redefinedNames())));
  // Every line says something.
  std::vector<std::string> empty = gateway.process().linesWith(" - ");
  std::erase_if(empty, [](const std::string& line) { return !line.ends_with(" - "); });
  EXPECT_EQ("", joined(empty));
  // The KeyTrunk board holds a buffer of every file of the build's tone folder.
  const std::filesystem::path tones =
      std::filesystem::path(setup.environment().at("QUORVEL_PLUGIN_DIR")) / ".." / "share" / "tones";
  const auto toneFiles = std::distance(std::filesystem::directory_iterator(tones), {});
  EXPECT_EQ(0u, simctl(setup, {"kt", "show", "tones"}).rfind("ok lines=" + std::to_string(toneFiles) + "\n", 0));

  EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.taskManager.state"}).find("RUNNING"));
  // The operator follows the first call on the call machines' logger,
  // which only a call makes.
  const std::string raised = gateway.command("set-log-level", {"DEBUG_LOG_LEVEL", "quorvel.gw.CallSM"});
  EXPECT_NE(std::string::npos, raised.find("<m-strStatusText>Success</m-strStatusText>")) << raised;

  // A SIP call leaves on the ISDN span's highest line, whose far end (the
  // demo script) answers; the far end hangs up and the caller receives the
  // BYE.
  {
    SippPeer caller("caller_hung_up.xml", freeLoopbackPort(), "127.0.0.1:" + std::to_string(setup.sipPort()),
                    {"-s", "5551234"});
    EXPECT_EQ("ok line=dtiB2T30 crn=257 dir=out called=5551234 calling=-",
              simctl(setup, {"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"}));
    EXPECT_EQ(0u, simctl(setup, {"dlg", "expect", "msg=CONNECT", "line=B2-T30", "timeout=20000"}).rfind("ok ", 0));
    EXPECT_EQ("ok line=B2-T30", simctl(setup, {"dlg", "hangup", "B2-T30"}));
    const ChildResult run = caller.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.process().output();
  }
  EXPECT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  EXPECT_FALSE(gateway.process().linesWith("DEBUG quorvel.gw.CallSM - ").empty())
      << gateway.process().output();
  const std::string lowered = gateway.command("set-log-level", {"INFO_LOG_LEVEL", "quorvel.gw.CallSM"});
  EXPECT_NE(std::string::npos, lowered.find("<m-strStatusText>Success</m-strStatusText>")) << lowered;
  EXPECT_FALSE(gateway.process().linesWith("Rule name=sip-to-pstn").empty());
  // The call's record, in order (the legs' names come between).
  std::vector<std::string> record;
  for (const std::string& line : gateway.process().linesWith("quorvel.cdr - ")) {
    for (const char* step : {"Call started", "CDR Header: dnis Value: 5551234", "Call Connected", "Call ended"}) {
      if (line.find(step) != std::string::npos) record.push_back(step);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"Call started", "CDR Header: dnis Value: 5551234", "Call Connected",
                                      "Call ended"}),
            record)
      << gateway.process().output();

  // The far end offers the next one on B2-T1; it leaves over SIP to the
  // callee the rules name, and ends when the far end hangs up.
  {
    SippPeer callee("callee_answers.xml", setup.calleePort());
    const std::string offered = simctl(setup, {"dlg", "offer", "B2-T1", "ani=5551234", "dnis=5557777"});
    EXPECT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
    EXPECT_TRUE(gateway.process().waitForCount("Call Connected", 2)) << gateway.process().output();
    EXPECT_EQ("ok line=B2-T1", simctl(setup, {"dlg", "hangup", "B2-T1"}));
    const ChildResult run = callee.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.process().output();
  }
  EXPECT_TRUE(gateway.process().waitForCount(" Call ended ", 2)) << gateway.process().output();
  EXPECT_EQ(1u, gateway.process().linesWith("CDR Header: dnis Value: 5557777").size()) << gateway.process().output();
  EXPECT_FALSE(gateway.process().linesWith("Rule name=pstn-to-sip").empty());
  // Neither call logged a warning or an error.
  EXPECT_EQ("", joined(problemLines(gateway.process(), setup.redefinedNames())));

  const std::string page = fetch(setup.webUrl() + "/scripts/traffic_view.esp");
  EXPECT_NE(std::string::npos,
            page.find("Alarm state: <span id=\"alarm-state\" class=\"alarm Alarm_GREEN\">GREEN</span>"))
      << page;
  EXPECT_NE(std::string::npos, page.find("<td id=\"started-calls\">2</td>")) << page;
  EXPECT_EQ("200", page.substr(page.rfind('\n') + 1));
  // The rules were fetched for each call, and logged whole once: the
  // second fetch found them unchanged.
  EXPECT_EQ(1u, gateway.process().linesWith("Routing rules updated, new routing rules applied").size())
      << gateway.process().output();
  // Where the operator reaches the gateway.
  EXPECT_EQ(1u, gateway.process()
                    .linesWith("INFO  quorvel.oam.ManagerWsJRunnable - OAM Manager Web Services listening on "
                               "127.0.0.1 port " + std::to_string(setup.soapPort()))
                    .size())
      << gateway.process().output();

  // Once running, only the run-time parameters change.
  const std::string refused = gateway.command("set-param", {"quorvel.gw.maxRoutingRulesMatches", "3"});
  EXPECT_NE(std::string::npos, refused.find("Failed to set parameter quorvel.gw.maxRoutingRulesMatches to 3"))
      << refused;
  // The refusal's log line may reach our reader after the answer.
  EXPECT_TRUE(gateway.process().waitForOutput("can not be set at run-time : quorvel.gw.maxRoutingRulesMatches"))
      << gateway.process().output();
  const std::string accepted = gateway.command("set-param", {"quorvel.run.mode", "development"});
  EXPECT_NE(std::string::npos, accepted.find("Successfully set parameter quorvel.run.mode")) << accepted;

  EXPECT_EQ(0, gateway.quit());
  EXPECT_EQ(1u, gateway.process().linesWith("quorvel.admin - Gateway Stopped").size());
}

// A program's last lines are what an operator reads: once its end is seen,
// the output holds them, however late the reading thread runs. Each run
// leaves most of a pipe's worth unread at its exit.
TEST(ProgramOutput, HoldsTheLastLineOnceTheProgramEnded) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    GatewayProcess program("/bin/sh", {"-c", "printf '%60000s\\nlast line\\n' ''; exit 3"}, {});
    int status = -1000;
    ASSERT_TRUE(program.waitExit(status));
    EXPECT_EQ(3, status);
    const std::string output = program.output();
    EXPECT_EQ(60011u, output.size());
    EXPECT_EQ("\nlast line\n", output.substr(output.size() < 11 ? 0 : output.size() - 11));
  }
}

// Alone or after the run's own arguments, as the run script passes it on.
TEST(GatewayStart, HelpBuildsNothingAndEndsWell) {
  GatewaySetup setup(PstnSide::shipped);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, setup.arguments({"--console", "-h"}), setup.arguments({"--help"})}) {
    GatewayProcess gateway(arguments, setup.environment());
    int status = -1000;
    ASSERT_TRUE(gateway.waitExit(status));
    EXPECT_EQ(0, status) << gateway.output();
    EXPECT_NE(std::string::npos, gateway.output().find("Usage : quorvel-gateway [options]"));
    for (const char* built : {"Gateway Starting", "Gateway version", "Assertion failed", "Loaded", "ERROR"}) {
      EXPECT_EQ(std::string::npos, gateway.output().find(built)) << built << '\n' << gateway.output();
    }
  }
}

TEST(GatewayStart, WithoutPropertiesFileItRefusesToStart) {
  GatewayProcess gateway({"--console"}, {});
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status));
  EXPECT_EQ(1, status);
  const std::string output = gateway.output();
  EXPECT_NE(std::string::npos, output.find("ERROR - Must supply at least one properties file to initialize the "
                                           "global configuration"))
      << output;
  EXPECT_NE(std::string::npos, output.find("Usage : quorvel-gateway [options]"));
  EXPECT_NE(std::string::npos, output.find("FATAL - failed to initialize gateway"));
}

// A start that does not reach RUNNING ends with 1, so that scripts can
// tell; what stood in the way is logged.
TEST(GatewayStart, ABusyPortStopsTheStartAndEndsWithOne) {
  for (const bool soap : {true, false}) {
    SCOPED_TRACE(soap ? "SOAP port" : "web port");
    GatewaySetup setup;
    ListeningSocket busy(soap ? setup.soapPort() : setup.webPort());
    ASSERT_TRUE(busy.listening());
    GatewayProcess gateway(setup.arguments(), setup.environment());
    int status = -1000;
    ASSERT_TRUE(gateway.waitExit(status)) << gateway.output();
    EXPECT_EQ(1, status) << gateway.output();
    const std::string port = std::to_string(soap ? setup.soapPort() : setup.webPort());
    EXPECT_FALSE(gateway.linesWith(soap ? "Cannot bind on ip address 127.0.0.1 port " + port
                                        : "cannot listen on 127.0.0.1 port " + port)
                     .empty())
        << gateway.output();
    EXPECT_EQ(1u, gateway.linesWith("ERROR quorvel.thread.WinApplication - Gateway did not start: a task failed to "
                                    "start").size())
        << gateway.output();
    EXPECT_EQ(std::string::npos, gateway.output().find("Gateway Running"));
  }
}

// Each plug-in that cannot be had stops the start.
TEST(GatewayStart, PlugInThatCannotBeLoadedStopsTheStart) {
  const struct {
    const char* name;
    const char* removed;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"VoIP library not named", "quorvel.voip.netIfLibName", {},
       {"unable to get parameter quorvel.voip.netIfLibName from config", "failed to load the VoIP library"}},
      {"VoIP library without LoadMethod", nullptr, {"quorvel.voip.netIfLibName=" QUORVEL_NO_LOAD_METHOD},
       {"Creation method \"LoadMethod\" not found", "failed to load the VoIP library"}},
      {"VoIP plug-in that fails", nullptr, {"quorvel.voip.netIfLibName=" QUORVEL_FAILING_NETIF},
       {"Error calling creation method \"LoadMethod\"", "failed to load the VoIP library"}},
      {"VoIP plug-in that makes nothing", nullptr, {"quorvel.voip.netIfLibName=" QUORVEL_NULL_NETIF},
       {"Error calling creation method \"LoadMethod\"", "failed to load the VoIP library"}},
      {"PSTN plug-in that fails", nullptr, {"quorvel.pstn.netIfLibName=" QUORVEL_FAILING_NETIF},
       {"Error calling creation method \"LoadMethod\"", "failed to load the PSTN library"}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    GatewaySetup setup;
    if (entry.removed != nullptr) setup.remove(entry.removed);
    for (const std::string& line : entry.lines) setup.add(line);
    GatewayProcess gateway(setup.arguments(), setup.environment());
    int status = -1000;
    ASSERT_TRUE(gateway.waitExit(status));
    EXPECT_EQ(1, status);
    const std::string output = gateway.output();
    for (const std::string& text : entry.expected) EXPECT_NE(std::string::npos, output.find(text)) << output;
    EXPECT_NE(std::string::npos, output.find("FATAL quorvel.quorvel-gateway - failed to initialize gateway"));
    EXPECT_EQ(std::string::npos, output.find("Gateway Starting"));
  }
}

TEST(GatewayRun, RejectedRulesLeaveTheGatewayRunningOnOrangeRefusingCalls) {
  GatewaySetup setup(PstnSide::shipped);
  setup.add("quorvel.gw.useStaticRoutingEngine=true");
  setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + setup.folder().file("missing-rules.xml"));
  RunningGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(setup));
  EXPECT_EQ(1u, gateway.process().linesWith("ERROR quorvel.thread.WinApplication - failed to init routing engine "
                                            "from config").size());
  EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.OAMManager.alarmState"}).find("ORANGE"));
  EXPECT_EQ(0u, simctl(setup, {"dlg", "offer", "B2-T1", "ani=5551234", "dnis=5551234"}).rfind("ok ", 0));
  EXPECT_TRUE(gateway.process().waitForOutput("Call ended")) << gateway.process().output();
  EXPECT_EQ(std::string::npos, gateway.process().output().find("Call Connected"));
  EXPECT_EQ(0, gateway.quit());
}

// Stop signals end the run well, once; other signals leave it running.
TEST(GatewayStop, Signals) {
  const struct {
    const char* name;
    std::vector<int> signals;
  } cases[] = {
      {"SIGTERM twice", {SIGTERM, SIGTERM}},
      {"SIGINT", {SIGINT}},
      {"harmless ones, then q", {SIGPIPE, SIGCHLD, SIGWINCH, SIGURG, SIGCONT}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    GatewaySetup setup;
    RunningGateway gateway(setup);
    ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
    for (const int signum : entry.signals) gateway.process().signal(signum);
    int status = -1000;
    if (entry.signals.front() == SIGPIPE) {
      EXPECT_FALSE(gateway.process().waitExit(status, 300ms));
      EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.taskManager.state"}).find("RUNNING"));
      status = gateway.quit();
    } else {
      ASSERT_TRUE(gateway.process().waitExit(status)) << gateway.process().output();
    }
    EXPECT_EQ(0, status) << gateway.process().output();
  }
}

// The writing end of the FIFO once a reader has opened it, within a bound
// only a program that never reads it reaches; -1 then. The open blocks
// until the reader comes; past the bound the test's own reader ends it.
int openOnceRead(const std::string& fifo) {
  std::future<int> opened = std::async(std::launch::async, [&fifo] { return ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); });
  if (opened.wait_for(20s) == std::future_status::ready) return opened.get();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int fd = opened.get();
  if (fd >= 0) ::close(fd);
  if (reader >= 0) ::close(reader);
  return -1;
}

// A stop asked for before the gateway runs: a stop signal while it reads
// its configuration (held there on a FIFO that the test writes to only
// after the signal), or the stop character in a file given as standard
// input, which is read to its end. The gateway starts, then stops as on
// any stop.
TEST(GatewayStop, AStopAskedForDuringTheStartComesOnceTheGatewayRuns) {
  const struct {
    const char* name;
    int signum;         // sent while the configuration is read, or 0
    const char* input;  // the standard input file's content, or null
  } cases[] = {
      {"SIGUSR1 while the configuration is read", SIGUSR1, nullptr},
      {"SIGTERM while the configuration is read", SIGTERM, nullptr},
      {"the stop character in a standard input file", 0, "q\n"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    GatewaySetup setup;
    std::unique_ptr<GatewayProcess> gateway;
    if (entry.input != nullptr) {
      const std::string input = setup.folder().file("input.txt");
      std::ofstream(input) << entry.input;
      std::string command = "exec " + std::string(QUORVEL_GATEWAY);
      for (const std::string& word : setup.arguments()) command += " '" + word + "'";
      gateway = std::make_unique<GatewayProcess>("/bin/sh", std::vector<std::string>{"-c", command + " < " + input},
                                                 setup.environment());
    } else {
      const std::string held = setup.folder().file("held.properties");
      ASSERT_EQ(0, ::mkfifo(held.c_str(), 0600));
      gateway = std::make_unique<GatewayProcess>(setup.arguments({"--global-config", held}), setup.environment());
      const int fd = openOnceRead(held);
      ASSERT_GE(fd, 0) << gateway->output();
      gateway->signal(entry.signum);
      const std::string text = "# read after the signal\n";
      EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
      ::close(fd);
    }
    int status = -1000;
    ASSERT_TRUE(gateway->waitExit(status, 60s)) << gateway->output();
    EXPECT_EQ(0, status) << gateway->output();
    EXPECT_EQ(1u, gateway->linesWith("quorvel.admin - Gateway Running").size()) << gateway->output();
    EXPECT_EQ(1u, gateway->linesWith("quorvel.admin - Gateway Stopped").size()) << gateway->output();
    EXPECT_EQ("", joined(problemLines(*gateway, setup.redefinedNames())));
  }
}

// "appweb" (any letter case) is the generic server: the documents only.
TEST(GatewayRunWebServer, ImplementationChoosesThePages) {
  const struct {
    const char* implementation;
    const char* status;
  } cases[] = {{"APPWEB", "404"}, {"shttpd", "405"}, {"", "405"}, {"other", "405"}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.implementation);
    GatewaySetup setup;
    setup.add(std::string("quorvel.webserver.impl=") + entry.implementation);
    RunningGateway gateway(setup);
    ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
    // The pages take the form's POST only.
    const std::string answer = fetch(setup.webUrl() + "/egi/reset-alarm-state.egi");
    EXPECT_EQ(entry.status, answer.substr(answer.rfind('\n') + 1)) << answer;
    EXPECT_NE(std::string::npos, fetch(setup.webUrl() + "/routing-rules.xml").find("<routing_rules>"));
    EXPECT_EQ(0, gateway.quit());
  }
}

// A web server that cannot be configured leaves the gateway running
// without pages and without the rules URL: the alarm state shows why
// calls fail.
TEST(GatewayRunWebServer, UnconfiguredLeavesTheRestRunningOnOrange) {
  GatewaySetup setup;
  setup.add("quorvel.webserver.configFile=" + setup.folder().file("missing.conf"));
  RunningGateway gateway(setup);
  ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
  EXPECT_EQ(1u, gateway.process().linesWith("ERROR quorvel.thread.WinApplication - failed to configure gateway web "
                                            "server").size());
  EXPECT_EQ(1u, gateway.process().linesWith("cannot read the web server configuration file " +
                                            setup.folder().file("missing.conf")).size());
  EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.taskManager.state"}).find("RUNNING"));
  EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.OAMManager.alarmState"}).find("ORANGE"));
  EXPECT_NE(std::string::npos, gateway.command("get-om", {"quorvel.om.OAMManager.lastAlarm"}).find("missing.conf"));
  EXPECT_EQ(0, gateway.quit());
}

// The shipped properties name their files under QUORVEL_HOME: a run from
// any folder, as a service runs, finds them. Here QUORVEL_HOME is a tree
// of the same layout whose web server listens on a free port.
TEST(GatewayRun, TheShippedPropertiesServeFromAnyFolder) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  GatewaySetup setup(PstnSide::shipped);
  TempDir home;
  std::filesystem::create_directories(home.file("gateway-app/config"));
  std::filesystem::create_directories(home.file("gateway"));
  std::filesystem::create_directory_symlink(setup.documentRoot(), home.file("gateway/webroot"));
  for (const char* name : {"pstn-resources-60.xml", "tone-definitions.conf", "keytrunk-sim.img", "dialogic"}) {
    std::filesystem::create_symlink(std::string(QUORVEL_SOURCE_DIR) + "/gateway-app/config/" + name,
                                    home.file(std::string("gateway-app/config/") + name));
  }
  std::ofstream(home.file("gateway-app/config/web-server.conf"))
      << "documentRoot = ${QUORVEL_HOME}/gateway/webroot\nport = " << setup.webPort()
      << "\nlistenAddress = 127.0.0.1\n";
  std::ofstream(setup.folder().file("ports.properties"))
      << "quorvel.oam.webServicePort=" << setup.soapPort() << "\nquorvel.gw.routingRulesUrl=" << setup.webUrl()
      << "/routing-rules.xml\nquorvel.gw.ws.blockingTimeMs=100\nquorvel.sip.userAgent.IPAddress=127.0.0.1:"
      << setup.sipPort() << "/udp\n";
  std::map<std::string, std::string> environment = setup.environment();
  environment["QUORVEL_HOME"] = home.path();
  GatewayProcess gateway({"--setcwd", "/", "--global-config",
                          std::string(QUORVEL_SOURCE_DIR) + "/gateway-app/config/gateway.properties",
                          "--global-config", setup.folder().file("ports.properties")},
                         environment);
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  ASSERT_EQ("", linesNotIdle(setup));
  EXPECT_FALSE(gateway.linesWith("Gateway Web Server serving " + home.path() + "/gateway/webroot").empty())
      << gateway.output();
  // A call the far end offers leaves over SIP to the callee the served
  // rules name.
  SippPeer callee("callee_answers.xml", setup.calleePort());
  EXPECT_EQ(0u, simctl(setup, {"dlg", "offer", "B2-T1", "ani=5551234", "dnis=5551234"}).rfind("ok ", 0));
  EXPECT_TRUE(gateway.waitForOutput("Call Connected")) << gateway.output();
  EXPECT_EQ("ok line=B2-T1", simctl(setup, {"dlg", "hangup", "B2-T1"}));
  EXPECT_EQ(0, callee.result().exitCode) << gateway.output();
  gateway.writeInput("q");
  int status = -1000;
  EXPECT_TRUE(gateway.waitExit(status));
  EXPECT_EQ(0, status) << gateway.output();
}

// Without QUORVEL_SIM_CONTROL the simulated boards serve the control
// socket the shipped properties name in the run's working folder: two runs
// from one tree, each in a folder of its own, do not share one.
TEST(GatewayRun, TheSimulationsSocketLiesInTheRunsFolder) {
  GatewaySetup setup(PstnSide::shipped);
  TempDir run;
  std::map<std::string, std::string> environment = setup.environment();
  environment.erase("QUORVEL_SIM_CONTROL");
  // The same files, named from the run's folder.
  std::vector<std::string> arguments = setup.arguments();
  ASSERT_EQ("--setcwd", arguments.at(0));
  for (std::size_t i = 2; i + 1 < arguments.size(); i += 2)
    arguments[i + 1] = std::filesystem::absolute(std::filesystem::path(arguments[1]) / arguments[i + 1]).string();
  arguments.at(1) = run.path();
  GatewayProcess gateway(arguments, environment);
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  // Once the lines are open, the boards serve their socket.
  ASSERT_EQ("", linesNotIdle(setup)) << gateway.output();
  const std::string socket = run.file("quorvel-sim.sock");
  EXPECT_TRUE(std::filesystem::is_socket(socket)) << gateway.output();
  EXPECT_FALSE(gateway.linesWith("simulation control socket " + socket).empty()) << gateway.output();
  EXPECT_EQ(0u, simctl(socket, {"dlg", "show", "calls"}).rfind("ok", 0));
  EXPECT_FALSE(std::filesystem::exists(setup.simControl()));
  EXPECT_FALSE(std::filesystem::exists(std::string(QUORVEL_SOURCE_DIR) + "/quorvel-sim.sock"));
  quitCleanly(gateway, setup);
}

// A 'q' to a program that has ended already goes nowhere: the test that
// sends it goes on to report the end rather than die of SIGPIPE.
TEST(GatewayStop, QuitToAnEndedProgramLeavesTheTestRunning) {
  GatewayProcess gateway({"--help"}, {});
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status));
  gateway.writeInput("q");
  EXPECT_EQ(0, status) << gateway.output();
}

TEST(GatewayStop, HungStopIsKilledThenTheProcessEnds) {
  GatewaySetup setup;
  setup.add("quorvel.killTimeoutSec=1");
  setup.add("quorvel.exitTimeoutSec=2");
  RunningGateway gateway(setup, {{"QUORVEL_STUB_HANG_ON_STOP", "1"}});
  ASSERT_TRUE(gateway.waitRunning()) << gateway.process().output();
  EXPECT_EQ(1, gateway.quit());
  EXPECT_FALSE(gateway.process().linesWith("hangs on stop").empty()) << gateway.process().output();
  EXPECT_EQ(std::string::npos, gateway.process().output().find("Gateway Stopped"));
}

TEST(GatewayStart, ProcessPriority) {
  const struct {
    const char* value;
    int status;
    const char* line;
  } cases[] = {
      {"high", 0, "Gateway Running"},
      {"bogus", 1,
       "ERROR quorvel.thread.WinApplication - Valid values for property quorvel.win32ProcessPriority are: "
       "\"NORMAL\" (default), \"HIGH\" or \"REALTIME\""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.value);
    // Only a privileged process may raise its priority.
    if (entry.status == 0 && ::geteuid() != 0) continue;
    GatewaySetup setup;
    setup.add(std::string("quorvel.win32ProcessPriority=") + entry.value);
    RunningGateway gateway(setup);
    EXPECT_TRUE(gateway.process().waitForOutput(entry.line)) << gateway.process().output();
    const int status = entry.status == 0 ? gateway.quit() : -1000;
    int ended = status;
    if (entry.status != 0) EXPECT_TRUE(gateway.process().waitExit(ended));
    EXPECT_EQ(entry.status, ended);
  }
}

// Without the right to raise its priority (no CAP_SYS_NICE, even for
// root), the gateway does not start.
TEST(GatewayStart, RefusedPriorityStopsTheStart) {
  GatewaySetup setup;
  setup.add("quorvel.win32ProcessPriority=HIGH");
  std::vector<std::string> arguments{"--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", QUORVEL_GATEWAY};
  for (const std::string& argument : setup.arguments()) arguments.push_back(argument);
  const ChildResult result = runProgram("/usr/bin/setpriv", arguments, setup.environment());
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(1, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find("Could not set base priority for process to \"HIGH\" as set via "
                                                  "quorvel.win32ProcessPriority"))
      << result.output;
  EXPECT_EQ(std::string::npos, result.output.find("Gateway Starting"));
}

}  // namespace
}  // namespace Quorvel::Testing
