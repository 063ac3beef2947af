/*
 * Drives an OAMManager through its operator commands and checks the success flag and the exact
 * text of the answers. Most tests share a fixture that initialises a manager with a crash folder,
 * starts it at the first command and stops it at the end; reporters and handlers can therefore be
 * added before it runs. Log levels, the global configuration, PATH and the host query belong to
 * the whole process, so tests that change a level, PATH or the query put it back. Answers are
 * compared word for word, so a changed message in the manager needs a change here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <net/HostInfo.h>
#include <quorvel/ParameterHashMap>
#include <quorvel/FileAppender>
#include <quorvel/GlobalConfig>
#include <quorvel/StaticAccountMemAllocator>

#include "OAMManager.h"
#include "OAMTestSupport.h"
#include "SoapOAMCommand.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

using ExecResult = SoapOAM::SoapOAM__OAMCommandExecResult;

// A manager initialised with a crash path in a folder of the test's own.
class ManagerFixture : public ::testing::Test {
protected:
  // Both members are complete before this body runs, so the folder exists when its path goes into
  // the configuration.
  ManagerFixture() { EXPECT_TRUE(m_manager.initialize(configuration(m_crashDir))); }
  // The manager's task is stopped and waited for here, before the members it may still be using
  // are destroyed.
  ~ManagerFixture() override { stopAndWait(m_manager); }

  static TSHandle<ROConfiguration> configuration(const TempDir& crashDir) {
    auto* parameters = new ParameterHashMap;
    parameters->setStringParameter("quorvel.infra.coreDump.writeOnCrash.path", crashDir.file("crash.dmp").c_str());
    return TSHandle<ROConfiguration>(parameters);
  }

  // Starts the manager if it is not yet running, so a test may issue several commands in a row.
  // The check on executeCommand says only that an answer came in time: a refused or unknown
  // command also passes it, and its outcome is in m_bExecSuccess of the result.
  ExecResult execute(const char* name, std::initializer_list<const char*> arguments = {}) {
    if (m_manager.getTaskState() == Task::STOPPED_STATE) {
      EXPECT_TRUE(m_manager.start());
    }
    SoapOAMCommand cmd(name);
    for (const char* argument : arguments) cmd.pushBackArg(argument);
    ExecResult result;
    EXPECT_TRUE(m_manager.executeCommand(cmd, result, longTimeout())) << cmd;
    return result;
  }

  // Asks for one OM and returns its value as text. An unknown OM fails the calling test here, so
  // tests of refusals use execute instead.
  std::string om(const char* name) {
    const ExecResult result = execute("get-om", {name});
    EXPECT_TRUE(result.m_bExecSuccess) << name;
    return result.m_strStatusText;
  }

  // Declared before the manager so that it is destroyed after it.
  TempDir m_crashDir;
  OAMManager m_manager{"OAM Manager"};
};

using OAMManagerCommands = ManagerFixture;

TEST_F(OAMManagerCommands, FreshAlarmStateIsGreenWithoutAskingAnyReporter) {
  // The reporter offers a different value under the manager's own OM name. The answer must be the
  // manager's, and the count of questions must stay 0.
  auto* reporter = new ReporterTask("reporter", {{"quorvel.om.OAMManager.alarmState", "from the reporter"}});
  m_manager.addOMReporter(OAMManager::OMReporterPtr(reporter));
  ASSERT_TRUE(reporter->startAndWaitRunning());
  EXPECT_EQ("GREEN", om("quorvel.om.OAMManager.alarmState"));
  // Without an alarm the last alarm is an empty text, not an unknown OM.
  EXPECT_EQ("", om("quorvel.om.OAMManager.lastAlarm"));
  EXPECT_EQ(0, reporter->questions);
}

TEST_F(OAMManagerCommands, WrongUsageAnswersTheUsageText) {
  // Covers too few and too many arguments, and a right count with a bad value: set-log-level with
  // "x" puts the reason in front of the same usage text.
  const struct {
    const char* name;
    std::initializer_list<const char*> arguments;
    const char* text;
  } cases[] = {
      {"get-om", {}, "usage: get-om om-name"},
      {"get-om", {"a", "b"}, "usage: get-om om-name"},
      {"set-param", {"quorvel.gw.ws.blockingTimeMs"}, "usage: set-param param-name param-value"},
      {"set-log-level", {"DEBUG_LOG_LEVEL", "quorvel", "x"},
       "Incorrect Usage\nusage : set-log-level log-level [logger-name]"},
      {"set-log-level", {"x"}, "Invalid log level : x. Incorrect Usage\nusage : set-log-level log-level [logger-name]"},
      {"reset-alarm-state", {"now"}, "Incorrect Usage\nusage : reset-alarm-state"},
      {"dump-core", {}, "Incorrect Usage\nusage : dump-core core-path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecResult result = execute(c.name, c.arguments);
    EXPECT_FALSE(result.m_bExecSuccess);
    EXPECT_EQ(c.text, result.m_strStatusText);
  }
}

TEST_F(OAMManagerCommands, SetParamWritesTheGlobalConfiguration) {
  ExecResult result = execute("set-param", {"quorvel.gw.ws.blockingTimeMs", "1500"});
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("Successfully set parameter quorvel.gw.ws.blockingTimeMs to 1500", result.m_strStatusText);
  // The value was sent as text; reading it back as an integer shows that it reached the
  // configuration in a usable form.
  int value = 0;
  EXPECT_TRUE(GlobalConfig::getInstance()->getIntParameter("quorvel.gw.ws.blockingTimeMs", value));
  EXPECT_EQ(1500, value);

  // The refused value is repeated with its blanks, hence the two spaces after "to" and the one at
  // the end of the expected text.
  result = execute("set-param", {"quorvel.no.such.parameter", " 7 "});
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("Failed to set parameter quorvel.no.such.parameter to  7 ", result.m_strStatusText);
}

TEST_F(OAMManagerCommands, SetLogLevelNamesTheLoggerOrTheTopOne) {
  // The logger has to exist before the command names it, since a name that no logger has is
  // refused.
  Logger named("quorvel.oam.test.levels");
  Logger top;
  // The top logger is shared by the whole test program, so its level is saved here and restored at
  // the end.
  const LogLevel topLevel = top.getLogLevel();
  // Level names are accepted in lower case here and in upper case below.
  ExecResult result = execute("set-log-level", {"debug_log_level", "quorvel.oam.test.levels"});
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("Success", result.m_strStatusText);
  EXPECT_EQ(DEBUG, named.getLogLevel());
  result = execute("set-log-level", {"FATAL_LOG_LEVEL"});
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ(FATAL, top.getLogLevel());
  top.setLogLevel(topLevel);
}

// Only a logger the program has or makes takes a level: any other name
// would make a logger for good, so that typed names grow the process.
TEST_F(OAMManagerCommands, SetLogLevelRefusesANameNoLoggerHas) {
  LogCapture log("quorvel.oam.manager", INFO);
  // Making the leaf also makes its parent name acceptable, though no logger object is asked for
  // under the parent name.
  Logger made("quorvel.oam.test.made.leaf");
  // A name of 400 KiB shows that the answer and the log line repeat only its first 100 characters.
  const std::string huge = "quorvel.oam.test." + std::string(400 * 1024, 'x');
  const LogLevel topLevel = Logger().getLogLevel();
  // exists looks a name up without making a logger. If this one were already there, its success
  // below would not show that a name can be accepted before its logger is made.
  ASSERT_FALSE(log4cplus::Logger::exists("quorvel.cdr.pstn")) << "made at the first PSTN call only";
  const struct {
    std::string name;
    const char* answer;  // null for "no logger named <name cut to 100>"
  } cases[] = {
      {"quorvel.oam.test.made.leaf", "Success"},
      {"quorvel.oam.test.made", "Success"},    // the parent of a made one
      {"quorvel.cdr.pstn", "Success"},         // made at the first PSTN call
      {"quorvel.pstn.BidirStateMachine", "Success"},  // the parent of per-channel names
      {"quorvel.oam.test.noSuchLogger", nullptr},
      {"quorvel.oam.test.made.lea", nullptr},
      {huge, nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::string shown = c.name.substr(0, 100);
    SCOPED_TRACE(shown);
    log.clear();
    // Taken before the command, so that the refusal branch can tell whether the command itself
    // made a logger.
    const bool existed = log4cplus::Logger::exists(c.name);
    const ExecResult result = execute("set-log-level", {"DEBUG_LOG_LEVEL", c.name.c_str()});
    if (c.answer != nullptr) {
      EXPECT_TRUE(result.m_bExecSuccess);
      EXPECT_EQ(c.answer, result.m_strStatusText);
      EXPECT_EQ(DEBUG, Logger(c.name).getLogLevel());
      // NOT_SET makes the logger inherit its level from its parent again, so DEBUG does not leak
      // into later tests.
      Logger(c.name).setLogLevel(NOT_SET);
    } else {
      EXPECT_FALSE(result.m_bExecSuccess);
      EXPECT_EQ("no logger named " + shown, result.m_strStatusText);
      // A refusal leaves exactly one line at INFO, the same text as the answer; the capture is
      // cleared for each case.
      EXPECT_EQ(std::vector<std::string>{"no logger named " + shown}, log.messages(INFO));
      EXPECT_EQ(existed, log4cplus::Logger::exists(c.name));
    }
  }
  EXPECT_EQ(topLevel, Logger().getLogLevel()) << "an empty name is not the whole tree";
}

TEST_F(OAMManagerCommands, ResetAlarmStateGivesGreen) {
  // The event goes straight to the appender, so the result depends on no logger's level. An ERROR
  // event turns the state ORANGE and its message becomes the last alarm.
  m_manager.getAlarmStateAppender().doAppend(
      log4cplus::spi::InternalLoggingEvent("quorvel.test", ERROR, "broken", __FILE__, __LINE__));
  EXPECT_EQ("ORANGE", om("quorvel.om.OAMManager.alarmState"));
  EXPECT_EQ("broken", om("quorvel.om.OAMManager.lastAlarm"));
  const ExecResult result = execute("reset-alarm-state");
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("Success", result.m_strStatusText);
  EXPECT_EQ("GREEN", om("quorvel.om.OAMManager.alarmState"));
}

// A log file that failed before the manager came (a disk full at the
// start) raises the alarm all the same, though its failure is told once.
TEST(OAMManagerAlarm, ALogFileFailingBeforeTheManagerCameRaisesIt) {
  log4cplus::helpers::Properties properties;
  // On Linux /dev/full can be opened, but writes to it fail with "No space left on device", which
  // gives a full disk on demand.
  properties.setProperty("File", "/dev/full");
  const log4cplus::SharedAppenderPtr file(new FileAppender(properties));
  LogCapture told("quorvel.infra.FileAppender");
  file->doAppend(log4cplus::spi::InternalLoggingEvent("quorvel.test", INFO, "lost", nullptr, -1));
  const std::string text = "Cannot write to /dev/full: No space left on device";
  // The failure must have been told before the manager is built; otherwise the test could pass by
  // the manager simply seeing the first report.
  ASSERT_TRUE(told.waitFor(ERROR, text));

  OAMManager manager("OAM Manager");
  const AlarmStateAppender& alarm = manager.getAlarmStateAppender();
  // The report is logged on the file appenders' own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the alarm is up. The deadline turns a report that never comes into a failed check
  // instead of an endless loop.
  while (alarm.getAlarmState() != AlarmStateAppender::ORANGE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Ends the test if the state is wrong, because the next line dereferences the alarm event.
  ASSERT_EQ(AlarmStateAppender::ORANGE, alarm.getAlarmState());
  EXPECT_EQ(text, alarm.getAlarmEvent()->getMessage());
  file->close();
}

TEST_F(OAMManagerCommands, MemAccountInfoOfAKnownAndAnUnknownAccount) {
  const char* account = "oam-test-account";
  // The allocation makes the account known, and the block stays allocated while the command runs.
  void* block = StaticAccountMemAllocator::allocate(24, account);
  const ExecResult result = execute("get-mem-account-info", {account, "oam-test-no-such-account"});
  // Freed before the checks, so a failing assertion that leaves the test early does not leak the
  // block.
  StaticAccountMemAllocator::deallocate(block, 24, account);
  // One unknown account makes the whole command fail, yet the answer still holds a line for each
  // account, in the order asked.
  EXPECT_FALSE(result.m_bExecSuccess);
  const std::string& text = result.m_strStatusText;
  const auto lineFeed = text.find('\n');
  ASSERT_NE(std::string::npos, lineFeed) << text;
  EXPECT_EQ(0u, text.find("oam-test-account : account-id=")) << text;
  EXPECT_EQ("oam-test-no-such-account  : failed to retrieve memory accounting information", text.substr(lineFeed + 1));
}

TEST_F(OAMManagerCommands, SupportedListBeginsWithGetOmAndSetParam) {
  const ExecResult result = execute("no-such-command");
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ(0u, result.m_strStatusText.find("Command not supported. Supported commands :\nget-om\nset-param\n"))
      << result.m_strStatusText;
  for (const char* name : {"set-log-level", "reset-alarm-state", "get-mem-account-info", "dump-core"}) {
    // The line feed in front ties the match to the start of a line, so a name inside another line
    // does not count.
    EXPECT_NE(std::string::npos, result.m_strStatusText.find(std::string("\n") + name)) << name;
  }
}

// An OM that no one reports is the operator's mistake, answered and logged
// at INFO.
TEST_F(OAMManagerCommands, GetOmOfAnUnknownOMIsRefusedWithItsName) {
  // The value is an integer here and comes back as the text "4".
  auto* reporter = new ReporterTask("reporter", {{"quorvel.om.test.known", 4}});
  m_manager.addOMReporter(OAMManager::OMReporterPtr(reporter));
  ASSERT_TRUE(reporter->startAndWaitRunning());
  LogCapture capture("quorvel.oam.manager", DEBUG);
  EXPECT_EQ("4", om("quorvel.om.test.known"));
  const ExecResult result = execute("get-om", {"quorvel.om.no.such"});
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ("unknown OM quorvel.om.no.such", result.m_strStatusText);
  // The whole INFO list is compared, so the successful question before it must not have logged at
  // that level.
  EXPECT_EQ(capture.messages(INFO), std::vector<std::string>{"Refused get-om quorvel.om.no.such : unknown OM "
                                                             "quorvel.om.no.such"});
  EXPECT_TRUE(capture.messages(WARN).empty());
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST_F(OAMManagerCommands, GetOmAndSetParamAreNotSupportedOnTheAsynchronousPath) {
  // No execute call is made in this test, so the manager has to be started by hand.
  ASSERT_TRUE(m_manager.start());
  for (const char* name : {"get-om", "set-param"}) {
    SCOPED_TRACE(name);
    // The manager's own executeCommand answers these two names, as other tests show; the
    // executer's form, called by its qualified name, does not. One argument serves both: set-param
    // would need two, but the command is refused before its usage is looked at.
    SoapOAMCommand cmd(name);
    cmd.pushBackArg("quorvel.om.OAMManager.alarmState");
    ExecResult result;
    // The executer's own synchronous form posts the command to the queue.
    ASSERT_TRUE(m_manager.OAMCmdExecuterTaskImpl::executeCommand(cmd, result, longTimeout()));
    EXPECT_FALSE(result.m_bExecSuccess);
    EXPECT_EQ(0u, result.m_strStatusText.find("Command not supported.")) << result.m_strStatusText;
  }
}

TEST_F(OAMManagerCommands, AddedHandlerAnswersAndANameIsTakenOnce) {
  auto* handler = new FixedHandler("start-record timeslot file", 2, "recording");
  EXPECT_TRUE(m_manager.addCmdExecutionHandler("start-record", OAMManager::CmdExecutionHandlerPtr(handler)));
  // The name is already taken by the built-in command, so the add returns false. The last check
  // shows that the built-in handler still answers, with its own usage text.
  EXPECT_FALSE(m_manager.addCmdExecutionHandler(
      "dump-core", OAMManager::CmdExecutionHandlerPtr(new FixedHandler("dump-core", 0, "other"))));
  const ExecResult result = execute("start-record", {"5", "abc.vox"});
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("recording", result.m_strStatusText);
  EXPECT_EQ("Incorrect Usage\nusage : dump-core core-path", execute("dump-core").m_strStatusText);
}

// Stands a shell script in for gcore on the PATH: gdb itself is tried by
// the platform layer's tests, in a process without sanitizer shadow memory.
class DumpCore : public ManagerFixture {
protected:
  // The old PATH is saved before the body replaces it; an unset PATH is kept as an empty string,
  // since a std::string cannot be built from null.
  DumpCore() : m_strSavedPath(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    // The test's folder comes first so that its gcore is found before an installed one. The system
    // folders stay for the tools that the script calls, such as chmod.
    setenv("PATH", (m_gcoreDir.path() + ":/bin:/usr/bin").c_str(), 1);
  }
  ~DumpCore() override { setenv("PATH", m_strSavedPath.c_str(), 1); }

  void installGcore(const std::string& body) {
    const std::string path = m_gcoreDir.file("gcore");
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }

  TempDir m_gcoreDir;
  const std::string m_strSavedPath;
};

TEST_F(DumpCore, WritesAPrivateFileInTheCrashFolder) {
  // Like gcore, the script takes "-o prefix pid" and writes to "prefix.pid". It opens the file to
  // mode 644 on purpose, so the 0600 checked below cannot come from the script.
  installGcore("[ \"$1\" = -o ] && echo \"core of $3\" > \"$2.$3\" && chmod 644 \"$2.$3\"");
  const std::string path = m_crashDir.file("manual.core");
  const ExecResult result = execute("dump-core", {"manual.core"});
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("Successfully wrote core to " + path, result.m_strStatusText);
  EXPECT_FALSE(readFile(path).empty());
  struct stat info {};
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(DumpCore, RefusesPathsAndReportsFailures) {
  // The script fails whenever it runs. The first four names are answered as they were typed, while
  // "fails.core" is answered with its full path in the crash folder, the failure being that of the
  // script.
  installGcore("exit 1");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"../outside.core", "Error. Failed to write core to ../outside.core"},
      {"/tmp/outside.core", "Error. Failed to write core to /tmp/outside.core"},
      {"sub/inner.core", "Error. Failed to write core to sub/inner.core"},
      {"..", "Error. Failed to write core to .."},
      {"fails.core", "Error. Failed to write core to " + m_crashDir.file("fails.core")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecResult result = execute("dump-core", {c.name});
    EXPECT_FALSE(result.m_bExecSuccess);
    EXPECT_EQ(c.text, result.m_strStatusText);
  }
}

// A host name source that always fails.
struct NoHostname : Net::HostQuery {
  bool hostname(std::string&) const override { return false; }
};

TEST(OAMManagerHostname, IsTheHostsNameOrUnknown) {
  char expected[HOST_NAME_MAX + 1] = {};
  // One byte less than the array is offered, so the zeroed last byte ends the string even for a
  // name of full length.
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  const NoHostname failing;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    if (fail) Net::setHostQuery(&failing);
    OAMManager manager("Hostname manager");
    Net::setHostQuery(nullptr);
    ASSERT_TRUE(manager.start());
    ParameterValue value;
    ASSERT_TRUE(manager.getOM("quorvel.om.OAMManager.hostname", value, longTimeout()));
    EXPECT_STREQ(fail ? "???" : expected, static_cast<const char*>(value));
    // This manager is not the fixture's, so each round stops its own before the object goes out of
    // scope.
    EXPECT_TRUE(stopAndWait(manager));
  }
}

}  // namespace
