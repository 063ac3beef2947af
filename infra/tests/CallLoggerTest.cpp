/*
 * Checks per-call logging from configuration to finished files. The tests fill a parameter trie,
 * set up logging from it, drive CallLogger objects through callStart and callEnd, and then read
 * back what landed in a temporary folder. Most go through the fixture's configure(), which uses
 * the global configuration; those about the call logging's own verdict call CallLogger::configure
 * directly. The call counters, the sampling position and the file calls belong to the process, not
 * to a fixture, so a test has to end its calls and can't assume where the sampling stands. What
 * happens at program exit is tried in a child process.
 */
#include "GlobalConfigImpl.h"
#include "LogFileWatcher.h"

#include <quorvel/CallLogger>
#include <quorvel/DateTimeDirectory>
#include <quorvel/ParameterTrie>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"
#include "support/DiskStandIn.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// A file that can't be opened gives an empty vector, so a missing log shows up as a wrong line
// count in the caller's size check. Callers assert the size before indexing for that reason.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Per-call files under <folder>/calls for the loggers below "quorvel.test.call";
// every logger also writes "%m" lines into <folder>/shared.log.
class CallLoggerTest : public ::testing::Test {
protected:
  // Only fills m_config; nothing takes effect until configure(). A test can therefore override
  // single parameters first. The "%p %m%n" layout set on CALL_LOG_APPENDER is what the call files
  // use, hence lines such as "INFO routing", while the shared log has the message alone.
  void SetUp() override {
    set("log4cplus.rootLogger", "INFO, SHARED");
    set("log4cplus.appender.SHARED", "log4cplus::FileAppender");
    set("log4cplus.appender.SHARED.File", m_folder + "/shared.log");
    set("log4cplus.appender.SHARED.layout", "log4cplus::PatternLayout");
    set("log4cplus.appender.SHARED.layout.ConversionPattern", "%m%n");
    set("log4cplus.logger.quorvel.test.call", "INFO, CALL_LOG_APPENDER");
    set("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
    set("log4cplus.appender.CALL_LOG_APPENDER.Directory", calls());
    set("log4cplus.appender.CALL_LOG_APPENDER.layout", "log4cplus::PatternLayout");
    set("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", "%p %m%n");
    set("quorvel.infra.CallLogger.outputFilePrefix", "call-");
  }
  // The logging set-up outlives the fixture, so it is put back before the members, the temporary
  // folder among them, are destroyed.
  void TearDown() override { Logger::configureDefault(); }

  void set(const char* name, const ParameterValue& value) { m_config.setParameter(name, value); }

  // Through the global configuration's logging set-up, as at start.
  bool configure() {
    std::ostringstream errors;
    GlobalConfigImpl config;
    // The GlobalConfigImpl is gone once this method returns; the tests rely on the process-wide
    // logging state it leaves behind. The error text is kept so that a failed
    // ASSERT_TRUE(configure()) can print it.
    const bool configured = config.configureLogger(m_config, errors);
    m_strErrors = errors.str();
    return configured;
  }

  std::string calls() const { return m_folder + "/calls"; }
  // The shared log after the set-up's own lines.
  std::vector<std::string> shared() const {
    std::vector<std::string> lines = linesOf(m_folder + "/shared.log");
    // Dropping these lines lets tests compare the shared log as a whole with the messages they
    // wrote.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Call Logger configuration."); });
    return lines;
  }
  // Holds for the "call-" prefix without date folders: id "7-7" gives calls/call-7-7.log. Tests
  // that change either build the path themselves.
  std::string callFile(const std::string& callId) const { return calls() + "/call-" + callId + ".log"; }

  Testing::TempDir m_tempDir;
  // Initialised from m_tempDir, so it must stay declared after it.
  const std::string m_folder = m_tempDir.path();
  ParameterTrie m_config;
  std::string m_strErrors;
};

}  // namespace

