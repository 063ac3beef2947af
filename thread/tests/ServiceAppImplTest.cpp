// The console and service frame, through a program frame of its own that
// records which of the program's operations ran, in order, and what the
// frame had given it by then. Its default logging set-up is counted and
// leaves log4cplus alone, so the log capture survives initialize().
#include <quorvel/ServiceAppImpl>

#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <ace/OS_NS_unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvel/Assertion>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

using namespace Quorvel;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::TempDir;

namespace {

// Usage texts, option errors, failed assertions and process lines are captured under this logger
// name.
const char* const s_szAppLogger = "quorvel.infra.Application";

// Stands in for a real program: its operations go through call(), which records the name and
// returns the prepared answer, so no service is installed, removed, started or stopped. The
// accessors open up protected state of the frame, such as the run mode and the service
// description, for the tests to check.
class FakeServiceApp : public ServiceAppImpl {
public:
  explicit FakeServiceApp(const char* serviceName = "quorvel-test") : ServiceAppImpl(serviceName) {}
  using ServiceAppImpl::initialize;

  // initialize() with "fake" as argument 0; the frame keeps the argument
  // pointers, so the texts live as long as the object.
  bool initialize(const std::vector<std::string>& arguments) {
    // All strings are in place before the first pointer is taken, because a vector that grows
    // later could move them and leave the pointers dangling.
    m_arguments.assign(1, "fake");
    m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : m_arguments) argv.push_back(argument.data());
    // The count includes the program name, so {"--console"} is passed on as two arguments.
    return ServiceAppImpl::initialize(static_cast<int>(argv.size()), argv.data());
  }

  // What each operation of the program answers; true when not told.
  void answer(const std::string& operation, bool result) { m_answers[operation] = result; }
  const std::vector<std::string>& calls() const { return m_calls; }
  void clearCalls() { m_calls.clear(); }
  int defaultLoggingSetUps() const { return m_iDefaultLoggingSetUps; }
  // With a count of 1 the first set-up succeeds and the second fails, which is how a test reaches
  // the service's own set-up without breaking the first.
  void failLoggingSetUpsAfter(int count) { m_iLoggingSetUpsThatSucceed = count; }
  const std::vector<std::string>& dependenciesAtInstall() const { return m_dependenciesAtInstall; }
  const std::string& descriptionAtInstall() const { return m_strDescriptionAtInstall; }

  const Fallible<RunMode>& runMode() const { return m_runMode; }
  const std::string& serviceName() const { return m_strServiceName; }
  const std::string& serviceDescription() const { return m_strServiceDescription; }

  bool start() override { return call("start"); }
  bool stop() override { return call("stop"); }
  bool waitUntilDone() override { return call("waitUntilDone"); }
  LimitedObjPtr<TaskStateObserver> getTaskStateObserver() override { return nullptr; }

protected:
  using ApplicationImpl::configureLoggerDefault;
  // The counter rises before the comparison, so a failed set-up is counted too. With a limit of 1
  // the calls compare 1 <= 1, which succeeds, and then 2 <= 1, which fails.
  bool configureLoggerDefault() override { return ++m_iDefaultLoggingSetUps <= m_iLoggingSetUpsThatSucceed; }

  bool runService() override { return call("runService"); }
  bool CmdInstallService() override {
    // Copied during the command, so a test sees what the frame had stored by the time it gave the
    // order, and not what it may hold later.
    m_dependenciesAtInstall = m_serviceDependencyVector;
    m_strDescriptionAtInstall = m_strServiceDescription;
    return call("CmdInstallService");
  }
  bool CmdRemoveService() override { return call("CmdRemoveService"); }
  bool CmdStartService() override { return call("CmdStartService"); }
  bool CmdStopService() override { return call("CmdStopService"); }
  bool configure_i(const ROConfiguration&) override { return call("configure_i"); }

private:
  bool call(const std::string& operation) {
    // Recorded before the answer is looked up, so an operation that fails still appears in
    // calls(). After answer("start", false), a start() adds "start" and returns false.
    m_calls.push_back(operation);
    const auto it = m_answers.find(operation);
    return it == m_answers.end() || it->second;
  }

