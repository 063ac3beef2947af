/*
 * Tests of how logging gets its settings: from a parameter tree, from the global configuration,
 * and from a properties file chosen by run mode. A test typically fills a tree with fileLogging,
 * applies it through Logger::configure or GlobalConfigImpl::configureLogger, and then reads the
 * log file or the error stream to see which settings took hold. The log4cplus root logger belongs
 * to the whole process, so what one test applies would last into the next if the fixture did not
 * put the default back.
 */
#include "GlobalConfigImpl.h"

#include <quorvel/FileAppender>
#include <quorvel/Logger>
#include <quorvel/ParameterTrie>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <log4cplus/consoleappender.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// The size is tested first, so front() is not reached on an empty list. The cast gives null for an
// appender of another kind, which makes the answer false.
bool rootIsConsoleOnly() {
  const auto appenders = log4cplus::Logger::getRoot().getAllAppenders();
  return appenders.size() == 1 && dynamic_cast<log4cplus::ConsoleAppender*>(appenders.front().get()) != nullptr;
}

// Each test leaves the console set-up in force, as the process starts.
class LoggingConfiguration : public ::testing::Test {
protected:
  // Runs even when an ASSERT has ended the test body early. The folder member is destroyed only
  // after this, so the default set-up is applied while the folder object still exists.
  void TearDown() override { Logger::configureDefault(); }

  // The root at INFO appending to the file "<name>.log" of the test's folder.
  ParameterTrie fileLogging(const std::string& name) const {
    ParameterTrie config;
    // The level comes first, then the appender's name. FILE is what ties this entry to the
    // log4cplus.appender.FILE keys below, so the two must be renamed together.
    config.setParameter("log4cplus.rootLogger", ParameterValue("INFO, FILE"));
    config.setParameter("log4cplus.appender.FILE", ParameterValue("log4cplus::FileAppender"));
    config.setParameter("log4cplus.appender.FILE.File", ParameterValue(path(name + ".log")));
    // Keeps the lines already in the file when the same settings are applied again. The test that
    // configures twice from the global configuration expects the lines of both rounds in one file.
    config.setParameter("log4cplus.appender.FILE.Append", ParameterValue(true));
    config.setParameter("log4cplus.appender.FILE.layout", ParameterValue("log4cplus::PatternLayout"));
    // No date or thread in the pattern, so tests can compare a whole file with fixed text: a WARN
    // "written" gives "WARN quorvel.test.loud - written".
    config.setParameter("log4cplus.appender.FILE.layout.ConversionPattern", ParameterValue("%p %c - %m%n"));
    return config;
  }
  std::string path(const std::string& name) const { return m_folder.file(name); }

  Testing::TempDir m_folder;
};

}  // namespace

TEST_F(LoggingConfiguration, AppendersNamedInTheSectionWriteTheirFiles) {
  ParameterTrie config = fileLogging("out");
  // A level on one logger overrides the root's INFO for that name only; quorvel.test.loud has none
  // and inherits INFO.
  config.setParameter("log4cplus.logger.quorvel.test.quiet", ParameterValue("ERROR"));
  // A parameter outside the log4cplus section, which must neither fail the configuration nor add
  // to the error text.
  config.setParameter("quorvel.sip.TimerT1", ParameterValue(500));
  std::ostringstream errors;
  ASSERT_TRUE(Logger::configure(config, errors)) << errors.str();
  EXPECT_TRUE(Logger::configurationOK());
  EXPECT_EQ(errors.str(), "");

  QUORVEL_WARN(Logger("quorvel.test.loud"), "written");
  QUORVEL_WARN(Logger("quorvel.test.quiet"), "filtered");
  QUORVEL_DEBUG(Logger("quorvel.test.loud"), "below the root level");
  // The whole file is compared, so the filtered WARN and the DEBUG line would each break the match
  // if they got through.
  EXPECT_EQ(Testing::readFile(path("out.log")), "WARN quorvel.test.loud - written\n");
}

