// The fixture of the board layer's tests: a clean simulated board before,
// nothing left open after, and a log capture of the layer's loggers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel-testing/CapturingAppender.h>

namespace Quorvel::Testing {

class DialogicTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Opens a line and takes its opening events.
  LINEDEV openLine(const std::string& device);
  // The next queued event as a meta event (the thread's current event).
  METAEVENT nextEvent();
  static void configure(const std::string& inventory);
  static bool isHmp() { return qsim::dlg::release() == qsim::dlg::Release::Hmp200; }
  // The journal entries of a function recorded since the test began.
  std::vector<qsim::JournalEntry> journal(const std::string& function) const;
  // A message at that level holds the text.
  bool logged(LogLevel level, const std::string& part) const;
  // The condition's assertion was reported.
  bool asserted(const std::string& condition) const;

  std::unique_ptr<LogCapture> m_log;

private:
  uint64_t m_journalStart = 0;
};

// While set, the board software's gc_ErrorInfo fails (the test program
// puts its own in front of the library's).
void setGcErrorInfoFails(bool fails);
// While not -1, gc_GetCallState answers this state for every call
// reference (the simulation knows no calls yet).
void setCallState(int state);
// While not -1, the HMP board software's dx_TSFStatus answers this.
void setTsfStatus(int status);

// While a field is not -1, the board software answers it in every CT-bus
// record (dx_getctinfo, dt_getctinfo) and feature table (the CSP bit).
struct BoardOverrides {
  int ctFamily = -1;
  int netType = -1;
  int busEncoding = -1;
  int frontEnd = -1;
  int csp = -1;
};
void setBoardOverrides(const BoardOverrides& overrides);
// For the test program's dx_getfeaturelist stand-in.
void applyFeatureOverrides(FEATURE_TABLE& table);

}  // namespace Quorvel::Testing
