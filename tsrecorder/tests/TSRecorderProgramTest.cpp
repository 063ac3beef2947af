// The recorder program run as a child, as an operator runs it, on the
// simulated boards of its shipped inventory: its configuration, its OAM
// commands and the recordings they make.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "GatewayProcess.h"
#include "GatewaySetup.h"
#include "OAMCmdClient.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/SharedBusSegment.h"
#include "quorvel-testing/TempDir.h"
#include "simmedia/Bus.h"
#include "simmedia/Timeline.h"

namespace Quorvel::Testing {
namespace {

// The device attributes are left out, so their defaults apply and the range covers channels 1 to 4
// of board 1. The next two documents narrow it to channels 3 and 4, and to channel 4 alone, for
// tests that must run out of devices quickly.
constexpr const char* kFourChannels = R"(<voice_devices><range firstBoard="1" lastBoard="1"/></voice_devices>)";
constexpr const char* kTwoChannels =
    R"(<voice_devices><range firstBoard="1" firstDevice="3" lastBoard="1" lastDevice="4"/></voice_devices>)";
constexpr const char* kOneChannel =
    R"(<voice_devices><range firstBoard="1" firstDevice="4" lastBoard="1" lastDevice="4"/></voice_devices>)";

// A recorder's files: its voice-device file, its properties (its own SOAP
// port, DEBUG from the recorder) and its recording folder.
class RecorderSetup {
public:
  // The port picked here goes into the properties the program reads and into url(), so both sides
  // agree on it. Each stream is a temporary that closes at the end of its statement, so the files
  // are complete before a process can be started on this setup.
  explicit RecorderSetup(const std::string& voiceDevices) : m_iPort(static_cast<int>(freeLoopbackPort())) {
    std::filesystem::create_directory(recordings());
    std::ofstream(m_folder.file("voice-devices.xml")) << voiceDevices;
    std::ofstream(m_folder.file("override.properties"))
        << "quorvel.oam.webServicePort=" << m_iPort << "\n"
        << "quorvel.tsrecorder.deviceConfigFile=" << m_folder.file("voice-devices.xml") << "\n"
        << "quorvel.tsrecorder.recordDirectory=" << recordings() << "\n"
        << "log4cplus.logger.quorvel.tsrecorder=DEBUG\n";
  }
  // The program runs on its shipped properties; the test's own file follows them with the four
  // values a test has to control.
  std::vector<std::string> arguments() const {
    return {"--global-config", std::string(QUORVEL_SOURCE_DIR) + "/tsrecorder/config/tsrecorder.properties",
            "--global-config", m_folder.file("override.properties")};
  }
  // Without a bus name the variable is left out of the map, not set to an empty string.
  std::map<std::string, std::string> environment(const std::string& bus = "") const {
    std::map<std::string, std::string> variables{
        {"QUORVEL_HOME", QUORVEL_SOURCE_DIR},
        {"QUORVEL_DLGSIM_INVENTORY", std::string(QUORVEL_SOURCE_DIR) + "/tsrecorder/config/sim-inventory.txt"}};
    if (!bus.empty()) variables["QUORVEL_CTBUS"] = bus;
    variables["QUORVEL_SIM_CONTROL"] = simControl();
    return variables;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_iPort) + "/"; }
  std::string recordings() const { return m_folder.file("recordings"); }
  std::string folder() const { return m_folder.path(); }
  // The simulated boards' control socket.
  std::string simControl() const { return m_folder.file("sim.sock"); }

private:
  TempDir m_folder;
  int m_iPort;
};

// The program, started and running.
class RunningRecorder {
public:
  // Construction only launches the program. A test calls waitRunning() before its first command.
  explicit RunningRecorder(const RecorderSetup& setup, const std::string& bus = "")
      : m_setup(setup), m_process(setup.arguments(), setup.environment(bus)) {}
  bool waitRunning() { return m_process.waitForOutput("quorvel.admin - TS Recorder Running"); }
  GatewayProcess& process() { return m_process; }
  // The command's success flag and its text.
  std::pair<bool, std::string> command(const std::string& name, const std::vector<std::string>& arguments) {
    // The flag and the text come back as a pair, so a test can compare both in one expectation.
    std::string text;
    const bool success = OAMCmdClient::executeCommand(name, arguments, m_setup.url(), text, 5000, 10000, 5000);
    return {success, text};
  }
  // Asks for the stop on the program's standard input and returns its exit status. The status
  // begins at a value no test expects, so a 0 can only have come from the process.
  int quit() {
    m_process.writeInput("q");
    int status = -1000;
    EXPECT_TRUE(m_process.waitExit(status)) << m_process.output();
    return status;
  }

private:
  // Held by reference for the address of each command, so the setup must outlive this object. The
  // tests declare the setup first, which also keeps its folder in place until the process object
  // is gone.
  const RecorderSetup& m_setup;
  GatewayProcess m_process;
};

// The process's end on a voice-device file that cannot serve.
int failedStart(const std::string& voiceDevices, std::string& output) {
  // The program is expected to end by itself here, so nothing is sent to it, and its output is
  // taken only after the wait for its exit.
  RecorderSetup setup(voiceDevices);
  GatewayProcess process(setup.arguments(), setup.environment());
  int status = -1000;
  EXPECT_TRUE(process.waitExit(status)) << process.output();
  output = process.output();
  return status;
}

}  // namespace

