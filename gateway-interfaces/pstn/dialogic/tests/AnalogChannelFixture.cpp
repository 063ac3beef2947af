#include "AnalogChannelFixture.h"

#include <string>

namespace Quorvel::Testing {

const char* AnalogChannelTest::inventory() const {
  // The CAS fixture's boards end with the Springware board and its analog board.
  static const std::string text = std::string(DialogicCASChannelTest::inventory()) +
                                  "analog slot=700 xmiterror=106\n"
                                  "analog slot=800 xmiterror=102\n"
                                  "board dm3 DM3 SIM2\n"
                                  "analog slot=900\n";
  return text.c_str();
}

void AnalogChannelTest::SetUp() {
  DialogicCASChannelTest::SetUp();
  // The Dial file with both call progress time-outs a transfer may replace.
  writeFile("dial.dxp", "ca_cnosig 4000\nca_noanswer 3000\n");
  writeFile(std::string(kProtocol) + ".cdp",
            "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
}

void AnalogChannelTest::TearDown() {
  if (m_analog != nullptr && m_analog->isLineOpen()) EXPECT_TRUE(m_analog->close());
  m_analog.reset();
  DialogicCASChannelTest::TearDown();
}

bool AnalogChannelTest::makeAnalog(long board, unsigned channel, const std::string& protocol) {
  if (m_analog != nullptr && m_analog->isLineOpen()) EXPECT_TRUE(m_analog->close());
  m_analog.reset();
  m_analog = std::make_unique<Dialogic::AnalogChannel>(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  m_analog->setDirection(PSTNChannel::BIDIR);
  m_line = m_analog.get();
  return m_analog->configure(board, channel, protocol.c_str(), channelKeys());
}

bool AnalogChannelTest::openAnalog() {
  const bool opened = open(*m_analog);
  m_line = m_analog.get();
  // The board runnable hands the line's voice device's events to the channel.
  if (opened && m_analog->holdsSignalingDevice()) m_loop.routeVoiceDevice(voiceHandle(), m_analog->getName());
  return opened;
}

}  // namespace Quorvel::Testing
