// The gateway with its log folder (the main log, the call records and the
// per-call logs) on a small file system that the test fills and frees
// again, with calls made while it is full: the calls are taken, each file's
// failure is told once and raises the alarm, and once room comes back the
// records held meanwhile are written whole and in order, before newer ones.
#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/SmallFileSystem.h"

namespace Quorvel::Testing {
namespace {

constexpr unsigned s_uiCallsWhileFull = 5;
constexpr const char* s_szBefore = "5550101";
constexpr const char* s_szWhileFull = "5550102";
constexpr const char* s_szAfter = "5550103";

// sipp's built-in caller: `calls` calls to the number, one after the other.
void placeCalls(const GatewaySetup& setup, const char* number, unsigned calls, const GatewayProcess& gateway) {
  SippPeer caller(SippRun{.scenario = "uac",
                          .builtIn = true,
                          .port = freeLoopbackPort(),
                          .target = "127.0.0.1:" + std::to_string(setup.sipPort()),
                          .calls = calls,
                          .options = {"-l", "1", "-s", number}});
  const ChildResult a = caller.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.output();
  EXPECT_EQ(long{calls}, sippCount(a.output, "Successful call")) << a.output;
}

// Calls to the numbers go back out over SIP to the callee's port.
void routeToCallee(GatewaySetup& setup, const std::vector<std::string>& numbers, unsigned calleePort) {
  const std::string rules = setup.folder().file("rules.xml");
  std::vector<std::pair<std::string, unsigned>> routes;
  for (const std::string& number : numbers) routes.emplace_back(number, calleePort);
  writeSipRoutes(rules, routes);
  setup.add("quorvel.gw.useStaticRoutingEngine=true");
  setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
}

// The main log (gateway.log), the call records (cdr.log) and the per-call
// logs (calls/) in the disk's folder.
void logInto(GatewaySetup& setup, const SmallFileSystem& disk) {
  for (const auto& [name, file] : {std::pair{"FILE", disk.file("gateway.log")}, std::pair{"CDRFILE", disk.file("cdr.log")}}) {
    const std::string appender = std::string("log4cplus.appender.") + name;
    setup.add(appender + "=log4cplus::FileAppender");
    setup.add(appender + ".File=" + file);
    setup.add(appender + ".Append=true");
    setup.add(appender + ".layout=log4cplus::PatternLayout");
  }
  setup.add("log4cplus.appender.FILE.layout.ConversionPattern=%D{%H:%M:%S.%q} %-5p %c - %m%n");
  setup.add("log4cplus.appender.CDRFILE.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %c - %m%n");
  setup.add("log4cplus.appender.CALL_LOG_APPENDER=log4cplus::NullAppender");
  setup.add("log4cplus.appender.CALL_LOG_APPENDER.Directory=" + disk.file("calls"));
  setup.add("log4cplus.appender.CALL_LOG_APPENDER.layout=log4cplus::PatternLayout");
  setup.add("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern=%D{%H:%M:%S.%q} %-5p %c - %m%n");
  setup.add("log4cplus.rootLogger=INFO, CONSOLE, FILE");
  setup.add("log4cplus.logger.quorvel=INFO, CALL_LOG_APPENDER");
  setup.add("log4cplus.logger.quorvel.cdr=INFO, CDRFILE");
}

// One line of the call records' file: the call and the kind of line.
struct RecordLine {
  std::string callId;
  std::string kind;
  std::string text;
};

// "<date> <time> <logger> - call-id=<id> <text>", each kind of text whole:
// the timed ones end with the local time in the "%c" form.
const std::regex s_recordLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} quorvel\.cdr(?:\.voip)? - call-id=(\S+) ()"
    R"((?:(Call started|Call Connected|Call ended) \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})"
    R"(|(SIP IN|SIP OUT)|((?:IN|OUT) (?:From|To) Header)= sip:\S+))$)");

// The file's lines as records; a line that is no whole record fails the test.
std::vector<RecordLine> recordLines(const std::string& path) {
  std::vector<RecordLine> records;
  std::istringstream file(readFile(path));
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, s_recordLine)) {
      ADD_FAILURE() << "not a whole record: \"" << line << "\"";
      continue;
    }
    const std::string kind = match[3].matched ? match[3] : match[4].matched ? match[4] : match[5];
    records.push_back({match[1], kind, match[2]});
  }
  return records;
}

// The kinds of lines of one SIP call's record, each once.
const std::multiset<std::string> s_wholeCall{"Call started", "SIP IN",          "SIP OUT",       "IN From Header",
                                             "IN To Header", "OUT From Header", "OUT To Header", "Call Connected",
                                             "Call ended"};