  std::vector<std::string> m_arguments;
  std::map<std::string, bool> m_answers;
  std::vector<std::string> m_calls;
  int m_iDefaultLoggingSetUps = 0;
  // The largest int means that the set-ups succeed unless a test lowers the limit.
  int m_iLoggingSetUpsThatSucceed = std::numeric_limits<int>::max();
  std::vector<std::string> m_dependenciesAtInstall;
  std::string m_strDescriptionAtInstall;
};

std::string processId() { return std::to_string(ACE_OS::getpid()); }

// The command line as the frame shows it.
std::string commandLine(const std::vector<std::string>& arguments) {
  // Must match the text that the frame prints after "Actual command line : ", with "fake" first
  // and one blank before each argument.
  std::string line = "fake";
  for (const auto& argument : arguments) line += " " + argument;
  return line;
}

}  // namespace

// Works through two tables. Refused command lines must make initialize() fail with one error
// followed by the usage text; accepted ones must yield the expected mode and lead run() to the
// matching operation.
TEST(ServiceApp, RunModeOptionsAreCheckedAndPickTheMode) {
  struct Refused {
    std::vector<std::string> arguments;
    const char* error;
  };
  // The order of the names in a conflict message does not follow the command line: "--stop-service
  // --service" and "--service --start-service" both name 'service' first. The last two rows show
  // that 'svc-depend' is refused both alone and next to a different command.
  const std::vector<Refused> refused = {
      {{"--console", "--service"}, "Conflicting options 'console' and 'service'."},
      {{"--service", "--start-service"}, "Conflicting options 'service' and 'start-service'."},
      {{"--stop-service", "--service"}, "Conflicting options 'service' and 'stop-service'."},
      {{"--service", "--install-service"}, "Conflicting options 'service' and 'install-service'."},
      {{"--install-service", "--console"}, "Conflicting options 'console' and 'install-service'."},
      {{"--service", "--remove-service"}, "Conflicting options 'service' and 'remove-service'."},
      {{"--start-service", "--stop-service"}, "Conflicting options 'stop-service' and 'start-service'."},
      {{"--install-service", "--remove-service"}, "Conflicting options 'remove-service' and 'install-service'."},
      {{"--svc-depend", "Tcpip"}, "Option 'svc-depend' requires option 'install-service'."},
      {{"--start-service", "--svc-depend", "Tcpip"}, "Option 'svc-depend' requires option 'install-service'."},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(commandLine(c.arguments));
    FakeServiceApp app;
    // In place before initialize(), since that is where the options are checked and the errors
    // logged.
    LogCapture capture(s_szAppLogger, TRACE);
    EXPECT_FALSE(app.initialize(c.arguments));
    EXPECT_THAT(capture.messages(ERROR), ElementsAre(c.error));
    const auto info = capture.messages(INFO);
    ASSERT_EQ(info.size(), 1u);
    // The usage text is compared at both ends, so the option list in between can change without
    // touching this test.
    EXPECT_THAT(info[0], StartsWith("Usage : fake [options]\n"));
    EXPECT_THAT(info[0], EndsWith("\nActual command line : " + commandLine(c.arguments)));
    // A refused command line is turned down before the program's own configure_i() is reached.
    EXPECT_THAT(app.calls(), IsEmpty());
  }

  struct Accepted {
    std::vector<std::string> arguments;
    ServiceAppImpl::RunMode mode;
    std::vector<std::string> calls;   // by initialize() and run()
  };
  // The first entry comes from initialize(), the other two from run().
  const std::vector<std::string> console{"configure_i", "start", "waitUntilDone"};
  // A start, stop, install or remove command has no configure_i in its list, because the program
  // is not configured for it. Note that "--console" gives way to "--stop-service", while the table
  // above has it refused together with "--install-service".
  const std::vector<Accepted> accepted = {
      {{}, ServiceAppImpl::CONSOLE_MODE, console},
      {{"--console"}, ServiceAppImpl::CONSOLE_MODE, console},
      {{"--service"}, ServiceAppImpl::SERVICE_MODE, {"configure_i", "runService"}},
      {{"--start-service"}, ServiceAppImpl::START_SERVICE_MODE, {"CmdStartService"}},
      {{"--stop-service"}, ServiceAppImpl::STOP_SERVICE_MODE, {"CmdStopService"}},
      {{"--install-service"}, ServiceAppImpl::INSTALL_SERVICE_MODE, {"CmdInstallService"}},
      {{"--remove-service"}, ServiceAppImpl::REMOVE_SERVICE_MODE, {"CmdRemoveService"}},
      {{"--console", "--stop-service"}, ServiceAppImpl::STOP_SERVICE_MODE, {"CmdStopService"}},
      // Install and remove win over a start or stop given with them.
      {{"--install-service", "--start-service"}, ServiceAppImpl::INSTALL_SERVICE_MODE, {"CmdInstallService"}},
      {{"--stop-service", "--install-service"}, ServiceAppImpl::INSTALL_SERVICE_MODE, {"CmdInstallService"}},
      {{"--remove-service", "--start-service"}, ServiceAppImpl::REMOVE_SERVICE_MODE, {"CmdRemoveService"}},
      {{"--stop-service", "--remove-service"}, ServiceAppImpl::REMOVE_SERVICE_MODE, {"CmdRemoveService"}},
      {{"--install-service", "--svc-depend", "Tcpip"}, ServiceAppImpl::INSTALL_SERVICE_MODE, {"CmdInstallService"}},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(commandLine(c.arguments));
    FakeServiceApp app;
    LogCapture capture(s_szAppLogger, TRACE);
    // On failure the captured messages are printed, since they hold the reason for the refusal.
    ASSERT_TRUE(app.initialize(c.arguments)) << ::testing::PrintToString(capture.messages());
    ASSERT_TRUE(app.runMode().valid());
    // getValue() is read after the validity check above it, which ends the test if no mode was
    // set.
    EXPECT_EQ(app.runMode().getValue(), c.mode);
    // A service sets its logging up again, as a service logs.
    EXPECT_EQ(app.defaultLoggingSetUps(), c.mode == ServiceAppImpl::SERVICE_MODE ? 2 : 1);
    EXPECT_TRUE(app.run());
    // Compares the whole sequence from both phases, so an extra, missing or misplaced call fails
    // the row.
    EXPECT_EQ(app.calls(), c.calls);
    EXPECT_THAT(capture.messages(ERROR), IsEmpty());
  }
}

