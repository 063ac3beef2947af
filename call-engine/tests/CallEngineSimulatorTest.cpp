/*
 * Runs the simulator against a fake plug-in and compares its statistics, the calls that reached
 * the legs and the log. In slave mode the script waits for a call that the plug-in offers; in
 * master mode a config file names the script and the simulator invites by itself. Scripts are
 * written to a temporary directory, and tests that run one wait for the simulator to end before
 * they read the results.
 */
#include <quorvel/CallEngineSimulator>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>

#include "FakePlugIn.h"
#include "WrittenText.h"
#include "quorvel-testing/AgreeingCallLeg.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/TaskEnd.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using Quorvel::Testing::endsWithin;
using Quorvel::Testing::FakePlugIn;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::TempDir;

namespace {

// Long enough that a loaded machine does not end a slave test between its
// requests; each inbound test waits this long for its simulator to end.
const ACE_Time_Value SHORT_INACTIVITY(0, 500000);

class CallEngineSimulatorTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_plugIn.start()); }
  // The plug-in goes first: what it still holds reports to the simulator.
  void TearDown() override {
    m_plugIn.stop();
    m_plugIn.waitUntilDone();
  }

  std::string script(const std::string& text) {
    // The counter gives each script a file of its own within a test.
    const std::string path = m_dir.file("script" + std::to_string(m_iScripts++) + ".txt");
    std::ofstream(path) << text;
    return path;
  }
  // Runs an inbound call under the script until the simulator ends.
  bool runInbound(const std::string& text) {
    // The limit is 0 seconds and 500000 microseconds, so the simulator ends after half a second
    // without activity.
    m_simulator.setSlaveMode(script(text).c_str(), SHORT_INACTIVITY);
    if (!m_simulator.start()) return false;
    m_plugIn.offerCall(m_simulator);
    return endsWithin(m_simulator);
  }
  // Runs one outbound test of the script until the simulator ends.
  bool runOutbound(const std::string& text) {
    // Named before script() raises the counter, so both files of a run share a number: config0.txt
    // refers to script0.txt.
    const std::string config = m_dir.file("config" + std::to_string(m_iScripts) + ".txt");
    // The temporary stream closes at the end of this statement, so the file is complete when
    // setMasterMode() gets its name.
    std::ofstream(config) << script(text) << " 1 1\n";
    if (!m_simulator.setMasterMode(config.c_str(), &m_plugIn) || !m_simulator.start()) return false;
    return endsWithin(m_simulator);
  }
  const TestSimulator::Stats& stats() const { return m_simulator.getStats(); }

  TempDir m_dir;
  int m_iScripts = 0;
  CallEngineSimulator m_simulator;
  // Declared after the simulator and therefore destroyed before it.
  FakePlugIn m_plugIn;
};

TEST_F(CallEngineSimulatorTest, AnInboundScriptDrivesTheLeg) {
  // The last expect needs a remoteHungUp from the fake plug-in for the script to pass.
  ASSERT_TRUE(runInbound("expect invite\ninviteAccepted\ninviteAccepted \nremoteConnected\nexpect remoteHungUp\n"));
  EXPECT_EQ(stats().m_uiPassed, 1U);
  // The line with a trailing blank did nothing.
  EXPECT_EQ(m_plugIn.journal(), (std::vector<std::string>{"in inviteAccepted", "in remoteConnected"}));
}

TEST_F(CallEngineSimulatorTest, AnInboundTransferIsRefused) {
  // Captures at the top logger name, because the assertion goes to the simulator's own logger
  // below it.
  LogCapture capture("quorvel");
  ASSERT_TRUE(runInbound("transferAccepted\n"));
  // A line that the glue answers with false counts as an error, not as a failed expectation.
  EXPECT_EQ(stats().m_uiError, 1U);
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{
                "Assertion failed (Not implemented : MyInTestGlue::eatInstruction transfer) file=SimulatorTestGlues.cpp"});
}

TEST_F(CallEngineSimulatorTest, ThePlugInEndsTheEventsByDeletingItsInterface) {
  m_simulator.setSlaveMode(script("expect invite\nexpect remoteHungUp\n").c_str(), SHORT_INACTIVITY);
  ASSERT_TRUE(m_simulator.start());
  m_plugIn.offerCall(m_simulator);
  // This deletes the interface, whose destructor ends the events. The second expect can then no
  // longer be met, which counts as failed and not as an error.
  m_plugIn.releaseCall();
  ASSERT_TRUE(endsWithin(m_simulator));
  EXPECT_EQ(stats().m_uiFailed, 1U);
}

TEST_F(CallEngineSimulatorTest, ExitStopsTheSimulator) {
  // No interface sends an event called "never", so the script cannot pass by itself and the end
  // has to come from "exit".
  m_simulator.setSlaveMode(script("inviteAccepted\nexit\nexpect never\n").c_str(), ACE_Time_Value::zero);
  ASSERT_TRUE(m_simulator.start());
  m_plugIn.offerCall(m_simulator);
  EXPECT_TRUE(endsWithin(m_simulator));
  EXPECT_EQ(stats().m_uiPassed, 0U);
}