// log4cplus's own file appender would only say "file is not open" on
// standard error, once, and lose every line after without a word.
TEST_F(LoggingConfiguration, AFileThatTakesNoWritesIsToldByNameWithTheSystemsText) {
  ParameterTrie config = fileLogging("unused");
  // Replaces the path set by fileLogging. On Linux /dev/full opens normally and refuses writes
  // with "No space left on device", so configure succeeds and the failure shows only when a line
  // is written.
  config.setParameter("log4cplus.appender.FILE.File", ParameterValue("/dev/full"));
  ASSERT_TRUE(Logger::configure(config));
  LogCapture reports("quorvel.infra.FileAppender");
  for (const char* text : {"one", "two", "three"}) QUORVEL_WARN(Logger("quorvel.test.loud"), text);
  ASSERT_TRUE(reports.waitFor(ERROR, "Cannot write to /dev/full: No space left on device"));
  // Three lines were refused, yet one report is expected: a repeated failure must not repeat the
  // message.
  EXPECT_EQ(1u, reports.messages(ERROR).size());
}

// The test looks at the configuration in force, not at what the last
// configuration operation found.
TEST_F(LoggingConfiguration, ConfigurationOKFollowsChangesMadeThroughLog4cplus) {
  const std::function<void(log4cplus::Logger&)> changes[] = {
      [](log4cplus::Logger& root) { root.removeAllAppenders(); },
      [](log4cplus::Logger& root) { root.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL); },
  };
  for (const auto& change : changes) {
    // Configures anew for each change, so that the second one starts from a good state and not
    // from what the first left behind.
    ASSERT_TRUE(Logger::configure(fileLogging("live")));
    ASSERT_TRUE(Logger::configurationOK());
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    change(root);
    EXPECT_FALSE(Logger::configurationOK());
  }
  Logger::configureDefault();
  EXPECT_TRUE(Logger::configurationOK());
}

// The return value and configurationOK answer different questions. configure is false because the
// given settings were refused; configurationOK is true because the console set-up that replaced
// them is usable.
TEST_F(LoggingConfiguration, RootWithoutAppenderPutsTheConsoleBack) {
  ParameterTrie config;
  config.setParameter("log4cplus.rootLogger", ParameterValue("INFO"));
  config.setParameter("quorvel.other", ParameterValue(1));
  std::ostringstream errors;
  EXPECT_FALSE(Logger::configure(config, errors));
  // The text names the faulty entry with its reason, then lists the log4cplus settings that were
  // given. quorvel.other does not appear in it.
  EXPECT_EQ(errors.str(),
            "log4cplus.rootLogger=INFO : Invalid logger configuration. rootLogger has no valid appenders.\n"
            "log4cplus.rootLogger=INFO");
  EXPECT_TRUE(rootIsConsoleOnly());
  EXPECT_TRUE(Logger::configurationOK());
}

TEST_F(LoggingConfiguration, ConfigurationWithoutSectionChangesNothing) {
  // Starts from file logging so that "nothing changed" can be told from a fall back to the
  // console. A section that is absent leaves the old set-up alone, unlike the faulty section in
  // the test above.
  ASSERT_TRUE(Logger::configure(fileLogging("kept")));
  ParameterTrie config;
  config.setParameter("quorvel.sip.TimerT1", ParameterValue(500));
  std::ostringstream errors;
  LogCapture capture("quorvel.infra.Logger");
  EXPECT_FALSE(Logger::configure(config, errors));
  EXPECT_EQ(errors.str(), "failed to configure Logger, no log4cplus section could be found");
  EXPECT_TRUE(capture.contains(ERROR, "failed to configure Logger, no log4cplus section could be found"));
  QUORVEL_WARN(Logger("quorvel.test"), "still to the file");
  // Searches instead of comparing the whole file, which leaves room for other lines, such as the
  // error report, to have reached it too.
  EXPECT_NE(Testing::readFile(path("kept.log")).find("still to the file"), std::string::npos);
}

TEST_F(LoggingConfiguration, GlobalConfigurationLogsFromItselfWhenNoFileIsNamed) {
  GlobalConfigImpl config;
  std::ostringstream text;
  fileLogging("global").write(text);
  // The leading newline keeps the run mode on a line of its own whether or not write() ends its
  // text with one.
  std::istringstream in(text.str() + "\nquorvel.run.mode = development\n");
  ASSERT_TRUE(config.load(in));
  std::ostringstream errors;
  ASSERT_TRUE(config.configureLogger(errors, UNDEF)) << errors.str();
  // With a run mode given, the parameter PropertiesFile.development is looked for first. It is not
  // set, so the log4cplus section of the same configuration is used again.
  ASSERT_TRUE(config.configureLogger(errors, DEVELOPMENT)) << errors.str();
  // The first line comes from the UNDEF call, which has no parameter to miss. The other two come
  // from the DEVELOPMENT call, whose notice about the undefined parameter is written through the
  // set-up already in force.
  EXPECT_EQ(Testing::readFile(path("global.log")),
            "INFO quorvel.infra.GlobalConfig - Logger successfully configured from Global Configuration\n"
            "INFO quorvel.infra.GlobalConfig - Logger will be configured from the Global Configuration because the "
            "following parameter is undefined : quorvel.infra.Logger.PropertiesFile.development\n"
            "INFO quorvel.infra.GlobalConfig - Logger successfully configured from Global Configuration\n");
}

