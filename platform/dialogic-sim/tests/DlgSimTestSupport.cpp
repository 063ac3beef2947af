/*
 * Prepares the process for simulated time and gives the tests their fixture. The environment is
 * set during static initialization, ahead of the first use of the simulation. Each test then runs
 * between a reset followed by gc_Start and a gc_Stop followed by a reset, and the helpers take
 * events or move the manual clock.
 */
#include "DlgSimTestSupport.h"

#include <cstdlib>
#include <cstring>

#include "simmedia/Simulation.h"

namespace qsim::dlg::testing {
namespace {

// Before anything makes the simulation: a manual clock and an A-law bus.
const bool kEnvironment = [] {
  // The final 0 keeps a value already in the environment, so a run can choose another setting.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  setenv("QUORVEL_SIM_ENCODING", "alaw", 0);
  return true;
}();

}  // namespace

// The XOR undoes the alternate bit inversion of A-law, and a set top bit means positive. For
// example, 0xD5 becomes 0x80, segment 0, giving 8; 0xAA becomes 0xFF, segment 7, giving (240 +
// 264) << 6 = 32256.
int alawToLinear(uint8_t byte) {
  byte ^= 0x55;
  const int segment = (byte & 0x70) >> 4;
  int value = (byte & 0x0F) << 4;
  value = segment == 0 ? value + 8 : (value + 0x108) << (segment - 1);
  return (byte & 0x80) != 0 ? value : -value;
}

void DlgSimTest::SetUp() {
  ASSERT_TRUE(kEnvironment);
  reset();
  ASSERT_EQ(gc_Start(nullptr), 0);
}

void DlgSimTest::TearDown() {
  gc_Stop();
  reset();
  // Read after both the stop and the reset, so whatever is still counted was left behind by the
  // test.
  const Counters left = counters();
  EXPECT_EQ(left.handles, 0u);
  EXPECT_EQ(left.strings, 0u);
  EXPECT_EQ(left.blocks, 0u);
  EXPECT_EQ(left.toneBuildInterleaved, 0u);
}

METAEVENT DlgSimTest::nextEvent() {
  METAEVENT event{};
  EXPECT_EQ(sr_waitevt(30000), 0) << "no event";
  EXPECT_EQ(gc_GetMetaEvent(&event), 0);
  return event;
}

// Both events are taken here, in this order; otherwise the test's next nextEvent() would return
// one of them.
LINEDEV DlgSimTest::openLine(const std::string& device, void* usrattr) {
  LINEDEV line = 0;
  EXPECT_EQ(gc_OpenEx(&line, device.c_str(), EV_ASYNC, usrattr), 0) << device;
  EXPECT_EQ(nextEvent().evttype, GCEV_OPENEX);
  EXPECT_EQ(nextEvent().evttype, GCEV_UNBLOCKED);
  return line;
}

void DlgSimTest::configureVoiceBoards() {
  Inventory inventory;
  std::string error;
  ASSERT_TRUE(parseInventory("board dm3 DM3 SIM-CSP tsf=145\nvoice slot=100\n"
                             "board springware Springware SIM-VOX\nvoice slot=200\nanalog slot=300\n",
                             inventory, error))
      << error;
  ASSERT_TRUE(configure(inventory));
}

void DlgSimTest::advance(int64_t ms) { Simulation::instance().clock().advance(ms); }

int64_t DlgSimTest::now() { return Simulation::instance().clock().now(); }

bool DlgSimTest::symbolicOnAnAudioBus(qsim::SignalMode detection) {
  return detection == qsim::SignalMode::Symbolic && Simulation::instance().bus().signalMode() == qsim::SignalMode::Audio;
}

int64_t DlgSimTest::nextTick() {
  // Strictly after the current tick: with ticks() at 5 the result is 6 * kTickMs.
  const Clock& clock = Simulation::instance().clock();
  return static_cast<int64_t>(clock.ticks() + 1) * kTickMs;
}

std::optional<DlgSimTest::VoiceEvent> DlgSimTest::queuedEvent() {
  if (sr_waitevt(0) != 0) return std::nullopt;
  VoiceEvent event{.device = sr_getevtdev(), .type = sr_getevttype()};
  // Other events carry different data or none, so cst stays zeroed unless type and length both
  // match.
  if (event.type == TDX_CST && sr_getevtlen() == static_cast<long>(sizeof(DX_CST)))
    std::memcpy(&event.cst, sr_getevtdatap(), sizeof(DX_CST));
  return event;
}

}  // namespace qsim::dlg::testing
