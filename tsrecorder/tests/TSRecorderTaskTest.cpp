// The recorder task in this process, on the simulated boards of the
// recorder's inventory: the devices' changes of state, recordings that end
// without a stop, stops that fail, a recording folder that goes, and
// commands to a task that does not run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <quorvel/ParameterHashMap>

#include "DialogicVoiceDeviceTSRecorderTaskImpl.h"
#include "TaskTestSupport.h"
#include "dlgsim/control.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {
namespace {

using RecorderTask = RunningTask<DialogicVoiceDeviceTSRecorderTaskImpl>;

// Two channels, dxxxB1C3 and dxxxB1C4 (the first given out), recording
// under the test's "recordings" folder.
class TSRecorderTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Before the simulated boards are made: the recorder's own inventory.
    setenv("QUORVEL_DLGSIM_INVENTORY", QUORVEL_SOURCE_DIR "/tsrecorder/config/sim-inventory.txt", 1);
    // The folder exists before configure() reads its parameter. Tests that need it gone remove it
    // themselves.
    std::filesystem::create_directory(recordings());
    std::ofstream(m_folder.file("voice-devices.xml"))
        << R"(<voice_devices><range firstBoard="1" firstDevice="3" lastBoard="1" lastDevice="4"/></voice_devices>)";
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.tsrecorder.deviceConfigFile", m_folder.file("voice-devices.xml").c_str());
    config->setStringParameter("quorvel.tsrecorder.recordDirectory", recordings().c_str());
    m_pTask = CountedObjPtr<RecorderTask, TSReferenceCount>(new RecorderTask(TSHandle<ROConfiguration>(config)));
    // The devices are opened here, on the test's thread; starting the task is left to each test,
    // since some need it not running.
    ASSERT_TRUE(m_pTask->configure());
  }
  void TearDown() override {
    // Skipped for a test that never started the task or has already stopped it.
    if (m_pTask->isRunning()) EXPECT_TRUE(m_pTask->stopAndWait());
    // The test's reference to the task goes before the simulated boards are reset, which also
    // clears failures a test has set.
    m_pTask = CountedObjPtr<RecorderTask, TSReferenceCount>();
    qsim::dlg::reset();
  }
  std::string recordings() const { return m_folder.file("recordings"); }
  std::string file(const std::string& name) const { return recordings() + "/" + name; }
  // The INFO line of a start, which names the device that took it.
  std::string startedLine(int timeslot) const {
    const std::string started = "Started recording timeslot " + std::to_string(timeslot);
    // Gives the first line that matches, or an empty string, in which the caller's search for a
    // device name then fails.
    for (const std::string& line : m_log.messages(INFO))
      if (line.find(started) != std::string::npos) return line;
    return "";
  }

  TempDir m_folder;
  // Built with the fixture, before SetUp() configures the task, so the lines of the devices'
  // opening are captured too.
  LogCapture m_log{"quorvel.tsrecorder", DEBUG};
  CountedObjPtr<RecorderTask, TSReferenceCount> m_pTask;
};

}  // namespace

// Checks both sides of a run: before the start, and after the stop has completed.
TEST_F(TSRecorderTaskTest, CommandsToATaskThatDoesNotRunAreRefused) {
  EXPECT_FALSE(m_pTask->startRecord(5, file("five.vox")));
  EXPECT_FALSE(m_pTask->stopRecord(5));
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  EXPECT_TRUE(m_pTask->startRecord(5, file("five.vox")));
  EXPECT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 5 to file " + file("five.vox"), 1));
  EXPECT_TRUE(m_pTask->stopAndWait()) << "the stop ends the recording";
  EXPECT_FALSE(m_pTask->startRecord(6, file("six.vox")));
}

TEST_F(TSRecorderTaskTest, ARecordingThatEndsWithoutAStopFreesItsSlotAndDevice) {
  // Writing to /dev/full fails for want of space, so the recording begins and then ends by itself.
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  // The queue takes what the command check would refuse: a device that fills up.
  ASSERT_TRUE(m_pTask->processTSRecorderEvent(TSRecorderStartRecordCommandEvent(7, "/dev/full")));
  ASSERT_TRUE(m_log.waitForCount(WARN, "Recording of timeslot 7 ended without a stop", 1));
  // The same slot again: this start is served only if the end of the first recording took the slot
  // out of the map.
  EXPECT_TRUE(m_pTask->startRecord(7, file("seven.vox")));
  EXPECT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 7 to file " + file("seven.vox"), 1));
  EXPECT_EQ(m_log.messages(WARN).size(), 1u) << "no slot or device was left taken";
}

TEST_F(TSRecorderTaskTest, EachDeviceLogsItsChangesOfState) {
  // Both lines are there before the task runs, as configure() has opened the devices. They have no
  // state on the left because the device had none yet.
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C3 --> IDLE", kWaitBound));
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C4 --> IDLE", kWaitBound));
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  ASSERT_TRUE(m_pTask->startRecord(5, file("five.vox")));
  // Channel 4 was put on the idle stack last and so is given out first.
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C4 IDLE --> RECORDING", kWaitBound));
  ASSERT_TRUE(m_pTask->stopRecord(5));
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C4 RECORDING --> STOPPING_RECORD", kWaitBound));
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C4 STOPPING_RECORD --> IDLE", kWaitBound));
}

