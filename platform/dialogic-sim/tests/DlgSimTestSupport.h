#pragma once
// The fixture of every simulated board test: a clean board before, and
// nothing left behind after.
#include <gtest/gtest.h>

#include "dlgsim/control.h"
#include "dlgsim/dx.h"
#include "dlgsim/gc.h"

namespace qsim::dlg::testing {

class DlgSimTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Opens a line and takes its GCEV_OPENEX and GCEV_UNBLOCKED.
  LINEDEV openLine(const std::string& device, void* usrattr = nullptr);
  // The next ungrouped event, within a bound a loaded machine cannot cross.
  METAEVENT nextEvent();
  static bool isHmp() { return release() == Release::Hmp200; }
};

}  // namespace qsim::dlg::testing
