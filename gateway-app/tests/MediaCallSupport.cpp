/*
 * Helpers for tests that play known bytes through a call and look for them in what the other side
 * captured. Commands go to the simulated boards through simctl, and captures are read back as
 * whole files. Since releases and captures finish some time after the command, the waiting
 * functions poll until a condition holds or a fixed bound passes, then report the last state
 * instead of failing the test themselves.
 */
#include "MediaCallSupport.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quorvel::Testing::MediaCalls {
namespace {

// Bounds that a loaded machine does not reach: lines release, and captures
// are written, within seconds.
constexpr std::chrono::seconds s_lineBound{20};
constexpr std::chrono::seconds s_releaseBound{30};

}  // namespace

// The key has to start a word, so "ms" does not match "rooms=3". The first match wins, and an
// absent key gives the same empty string as an empty value.
std::string field(const std::string& reply, const std::string& key) {
  std::istringstream words(reply);
  for (std::string word; words >> word;) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return "";
}

// Drops the three-letter prefix and puts a hyphen before the first T: "dtiB1T2" becomes "B1-T2". A
// name without a T after the prefix makes substr throw.
std::string lineOf(const std::string& device) {
  const std::string name = device.substr(3);
  return name.substr(0, name.find('T')) + "-" + name.substr(name.find('T'));
}

// Opens a raw socket as a probe, since that takes a privilege the test's user may lack.
bool rawSocketsPermitted() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Walks a little-endian pcap file, taking each record as Ethernet, IPv4, UDP and RTP without
// checking the protocol fields. The result holds offsets into the bytes given, not copies. With a
// first record of 214 bytes, the frame starts at 40, IP at 54, UDP at 74, RTP at 82 and the
// payload at 94, and the record ends at 254, which leaves 160 bytes of payload.
std::vector<PcapRtp> rtpPacketsIn(const Bytes& pcap) {
  std::vector<PcapRtp> packets;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(pcap[at] | pcap[at + 1] << 8 | pcap[at + 2] << 16 | pcap[at + 3] << 24);
  };
  for (std::size_t at = 24; at + 16 <= pcap.size();) {
    const std::size_t length = u32(at + 8), frame = at + 16;
    at = frame + length;
    // A record cut off by the end of the file, as when the capture is still being written, ends
    // the walk, as does one too short for the four headers.
    if (at > pcap.size() || length < 14 + 20 + 8 + 12) break;
    const std::size_t ip = frame + 14, udp = ip + (pcap[ip] & 0x0F) * 4u, rtp = udp + 8;
    packets.push_back({udp, rtp, rtp + 12 + (pcap[rtp] & 0x0F) * 4u, at});
  }
  return packets;
}

// Payloads are joined in file order; RTP sequence numbers are not looked at.
Bytes rtpPayloads(const std::string& path) {
  const Bytes all = readBytes(path);
  Bytes payloads;
  for (const PcapRtp& packet : rtpPacketsIn(all))
    payloads.insert(payloads.end(), all.begin() + static_cast<long>(packet.payload),
                    all.begin() + static_cast<long>(packet.end));
  return payloads;
}

// A file that cannot be opened reads as empty, so the polling functions can start before the
// capture exists.
Bytes readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool holds(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The seed is fixed, so each call gives the same bytes and a shorter pattern is the start of a
// longer one. The value 0x7F does not occur in the result.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
    if (byte == 0x7F) byte = 0x7E;
  }
  return bytes;
}

// Repeats the command while the line refuses it, for instance because an earlier call is still
// being released. The caller has to check the reply, which may still be a refusal once the bound
// has passed.
std::string startCapture(const GatewaySetup& setup, const std::string& line, const std::string& file,
                         const std::string& ms) {
  const std::vector<std::string> command{"dlg", "capture", "line=" + line, "file=" + file, "ms=" + ms};
  std::string reply = simctl(setup, command);
  for (const auto bound = std::chrono::steady_clock::now() + s_lineBound;
       reply.rfind("ok", 0) != 0 && std::chrono::steady_clock::now() < bound;) {
    reply = simctl(setup, command);
  }
  return reply;
}

