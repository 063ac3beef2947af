#include "RtpCapture.h"

#include <algorithm>
#include <csignal>
#include <sstream>

namespace Quorvel::Testing {
namespace {

constexpr const char* s_szTshark = "/usr/bin/tshark";

std::vector<std::uint8_t> bytesOfHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

RtpCapture::RtpCapture(const std::string& sourceAddress) {
  // Every UDP datagram of the source is decoded as RTP, one line a packet
  // as soon as it is captured: payload type, sequence number, time stamp,
  // SSRC, marker, destination port and payload. Decoded by port, not by
  // tshark's guess: tshark takes a datagram to or from a port it knows as
  // another protocol's (some in sipp's media range) for that protocol.
  m_tshark = std::make_unique<GatewayProcess>(
      s_szTshark,
      std::vector<std::string>{"-i", "lo", "-l", "-n", "-f", "udp and src host " + sourceAddress, "-d",
                               "udp.port==1-65535,rtp", "-Y", "rtp", "-T", "fields", "-E", "separator=,", "-e",
                               "rtp.p_type", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.ssrc", "-e",
                               "rtp.marker", "-e", "udp.dstport", "-e", "rtp.payload"},
      std::map<std::string, std::string>{});
  // tshark names the interface before its capture process has tried it,
  // then says that the capture started, or why it could not.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string output = m_tshark->output();
    m_bCapturing = output.find("Capture started") != std::string::npos;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (m_bCapturing || output.find("tshark: ") != std::string::npos || left <= std::chrono::milliseconds::zero()) break;
    m_tshark->waitForCount("\n", static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1, left);
  }
}

RtpCapture::~RtpCapture() {
  m_tshark->signal(SIGINT);
  int status = 0;
  m_tshark->waitExit(status);
}

std::string RtpCapture::why() const { return m_tshark->output(); }

std::vector<RtpPacket> RtpCapture::packets() const {
  std::vector<RtpPacket> packets;
  std::istringstream lines(m_tshark->output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string type, sequence, timestamp, ssrc, marker, destination, payload;
    if (!std::getline(fields, type, ',') || type.empty() || type.find_first_not_of("0123456789") != std::string::npos ||
        !std::getline(fields, sequence, ',') || !std::getline(fields, timestamp, ',') ||
        !std::getline(fields, ssrc, ',') || !std::getline(fields, marker, ',') ||
        !std::getline(fields, destination, ',') || destination.empty()) {
      continue;  // tshark's own messages, and a line still being written
    }
    std::getline(fields, payload);
    std::erase(payload, ':');
    packets.push_back(RtpPacket{.payloadType = static_cast<unsigned>(std::stoul(type)),
                                .sequence = static_cast<unsigned>(std::stoul(sequence)),
                                .timestamp = static_cast<std::uint32_t>(std::stoul(timestamp)),
                                .ssrc = static_cast<std::uint32_t>(std::stoul(ssrc, nullptr, 16)),
                                .marker = marker == "1" || marker == "True",
                                .destinationPort = static_cast<unsigned>(std::stoul(destination)),
                                .payload = bytesOfHex(payload)});
  }
  return packets;
}

bool RtpCapture::waitFor(const std::function<bool(const std::vector<RtpPacket>&)>& condition,
                         std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string output = m_tshark->output();
    if (condition(packets())) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    // Until the next packet's line, or the bound.
    const auto lines = static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
    m_tshark->waitForCount("\n", lines + 1, left);
  }
}

}  // namespace Quorvel::Testing