TEST_F(CallLoggerTest, LoggersOfOneCallShareItsFileUntilTheLastEnds) {
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger engine("quorvel.test.call.engine");
  CallLogger leg("quorvel.test.call.leg");
  engine.callStart("100-1-2-3");
  leg.callStart("100-1-2-3");
  // Two loggers, one id: the counter counts calls, not loggers.
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 1u);
  QUORVEL_INFO(engine, "routing");
  QUORVEL_WARN(leg, "ringing");
  // The leg still holds the call, so this writes no end line and the file stays open for the leg's
  // next message.
  engine.callEnd();
  EXPECT_FALSE(engine.isInCall());
  QUORVEL_INFO(leg, "connected");

  std::vector<std::string> lines = linesOf(callFile("100-1-2-3"));
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 can match only at the start of the line. It works as a prefix test and
  // leaves the rest of the line, which varies from run to run, unchecked.
  EXPECT_EQ(lines[0].rfind("INFO Call start : ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "INFO routing");
  EXPECT_EQ(lines[2], "WARN ringing");
  EXPECT_EQ(lines[3], "INFO connected");

  // The last logger to leave ends the call, which takes the file from four lines (the start and
  // three messages) to five.
  leg.callEnd();
  lines = linesOf(callFile("100-1-2-3"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].rfind("INFO Call end : ", 0), 0u) << lines[4];
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 0u);
  // Only a lower bound can be checked, as other tests in the same process may have pushed the
  // maximum higher.
  EXPECT_GE(CallLogger::getMaxNumCall(), 1u);
}

TEST_F(CallLoggerTest, CallIdIsLeftOutOfTheFileButNotOfTheSharedLog) {
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger leg("quorvel.test.call.leg");
  // Starting a call discards the ids added before it, so this one appears in neither log.
  leg.addLoggingId("before=gone");
  leg.callStart("7-7");
  leg.addLoggingId("leg=2");
  QUORVEL_INFO(leg, "hello");
  leg.callEnd();
  QUORVEL_INFO(leg, "after the call");

  const std::vector<std::string> file = linesOf(callFile("7-7"));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[1], "INFO leg=2 hello");
  // The call's end removes call-id but keeps leg=2, which was added during the call. The file has
  // neither the call-id nor the message logged after the end.
  EXPECT_EQ(shared(), (std::vector<std::string>{"call-id=7-7 leg=2 hello", "leg=2 after the call"}));
}

TEST_F(CallLoggerTest, OneCallOutOfNGetsAFile) {
  set("quorvel.infra.CallLogger.log1CallOutOf", ParameterValue(3));
  ASSERT_TRUE(configure()) << m_strErrors;
  // Calls are counted since the process started: first find a sampled one.
  CallLogger first("quorvel.test.call.a"), second("quorvel.test.call.b");
  // With one call in three sampled, three consecutive calls must include a sampled one, so
  // reaching a fourth probe is a failure.
  for (int probe = 0;; ++probe) {
    ASSERT_LT(probe, 3);
    const std::string id = "probe-" + std::to_string(probe);
    first.callStart(id.c_str());
    first.callEnd();
    if (exists(callFile(id))) break;
  }
  // These two use up the rest of the cycle after the sampled probe, so that call 9-1 below is
  // again one that gets a file.
  for (const char* id : {"skipped-1", "skipped-2"}) {
    first.callStart(id);
    first.callEnd();
    EXPECT_FALSE(exists(callFile(id)));
  }
  for (int call = 1; call <= 7; ++call) {
    const std::string id = "9-" + std::to_string(call);
    first.callStart(id.c_str());
    second.callStart(id.c_str());  // an ongoing call: the counter stays
    // A call passed over by the sampling is still a call: isInCall() holds even though no file is
    // written.
    EXPECT_TRUE(second.isInCall());
    QUORVEL_INFO(second, "call " << call);
    first.callEnd();
    second.callEnd();
  }
  for (int call = 1; call <= 7; ++call) {
    // Calls 1, 4 and 7 leave a remainder of 1 and have files; 2, 3, 5 and 6 don't. Had
    // second.callStart moved the counter too, the pattern would be different.
    EXPECT_EQ(exists(callFile("9-" + std::to_string(call))), call % 3 == 1) << call;
  }
  // Calls without a file still carry their id in the shared log.
  const std::vector<std::string> lines = shared();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "call-id=9-2 call 2"), lines.end());
}

TEST_F(CallLoggerTest, InvalidSamplingFallsBackToEveryCall) {
  set("quorvel.infra.CallLogger.log1CallOutOf", ParameterValue(0));
  LogCapture capture("quorvel.infra.CallLogger");
  // An out-of-range value is replaced by 1 and reported as a warning; it doesn't make the
  // configuration fail.
  ASSERT_TRUE(CallLogger::configure(m_config));
  EXPECT_TRUE(capture.contains(WARN, "0 is an invalid value for parameter quorvel.infra.CallLogger.log1CallOutOf. "
                                     "Valid if >= 1. Will use 1"));
}