TEST(ServiceApp, InstallTakesItsDependenciesInOrderAndAppliesNoConfiguration) {
  TempDir dir;
  const std::string properties = dir.file("service.properties");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before initialize() is given its path.
  std::ofstream(properties) << "test.serviceApp.marker = loaded\n";

  FakeServiceApp app("QuorvelGateway");
  app.setServiceDescription("Performs VoIP <--> PSTN protocol conversion");
  // The two dependencies are split by another option on purpose: repeated "--svc-depend" options
  // have to add up, in the order given, and not replace one another.
  ASSERT_TRUE(app.initialize({"--install-service", "--svc-depend", "Tcpip", "--global-config", properties,
                              "--svc-depend", "Dhcp"}));
  EXPECT_THAT(app.calls(), IsEmpty());   // no configure_i
  std::string marker;
  // The file exists and was named on the command line, yet its marker cannot be found, so an
  // install does not load the global configuration.
  EXPECT_FALSE(app.getConfig()->getStringParameter("test.serviceApp.marker", marker)) << marker;

  EXPECT_TRUE(app.run());
  EXPECT_THAT(app.calls(), ElementsAre("CmdInstallService"));
  // Read from the copy made inside the install command, which proves that the list was complete
  // before the command ran.
  EXPECT_THAT(app.dependenciesAtInstall(), ElementsAre("Tcpip", "Dhcp"));
  EXPECT_EQ(app.descriptionAtInstall(), "Performs VoIP <--> PSTN protocol conversion");
  EXPECT_EQ(app.serviceName(), "QuorvelGateway");
}

// Each operation is told to fail, and run() has to hand that failure on to its caller.
TEST(ServiceApp, RunAnswersWhatTheProgramAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--service", "runService"},
      {"--install-service", "CmdInstallService"},
      {"--remove-service", "CmdRemoveService"},
      {"--start-service", "CmdStartService"},
      {"--stop-service", "CmdStopService"},
  };
  for (const auto& [option, operation] : cases) {
    SCOPED_TRACE(option);
    FakeServiceApp app;
    app.answer(operation, false);
    ASSERT_TRUE(app.initialize({option}));
    // For "--service" this removes the configure_i recorded by initialize(); the other modes have
    // recorded nothing yet. What remains afterwards comes from run().
    app.clearCalls();
    EXPECT_FALSE(app.run());
    EXPECT_THAT(app.calls(), ElementsAre(operation));
  }
}

