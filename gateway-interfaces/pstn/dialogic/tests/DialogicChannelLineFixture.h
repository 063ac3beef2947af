// A channel of the test kind on one simulated E1 ISDN line, which the
// channel opens itself under its GlobalCall name ":N_dtiB1T1:P_ISDN", with
// the voice device "dxxxB1C1" in the manager's pool; the board loop hands
// the line's events, and those of the voice device, to the channel. The far
// end waits for the test. Nothing may be left open after.
#pragma once

#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>

#include "DialogicTestBoardLoop.h"
#include "DialogicTestChannel.h"

namespace Quorvel::Testing {

// A clean simulation with the boards of the inventory text.
::testing::AssertionResult configureSimulation(const char* inventory);
// The same with GlobalCall started.
::testing::AssertionResult startSimulation(const char* inventory);
// Stops GlobalCall and checks that no line and no handle was left open.
void stopSimulation();

// A detail of an expected report that may be anything.
inline constexpr int kAnyDetail = -2;
// Reports as heard() gives them against the expected ones.
bool sameReports(const std::vector<std::pair<int, int>>& heard, const std::vector<std::pair<int, int>>& expected);

class DialogicChannelLineTest : public ::testing::Test {
protected:
  using Keys = std::vector<std::pair<std::string, std::string>>;

  static constexpr const char* kLineName = ":N_dtiB1T1:P_ISDN";
  static constexpr const char* kVoiceName = "dxxxB1C1";

  void SetUp() override;
  void TearDown() override;
  // The simulated boards: one DM3 board, an E1 ISDN span (network slot 0)
  // whose first slot is the channel's line, and a voice board (slot 100).
  virtual const char* inventory() const;

  // A new channel; the network interface reads `netIfConfig`.
  void makeChannel(PSTN::SignalingType signaling = PSTN::ISDN_SIGNALING, const ParameterHashMap& netIfConfig = {});
  // The channel's keys, with the number of rings of an accept.
  static TSHandle<ROConfiguration> channelKeys(bool overrideCauseCode = false, int numRing = 0, const Keys& extra = {});
  // INITIAL -> OPENING -> IDLE on the line's own events; false when it did not get there.
  bool openToIdle();

  // Hands the next event to the channel.
  bool runOne();
  // Hands on every event already queued.
  std::size_t runQueued();
  // Moves the simulated time a frame at a time, handing on the events it
  // brings, until the condition holds; false when a minute of it did not.
  bool runUntil(const std::function<bool()>& done);
  // The types of the events posted upward since the last call, in order.
  std::vector<int> takeReports();
  // The same with the failure or connection type each carried (-1: none).
  std::vector<std::pair<int, int>> heard();
  std::string state() const { return m_line->getCurrentStateName(); }
  // The board's journal entries of the function since the mark.
  std::vector<qsim::JournalEntry> calledSinceMark(const std::string& function) const;
  void mark() { m_mark = qsim::dlg::journal().lastSequence(); }
  std::size_t logged(LogLevel level, const std::string& part) const;
  // The channel's API lines that start with the call ("gc_WaitCall(").
  std::size_t apiCalls(const std::string& call) const;

  // A call offered to the line and made the channel's inbound call, its
  // events dropped; the line must wait for calls.
  long offerCall();
  // Ends the call at the board and drops the events it left.
  void endCall(long crn);
  // Drops the board's queued events without handing them on.
  static void dropQueuedEvents();

  // The channel, in CALL_OFFERED, answers; the far end of `line` hangs up
  // before the answer's completion, which the board holds back ("dlg
  // delay" on `device`). The call ends as a disconnection, never as an
  // answer, the late completion changes nothing, and the drop takes the
  // channel back to IDLE.
  void hangUpBeforeTheAnswerCompletes(const std::string& line, const std::string& device);

  // Fires the channel's only pending timer, whose delay it checks.
  void fireOnlyTimer(const ACE_Time_Value& delay);
  // Posts a GlobalCall event on the channel's line.
  void inject(long type, long crn) const { ASSERT_TRUE(qsim::dlg::injectGcEvent(m_line->getLineDev(), type, crn)); }

  static qsim::dlg::Line farEnd() { return qsim::dlg::Line::at("B1-T1"); }

  Dialogic::ChannelImplBase::DeviceManagerPtr m_manager;
  std::unique_ptr<RecordingChannelNetIf> m_netIf;
  std::unique_ptr<TestDialogicChannel> m_channel;
  // The channel the helpers drive: the test kind's unless a test sets another.
  Dialogic::ChannelImplBase* m_line = nullptr;
  std::unique_ptr<LogCapture> m_log;
  DialogicTestBoardLoop m_loop;
  std::size_t m_reported = 0;
  uint64_t m_mark = 0;
};

}  // namespace Quorvel::Testing