TEST_F(CallLoggerTest, DateHourFoldersAreCreatedOnDemandForTheOwnerAndGroupOnly) {
  set("quorvel.infra.CallLogger.dateTimeDirectory", ParameterValue(true));
  ASSERT_TRUE(configure()) << m_strErrors;
  std::string before, after;
  // The hour may change while the test runs. The folder name is formed both before and after the
  // call starts, and the file has to be under one of the two.
  DateTimeDirectory::formName(before);
  CallLogger leg("quorvel.test.call.leg");
  leg.callStart("5-5");
  DateTimeDirectory::formName(after);
  leg.callEnd();
  const std::string hour = exists(calls() + "/" + before + "/call-5-5.log") ? before : after;
  EXPECT_TRUE(exists(calls() + "/" + hour + "/call-5-5.log")) << hour;

  // Climbs from the innermost folder to calls() itself, cutting one path component each round, and
  // stops when the path becomes shorter than calls().
  for (std::string folder = calls() + "/" + hour; folder.size() >= calls().size();
       folder = folder.substr(0, folder.rfind('/'))) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
    // The mask 0027 covers group write and all access for others. A mode of 0750 gives 0 and
    // passes, while 0755 leaves 0005 and fails.
    EXPECT_EQ(status.st_mode & 0027, 0u) << folder;
  }
}

TEST_F(CallLoggerTest, FilesAreNamedPrefixIdSuffixWithTheDefaultSuffix) {
  set("quorvel.infra.CallLogger.outputFilePrefix", "P");
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger leg("quorvel.test.call.leg");
  leg.callStart("42-1");
  leg.callEnd();
  // No suffix is configured, so ".log" here is the default one.
  EXPECT_TRUE(exists(calls() + "/P42-1.log"));
}

TEST_F(CallLoggerTest, IdentifiersCannotLeadOutOfTheFolder) {
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger leg("quorvel.test.call.leg");
  leg.callStart("../../escape/x");
  QUORVEL_INFO(leg, "contained");
  leg.callEnd();
  EXPECT_FALSE(exists(m_folder + "/escape"));
  // Each dot and slash of the id becomes an underscore: the six characters "../../" turn into six
  // underscores, and the slash before x into one more. The name is then a single path component
  // inside calls().
  const std::vector<std::string> inside = linesOf(callFile("______escape_x"));
  ASSERT_EQ(inside.size(), 3u);
  EXPECT_EQ(inside[1], "INFO contained");
}

TEST_F(CallLoggerTest, StartingAnotherCallEndsThePreviousOne) {
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger leg("quorvel.test.call.leg");
  leg.callStart("1-1");
  leg.callStart("1-1");  // the same call again keeps its file
  QUORVEL_INFO(leg, "still one");
  // Moving on to another id ends call 1-1 without a callEnd, since this logger was the only one in
  // it. The count stays at 1 because call 2-2 takes its place.
  leg.callStart("2-2");
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 1u);
  const std::vector<std::string> first = linesOf(callFile("1-1"));
  // The start, one message and the end: the repeated callStart added no second start line.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1], "INFO still one");
  EXPECT_EQ(first[2].rfind("INFO Call end : ", 0), 0u);

  CallLogger other("quorvel.test.call.other");
  other.callStart("3-3");
  other = leg;  // leaves call 3 and joins call 2
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 1u);
  // Assignment ended call 3-3 properly, so its file has both a start and an end line.
  EXPECT_EQ(linesOf(callFile("3-3")).size(), 2u);
  leg.callEnd();
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 1u);  // the copy still holds it
  other.callEnd();
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 0u);
}

TEST_F(CallLoggerTest, CallFileCountsAsOneMoreAppender) {
  ASSERT_TRUE(configure()) << m_strErrors;
  CallLogger leg("quorvel.test.call.leg");
  // The number outside a call depends on the configured appenders, so only the difference is
  // checked.
  const unsigned outside = leg.getChainedNumAppender();
  leg.callStart("8-8");
  EXPECT_EQ(leg.getChainedNumAppender(), outside + 1);
  leg.callEnd();
  EXPECT_EQ(leg.getChainedNumAppender(), outside);
}

