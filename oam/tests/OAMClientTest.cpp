#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/ParameterHashMap>

#include "OAMCmdClient.h"
#include "OAMServiceSupport.h"
#include "TSRecorderClient.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/Sanitizers.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// A URL on which nothing listens.
std::string unreachableURL() {
  // The port in the zeroed address is 0, so bind lets the kernel pick a free one and getsockname
  // reads it back. The socket never listens and is closed, so a connection to that port is refused
  // at once instead of running into a timeout.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

TEST(OAMCmdClient, AnswersTheServicesResultOrFailsAlone) {
  ServedManager served;
  std::string text;
  EXPECT_TRUE(OAMCmdClient::executeCommand("get-om", {"quorvel.om.OAMManager.alarmState"}, served.url(), text, 1000,
                                           1000, 1000));
  EXPECT_EQ("GREEN", text);
  // A refusal by the service still fills the text with the service's answer; only the return value
  // turns false.
  EXPECT_FALSE(OAMCmdClient::executeCommand("set-log-level", {"x"}, served.url(), text, 1000, 1000, 1000));
  EXPECT_EQ("Invalid log level : x. Incorrect Usage\nusage : set-log-level log-level [logger-name]", text);

  LogCapture capture("quorvel.oam.CmdClient", ERROR);
  // The marker shows that a call which reaches no service leaves the caller's text as it was.
  text = "untouched";
  EXPECT_FALSE(OAMCmdClient::executeCommand("get-om", {}, unreachableURL(), text, 250, 250, 250));
  EXPECT_EQ("untouched", text);
  EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{"SoapOAM__executeCommand failed"});
}

ParameterHashMap recorderConfig(const std::string& url, const char* directory, bool dateTime) {
  ParameterHashMap config;
  // An empty URL or a null directory leaves the parameter unset, which is how a test asks for a
  // client that is switched off.
  if (!url.empty()) config.setStringParameter("quorvel.tsrecorder.client.webServiceURL", url.c_str());
  if (directory != nullptr) config.setStringParameter("quorvel.tsrecorder.client.outputDirectory", directory);
  config.setBoolParameter("quorvel.tsrecorder.client.outputDirectory.dateTime", dateTime);
  return config;
}

TEST(TSRecorderClient, SendsTheSlotAndTheRecordingPath) {
  StandInRecorder recorder;
  TSRecorderClient client(recorderConfig(recorder.url(), "/rec", false));
  ASSERT_TRUE(client.isActivated());
  EXPECT_TRUE(client.startRecord(5, "abc"));
  EXPECT_TRUE(client.stopRecord(5));
  // With the date-time folder off, directory "/rec" and name "abc" make "/rec/abc.vox";
  // stop-record sends the slot alone.
  EXPECT_EQ(recorder.received(), (std::vector<std::string>{"start-record 5 /rec/abc.vox", "stop-record 5"}));
}

// The date-time folder is the local hour's: the clock is set with faketime
// in a child process. ASan's allocator is told not to read the clock, which
// libfaketime would answer by allocating while the allocator is locked.
TEST(TSRecorderClient, DateTimeFolderIsTheLocalHour) {
  // libfaketime's clock calls hang under ThreadSanitizer's interceptors.
  if (Quorvel::Testing::kThreadSanitizer) GTEST_SKIP() << "libfaketime does not work under ThreadSanitizer";
  // LD_PRELOAD is read when a program is loaded, so the faked clock needs a process of its own. TZ
  // is fixed as well, because the folder follows local time.
  const ChildResult child = runInChild(
      [] {
        // Recorder and client both live in the child, so what was received comes back to the
        // parent as printed lines.
        StandInRecorder recorder;
        TSRecorderClient client(recorderConfig(recorder.url(), "D", true));
        const bool started = client.startRecord(5, "abc");
        for (const std::string& line : recorder.received()) std::cout << "received: " << line << std::endl;
        std::cout << "started: " << started << std::endl;
      },
      {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"},
       {"FAKETIME", "@2007-03-15 14:05:00"},
       {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
       {"TZ", "UTC"},
       {"ASAN_OPTIONS", "detect_leaks=1:allocator_release_to_os_interval_ms=-1"}});
  ASSERT_TRUE(child.exited) << child.output;
  // 14:05 on 15 March 2007 must give 2007/03March/15/14: the hour is the last folder and the
  // minutes are dropped.
  EXPECT_NE(std::string::npos, child.output.find("received: start-record 5 D/2007/03March/15/14/abc.vox\n"))
      << child.output;
  EXPECT_NE(std::string::npos, child.output.find("started: 1\n")) << child.output;
}

TEST(TSRecorderClient, OffWithoutURLOrDirectorySendsNothing) {
  StandInRecorder recorder;
  // A missing URL is logged at DEBUG, while a URL without a directory is logged at ERROR.
  const struct {
    std::string url;
    const char* directory;
    LogLevel level;
    const char* message;
  } cases[] = {
      {"", "/rec", DEBUG,
       "Timeslot recorder client not activated: set quorvel.tsrecorder.client.webServiceURL to activate"},
      {recorder.url(), nullptr, ERROR,
       "Timeslot recorder client: quorvel.tsrecorder.client.outputDirectory must be set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture capture("quorvel.oam.TSRecorderClient", DEBUG);
    TSRecorderClient client(recorderConfig(c.url, c.directory, false));
    EXPECT_FALSE(client.isActivated());
    // A client that is off reports success, so callers need not ask first whether recording is
    // configured.
    EXPECT_TRUE(client.startRecord(5, "abc"));
    EXPECT_TRUE(client.stopRecord(5));
    EXPECT_TRUE(capture.contains(c.level, c.message));
  }
  // The second case had a working URL, so an empty list means that nothing was sent, not that
  // sending failed.
  EXPECT_TRUE(recorder.received().empty());
}

TEST(TSRecorderClient, FailuresAreWarned) {
  LogCapture capture("quorvel.oam.TSRecorderClient", WARN);
  TSRecorderClient unreachable(recorderConfig(unreachableURL(), "/rec", false));
  EXPECT_FALSE(unreachable.startRecord(5, "abc"));
  EXPECT_FALSE(unreachable.stopRecord(5));

  StandInRecorder refusing(false);
  TSRecorderClient refused(recorderConfig(refusing.url(), "/rec", false));
  EXPECT_FALSE(refused.startRecord(6, "def"));
  EXPECT_EQ(capture.messages(WARN),
            (std::vector<std::string>{"Failed to start recording PSTN timeslot 5 using filename abc: ",
                                      "Failed to stop recording PSTN timeslot 5: ",
                                      "Failed to start recording PSTN timeslot 6 using filename def: no free "
                                      "recording device"}));
}

TEST(TSRecorderClient, ANameHoldingAPathIsRefused) {
  StandInRecorder recorder;
  TSRecorderClient client(recorderConfig(recorder.url(), "/rec", false));
  LogCapture capture("quorvel.oam.TSRecorderClient", WARN);
  // "x..y" holds no separator and is refused all the same: two dots in a row are enough.
  for (const char* name : {"../etc/x", "a/b", "a\\b", "..", "x..y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(client.startRecord(7, name));
  }
  // One warning for each of the five names; index 1 below is the second of them, "a/b".
  EXPECT_EQ(5u, capture.messages(WARN).size());
  EXPECT_EQ("Failed to start recording PSTN timeslot 7 using filename a/b: the name must not hold a path",
            capture.messages(WARN)[1]);
  EXPECT_TRUE(recorder.received().empty());
}

}  // namespace
