// A CAS channel on simulated T1 and E1 spans of both board families, with
// the board installation's files (the dx parameter files and the protocols'
// .cdp files) in a folder of its own that a test registry store names. The
// DM3 board has a T1 span (B1, from slot 0), an E1 span (B2, from 200) and
// two voice boards (dxxxB1, dxxxB2); the Springware board has a T1 span (B3,
// from 300), an E1 span (B4, from 400), two voice boards (dxxxB3, dxxxB4)
// and an analog line (dxxxB5C1). dxxxB1C2 is a pooled device that serves CAS
// lines, beside the base fixture's dxxxB1C1, which does not; dxxxB3C4 serves
// the Springware CAS lines. The device
// manager ties a static voice device to one line for its life: each open
// with one names a slot and a device of its own.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel-testing/TempDir.h>

#include "DialogicCASChannel.h"
#include "DialogicChannelLineFixture.h"

namespace registry {
class RegistryStore;
}

namespace Quorvel::Testing {

// A CAS line opened without its parameter files and ringback, so that it
// borrows pooled voice devices: the flexible paths of the channel.
class PooledCASChannel : public Dialogic::CASChannel {
public:
  using CASChannel::CASChannel;
  bool notifyDevManagerChannelOpen() override;
};

class DialogicCASChannelTest : public DialogicChannelLineTest {
protected:
  static constexpr const char* kProtocol = "pdk_us_mf_io";

  const char* inventory() const override;
  void SetUp() override;
  void TearDown() override;

  // A new bidirectional channel configured with the base's keys and these;
  // configure's answer.
  bool makeCas(int board, unsigned channel, const std::string& protocol = kProtocol, const Keys& keys = {},
               bool pooled = false, const char* staticDevice = nullptr);
  // The same with a static voice device.
  bool makeStatic(int board, unsigned channel, const char* staticDevice, const std::string& protocol = kProtocol,
                  const Keys& keys = {}) {
    return makeCas(board, channel, protocol, keys, false, staticDevice);
  }
  // INITIAL -> OPENING -> IDLE on the line's own events.
  bool openCas() { return open(*m_cas); }
  bool open(Dialogic::ChannelImplBase& channel);
  // A pooled-device channel on the slot, open.
  bool openPooled(int board, unsigned channel);
  // A file of the installation folder, written.
  std::string writeFile(const std::string& name, const std::string& text) const;
  // An outbound leg to 5551234 with the parameters.
  static ParameterTrie leg(const Keys& parameters = {});
  // The channel places a call with the leg; the state it is in after.
  std::string place(const Keys& legKeys = {});
  // The far end answers the placed call; the state after the channel read it.
  std::string answerPlaced();
  // The channel takes the event from the board.
  void deliver(long type, long crn);
  // The manager's tone definitions on the pooled devices, as the board's
  // start puts them on every voice device.
  bool addToneDefinitionsToPool();

  TempDir m_dir;
  std::shared_ptr<registry::RegistryStore> m_store;
  std::unique_ptr<Dialogic::CASChannel> m_cas;
  std::vector<MediaDeviceHandle> m_pooled;
};

}  // namespace Quorvel::Testing
