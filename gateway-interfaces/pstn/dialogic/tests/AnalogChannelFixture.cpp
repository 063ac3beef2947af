#include "AnalogChannelFixture.h"

#include <fstream>

#include <registry/RegistryStore.h>

namespace Quorvel::Testing {

const char* AnalogChannelTest::inventory() const {
  return "board dm3 DM3 SIM\n"
         "voice boards=1 slot=100\n"
         "analog slot=150\n"
         "board springware SPR SIM\n"
         "analog slot=600\n"
         "analog slot=700 xmiterror=106\n"
         "analog slot=800 xmiterror=102\n"
         "span cas t1 slot=300\n";
}

void AnalogChannelTest::SetUp() {
  DialogicChannelLineTest::SetUp();
  m_store = std::make_shared<registry::RegistryStore>();
  m_store->setValue("SOFTWARE\\Dialogic\\Configuration", "DLCFGPATH", m_dir.path());
  m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicDialDXParamsFile",
                    writeFile("dial.dxp", "ca_cnosig 4000\nca_noanswer 3000\n"));
  m_store->setValue("SOFTWARE\\quorvel\\Gateway", "DialogicMakeCallDXParamsFile",
                    writeFile("makecall.prm", "ca_cnosig = 4000\n"));
  registry::RegistryStore::setInstance(m_store);
  writeFile(std::string(kProtocol) + ".cdp",
            "[tones]\nall tone_t TONE_RINGBACK = 440,30,480,30,-10,-10,200,20,400,40,1,0\n");
}

void AnalogChannelTest::TearDown() {
  if (m_analog != nullptr && m_analog->isLineOpen()) EXPECT_TRUE(m_analog->close());
  m_analog.reset();
  m_line = m_channel.get();
  registry::RegistryStore::setInstance(nullptr);
  DialogicChannelLineTest::TearDown();
}

std::string AnalogChannelTest::writeFile(const std::string& name, const std::string& text) const {
  const std::string path = m_dir.file(name);
  std::ofstream(path) << text;
  return path;
}

bool AnalogChannelTest::makeAnalog(long board, unsigned channel, const std::string& protocol, const Keys& keys) {
  if (m_analog != nullptr && m_analog->isLineOpen()) EXPECT_TRUE(m_analog->close());
  m_analog.reset();
  auto* config = new ParameterHashMap;
  config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
  config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
  config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
  config->setIntParameter("quorvel.pstn.dialogic.gc_AcceptCall.numRing", 0);
  for (const auto& [key, value] : keys) config->setStringParameter(key.c_str(), value.c_str());
  m_analog = std::make_unique<Dialogic::AnalogChannel>(*m_netIf, DynLibObjPtr<MediaEngine>(), m_manager);
  m_analog->setDirection(PSTNChannel::BIDIR);
  m_line = m_analog.get();
  return m_analog->configure(board, channel, protocol.c_str(), TSHandle<ROConfiguration>(config));
}

bool AnalogChannelTest::openAnalog() {
  bool opened = m_analog->initialize();
  while (opened && state() == "OPENING" && runOne()) {
  }
  opened = opened && state() == "IDLE";
  // The board runnable hands the line's voice device's events to the channel.
  if (opened && m_analog->holdsSignalingDevice()) m_loop.routeVoiceDevice(voiceHandle(), m_analog->getName());
  return opened;
}

ParameterTrie AnalogChannelTest::leg(const Keys& parameters) {
  ParameterTrie trie;
  trie.setStringParameter("pstn.out.phoneNumber", "5551234");
  for (const auto& [key, value] : parameters) trie.setStringParameter(key.c_str(), value.c_str());
  return trie;
}

}  // namespace Quorvel::Testing
