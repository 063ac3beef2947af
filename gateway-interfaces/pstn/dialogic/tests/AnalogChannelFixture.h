// An analog channel on the simulated loop-start lines, beside the CAS
// fixture's boards and installation files (the dx parameter files, and here
// the analog protocol's .cdp file too). The Springware analog boards are
// dxxxB5 (transmit slots from 600), dxxxB6 (ag_getxmitslot fails with 106)
// and dxxxB7 (fails with 102); dxxxB8 is an analog board of a DM3 board.
#pragma once

#include <memory>

#include "AnalogChannel.h"
#include "DialogicCASChannelFixture.h"

namespace Quorvel::Testing {

class AnalogChannelTest : public DialogicCASChannelTest {
protected:
  static constexpr const char* kProtocol = "pdk_na_an_io";

  const char* inventory() const override;
  void SetUp() override;
  void TearDown() override;

  // A new bidirectional channel with the base's keys; configure's answer.
  bool makeAnalog(long board, unsigned channel, const std::string& protocol = kProtocol);
  // INITIAL -> OPENING -> IDLE on the line's own events, its voice device's
  // events then handed to it.
  bool openAnalog();
  // The line's voice device handle.
  int voiceHandle() const { return static_cast<int>(m_analog->getVoiceDevice()->getHandle()); }

  std::unique_ptr<Dialogic::AnalogChannel> m_analog;
};

}  // namespace Quorvel::Testing