// Goes through all four pairs of answers. The wait is expected even after a failed start, and the
// result is true when both steps succeed: a start that fails and a wait that succeeds still give
// false.
TEST(ServiceApp, ConsoleRunWaitsEvenWhenTheStartFails) {
  struct Case {
    bool started;
    bool done;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << "start " << c.started << ", wait " << c.done);
    FakeServiceApp app;
    app.answer("start", c.started);
    app.answer("waitUntilDone", c.done);
    ASSERT_TRUE(app.initialize({}));
    app.clearCalls();
    // Created after initialize(), so the three lines counted below all come from run().
    LogCapture capture(s_szAppLogger, DEBUG);
    EXPECT_EQ(app.run(), c.started && c.done);
    EXPECT_THAT(app.calls(), ElementsAre("start", "waitUntilDone"));
    const auto debug = capture.messages(DEBUG);
    ASSERT_EQ(debug.size(), 3u) << ::testing::PrintToString(debug);
    // The order is fixed: the process id first, then the mode, and the elapsed time once the
    // program has finished.
    EXPECT_EQ(debug[0], "Process Id = " + processId());
    EXPECT_EQ(debug[1], "NOT running as a service");
    // The measured times differ from run to run, so the labels are checked and the numbers are
    // not.
    EXPECT_THAT(debug[2], StartsWith("Process " + processId() + " elapsed time : real="));
    EXPECT_THAT(debug[2], HasSubstr(" kernel="));
    EXPECT_THAT(debug[2], HasSubstr(" k+u="));
  }
}

