// The tests' RTP capture on its own: datagrams sent by hand from a loopback
// address of the test's own, read back as tshark decodes them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RtpCapture.h"
#include "quorvel-testing/LoopbackPort.h"

// A namespace of its own: the test programs' sources are built as one unit.
namespace Quorvel::Testing::RtpCaptures {
namespace {

sockaddr_in endOf(const std::string& address, unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &end.sin_addr);
  return end;
}

// One RTP packet (payload type 0) from address:from to address:to; whether
// it all left. Nothing listens on the address, so no one else hears it.
bool sendRtp(const std::string& address, unsigned from, unsigned to, std::uint16_t sequence, std::uint32_t ssrc,
             const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> datagram = {0x80, 0, static_cast<std::uint8_t>(sequence >> 8),
                                        static_cast<std::uint8_t>(sequence), 0, 0, 0, 0};
  for (int shift = 24; shift >= 0; shift -= 8) datagram.push_back(static_cast<std::uint8_t>(ssrc >> shift));
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in local = endOf(address, from);
  const sockaddr_in remote = endOf(address, to);
  const bool sent = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
                             sizeof remote) == static_cast<ssize_t>(datagram.size());
  if (fd >= 0) ::close(fd);
  return sent;
}

}  // namespace

// tshark knows some UDP ports as other protocols' and decodes a datagram
// there as such, not as RTP: a peer's media port may be one of them (sipp's
// come from a range that holds 32512, UA/UDP's, and 16 more), and so may a
// board's own (5072, AYIYA's). The capture takes every datagram its source
// sends as RTP, whatever its ports.
TEST(RtpCapture, TakesEveryDatagramOfItsSourceAsRtpWhateverItsPorts) {
  struct Row {
    const char* name;
    unsigned from, to;
  };
  const std::vector<Row> rows = {{"ports of no protocol", 5002, 22818},
                                 {"to UA/UDP's port", 5002, 32512},
                                 {"from AYIYA's port", 5072, 22818}};
  const std::string address = freeLoopbackAddress();
  const RtpCapture capture(address);
  if (!capture.capturing()) GTEST_SKIP() << "Capturing is not permitted here.\n" << capture.why();
  const std::vector<std::uint8_t> payload(160, 0x5A);
  for (std::size_t row = 0; row < rows.size(); ++row)
    ASSERT_TRUE(sendRtp(address, rows[row].from, rows[row].to, static_cast<std::uint16_t>(row), 0x51E0 + row, payload))
        << rows[row].name;
  // The bound only matters where a packet never shows.
  capture.waitFor([&](const auto& packets) { return packets.size() >= rows.size(); }, std::chrono::seconds(10));
  const std::vector<RtpPacket> packets = capture.packets();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto packet = std::find_if(packets.begin(), packets.end(),
                                     [&](const RtpPacket& packet) { return packet.ssrc == 0x51E0 + row; });
    if (packet == packets.end()) {
      ADD_FAILURE() << rows[row].name << ": not captured as RTP\n" << capture.why();
      continue;
    }
    EXPECT_EQ(0u, packet->payloadType) << rows[row].name;
    EXPECT_EQ(row, packet->sequence) << rows[row].name;
    EXPECT_EQ(rows[row].to, packet->destinationPort) << rows[row].name;
    EXPECT_EQ(payload, packet->payload) << rows[row].name;
  }
}

}  // namespace Quorvel::Testing::RtpCaptures
