// The application frame, through a small program on it (app-frame-probe)
// started as a child process with temporary properties files. The probe
// prints "initialize=<result>", its working directory, its stop time-outs
// and what its hidden options "show-env" and "show-param" ask for.
#include <quorvel/ApplicationImpl>
#include <quorvel/BuildInfo>
#include <quorvel/ParameterInfoDB>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using ::testing::HasSubstr;
using ::testing::Not;
using Quorvel::Testing::ChildResult;
using Quorvel::Testing::Environment;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::readFile;
using Quorvel::Testing::TempDir;

namespace po = boost::program_options;

namespace {

// Every file logs to standard output, one "<level> <logger> - <message>" per line.
const char* const s_szLogging =
    "log4cplus.rootLogger = INFO, STDOUT\n"
    "log4cplus.appender.STDOUT = log4cplus::ConsoleAppender\n"
    "log4cplus.appender.STDOUT.layout = log4cplus::PatternLayout\n"
    "log4cplus.appender.STDOUT.layout.ConversionPattern = %p %c - %m%n\n";

// Runs the program to its end and returns its exit code, signal and output. Settings made in the
// child, such as variables or the working directory, do not touch the test process.
ChildResult probe(const std::vector<std::string>& arguments, const Environment& environment = {}) {
  return Testing::runProgram(QUORVEL_APP_FRAME_PROBE, arguments, environment);
}

// A line "... <level> <logger> ... - <message>": the default console
// layout and the one of the files above both have that shape.
MATCHER_P2(Logs, level, message, std::string("logs ") + level + " \"" + message + "\"") {
  // Tests line by line, so a message that contains a line break cannot match. A match needs the
  // level followed by a blank, and the message after " - " at the very end: "ERROR quorvel.x -
  // failed" has 24 characters, and the 9 of " - failed" are compared from position 15.
  std::istringstream lines(arg);
  const std::string end = std::string(" - ") + message;
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(std::string(level) + " ");
    // The length test has to come first: for a line shorter than end the unsigned subtraction
    // would wrap round and compare would throw std::out_of_range.
    if (at != std::string::npos && line.size() >= at + end.size() &&
        line.compare(line.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

// Just the beginning of the usage, up to the help option; it is looked for with HasSubstr, so the
// options after it do not matter.
std::string usageText() {
  return "Usage : app-frame-probe [options]\nAllowed options:\n"
         "  -h [ --help ]         produce help message\n";
}

class ApplicationFrame : public ::testing::Test {
protected:
  // A properties file in the test's folder: the logging lines, then `body`.
  std::string properties(const std::string& name, const std::string& body) {
    const std::string path = m_dir.file(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a child opens it. An existing file of that name is replaced.
    std::ofstream(path) << s_szLogging << body;
    return path;
  }

  TempDir m_dir;
};

// The configuration files' part of the start: a suite (a ctest entry) of its
// own, so that neither entry runs long on a loaded machine.
class ApplicationFrameConfiguration : public ApplicationFrame {};

}  // namespace

TEST_F(ApplicationFrame, ProgramNameAloneStartsWithoutConfiguration) {
  const ChildResult result = probe({});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("initialize=true\n"));
  EXPECT_THAT(result.output, HasSubstr("killTimeout=max\nexitTimeout=max\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("ERROR")));
}

TEST_F(ApplicationFrame, UnknownOptionLogsTheErrorUsageAndActualCommandLine) {
  const ChildResult result = probe({"--putenv", "A=my value", "--bogus"}, {{"A", "before"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.output, Logs("ERROR", "unrecognised option '--bogus'"));
  EXPECT_THAT(result.output, HasSubstr(usageText()));
  for (const char* option : {"--global-config arg", "--get-param-info arg", "--setcwd arg", "--putenv arg",
                             "--build-info", "output the build info"}) {
    EXPECT_THAT(result.output, HasSubstr(option));
  }
  EXPECT_THAT(result.output, Not(HasSubstr("show-env")));   // hidden
  // The arguments joined by single blanks, without quoting.
  EXPECT_THAT(result.output,
              HasSubstr("\nActual command line : " QUORVEL_APP_FRAME_PROBE " --putenv A=my value --bogus\n"));
  EXPECT_THAT(result.output, HasSubstr("initialize=false\n"));
}

TEST_F(ApplicationFrame, HelpShowsTheUsage) {
  const ChildResult result = probe({"-h"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr(usageText()));
  EXPECT_THAT(result.output, Not(HasSubstr("Actual command line")));
}

TEST_F(ApplicationFrame, PutenvAppliesValuesUntilOneIsRefused) {
  struct Case {
    std::vector<std::string> values;
    const char* refused;   // null: all applied
    const char* expected;  // the probe's lines for A, B and C
  };
  // In the second row A=1 is applied, the bare B is refused and C=3 is not reached, so A keeps 1
  // and C stays unset. In the first row the value starts after the first equals sign, so B becomes
  // x=y, and C= sets an empty value, which differs from unset.
  const std::vector<Case> cases = {
      {{"A=1", "B=x=y", "C="}, nullptr, "env A=1\nenv B=x=y\nenv C=\n"},
      // A bare name would make the C library's putenv remove the variable.
      {{"A=1", "B", "C=3"}, "B", "env A=1\nenv B=before\nenv C=(unset)\n"},
      {{"A=1", "=2", "C=3"}, "=2", "env A=1\nenv B=before\nenv C=(unset)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[1]);
    std::vector<std::string> arguments{"--show-env", "A", "--show-env", "B", "--show-env", "C"};
    for (const auto& value : c.values) arguments.insert(arguments.end(), {"--putenv", value});
    // B exists beforehand, so a refused entry can be seen to leave it as it was.
    const ChildResult result = probe(arguments, {{"B", "before"}});
    EXPECT_THAT(result.output, HasSubstr(c.expected));
    if (c.refused == nullptr) {
      EXPECT_EQ(result.exitCode, 0) << result.output;
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_THAT(result.output, Logs("ERROR", std::string("failed to set environment variable ") + c.refused));
      EXPECT_THAT(result.output, HasSubstr("Actual command line : "));
    }
  }
}

TEST_F(ApplicationFrame, SetcwdAndPutenvApplyBeforeTheFilesAreRead) {
  // The returned path is not used, because the file is named relative to the folder that --setcwd
  // enters.
  properties("relative.properties", "test.probe.home = ${PROBE_HOME}/data\n");
  // The options stand in the reverse of the order needed: --global-config comes first, yet its
  // relative name resolves only after --setcwd, and ${PROBE_HOME} expands only after --putenv.
  const ChildResult result = probe({"--global-config", "relative.properties", "--setcwd", m_dir.path(), "--putenv",
                                    "PROBE_HOME=/srv/probe", "--show-param", "test.probe.home"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("cwd=" + m_dir.path() + "\n"));
  EXPECT_THAT(result.output, HasSubstr("param test.probe.home=/srv/probe/data\n"));
}

TEST_F(ApplicationFrame, SetcwdToAMissingFolderFailsBeforeAnyFileIsRead) {
  const ChildResult result = probe({"--global-config", "relative.properties", "--setcwd", m_dir.file("missing")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.output, Logs("ERROR", "failed to set current working directory to " + m_dir.file("missing")));
  // No attempt to open the file may show up, since the relative name would then have been looked
  // up in the wrong folder.
  EXPECT_THAT(result.output, Not(HasSubstr("unable to open")));
  EXPECT_THAT(result.output, HasSubstr("Actual command line : "));
}

TEST_F(ApplicationFrameConfiguration, LaterFileWinsAndTimeoutsComeFromTheConfiguration) {
  struct Case {
    std::vector<std::string> files;
    const char* expected;
  };
  // The second file's 0 replaces the 3 of the first, while exitTimeoutSec, absent from the second,
  // keeps the first file's -5. A negative value is printed as max; 0 is a limit of its own and
  // stays 0.
  const std::vector<Case> cases = {
      {{"quorvel.killTimeoutSec = 3\nquorvel.exitTimeoutSec = -5\n", "quorvel.killTimeoutSec = 0\n"},
       "killTimeout=0\nexitTimeout=max\n"},
      {{"quorvel.killTimeoutSec = -1\nquorvel.exitTimeoutSec = 7\n"}, "killTimeout=max\nexitTimeout=7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> arguments;
    // Files are written as 0, 1 and so on and passed in the same order, which decides which value
    // wins.
    for (std::size_t n = 0; n < c.files.size(); ++n) {
      arguments.insert(arguments.end(), {"--global-config", properties(std::to_string(n), c.files[n])});
    }
    const ChildResult result = probe(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.expected));
  }
}

TEST_F(ApplicationFrameConfiguration, ConfigurationFailuresStopTheStart) {
  struct Case {
    const char* name;
    std::string body;   // empty: the file is missing
    std::vector<std::pair<std::string, std::string>> lines;
  };
  // Serves two rows: as the configuration file itself, and as the logging file named inside an
  // existing configuration.
  const std::string missing = m_dir.file("missing.properties");
  // The last three rows expect two lines each, the particular cause and a summary; for a
  // deprecated parameter the cause is just a WARN, but the start still fails.
  const std::vector<Case> cases = {
      {"missing file", "", {{"ERROR", "failed to initialize the Global Configuration"}}},
      {"invalid run mode", "quorvel.run.mode = staging\n",
       {{"ERROR", "invalid run mode in Global Configuration : staging"}}},
      {"missing run-mode logging file",
       "quorvel.run.mode = DEVELOPMENT\nquorvel.infra.Logger.PropertiesFile.development = " + missing + "\n",
       {{"ERROR", "failed to configure logger from file " + missing + ". Unable to open for reading"},
        {"ERROR", "failed to configure the logger from the Global Configuration. Reverted to a default logger "
                  "configuration"}}},
      {"deprecated parameter", "quorvel.sip.transport = udp\n",
       {{"WARN", "Parameter quorvel.sip.transport is deprecated. Use parameter sip.userAgent.IPAddress"},
        {"ERROR", "the Global Configuration contains deprecated parameters. Please update your configuration"}}},
      {"value out of its range", "quorvel.media.rtp.rfc2833DefaultPayloadType = 200\n",
       {{"ERROR", "Parameter quorvel.media.rtp.rfc2833DefaultPayloadType = 200 is out of its range 96..127"},
        {"ERROR", "the Global Configuration contains values out of their range"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with a body overwrite the same start.properties in turn, which works because each child
    // has ended before the next row.
    const std::string file = c.body.empty() ? missing : properties("start.properties", c.body);
    const ChildResult result = probe({"--global-config", file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("initialize=false\n"));
    // Looks for each line separately, so neither their order nor further output matters.
    for (const auto& [level, message] : c.lines) EXPECT_THAT(result.output, Logs(level, message));
  }
}

TEST_F(ApplicationFrameConfiguration, ParamInfoAndBuildInfoAreLoggedWhateverTheLevel) {
  ParameterInfo info;
  // The catalogue is available in the test process too, so the expected texts come from the same
  // write methods and need not be copied here.
  ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve("quorvel.killTimeoutSec", info));
  std::ostringstream paramInfo;
  // The inserted prefix reaches the stream before write runs, since the argument is evaluated
  // first.
  info.write(paramInfo << "Parameter information for regexp killTimeoutSec$ : \nname=quorvel.killTimeoutSec ");
  std::ostringstream buildInfo;
  BuildInfo::getInstance().write(buildInfo << "Build Info :\n");

  // Without a configuration the "quorvel" loggers stay at WARN.
  const ChildResult result =
      probe({"--get-param-info", "killTimeoutSec$", "--get-param-info", "no.such.name", "--build-info"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto first = result.output.find(paramInfo.str() + "\n");
  const auto second = result.output.find("NO PARAMETER FOUND for name regexp no.such.name\n");
  EXPECT_NE(first, std::string::npos) << result.output;
  EXPECT_NE(second, std::string::npos) << result.output;
  EXPECT_LT(first, second);
  EXPECT_THAT(result.output, HasSubstr(buildInfo.str() + "\n"));
}

// A pattern refused when compiled, and one that gives up while searching:
// either is the catalogue's ERROR and no parameter found; the start goes on.
TEST_F(ApplicationFrameConfiguration, ParamInfoPatternThatFailsFindsNoParameter) {
  for (const std::string pattern : {"quorvel.(sip", "(.*)*X"}) {
    SCOPED_TRACE(pattern);
    LogCapture capture("quorvel.infra.ParameterInfo");
    std::vector<NamedParameterInfo> found;
    // Asks the catalogue in this process first, to learn the exact error text; the child is then
    // expected to log the same, without fixing the regex library's wording here.
    ASSERT_FALSE(ParameterInfoDB::getInstance().retrieve(pattern.c_str(), found));
    const std::vector<std::string> errors = capture.messages(ERROR);
    ASSERT_EQ(errors.size(), 1u);

    const ChildResult result = probe({"--get-param-info", pattern});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("initialize=true\n"));
    EXPECT_THAT(result.output, Logs("ERROR", errors.front()));
    EXPECT_THAT(result.output, HasSubstr("NO PARAMETER FOUND for name regexp " + pattern + "\n"));
  }
}

TEST_F(ApplicationFrameConfiguration, ConfiguredCrashHandlingWritesAReport) {
  const std::string report = m_dir.file("crash.dmp");
  const ChildResult result = probe({"--crash", "--global-config",
                                    properties("crash.properties", "quorvel.infra.coreDump.writeOnCrash = true\n"
                                                                   "quorvel.infra.coreDump.writeOnCrash.path = " +
                                                                       report + "\n")});
  // The report does not swallow the crash: the process still ends by SIGSEGV, so a parent can tell
  // it from a normal exit.
  EXPECT_EQ(result.signal, SIGSEGV) << result.output;
  EXPECT_THAT(readFile(report), HasSubstr("probeCrash"));
}

TEST(ApplicationOptionChecks, ConflictsAndDependenciesIgnoreDefaults) {
  // Both options have defaults, so the variables map holds a and b in every row. A check that
  // looked at presence alone would report a conflict even for an empty command line.
  po::options_description options;
  options.add_options()("a", po::value<int>()->default_value(1), "")("b", po::value<int>()->default_value(1), "");
  const auto parse = [&](std::vector<const char*> arguments) {
    // parse_command_line skips the first element as the program name; without this the first
    // option would be lost.
    arguments.insert(arguments.begin(), "program");
    po::variables_map vm;
    po::store(po::parse_command_line(static_cast<int>(arguments.size()), arguments.data(), options), vm);
    return vm;
  };
  // Turns an exception into its text, and no exception into an empty string, so that a row can
  // state either outcome. Exceptions not derived from std::logic_error pass through and fail the
  // test.
  const auto thrown = [](const std::function<void()>& check) -> std::string {
    try {
      check();
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "";
  };
  struct Case {
    std::vector<const char*> arguments;
    const char* conflict;
    const char* dependency;
  };
  // With --a=2 alone, b has just its default 1, which neither satisfies the dependency nor causes
  // a conflict. --b=2 alone passes both checks, since the dependency runs only from a to b.
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{"--a=2"}, "", "Option 'a' requires option 'b'."},
      {{"--b=2"}, "", ""},
      {{"--a=2", "--b=2"}, "Conflicting options 'a' and 'b'.", ""},
  };
  for (const Case& c : cases) {
    const po::variables_map vm = parse(c.arguments);
    EXPECT_EQ(thrown([&] { ApplicationImpl::conflictingOptions(vm, "a", "b"); }), c.conflict);
    EXPECT_EQ(thrown([&] { ApplicationImpl::optionDependency(vm, "a", "b"); }), c.dependency);
  }
}