TEST(GatewayLogDisk, CallRecordsOutliveAFullDisk) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  SmallFileSystem disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  GatewaySetup setup;
  const unsigned calleePort = freeLoopbackPort();
  routeToCallee(setup, {s_szBefore, s_szWhileFull, s_szAfter}, calleePort);
  const std::string cdrLog = disk.file("cdr.log");
  const std::string mainLog = disk.file("gateway.log");
  logInto(setup, disk);
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  SippPeer callee(SippRun{.scenario = "uas",
                          .builtIn = true,
                          .port = calleePort,
                          .calls = s_uiCallsWhileFull + 2,
                          .timeoutSec = 80});

  placeCalls(setup, s_szBefore, 1, gateway);
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1)) << gateway.output();
  disk.fill();
  placeCalls(setup, s_szWhileFull, s_uiCallsWhileFull, gateway);
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1 + s_uiCallsWhileFull)) << gateway.output();

  // Told once per file (the per-call logs count as one), at ERROR, which
  // the alarm shows.
  const std::string told = " ERROR quorvel.infra.FileAppender - Cannot write to ";
  for (const std::string& file : {cdrLog, mainLog}) {
    EXPECT_EQ(1u, gateway.linesWith(told + file + ": No space left on device").size()) << gateway.output();
  }
  EXPECT_EQ(1u, gateway.linesWith(told + disk.file("calls/")).size()) << gateway.output();
  EXPECT_EQ("ORANGE", omValue(setup, "quorvel.om.OAMManager.alarmState"));
  const std::string alarm = omValue(setup, "quorvel.om.OAMManager.lastAlarm");
  EXPECT_EQ(0u, alarm.find("Cannot write to " + disk.path() + "/")) << alarm;
  EXPECT_NE(std::string::npos, alarm.find(": No space left on device")) << alarm;

  // The records held in memory go to the file once it takes writes again,
  // with no call needed to bring them.
  disk.free();
  EXPECT_TRUE(gateway.waitForOutput(" INFO  quorvel.infra.FileAppender - Writing to " + cdrLog + " works again"))
      << gateway.output();
  placeCalls(setup, s_szAfter, 1, gateway);
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 2 + s_uiCallsWhileFull)) << gateway.output();
  EXPECT_EQ(0, callee.result().exitCode) << gateway.output();

  // Every line whole, every call's record whole, and the records in the
  // order of the calls.
  const std::vector<RecordLine> records = recordLines(cdrLog);
  std::vector<std::string> order;
  std::map<std::string, std::multiset<std::string>> kinds;
  for (const RecordLine& record : records) {
    if (kinds.find(record.callId) == kinds.end()) order.push_back(record.callId);
    kinds[record.callId].insert(record.kind);
  }
  EXPECT_EQ(2 + s_uiCallsWhileFull, order.size()) << readFile(cdrLog);
  for (const auto& [callId, seen] : kinds) EXPECT_EQ(s_wholeCall, seen) << callId << "\n" << readFile(cdrLog);
  std::vector<std::string> numbers;
  for (const RecordLine& record : records) {
    if (record.kind == "IN To Header") numbers.push_back(record.text.substr(record.text.find(':') + 1, 7));
  }
  std::vector<std::string> expected{s_szBefore};
  expected.insert(expected.end(), s_uiCallsWhileFull, s_szWhileFull);
  expected.push_back(s_szAfter);
  EXPECT_EQ(expected, numbers) << readFile(cdrLog);
  EXPECT_EQ("0", omValue(setup, "quorvel.om.gw.CallEngine.numLostCdrLine"));

  quitCleanly(gateway, setup, {"Cannot write to " + disk.path() + "/"});
}


// Told to stop while the disk is still full: the stop is the orderly one,
// the call records held are told lost, and the program exits cleanly.
TEST(GatewayLogDisk, StopsCleanlyWhileItsFilesCannotBeWritten) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  SmallFileSystem disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  GatewaySetup setup;
  const unsigned calleePort = freeLoopbackPort();
  routeToCallee(setup, {s_szWhileFull}, calleePort);
  logInto(setup, disk);
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = calleePort, .calls = 1});
  disk.fill();
  placeCalls(setup, s_szWhileFull, 1, gateway);
  ASSERT_TRUE(gateway.waitForCount(" Call ended ", 1)) << gateway.output();
  ASSERT_TRUE(gateway.waitForOutput("Cannot write to " + disk.file("calls/"))) << gateway.output();
  gateway.signal(SIGTERM);
  int status = -1000;
  ASSERT_TRUE(gateway.waitExit(status)) << gateway.output();
  EXPECT_EQ(0, status) << gateway.output();
  EXPECT_EQ(1u, gateway.linesWith("quorvel.admin - Gateway Stopped").size()) << gateway.output();
  EXPECT_EQ(1u, gateway.linesWith("ERROR Call records are lost: " + disk.file("cdr.log") + " closed before").size())
      << gateway.output();
  EXPECT_EQ(std::string::npos, gateway.output().find("Sanitizer")) << gateway.output();
}

// The main log in a folder that CreateDirs cannot make (one of sysfs, which
// even root may not make): the gateway runs and says why the log cannot be
// written.
TEST(GatewayLogDisk, RunsWithALogFolderItCannotMake) {
  const std::string unmade = "/sys/quorvel-test/gateway.log";
  GatewaySetup setup;
  setup.add("log4cplus.appender.FILE=log4cplus::FileAppender");
  setup.add("log4cplus.appender.FILE.File=" + unmade);
  setup.add("log4cplus.appender.FILE.CreateDirs=true");
  setup.add("log4cplus.appender.FILE.layout=log4cplus::PatternLayout");
  setup.add("log4cplus.appender.FILE.layout.ConversionPattern=%D{%H:%M:%S.%q} %-5p %c - %m%n");
  setup.add("log4cplus.rootLogger=INFO, CONSOLE, FILE");
  GatewayProcess gateway(setup.arguments(), setup.environment());
  ASSERT_TRUE(gateway.waitForOutput("quorvel.admin - Gateway Running")) << gateway.output();
  EXPECT_FALSE(gateway.linesWith("ERROR quorvel.infra.FileAppender - Cannot write to " + unmade + ": ").empty())
      << gateway.output();
  quitCleanly(gateway, setup, {"Cannot write to " + unmade + ": "});
}

}  // namespace
}  // namespace Quorvel::Testing