// The channel goes on recording: the device leaves service instead of
// taking starts it can no longer serve.
TEST_F(TSRecorderTaskTest, AStopThatFailsTakesTheDeviceOutOfService) {
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  ASSERT_TRUE(m_pTask->startRecord(7, file("seven.vox")));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 7 to file " + file("seven.vox"), 1));
  // Set after the recording has begun, so it meets the stop of slot 7.
  qsim::dlg::fail("dx_stopch", {.error = EDX_BADPARM});
  EXPECT_FALSE(m_pTask->stopRecord(7)) << "the answer tells of the failure";
  EXPECT_TRUE(m_log.waitForCount(ERROR, "dx_stopch failed on handle", 1));
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C4 RECORDING --> OUT_OF_SERVICE", kWaitBound));
  ASSERT_TRUE(m_pTask->startRecord(8, file("eight.vox")));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 8 to file " + file("eight.vox"), 1));
  EXPECT_NE(startedLine(8).find("dxxxB1C3"), std::string::npos) << startedLine(8);
  // One recording is in progress on two channels, yet no device is free: the one whose stop failed
  // did not go back to the idle stack.
  ASSERT_TRUE(m_pTask->startRecord(9, file("nine.vox")));
  EXPECT_TRUE(m_log.waitForCount(WARN, "No recording devices free", 1));
  // The stop waits for the recording of slot 8 only.
  EXPECT_TRUE(m_pTask->stopAndWait());
  EXPECT_TRUE(m_log.waitFor(DEBUG, "dxxxB1C3 STOPPING_RECORD --> IDLE", kWaitBound));
}

TEST_F(TSRecorderTaskTest, AStopThatFailsWhileTheTaskStopsDoesNotHoldTheStop) {
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  ASSERT_TRUE(m_pTask->startRecord(7, file("seven.vox")));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 7", 1));
  // Here the failing call is the one the task's own stop makes. With channel 3 idle and channel 4
  // out of service, no device is left to wait for, so the stop must complete.
  qsim::dlg::fail("dx_stopch", {.error = EDX_BADPARM});
  EXPECT_TRUE(m_pTask->stopAndWait());
  // Counts whole messages, so exactly one change of state out of RECORDING is accepted.
  EXPECT_EQ(std::ranges::count(m_log.messages(DEBUG), "dxxxB1C4 RECORDING --> OUT_OF_SERVICE"), 1);
}

// A folder an operator removed, or one a clean-up took, is made again.
TEST_F(TSRecorderTaskTest, ARemovedRecordingFolderIsMadeAgain) {
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  // Removed while the task runs, after configure() has read the parameter, so the start itself
  // must make the folder again, and "day" inside it.
  std::filesystem::remove_all(recordings());
  const std::string path = file("day/one.vox");
  ASSERT_TRUE(m_pTask->startRecord(3, path));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 3 to file " + path, 1));
  EXPECT_TRUE(std::filesystem::exists(path));
  const mode_t mask = umask(022);
  umask(mask);
  // Both the recording folder and the one below it must come out with 0755 less the bits of the
  // process's mask.
  for (const std::string& folder : {recordings(), file("day")}) {
    struct stat made {};
    ASSERT_EQ(stat(folder.c_str(), &made), 0) << folder;
    EXPECT_EQ(made.st_mode & 0777, 0755 & ~mask) << folder;
  }
  // Removed a second time, with slot 3 still recording, to show that each start makes the folder
  // when needed. Slot 4 goes to the other channel.
  std::filesystem::remove_all(recordings());
  ASSERT_TRUE(m_pTask->startRecord(4, file("two.vox")));
  EXPECT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 4 to file " + file("two.vox"), 1));
}

TEST_F(TSRecorderTaskTest, ARefusedPathIsLoggedWithItsReason) {
  TempDir elsewhere;
  // A path through this link begins with the recording folder's name but resolves to another
  // folder, so it must be refused as outside. The second link is the last part of its path and is
  // refused as a link, although its target does not exist.
  std::filesystem::create_directory_symlink(elsewhere.path(), file("link"));
  std::filesystem::create_symlink(elsewhere.file("target.vox"), file("file.vox"));
  const std::string outside = "outside the recording folder " + recordings();
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {file("d.wav"), "not a .vox file"},
      {file(".vox"), "not a .vox file"},
      {file("a/../b.vox"), "a \"..\" in the path"},
      {file("file.vox"), "a symbolic link"},
      {file("link/a.vox"), outside},
      {file("link/new/a.vox"), outside},
      {m_folder.file("beside.vox"), outside},
      {m_folder.file("gone/a.vox"), outside},
  };
  // The task must run, or each start would be refused for that and not for its path.
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  for (const auto& c : cases) {
    EXPECT_FALSE(m_pTask->startRecord(1, c.path)) << c.path;
    // The refusal is logged before startRecord() returns, so the last warning can be read without
    // waiting.
    EXPECT_EQ(m_log.messages(WARN).back(), "Refused recording file \"" + c.path + "\": " + c.reason) << c.path;
  }
  // Eight cases, eight warnings: each refusal is logged once.
  EXPECT_EQ(m_log.messages(WARN).size(), std::size(cases));
}

}  // namespace Quorvel::Testing