// The parameters of the invited leg, as the leg writes them.
std::string legOf(const std::vector<std::pair<const char*, const char*>>& parameters, bool recording) {
  // Built with the same setters that the glue uses, so the comparison does not depend on how a leg
  // writes its parameters.
  CallLegInfoImpl leg;
  for (const auto& [name, value] : parameters) leg.setStringParameter(name, value);
  if (recording) {
    leg.addRtpRecordingParameters();
  } else {
    leg.addRtpSendReceiveParameters(0);
  }
  return Quorvel::Testing::writtenText(leg);
}

TEST_F(CallEngineSimulatorTest, AnOutboundInvitationCarriesTheLineAndReportsTheLeg) {
  ASSERT_TRUE(runOutbound("invite alice 123 tcp\nexpect inviteProceeding 2000\nexpect inviteAccepted 2000\n"
                          "expect remoteConnected 2000\nhangup\n"));
  EXPECT_EQ(stats().m_uiPassed, 1U);
  EXPECT_EQ(m_plugIn.invitedLeg(), legOf({{"sip.out.from.uri", "alice"},
                                          {"pstn.out.phoneNumber", "123"},
                                          {"sip.out.requestUri", "123"},
                                          {"sip.out.transport", "tcp"}},
                                         false));
  // The journal shows the hangup but not the invitation, which is checked through invitedLeg().
  EXPECT_EQ(m_plugIn.journal(), std::vector<std::string>{"out hangup"});
}

TEST_F(CallEngineSimulatorTest, ARecordingInvitationSendsOnly) {
  // "other" is no option of the glue, and the leg has to come out as if the word were not there.
  ASSERT_TRUE(runOutbound("invite alice 123 recording other\n"));
  EXPECT_EQ(stats().m_uiPassed, 1U);
  EXPECT_EQ(m_plugIn.invitedLeg(), legOf({{"sip.out.from.uri", "alice"},
                                          {"pstn.out.phoneNumber", "123"},
                                          {"sip.out.requestUri", "123"}},
                                         true));
}

TEST(CallEngineSimulatorLines, OutboundLinesOfTheWrongFormEndTheTestInError) {
  // Each case runs one test, so passed is 0 or 1 and the expected number of errors is 1 - passed.
  struct Case {
    const char* script;
    bool refuseLegs;
    unsigned passed;
  };
  // The first line lacks a number and the second has the wrong first word. A bare "invite" is no
  // command and passes. In the fourth script the first transferSuccess reaches the leg, hangup
  // drops it and the second finds none. With legs refused, hangup still passes, while inviting and
  // sending need a leg.
  const Case cases[] = {
      {"invite alice\n", false, 0},
      {"reinvite alice 123\n", false, 0},
      {"invite\n", false, 1},
      {"transferSuccess\nhangup\ntransferSuccess\n", false, 0},
      {"hangup\n", true, 1},
      {"invite alice 123\n", true, 0},
      {"sendInfoMsg\n", true, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakePlugIn plugIn;
    ASSERT_TRUE(plugIn.start());
    plugIn.m_bRefuseLegs = c.refuseLegs;
    LogCapture capture("quorvel.test");
    {
      // The block destroys the simulator while the capture is still active, so messages from its
      // shutdown are included in the check below.
      CallEngineSimulator simulator;
      std::ofstream(dir.file("s.txt")) << c.script;
      std::ofstream(dir.file("config.txt")) << dir.file("s.txt") << " 1 1\n";
      ASSERT_TRUE(simulator.setMasterMode(dir.file("config.txt").c_str(), &plugIn));
      ASSERT_TRUE(simulator.start());
      ASSERT_TRUE(endsWithin(simulator));
      EXPECT_EQ(simulator.getStats().m_uiPassed, c.passed) << c.script;
      EXPECT_EQ(simulator.getStats().m_uiError, 1 - c.passed) << c.script;
      // Stopped while the simulator still exists, in the same order as in TearDown().
      plugIn.stop();
      plugIn.waitUntilDone();
    }
    const std::vector<std::string> errors = capture.messages(ERROR);
    // Only the end of each message is compared, so the text before it does not matter.
    const bool sendFailed = std::any_of(errors.begin(), errors.end(), [](const std::string& message) {
      return message.ends_with("failed to send instruction");
    });
    // Holds in both directions: a script that passes must not log a failed instruction either.
    EXPECT_EQ(sendFailed, c.passed == 0) << c.script;
  }
}

TEST(CallEngineSimulatorMode, AMasterSimulatorRefusesInboundCallsAndDeletesTheLeg) {
  // Counts its destruction in a variable of the test, which has to outlive the leg.
  struct CountedLeg : Testing::AgreeingCallLeg<InCallLeg> {
    explicit CountedLeg(int& deleted) : m_deleted(deleted) {}
    ~CountedLeg() override { ++m_deleted; }
    int& m_deleted;
  };
  int deleted = 0;
  CallEngineSimulator simulator;
  // No slave mode was set, so the call is refused with null. The simulator took the leg with the
  // call and has to delete it, or it would leak.
  EXPECT_EQ(simulator.getCall(new CountedLeg(deleted), "call-1"), nullptr);
  EXPECT_EQ(deleted, 1);
}

}  // namespace
