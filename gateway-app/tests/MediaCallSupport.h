// What the tests of calls with real audio share: reading quorvel-simctl's
// replies, the bytes of sipp's recordings and of the far ends' captures,
// and the checks that a call left nothing behind on the simulated boards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GatewayProcess.h"
#include "GatewaySetup.h"

// A namespace of its own: the test programs' sources are built as one unit,
// and some keep helpers of these names to themselves.
namespace Quorvel::Testing::MediaCalls {

using Bytes = std::vector<std::uint8_t>;

// A gateway process on a setup of its own, as the audio suites run it: a
// suite's fixture writes its files and settings, then starts the process.
class MediaGateway {
public:
  const GatewaySetup& setup() const { return m_setup; }
  GatewayProcess& process() { return *m_process; }
  std::string ctl(const std::vector<std::string>& command) const { return simctl(m_setup, command); }
  std::string mediaFile(const std::string& name) const { return m_setup.mediaDir() + "/" + name; }

protected:
  explicit MediaGateway(PstnSide side) : m_setup(side) {}
  // Through the launcher's words when there are any: the gateway program
  // and its arguments go after them.
  void start(const std::map<std::string, std::string>& environment, std::vector<std::string> launcher = {}) {
    if (launcher.empty()) {
      m_process = std::make_unique<GatewayProcess>(m_setup.arguments(), environment);
      return;
    }
    const std::string program = launcher.front();
    launcher.erase(launcher.begin());
    launcher.push_back(QUORVEL_GATEWAY);
    const std::vector<std::string> arguments = m_setup.arguments();
    launcher.insert(launcher.end(), arguments.begin(), arguments.end());
    m_process = std::make_unique<GatewayProcess>(program, launcher, environment);
  }

  GatewaySetup m_setup;
  std::unique_ptr<GatewayProcess> m_process;
};

// The value of `key=` in a reply of quorvel-simctl, empty without one.
std::string field(const std::string& reply, const std::string& key);
// The far-end line's name for a call-control device's ("dtiB2T30": "B2-T30").
std::string lineOf(const std::string& device);

// Whether this process may open a raw IP socket, as sipp's play_pcap_audio
// does to send a recording's packets: root, or CAP_NET_RAW.
bool rawSocketsPermitted();

// Where an RTP packet of a pcap file of Ethernet frames (IPv4, UDP) lies:
// the offsets of its UDP header, RTP header, payload and end.
struct PcapRtp {
  std::size_t udp, rtp, payload, end;
};
std::vector<PcapRtp> rtpPacketsIn(const Bytes& pcap);
// The RTP payloads of such a pcap file, in order.
Bytes rtpPayloads(const std::string& path);
Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
bool holds(const Bytes& haystack, const Bytes& needle);
// Varied µ-law bytes without µ-law's negative zero (0x7F), which a path
// through linear samples gives back as 0xFF.
Bytes pattern(std::size_t size);

// Starts a capture of what the line's far end hears into the file (a name
// in QUORVEL_SIM_MEDIA_DIR), once the line listens to a slot: the gateway
// routes it as it connects the call. quorvel-simctl's last reply.
std::string startCapture(const GatewaySetup& setup, const std::string& line, const std::string& file,
                         const std::string& ms);
// Whether the capture file at the path came to hold the bytes: it is
// written once the capture ends, with the line's call or its bound.
bool captured(const GatewaySetup& setup, const std::string& path, const Bytes& expected);
// Whether the capture file at the path came to hold at least the share (0
// to 1) of the expected bytes' 10 ms pieces in their order. A recording a
// peer plays in real time crosses the loopback and the channel's jitter
// buffer: on a loaded machine a piece may come late and be replaced by
// silence, as on a board.
bool capturedInOrder(const GatewaySetup& setup, const std::string& path, const Bytes& expected, double share);
// The expected bytes' 10 ms pieces that the capture holds in their order:
// the share (0 to 1) found, and where the last one found ends.
struct PiecesInOrder {
  double share = 0;
  std::size_t end = 0;
};
PiecesInOrder piecesInOrder(const Bytes& capture, const Bytes& expected);
double shareInOrder(const Bytes& capture, const Bytes& expected);

// The CDR lines of the output that hold the step.
std::size_t cdrLines(const GatewayProcess& gateway, const std::string& step);
// The board software's counters that come back once calls have gone: its
// handles, strings and queued events.
std::string boardCounters(const GatewaySetup& setup);
// What read gives once it is the one expected, or as last read when the
// bound passed: lines go on releasing after the call engine has ended their
// calls, and the KeyTrunk engine closes a call's media objects after its
// connections.
std::string readWhenBack(const std::function<std::string()>& read, const std::string& expected);
// The reply of the command, the same way.
std::string replyWhenBack(const GatewaySetup& setup, const std::vector<std::string>& command,
                          const std::string& expected);
// boardCounters, the same way.
std::string boardCountersWhenBack(const GatewaySetup& setup, const std::string& expected);

}  // namespace Quorvel::Testing::MediaCalls