// Both kinds of request leave initialize() successful but the run mode unset, and run() then
// succeeds without calling the program. Option pairs that would otherwise be refused are included
// to show that the check is skipped.
TEST(ServiceApp, HelpAndParameterInformationRunNothing) {
  struct Case {
    std::vector<std::string> arguments;
    bool usage;   // the help text is logged by run()
  };
  // Nothing runs, so the run-mode options are neither checked nor acted on.
  const std::vector<Case> cases = {
      {{"-h"}, true},
      {{"--help", "--service", "--console"}, true},
      {{"--get-param-info", "no.such.parameter"}, false},
      {{"--get-param-info", "no.such.parameter", "--install-service", "--remove-service"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    FakeServiceApp app;
    ASSERT_TRUE(app.initialize(c.arguments));
    // The mode stays invalid even in the rows that name a service option.
    EXPECT_FALSE(app.runMode().valid());
    EXPECT_EQ(app.defaultLoggingSetUps(), 1);
    app.clearCalls();
    // Starts after initialize(), so a usage text found here was logged by run().
    LogCapture capture(s_szAppLogger, TRACE);
    EXPECT_TRUE(app.run());
    EXPECT_THAT(app.calls(), IsEmpty());
    // The process id is logged even when nothing runs; the console line, checked next, is not.
    EXPECT_TRUE(capture.contains(DEBUG, "Process Id = " + processId()));
    EXPECT_FALSE(capture.contains(DEBUG, "NOT running as a service"));
    const auto info = capture.messages(INFO);
    if (!c.usage) {
      // Parameter information leaves no INFO message under this logger, so the row ends here.
      EXPECT_THAT(info, IsEmpty());
      continue;
    }
    ASSERT_EQ(info.size(), 1u);
    EXPECT_THAT(info[0], StartsWith("Usage : fake [options]\nAllowed options:\n"));
    // The blank after an option name keeps it from matching a longer name that begins the same
    // way, and "arg" shows that 'svc-depend' takes a value.
    for (const char* text :
         {"  --console ", "run the application from the console (default)", "  --service ",
          "run the application as a service or daemon", "  --start-service ", "starts the application service",
          "  --stop-service ", "stops the application service", "  --install-service ",
          "installs the application service", "  --svc-depend arg ", "when installing a service, add dependencies",
          "  --remove-service ", "removes (uninstalls) the application service"}) {
      EXPECT_THAT(info[0], HasSubstr(text));
    }
  }
}

// Covers the two places where configuration can fail. Both make initialize() return false, and the
// recorded calls tell them apart.
TEST(ServiceApp, FailedConfigurationStopsTheStart) {
  TempDir dir;
  {
    SCOPED_TRACE("the program's own step fails");
    FakeServiceApp app;
    // The frame's own configuration succeeds here, so configure_i() is reached and its answer
    // decides the result.
    app.answer("configure_i", false);
    EXPECT_FALSE(app.initialize({"--console"}));
    EXPECT_THAT(app.calls(), ElementsAre("configure_i"));
  }
  {
    SCOPED_TRACE("the frame's step fails first");
    FakeServiceApp app;
    // The named file does not exist, so the frame fails before it gets to configure_i() and the
    // list of calls stays empty.
    EXPECT_FALSE(app.initialize({"--service", "--global-config", dir.file("missing.properties")}));
    EXPECT_THAT(app.calls(), IsEmpty());
  }
}

TEST(ServiceApp, ServiceWhoseLoggingSetUpFailsReportsItAndKeepsTheServiceMode) {
  // With abort-on-assert switched on, the failing assertion would end the test process instead of
  // being logged.
  ASSERT_FALSE(Assertion::getAbortOnAssert());
  FakeServiceApp app;
  // The first set-up has to succeed; the second, made for the service mode, is the one that fails.
  app.failLoggingSetUpsAfter(1);
  LogCapture capture(s_szAppLogger, TRACE);
  // A failed second set-up is reported as an error but does not make initialize() fail.
  ASSERT_TRUE(app.initialize({"--service"}));
  EXPECT_EQ(app.defaultLoggingSetUps(), 2);
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  // The comparison stops at "line=", so moving code within the source file does not break it.
  EXPECT_THAT(capture.messages(ERROR)[0],
              StartsWith("Assertion failed (configureLoggerDefault()) file=ServiceAppImpl.cpp line="));
  EXPECT_EQ(app.runMode().getValue(), ServiceAppImpl::SERVICE_MODE);
}

TEST(ServiceApp, RunConsoleModeRefusesTheServiceModeAndUnknownModes) {
  ASSERT_FALSE(Assertion::getAbortOnAssert());
  FakeServiceApp app;
  LogCapture capture(s_szAppLogger, TRACE);

  // The mode is passed directly, without initialize(). The assertion refuses it before the console
  // line is logged, so no DEBUG message appears.
  EXPECT_FALSE(app.runConsoleMode(ServiceAppImpl::SERVICE_MODE));
  ASSERT_EQ(capture.messages(ERROR).size(), 1u);
  EXPECT_THAT(capture.messages(ERROR)[0],
              StartsWith("Assertion failed (in_runMode != SERVICE_MODE) file=ServiceAppImpl.cpp line="));
  EXPECT_THAT(capture.messages(DEBUG), IsEmpty());

  // Removes the assertion message, so the lists below hold what the second call logs.
  capture.clear();
  // The cast gives a mode that the frame does not handle. This one passes the assertion and gets
  // as far as the console line before it is refused by number.
  EXPECT_FALSE(app.runConsoleMode(static_cast<ServiceAppImpl::RunMode>(6)));
  EXPECT_THAT(capture.messages(DEBUG), ElementsAre("NOT running as a service"));
  EXPECT_THAT(capture.messages(ERROR), ElementsAre("unexpected RunMode : 6"));
  EXPECT_THAT(app.calls(), IsEmpty());
}

TEST(ServiceApp, NamesAndDescription) {
  // A null name gives the service a placeholder text, while getName() becomes empty; the two are
  // separate values and differ here.
  FakeServiceApp unnamed(nullptr);
  EXPECT_EQ(unnamed.serviceName(), "???ServiceName???");
  EXPECT_EQ(unnamed.getName(), "");
  EXPECT_EQ(unnamed.serviceDescription(), "");

  FakeServiceApp named("QuorvelGateway");
  EXPECT_EQ(named.serviceName(), "QuorvelGateway");
  EXPECT_EQ(named.getName(), "QuorvelGateway");
  named.setServiceDescription("the gateway");
  EXPECT_EQ(named.serviceDescription(), "the gateway");
  // Null clears a description set earlier and does not keep the old one.
  named.setServiceDescription(nullptr);
  EXPECT_EQ(named.serviceDescription(), "");

  // The option names come without the leading dashes that the command line needs.
  EXPECT_STREQ(ServiceAppImpl::getServiceOptionName(), "service");
  EXPECT_STREQ(ServiceAppImpl::getInstallServiceOptionName(), "install-service");
  EXPECT_STREQ(ServiceAppImpl::getServiceDependOptionName(), "svc-depend");
}
