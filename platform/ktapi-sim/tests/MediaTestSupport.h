// What the media plane's tests share: the board's loopback address, a peer
// socket, their own RTP encoder and decoder, and a board with an IP host.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KtSimTestSupport.h"

namespace qsim::kt::testing {

// One free loopback address for this test process's boards (their RTP ports are fixed).
const std::string& boardAddress();
_KDEF_IP_ADDR_ ipRecord(const std::string& dotted);

// A UDP socket on 127.0.0.1 at a port of the kernel's choosing.
class Peer {
public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  uint16_t port() const { return m_port; }
  void send(const std::string& address, uint16_t port, const std::vector<uint8_t>& datagram) const;
  // Every datagram waiting now (loopback delivers at once).
  std::vector<std::vector<uint8_t>> drain() const;

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// An RTP packet as the tests read it, decoded with no help from the board's code.
struct Decoded {
  int version = 0;
  bool marker = false;
  int payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};
std::optional<Decoded> decode(const std::vector<uint8_t>& datagram);
std::vector<uint8_t> encode(int payloadType, uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& payload,
                            bool marker = false, uint32_t ssrc = 0x11223344);
std::vector<uint8_t> eventPayload(uint8_t event, bool end, uint8_t volume, uint16_t duration);

// The record of an RTP connection open, as the tests vary it.
struct RtpOpen {
  uint32_t options = 3;
  uint32_t localPort = 5000;
  uint32_t codec = KTAPI_CODEC_ULAW;
  uint32_t payloadType = 0;
  uint32_t samples = 160;
  uint32_t jitterInitial = 40;
  uint32_t jitterMax = 200;
  uint32_t tos = 0;
  uint16_t remotePort = 0;
  uint32_t callId = 7;
  uint32_t toneRelay = 0;
  uint32_t toneRelayPayloadType = 0;
};

class MediaTest : public KtSimTest {
protected:
  void SetUp() override;
  // A last tick lets the bus forget the captures the test dropped.
  void TearDown() override;
  // An open board with boardAddress() as its host on port A.
  KTAPI_HANDLE m_board = 0;
  // Allocates and opens m_board with its host.
  void openWithHost();
  // Closes the board (all it holds goes) and opens it again with its host.
  KTAPI_RESULT closeBoardHolds();

  KTAPI_RESULT openRtp(const RtpOpen& open, KTAPI_HANDLE& handle);
  KTAPI_HANDLE openRtp(const RtpOpen& open);
  KTAPI_HANDLE openMedia();
  KTAPI_RESULT bind(KTAPI_HANDLE source, KTAPI_HANDLE destination);
  KTAPI_RESULT unbind(KTAPI_HANDLE source, KTAPI_HANDLE destination);
  KTAPI_RTP_CNCT_STATS_PARAMS stats(KTAPI_HANDLE rtp, bool reset = false);
  // Moves the manual clock on by that many ticks.
  static void ticks(int count);
};

// A slot's TSST handle (mu-law, the bus's own law).
KTAPI_HANDLE tsst(uint32_t slot);
// The board's own bus device writes frames like any transmitter: the test's device.
constexpr uint32_t kTestDevice = 77;

}  // namespace qsim::kt::testing