TEST(TSRecorderProgram, OneRangeOpensItsFourChannelsAndTheFirstStartUsesTheLast) {
  RecorderSetup setup(kFourChannels);
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  for (const char* name : {"dxxxB1C1", "dxxxB1C2", "dxxxB1C3", "dxxxB1C4"})
    EXPECT_EQ(recorder.process().linesWith(std::string("Opening device ") + name).size(), 1u) << name;
  EXPECT_EQ(recorder.process().linesWith("4 Dialogic voice devices available for timeslot recording").size(), 1u);
  const std::string path = setup.recordings() + "/first.vox";
  // The answer tells only that the start was queued. That the recording began is seen from the log
  // line waited for next, and the tests below keep to the same two steps.
  EXPECT_EQ(recorder.command("start-record", {"5", path}),
            std::make_pair(true, "Successfully started recording timeslot 5 to " + path));
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 5 to file " + path));
  // The last channel opened is on top of the idle stack, so the first start takes channel 4. The
  // wait above has already seen such a line, so there is a first one to look at.
  EXPECT_NE(recorder.process().linesWith("Started recording timeslot 5").front().find("dxxxB1C4"), std::string::npos);
  EXPECT_EQ(recorder.quit(), 0);
}

// As an operator drives the recorder, with quorvel-oam-cmd.
TEST(TSRecorderProgram, TheCommandLineToolStartsAndStopsARecording) {
  RecorderSetup setup(kFourChannels);
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  const std::string path = setup.recordings() + "/tool.vox";
  // The tool runs as a process of its own, so its exit code and printed text are tested along with
  // the command.
  const ChildResult start = runProgram(QUORVEL_OAM_CMD, {"-t", "30", setup.url(), "start-record", "7", path});
  EXPECT_EQ(start.exitCode, 0) << start.output;
  EXPECT_NE(start.output.find("Successfully started recording timeslot 7 to " + path), std::string::npos)
      << start.output;
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 7 to file " + path));
  EXPECT_TRUE(std::filesystem::exists(path));
  const ChildResult stop = runProgram(QUORVEL_OAM_CMD, {"-t", "30", setup.url(), "stop-record", "7"});
  EXPECT_EQ(stop.exitCode, 0) << stop.output;
  // Waits until the task has taken the device's end notice from its queue, so the quit below finds
  // no recording in progress.
  ASSERT_TRUE(recorder.process().waitForOutput("Received event: NOTIFY_RECORDING_STOPPED"));
  EXPECT_EQ(recorder.quit(), 0);
}

TEST(TSRecorderProgram, AFileThatCannotServeEndsTheStartWithItsError) {
  // The cases fail at different steps. Boards 2 to 1 parse without an error and are refused only
  // after the load. A wrong root element throws, a document without a range leaves the list empty,
  // and a range without its required firstBoard is counted as one error. The last two never get
  // past the reading of the document.
  const struct {
    const char* document;
    const char* error;
  } cases[] = {
      {R"(<voice_devices><range firstBoard="2" lastBoard="1"/></voice_devices>)",
       "Invalid voice device board range in configuration2,1"},
      {R"(<devices><range firstBoard="1" lastBoard="1"/></devices>)",
       "xml_voicedevices_voice_devices::parse() called on wrong xml node"},
      {"<voice_devices><other/></voice_devices>", "Must specify some voice devices in config file "},
      {R"(<voice_devices><range lastBoard="1"/></voice_devices>)", "1 parsing error(s)"},
      {"<voice_devices><range", "Could not parse file "},
      {"<!DOCTYPE voice_devices [<!ENTITY x \"1\">]><voice_devices/>", "document type declarations are not accepted"},
  };
  for (const auto& c : cases) {
    std::string output;
    // The exit status is 1 because main() returns it when the application fails to initialize or
    // run.
    EXPECT_EQ(failedStart(c.document, output), 1) << c.document << output;
    EXPECT_NE(output.find(c.error), std::string::npos) << c.document << output;
  }
}