bool captured(const GatewaySetup& setup, const std::string& path, const Bytes& expected) {
  const auto bound = std::chrono::steady_clock::now() + s_releaseBound;
  while (!holds(readBytes(path), expected)) {
    if (std::chrono::steady_clock::now() > bound) return false;
    // The answer is not used; the round trip only spaces out the reads of the file.
    simctl(setup, {"dlg", "show", "calls"});
  }
  return true;
}

// Tolerates lost pieces and extra bytes between them, where holds needs one unbroken run. If one
// of the ten pieces in 800 expected bytes is missing, the share is 0.9. Bytes after the last whole
// piece are not compared. The second value is the offset just behind the last piece found.
PiecesInOrder piecesInOrder(const Bytes& capture, const Bytes& expected) {
  constexpr std::size_t kPiece = 80;  // 10 ms of G.711
  const std::size_t pieces = expected.size() / kPiece;
  if (pieces == 0) return {};
  std::size_t found = 0;
  auto from = capture.begin();
  for (std::size_t i = 0; i < pieces; ++i) {
    const auto piece = expected.begin() + static_cast<std::ptrdiff_t>(i * kPiece);
    const auto at = std::search(from, capture.end(), piece, piece + kPiece);
    // The search position stays put, so a lost piece does not hide those after it.
    if (at == capture.end()) continue;
    ++found;
    from = at + kPiece;
  }
  return {static_cast<double>(found) / static_cast<double>(pieces), static_cast<std::size_t>(from - capture.begin())};
}

double shareInOrder(const Bytes& capture, const Bytes& expected) { return piecesInOrder(capture, expected).share; }

bool capturedInOrder(const GatewaySetup& setup, const std::string& path, const Bytes& expected, double share) {
  const auto bound = std::chrono::steady_clock::now() + s_releaseBound;
  while (shareInOrder(readBytes(path), expected) < share) {
    if (std::chrono::steady_clock::now() > bound) return false;
    simctl(setup, {"dlg", "show", "calls"});
  }
  return true;
}

// Matches the logger name exactly, so lines of the child logger quorvel.cdr.voip are not counted.
std::size_t cdrLines(const GatewayProcess& gateway, const std::string& step) {
  std::size_t seen = 0;
  for (const std::string& line : gateway.linesWith(step)) seen += line.find(" quorvel.cdr - ") != std::string::npos;
  return seen;
}

// Keeps three counters in a fixed order, as in "handles=4 strings=2 queued=0 ", so that two
// readings compare as plain strings.
std::string boardCounters(const GatewaySetup& setup) {
  const std::string reply = simctl(setup, {"dlg", "counters"});
  std::string kept;
  for (const char* key : {"handles", "strings", "queued"}) kept += std::string(key) + "=" + field(reply, key) + " ";
  return kept;
}

// Reads at least once and returns the last value, so that a caller's comparison shows what was
// there when the bound passed.
std::string readWhenBack(const std::function<std::string()>& read, const std::string& expected) {
  std::string now = read();
  for (const auto bound = std::chrono::steady_clock::now() + s_releaseBound;
       now != expected && std::chrono::steady_clock::now() < bound;) {
    now = read();
  }
  return now;
}

std::string replyWhenBack(const GatewaySetup& setup, const std::vector<std::string>& command,
                          const std::string& expected) {
  return readWhenBack([&] { return simctl(setup, command); }, expected);
}

// The expected text has to be in the form boardCounters gives, trailing space included, such as a
// reading taken before the call.
std::string boardCountersWhenBack(const GatewaySetup& setup, const std::string& expected) {
  return readWhenBack([&] { return boardCounters(setup); }, expected);
}

}  // namespace Quorvel::Testing::MediaCalls