TEST_F(CallLoggerTest, LoggersWithoutTheCallAppenderGetOnlyTheId) {
  ASSERT_TRUE(configure()) << m_strErrors;
  // This name is outside the "quorvel.test.call" subtree, so the logger inherits only the root's
  // SHARED appender.
  CallLogger elsewhere("quorvel.test.other");
  elsewhere.callStart("6-6");
  // Without the call appender the logger doesn't join the call at all, unlike a call that the
  // sampling passes over. The id still goes into the shared log, and callEnd may be called as
  // usual.
  EXPECT_FALSE(elsewhere.isInCall());
  QUORVEL_INFO(elsewhere, "no file");
  elsewhere.callEnd();
  EXPECT_FALSE(exists(callFile("6-6")));
  EXPECT_EQ(shared(), std::vector<std::string>{"call-id=6-6 no file"});
}

TEST_F(CallLoggerTest, ConfigurationErrors) {
  LogCapture capture("quorvel.infra.CallLogger");
  ParameterTrie none;
  EXPECT_FALSE(CallLogger::configure(none));

  set("log4cplus.appender.CALL_LOG_APPENDER.Directory", "");
  EXPECT_FALSE(CallLogger::configure(m_config));
  EXPECT_TRUE(capture.contains(ERROR, "Call Logger configuration. log4cplus.appender.CALL_LOG_APPENDER.Directory is "
                                      "empty"));

  // A regular file stands where a parent folder would be needed, so creating the folder below it
  // must fail.
  const std::string blocker = m_folder + "/file";
  std::ofstream(blocker) << "x";
  set("log4cplus.appender.CALL_LOG_APPENDER.Directory", blocker + "/calls");
  EXPECT_FALSE(CallLogger::configure(m_config));
  EXPECT_TRUE(capture.contains(ERROR, "failed to create call logging output directory " + blocker + "/calls"));

  const std::string readOnly = m_folder + "/readonly";
  // Mode 0500 lets the owner read and enter the folder but not write to it. The message prints the
  // mode in hexadecimal: 0x4000 for a directory plus 0x140, which is octal 0500.
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0500), 0);
  set("log4cplus.appender.CALL_LOG_APPENDER.Directory", readOnly);
  EXPECT_FALSE(CallLogger::configure(m_config));
  EXPECT_TRUE(capture.contains(ERROR, "Call Logger configuration. Don't have write permission on directory " +
                                          readOnly + ". stat.st_mode=0x4140"));
}

TEST_F(CallLoggerTest, FailedReconfigurationKeepsTheEarlierOne) {
  ASSERT_TRUE(configure()) << m_strErrors;
  ParameterTrie broken(m_config);
  broken.setParameter("log4cplus.appender.CALL_LOG_APPENDER.Directory", ParameterValue(""));
  // A valid change next to the invalid directory: if a failed attempt were applied in part, the
  // file below would be named with "other-" and callFile() wouldn't find it.
  broken.setParameter("quorvel.infra.CallLogger.outputFilePrefix", ParameterValue("other-"));
  EXPECT_FALSE(CallLogger::configure(broken));
  CallLogger leg("quorvel.test.call.leg");
  leg.callStart("2-7");
  leg.callEnd();
  EXPECT_TRUE(exists(callFile("2-7")));
}

TEST_F(CallLoggerTest, FailedCallLoggingFailsTheLoggingSetUp) {
  set("log4cplus.appender.CALL_LOG_APPENDER.Directory", "");
  EXPECT_FALSE(configure());
  // The failure is reported through the logging just set up, so it can be read from the shared log
  // even though configure() returned false.
  const std::vector<std::string> lines = shared();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "failed to configure the Call Logging facility"), lines.end());
}

TEST_F(CallLoggerTest, CallInProgressAtExitGetsItsLastLine) {
  const auto result = Testing::runInChild(
      [this] {
        ASSERT_TRUE(configure()) << m_strErrors;
        // Static, and the lambda returns without callEnd, so the call is still open when the child
        // exits. The logger's destruction at exit has to write the end line, which the parent then
        // looks for.
        static CallLogger leg("quorvel.test.call.leg");
        leg.callStart("4-4");
        QUORVEL_INFO(leg, "until exit");
      });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::vector<std::string> lines = linesOf(callFile("4-4"));
  ASSERT_EQ(lines.size(), 3u) << result.output;
  EXPECT_EQ(lines[1], "INFO until exit");
  EXPECT_EQ(lines[2].rfind("INFO Call end : ", 0), 0u) << lines[2];
}

