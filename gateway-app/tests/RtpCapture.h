// The RTP packets a source address sends on the loopback interface, as
// tshark captures and decodes them while a test runs. Capturing needs the
// right to capture; where it is missing the capture says so and holds no
// packet, and the checks that need it are left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GatewayProcess.h"

namespace Quorvel::Testing {

struct RtpPacket {
  unsigned payloadType = 0;
  unsigned sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  bool marker = false;
  unsigned destinationPort = 0;   // UDP
  std::vector<std::uint8_t> payload;
};

class RtpCapture {
public:
  // Starts tshark on lo for the UDP datagrams that the address sends, and
  // waits until it captures.
  explicit RtpCapture(const std::string& sourceAddress);
  // Stops tshark as an operator does, so that it stops its capture process.
  ~RtpCapture();
  RtpCapture(const RtpCapture&) = delete;
  RtpCapture& operator=(const RtpCapture&) = delete;

  // False when tshark could not capture here; why() then tells what it said.
  bool capturing() const { return m_bCapturing; }
  std::string why() const;
  // The packets captured so far, in order.
  std::vector<RtpPacket> packets() const;
  // Whether the packets came to meet the condition within the bound.
  bool waitFor(const std::function<bool(const std::vector<RtpPacket>&)>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

private:
  std::unique_ptr<GatewayProcess> m_tshark;
  bool m_bCapturing = false;
};

}  // namespace Quorvel::Testing
