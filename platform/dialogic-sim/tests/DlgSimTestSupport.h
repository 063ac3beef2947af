#pragma once
// The fixture of every simulated board test: a clean board before, and
// nothing left behind after.
#include <gtest/gtest.h>

#include <optional>

#include "dlgsim/control.h"
#include "dlgsim/dx.h"
#include "dlgsim/gc.h"

namespace qsim::dlg::testing {

// G.711 A-law to linear, as the standard gives it.
int alawToLinear(uint8_t byte);

class DlgSimTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Opens a line and takes its GCEV_OPENEX and GCEV_UNBLOCKED.
  LINEDEV openLine(const std::string& device, void* usrattr = nullptr);
  // The next ungrouped event, within a bound a loaded machine cannot cross.
  METAEVENT nextEvent();
  static bool isHmp() { return release() == Release::Hmp200; }

  // Voice channels: a DM3 board (CSP) dxxxB1C1..4 transmitting on 100..103,
  // a Springware board dxxxB2C1..4 on 200..203 and an analog one, dxxxB3C1...
  static void configureVoiceBoards();
  // Moves simulation time on (the process's manual clock).
  static void advance(int64_t ms);
  static int64_t now();
  // The time of the first tick after now, when audio put on the bus starts.
  static int64_t nextTick();
  struct VoiceEvent {
    long device = 0;
    long type = 0;
    DX_CST cst{};
  };
  // The next event already queued, if any: nothing waits.
  static std::optional<VoiceEvent> queuedEvent();
  // Symbolic detection hears signal records, which a bus carrying audio
  // (QUORVEL_SIM_SIGNALS=audio) never holds: a test of it skips there.
  static bool symbolicOnAnAudioBus(qsim::SignalMode detection);
  static constexpr const char* kNoSignalRecords =
      "symbolic detection needs signal records, and this bus carries audio (QUORVEL_SIM_SIGNALS=audio)";
};

}  // namespace qsim::dlg::testing
