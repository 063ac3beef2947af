#include "DlgSimTestSupport.h"

#include <cstdlib>

namespace qsim::dlg::testing {

void DlgSimTest::SetUp() {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  reset();
  ASSERT_EQ(gc_Start(nullptr), 0);
}

void DlgSimTest::TearDown() {
  gc_Stop();
  reset();
  const Counters left = counters();
  EXPECT_EQ(left.handles, 0u);
  EXPECT_EQ(left.strings, 0u);
  EXPECT_EQ(left.blocks, 0u);
}

METAEVENT DlgSimTest::nextEvent() {
  METAEVENT event{};
  EXPECT_EQ(sr_waitevt(30000), 0) << "no event";
  EXPECT_EQ(gc_GetMetaEvent(&event), 0);
  return event;
}

LINEDEV DlgSimTest::openLine(const std::string& device, void* usrattr) {
  LINEDEV line = 0;
  EXPECT_EQ(gc_OpenEx(&line, device.c_str(), EV_ASYNC, usrattr), 0) << device;
  EXPECT_EQ(nextEvent().evttype, GCEV_OPENEX);
  EXPECT_EQ(nextEvent().evttype, GCEV_UNBLOCKED);
  return line;
}

}  // namespace qsim::dlg::testing
