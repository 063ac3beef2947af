// An ISDN channel on simulated spans of both board families: the DM3 board
// has the line of the base fixture (B1-T1, slot 0), a span whose slots end
// past the CT bus (B2, from 4090), a span without transmit slots (B3) and an
// analog line (dxxxB2C1); the Springware board has a span from slot 300
// (B4) and one without transmit slots (B5). The helpers of the base drive
// the ISDN channel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicISDNChannel.h"

namespace Quorvel::Testing {

class DialogicISDNChannelTest : public DialogicChannelLineTest {
protected:
  const char* inventory() const override;
  void TearDown() override;

  // A new bidirectional channel on the time slot, configured with the
  // base's keys and these; configure's answer.
  bool makeIsdn(int board, int timeSlot, Dialogic::BoardFamily family = Dialogic::DM3, const Keys& keys = {},
                bool rlt = false);
  // INITIAL -> OPENING -> IDLE on the line's own events.
  bool openIsdn();
  // The line waits for calls and the far end offers one, which the channel
  // takes to CALL_OFFERED; its reference, 0 when it did not get there.
  long offerInbound(const qsim::dlg::Offer& offer);
  // A call from 5551000 to 100 offered on a new channel on B1-T1.
  long offerOnNewLine();
  // The same call answered: the channel in CONNECTED, reports and log
  // cleared; its reference.
  long connectOnNewLine();
  // How many messages the far end of the channel's line saw so far.
  std::size_t wireSize() const;
  // The messages the line sent from the first on.
  std::vector<qsim::dlg::WireMessage> sentSince(std::size_t first) const;
  // An outbound leg to 5551234 with the parameters.
  static ParameterTrie leg(const Keys& parameters = {});

  std::unique_ptr<Dialogic::ISDNChannel> m_isdn;
};

// "1E 02 82 88" as octets.
std::vector<uint8_t> octets(const std::string& hex);

// Whether Debian's tshark is there to read the simulation's ISDN capture.
bool tsharkInstalled();
// The simulation's Q.931 capture as tshark prints it in full (-V), only the
// frames of the display filter when one is given; nothing when the capture
// could not be written or tshark failed (its output is then logged).
std::optional<std::string> tsharkReadsCapture(const std::string& displayFilter = "");

}  // namespace Quorvel::Testing