// A call's file still failing when the program ends: its failure, told at
// ERROR, outlives the statics that go before the per-call logging, and the
// program ends cleanly.
TEST_F(CallLoggerTest, CallFileFailingAtExitLetsTheProgramEndCleanly) {
  const auto result = Testing::runInChild([this] {
    const auto disk = std::make_shared<Testing::DiskStandIn>();
    CallLogger::setFileCalls(disk);
    ASSERT_TRUE(configure()) << m_strErrors;
    CallLogger leg("quorvel.test.call.leg");
    leg.callStart("6-6");
    // Filled only after callStart, so that the file is opened and its start line written before
    // the writes begin to fail.
    disk->fill();
    QUORVEL_INFO(leg, "lost");
    leg.callEnd();
  });
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  EXPECT_NE(result.output.find("Cannot write to " + callFile("6-6") + ": No space left on device"), std::string::npos)
      << result.output;
}

// The rest of a line that a full disk cut is written by the log file
// watcher's retries, under the file's lock. A write of the call's end, on
// the thread that ends it, while the watcher may still retry the file
// would race with them.
class WritesBesideRetries : public Testing::DiskStandIn {
public:
  ssize_t write(int fd, const void* data, std::size_t size) override {
    // Counts only writes made by the test's thread while a file is being watched; the watcher's
    // own retries come from another thread and don't count. The write is passed on either way, so
    // counting doesn't change the outcome.
    if (std::this_thread::get_id() == m_testThread && LogFileWatcher::instance().watchedFiles() != 0) ++m_iBeside;
    return DiskStandIn::write(fd, data, size);
  }
  int beside() const { return m_iBeside; }

private:
  // Taken at construction, so the object must be created on the thread that will end the call.
  const std::thread::id m_testThread = std::this_thread::get_id();
  std::atomic<int> m_iBeside{0};
};

TEST_F(CallLoggerTest, TheEndOfACallWithACutLineWaitsForTheWatcher) {
  const auto disk = std::make_shared<WritesBesideRetries>();
  CallLogger::setFileCalls(disk);
  ASSERT_TRUE(configure()) << m_strErrors;
  {
    CallLogger leg("quorvel.test.call.leg");
    leg.callStart("5-5");
    disk->setRoom(10);
    QUORVEL_INFO(leg, "cut by the full disk");
    // Makes sure that the line was really cut and the file is being watched. Without this the
    // check for zero writes beside the retries would prove nothing.
    ASSERT_EQ(1u, LogFileWatcher::instance().watchedFiles());
    ASSERT_EQ(0, disk->beside());
    leg.callEnd();
  }
  // The file calls are process-wide, so the default is restored for later tests. The logger's
  // block has closed by then, so nothing here still logs to the call.
  CallLogger::setFileCalls(nullptr);
  EXPECT_EQ(0, disk->beside());
  EXPECT_EQ(0u, LogFileWatcher::instance().watchedFiles());
}

// Loggers of one call live on different tasks: they share, write and end
// the call at once.
TEST_F(CallLoggerTest, LoggersOnSeveralThreadsShareOneCall) {
  ASSERT_TRUE(configure()) << m_strErrors;
  constexpr int threads = 4, messages = 50;
  // Holds every thread until all have joined the call. Without it a fast thread could finish
  // before a slow one starts, ending the call early and adding a second pair of start and end
  // lines.
  std::latch allInCall(threads);
  std::vector<std::thread> legs;
  for (int t = 0; t < threads; ++t) {
    legs.emplace_back([t, &allInCall] {
      CallLogger leg("quorvel.test.call.leg" + std::to_string(t));
      leg.callStart("3-3-3");
      allInCall.arrive_and_wait();
      for (int m = 0; m < messages; ++m) QUORVEL_INFO(leg, "leg " << t << " message " << m);
      leg.callEnd();
    });
  }
  for (std::thread& leg : legs) leg.join();
  EXPECT_EQ(CallLogger::getCurrentNumCall(), 0u);
  const std::vector<std::string> lines = linesOf(callFile("3-3-3"));
  // One start line, one end line and 4 * 50 messages make 202. A lost or split line would change
  // the count.
  ASSERT_EQ(lines.size(), 2u + threads * messages);
  EXPECT_EQ(lines.front().rfind("INFO Call start : ", 0), 0u);
  // The end line comes last only if it is written after every thread's messages, whichever thread
  // leaves last.
  EXPECT_EQ(lines.back().rfind("INFO Call end : ", 0), 0u);
}
