// The fixture of tests that need one simulated ISDN line: a clean board
// software with one E1 ISDN span (DM3 in the HMP build, Springware in the
// 6.0 build), the line "B1-T1" open with its channel name as the user
// attribute and a far end that waits for the test; nothing may be left open
// or allocated after.
#pragma once

#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>

namespace Quorvel::Testing {

class DialogicLineTest : public ::testing::Test {
protected:
  static constexpr const char* kChannelName = "B1-T1";

  void SetUp() override;
  void TearDown() override;

  static bool isHmpBuild() { return qsim::dlg::release() == qsim::dlg::Release::Hmp200; }
  static qsim::dlg::Line farEnd() { return qsim::dlg::Line::at(kChannelName); }
  // The next event's type; waits for it.
  static long nextEventType();
  // Ends a call the line placed or took, and drops the events it left.
  static void endCall(CRN crn);

  LINEDEV m_line = 0;
};

// A clean board software with one DM3 board: an E1 ISDN span (slot 0) and a
// voice board (slot 100); the line "B1-T1" open under its channel name and
// its opening events taken. The caller closes it.
void openIsdnLineWithVoiceBoard(LINEDEV& line);

}  // namespace Quorvel::Testing
