// The recorder task in this process, on the simulated boards of the
// recorder's inventory: recordings that end without a stop, stops that
// fail, and commands to a task that does not run.
#include <cstdlib>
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

// One channel, dxxxB1C4, recording under the test's folder.
class TSRecorderTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Before the simulated boards are made: the recorder's own inventory.
    setenv("QUORVEL_DLGSIM_INVENTORY", QUORVEL_SOURCE_DIR "/tsrecorder/config/sim-inventory.txt", 1);
    std::ofstream(m_folder.file("voice-devices.xml"))
        << R"(<voice_devices><range firstBoard="1" firstDevice="4" lastBoard="1" lastDevice="4"/></voice_devices>)";
    auto* config = new ParameterHashMap;
    config->setStringParameter("quorvel.tsrecorder.deviceConfigFile", m_folder.file("voice-devices.xml").c_str());
    config->setStringParameter("quorvel.tsrecorder.recordDirectory", m_folder.path().c_str());
    m_pTask = CountedObjPtr<RecorderTask, TSReferenceCount>(new RecorderTask(TSHandle<ROConfiguration>(config)));
    ASSERT_TRUE(m_pTask->configure());
  }
  void TearDown() override {
    if (m_pTask->isRunning()) EXPECT_TRUE(m_pTask->stopAndWait());
    m_pTask = CountedObjPtr<RecorderTask, TSReferenceCount>();
    qsim::dlg::reset();
  }
  std::string file(const char* name) const { return m_folder.file(name); }

  TempDir m_folder;
  LogCapture m_log{"quorvel.tsrecorder", DEBUG};
  CountedObjPtr<RecorderTask, TSReferenceCount> m_pTask;
};

}  // namespace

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
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  // The queue takes what the command check would refuse: a device that fills up.
  ASSERT_TRUE(m_pTask->processTSRecorderEvent(TSRecorderStartRecordCommandEvent(7, "/dev/full")));
  ASSERT_TRUE(m_log.waitForCount(WARN, "Recording of timeslot 7 ended without a stop", 1));
  EXPECT_TRUE(m_pTask->startRecord(7, file("seven.vox")));
  EXPECT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 7 to file " + file("seven.vox"), 1));
  EXPECT_EQ(m_log.messages(WARN).size(), 1u) << "no slot or device was left taken";
}

TEST_F(TSRecorderTaskTest, AStopThatFailsFreesTheDeviceWithAnError) {
  ASSERT_TRUE(m_pTask->startAndWaitRunning());
  ASSERT_TRUE(m_pTask->startRecord(7, file("seven.vox")));
  ASSERT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 7 to file " + file("seven.vox"), 1));
  qsim::dlg::fail("dx_stopch", {.error = EDX_BADPARM});
  ASSERT_TRUE(m_pTask->stopRecord(7));
  ASSERT_TRUE(m_log.waitForCount(ERROR, "dx_stopch failed on handle", 1));
  // The channel, never stopped, ends its recording on the file now closed.
  ASSERT_TRUE(m_log.waitForCount(WARN, "in state IDLE. ignoring", 1));
  EXPECT_TRUE(m_pTask->startRecord(8, file("eight.vox")));
  EXPECT_TRUE(m_log.waitForCount(INFO, "Started recording timeslot 8 to file " + file("eight.vox"), 1));
}

}  // namespace Quorvel::Testing
