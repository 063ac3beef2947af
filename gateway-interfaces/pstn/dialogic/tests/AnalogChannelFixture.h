// An analog channel on the simulated loop-start lines of a Springware
// board, with the board installation's files (the dx parameter files and the
// protocol's .cdp file) in a folder of its own that a test registry store
// names. Voice board dxxxB1 (DM3, the base fixture's pool) and analog board
// dxxxB2 (DM3) are on the first board; the Springware board has the analog
// boards dxxxB3 (transmit slots from 600), dxxxB4 (ag_getxmitslot fails with
// 106) and dxxxB5 (fails with 102), and a CAS span (dtiB1).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel-testing/TempDir.h>

#include "AnalogChannel.h"
#include "DialogicChannelLineFixture.h"

namespace registry {
class RegistryStore;
}

namespace Quorvel::Testing {

class AnalogChannelTest : public DialogicChannelLineTest {
protected:
  using Keys = std::vector<std::pair<std::string, std::string>>;
  static constexpr const char* kProtocol = "pdk_na_an_io";

  const char* inventory() const override;
  void SetUp() override;
  void TearDown() override;

  // A new bidirectional channel configured with the base's keys and these;
  // configure's answer.
  bool makeAnalog(long board, unsigned channel, const std::string& protocol = kProtocol, const Keys& keys = {});
  // INITIAL -> OPENING -> IDLE on the line's own events.
  bool openAnalog();
  // A file of the installation folder, written.
  std::string writeFile(const std::string& name, const std::string& text) const;
  // An outbound leg to 5551234 with the parameters.
  static ParameterTrie leg(const Keys& parameters = {});
  // The line's voice device handle.
  int voiceHandle() const { return static_cast<int>(m_analog->getVoiceDevice()->getHandle()); }

  TempDir m_dir;
  std::shared_ptr<registry::RegistryStore> m_store;
  std::unique_ptr<Dialogic::AnalogChannel> m_analog;
};

}  // namespace Quorvel::Testing