TEST(TSRecorderProgram, NoChannelOpenedLeavesNoDeviceForAnyStart) {
  // Channels 3 to 2 of one board make an empty range. The file itself is valid, so the program
  // runs, with no device to give out.
  RecorderSetup setup(R"(<voice_devices><range firstBoard="1" firstDevice="3" lastBoard="1" lastDevice="2"/></voice_devices>)");
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  EXPECT_EQ(recorder.process().linesWith("0 Dialogic voice devices available").size(), 1u);
  // Still answered with success, since the start is only queued; the lack of a device is found
  // later on the task's thread and shows in the log alone.
  EXPECT_TRUE(recorder.command("start-record", {"3", setup.recordings() + "/a.vox"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("No recording devices free"));
  EXPECT_EQ(recorder.quit(), 0);
}

TEST(TSRecorderProgram, CommandsAreCheckedBeforeTheyAreQueued) {
  RecorderSetup setup(kFourChannels);
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  const std::string path = setup.recordings() + "/c.vox";
  const std::string other = setup.recordings() + "/d.vox";
  const std::string startUsage = "Incorrect Usage\nusage : start-record timeslot file";
  const std::string stopUsage = "Incorrect Usage\nusage : stop-record timeslot";
  // The rows run in order against one program, so the stop of slot 5 relies on the start in the
  // first row. A number may have a space before it but nothing after it: " 7" is slot 7, while "12
  // " and "12a" get the usage text. The last three rows have a valid slot and a path that is
  // refused, and their answer names the path without the reason.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool success;
    std::string text;
  } cases[] = {
      {"start-record", {"5", path}, true, "Successfully started recording timeslot 5 to " + path},
      {"start-record", {" 7", other}, true, "Successfully started recording timeslot 7 to " + other},
      {"start-record", {"5"}, false, startUsage},
      {"start-record", {"12a", path}, false, startUsage},
      {"start-record", {"12 ", path}, false, startUsage},
      {"start-record", {"", path}, false, startUsage},
      {"stop-record", {"five"}, false, stopUsage},
      {"stop-record", {"5", "6"}, false, stopUsage},
      {"stop-record", {"5"}, true, "Successfully stopped recording timeslot 5"},
      {"start-record", {"6", setup.recordings() + "/../outside.vox"}, false,
       "Error. Failed to start recording timeslot 6 to " + setup.recordings() + "/../outside.vox"},
      {"start-record", {"6", setup.folder() + "/beside.vox"}, false,
       "Error. Failed to start recording timeslot 6 to " + setup.folder() + "/beside.vox"},
      {"start-record", {"6", setup.recordings() + "/d.wav"}, false,
       "Error. Failed to start recording timeslot 6 to " + setup.recordings() + "/d.wav"},
  };
  for (const auto& c : cases) {
    std::string shown = c.name;
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    EXPECT_EQ(recorder.command(c.name, c.arguments), std::make_pair(c.success, c.text)) << shown;
  }
  // The SOAP service as curl reaches it.
  EXPECT_NE(sendCommand(setup.url(), "stop-record", {"7"}).find("Successfully stopped recording timeslot 7"),
            std::string::npos);
  // A refused path must leave nothing behind, neither through the ".." nor beside the recording
  // folder.
  EXPECT_FALSE(std::filesystem::exists(setup.folder() + "/outside.vox"));
  EXPECT_FALSE(std::filesystem::exists(setup.folder() + "/beside.vox"));
  EXPECT_EQ(recorder.quit(), 0);
}

TEST(TSRecorderProgram, StartsAndStopsAreServedOrLoggedAsTheDevicesAllow) {
  // Two channels are enough to run out: slot 7 takes one, the second start on 7 is turned down
  // without using the other, slot 8 takes that one, and slot 9 finds none.
  RecorderSetup setup(kTwoChannels);
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  // Folders a and b do not exist yet; the start has to make them.
  const std::string path = setup.recordings() + "/a/b/seven.vox";
  EXPECT_TRUE(recorder.command("start-record", {"7", path}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 7 to file " + path));
  struct stat folder {};
  ASSERT_EQ(stat((setup.recordings() + "/a/b").c_str(), &folder), 0);
  // A process can read its file mode mask only by setting one, so the mask is changed and put back
  // at once. The child inherits the same mask, so the folder must have 0755 less the masked bits:
  // 0755 under a mask of 022, 0700 under 077.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(folder.st_mode & 0777, 0755 & ~mask);
  EXPECT_TRUE(recorder.command("start-record", {"7", setup.recordings() + "/again.vox"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("Timeslot 7 already under recording"));
  EXPECT_TRUE(recorder.command("start-record", {"8", setup.recordings() + "/eight.vox"}).first);
  EXPECT_TRUE(recorder.command("start-record", {"9", setup.recordings() + "/nine.vox"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("No recording devices free"));
  // Slot 9 never got a device. The stop is nevertheless answered with success, and the log tells
  // that it was ignored.
  EXPECT_TRUE(recorder.command("stop-record", {"9"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("Unable to retrieve device recording to timeslot 9. Ignoring"));
  EXPECT_TRUE(recorder.command("stop-record", {"7"}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Stopped recording timeslot 7"));
  // Commands queued after the end of the recording find the device idle.
  ASSERT_TRUE(recorder.process().waitForOutput("Received event: NOTIFY_RECORDING_STOPPED"));
  // A negative slot is a well-formed number, so it passes the command check and fails only when
  // the device tries to listen to it.
  EXPECT_TRUE(recorder.command("start-record", {"-3", setup.recordings() + "/negative.vox"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("Error listening on time slot: -3"));
  // Slot 8 still holds the other channel, so this start can be served only by the device that just
  // failed on slot -3. It shows that the failed start gave its device back.
  EXPECT_TRUE(recorder.command("start-record", {"10", setup.recordings() + "/ten.vox"}).first);
  EXPECT_TRUE(recorder.process().waitForOutput("Started recording timeslot 10"));
  // Neither start that was turned down may have created its file.
  EXPECT_FALSE(std::filesystem::exists(setup.recordings() + "/again.vox"));
  EXPECT_FALSE(std::filesystem::exists(setup.recordings() + "/nine.vox"));
  // The program's stop ends the two recordings still running, then completes.
  EXPECT_EQ(recorder.quit(), 0) << recorder.process().output();
  for (const char* slot : {"8", "10"})
    EXPECT_EQ(recorder.process().linesWith(std::string("Stopped recording timeslot ") + slot).size(), 1u) << slot;
}

// The channel whose stop failed still records: the answer says so, and
// the next start goes to the other channel.
TEST(TSRecorderProgram, AStopThatFailsIsAnsweredSoAndTheNextStartTakesAFreeChannel) {
  RecorderSetup setup(kTwoChannels);
  RunningRecorder recorder(setup);
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  ASSERT_TRUE(recorder.command("start-record", {"7", setup.recordings() + "/seven.vox"}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 7"));
  // The failure is set in the running program through the control socket of its simulated boards.
  // It has to hit only the next stop, as the stop of slot 8 at the end must succeed.
  const ChildResult fault = runProgram(QUORVEL_SIMCTL, {setup.simControl(), "dlg", "fail", "dx_stopch", "error=6"});
  ASSERT_EQ(fault.output, "ok function=dx_stopch\n");
  // A stop, unlike a start, is answered after the task has handled it, so the failure reaches the
  // caller.
  EXPECT_EQ(recorder.command("stop-record", {"7"}),
            std::make_pair(false, std::string("Error. Failed to stop recording timeslot 7")));
  const std::string path = setup.recordings() + "/eight.vox";
  ASSERT_TRUE(recorder.command("start-record", {"8", path}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 8 to file " + path))
      << recorder.process().output();
  // Channel 4 took slot 7 and has left service, which leaves channel 3 for this start.
  EXPECT_NE(recorder.process().linesWith("Started recording timeslot 8").front().find("dxxxB1C3"), std::string::npos);
  // The program's stop ends the recording of slot 8 and does not wait for the other.
  EXPECT_EQ(recorder.quit(), 0) << recorder.process().output();
  EXPECT_EQ(recorder.process().linesWith("Stopped recording timeslot 8").size(), 1u);
  // No recording was tried on the channel that is still busy; the driver call would have failed
  // and been logged.
  EXPECT_TRUE(recorder.process().linesWith("dx_reciottdata failed").empty());
}

namespace {

constexpr size_t kPatternFrames = 100;   // 2 s
constexpr size_t kTrailingFrames = 100;  // 2 s of silence after it

// Frames none of which is silence, so that the silence a tick without a
// frame records can be told apart.
std::vector<uint8_t> recorderPattern() {
  // Clearing the top bit keeps every byte at 0x7F or below, so none can equal the silence byte
  // 0xFF: a 0xFF in the source pattern becomes 0x7F.
  std::vector<uint8_t> bytes = patternBytes(kPatternFrames * qsim::kFrameBytes, 777);
  for (auto& b : bytes) b &= 0x7F;
  return bytes;
}

// The frames of the recording that are not silence, in order.
std::vector<uint8_t> withoutSilentFrames(const std::string& text) {
  std::vector<uint8_t> kept;
  // Steps through whole frames from the start of the recording; a shorter piece at the end is left
  // out.
  for (size_t at = 0; at + qsim::kFrameBytes <= text.size(); at += qsim::kFrameBytes) {
    const std::string frame = text.substr(at, qsim::kFrameBytes);
    // A frame is dropped only when all its bytes are 0xFF. One other byte keeps the whole frame,
    // so pattern frames stay complete.
    if (frame.find_first_not_of('\xFF') != std::string::npos) kept.insert(kept.end(), frame.begin(), frame.end());
  }
  return kept;
}

}  // namespace

// This process plays on slot 7 of the shared bus, on a clock of its own
// beside the recorder's: a tick of the recorder's that finds no new frame
// records silence, so the comparison leaves silent frames aside.
TEST(TSRecorderProgram, APatternAnotherProcessPlaysOnTheSlotIsRecordedInOrder) {
  // The segment's name is the link between the two processes: this one attaches to it directly,
  // and the recorder gets it through its environment.
  const SharedBusSegment segment("tsrecorder");
  qsim::Clock clock(qsim::Clock::Mode::Real);
  const auto bus = qsim::Bus::attachShared(clock, segment.name(), qsim::BusOptions{});
  RecorderSetup setup(kOneChannel);
  RunningRecorder recorder(setup, segment.name());
  ASSERT_TRUE(recorder.waitRunning()) << recorder.process().output();
  const std::string path = setup.recordings() + "/pattern.vox";
  ASSERT_TRUE(recorder.command("start-record", {"7", path}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 7"));
  // Nothing is played until the recorder has reported its start, so the first frames of the
  // pattern cannot be missed.
  ASSERT_EQ(bus->claim(7, 1), qsim::Claim::Granted);
  // Silence follows, which the recorder takes in while the last frames reach it.
  std::vector<uint8_t> played = recorderPattern();
  // Appends 100 frames of 0xFF to the 100 of the pattern, 200 in all, which take about 4 s to
  // play.
  played.resize(played.size() + kTrailingFrames * qsim::kFrameBytes, 0xFF);
  bus->play(7, qsim::Timeline().bytes(played));
  // Waits for the trailing silence as well as the pattern, so the stop below comes well after the
  // last pattern frame was written. The 30 s are a bound, not the expected time.
  ASSERT_TRUE(bus->waitForWrites(7, kPatternFrames + kTrailingFrames, std::chrono::seconds(30)));
  ASSERT_TRUE(recorder.command("stop-record", {"7"}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Received event: NOTIFY_RECORDING_STOPPED"));
  // With a single channel, a second start can succeed only when the first recording has given its
  // device back.
  ASSERT_TRUE(recorder.command("start-record", {"8", setup.recordings() + "/next.vox"}).first);
  ASSERT_TRUE(recorder.process().waitForOutput("Started recording timeslot 8")) << "the device never became idle";
  // Compared as a plain truth value, so a mismatch does not print thousands of bytes.
  EXPECT_TRUE(withoutSilentFrames(readFile(path)) == recorderPattern());
  EXPECT_EQ(recorder.quit(), 0);
}

}  // namespace Quorvel::Testing