// The bound is the process's: a run-mode logging file does not hide it.
TEST_F(LoggingConfiguration, TheBoundOnHeldCallRecordsComesFromTheGlobalConfiguration) {
  // The bound is static, and configureDefault in TearDown is not what restores it here, so the old
  // value is kept for the last line of the test.
  const std::size_t saved = FileAppender::maxHeldRecordLines();
  const std::string props = path("production.properties");
  {
    // The inner block closes the stream, so the text is on file before configureLogger reads it.
    std::ofstream out(props);
    fileLogging("bounded").write(out);
  }
  GlobalConfigImpl config;
  ASSERT_TRUE(config.setStringParameter("quorvel.infra.Logger.PropertiesFile.production", props.c_str()));
  // Set only in the global configuration, not in the properties file. Reading 7 back shows that
  // the value is applied even when the logging settings come from elsewhere.
  ASSERT_TRUE(config.setIntParameter("quorvel.infra.FileAppender.maxHeldCdrLines", 7));
  std::ostringstream errors;
  ASSERT_TRUE(config.configureLogger(errors, PRODUCTION)) << errors.str();
  EXPECT_EQ(7u, FileAppender::maxHeldRecordLines());
  FileAppender::setMaxHeldRecordLines(saved);
}

TEST_F(LoggingConfiguration, RunModeFileConfiguresLogging) {
  const std::string props = path("development.properties");
  {
    std::ofstream out(props);
    fileLogging("fromfile").write(out);
    // A second File entry after the one from fileLogging. The test relies on the later entry
    // winning and on the variable being replaced when the file is read; ${QUORVEL_TEST_LOGNAME} is
    // written out literally here.
    out << "\nlog4cplus.appender.FILE.File=" << path("${QUORVEL_TEST_LOGNAME}") << '\n';
  }
  ::setenv("QUORVEL_TEST_LOGNAME", "substituted.log", 1);
  GlobalConfigImpl config;
  ASSERT_TRUE(config.setStringParameter("quorvel.infra.Logger.PropertiesFile.development", props.c_str()));
  std::ostringstream errors;
  ASSERT_TRUE(config.configureLogger(errors, DEVELOPMENT)) << errors.str();
  // Finding the line in substituted.log proves both points at once; otherwise it would be in
  // fromfile.log or under the unreplaced name.
  EXPECT_EQ(Testing::readFile(path("substituted.log")),
            "INFO quorvel.infra.GlobalConfig - Logger successfully configured from " + props + "\n");
}

TEST_F(LoggingConfiguration, MissingRunModeFileFailsWithItsName) {
  GlobalConfigImpl config;
  const std::string missing = path("missing.properties");
  ASSERT_TRUE(config.setStringParameter("quorvel.infra.Logger.PropertiesFile.production", missing.c_str()));
  std::ostringstream errors;
  EXPECT_FALSE(config.configureLogger(errors, PRODUCTION));
  EXPECT_EQ(errors.str(), "failed to configure logger from file " + missing + ". Unable to open for reading");

  const std::string broken = path("broken.properties");
  // The temporary stream is destroyed at the end of this statement, so the file is closed before
  // it is read. The line has no equals sign and so defines no rootLogger value.
  std::ofstream(broken) << "log4cplus.rootLogger INFO\n";
  ASSERT_TRUE(config.setStringParameter("quorvel.infra.Logger.PropertiesFile.production", broken.c_str()));
  LogCapture capture("quorvel.infra.GlobalConfig");
  // The overload without an error stream: the same kind of failure text goes to the log instead,
  // with the run mode in front.
  EXPECT_FALSE(config.configureLogger(PRODUCTION));
  EXPECT_TRUE(capture.contains(ERROR, "GlobalConfigImpl::configureLogger(production) failed : failed to configure "
                                      "logger from file " + broken));
}
