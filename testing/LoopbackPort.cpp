#include "quorvel-testing/LoopbackPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace Quorvel::Testing {

namespace {

sockaddr_in loopback(unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  end.sin_port = htons(static_cast<uint16_t>(port));
  return end;
}

// Whether both a UDP and a TCP socket can be bound on the port right now.
bool bindsOnBoth(unsigned port) {
  const sockaddr_in end = loopback(port);
  bool free = true;
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    free = free && fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&end), sizeof end) == 0;
    if (fd >= 0) ::close(fd);
  }
  return free;
}

// The first port of the range the kernel picks ports from for a socket
// bound to port 0 or connecting out.
unsigned ephemeralLow() {
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

// The ports the tests of this machine were given lately, in every process:
// a peer of an earlier test may still be repeating a request to the port it
// knew (a stack for 64 T1, sipp until its time-out), and a later test bound
// there would take that request as its own. A port handed out rests for a
// while before it is handed out again. The ledger is a file of "port time"
// lines under a lock; without it, the ports still come from their range.
class PortLedger {
public:
  // A port of [first, last] for which free() holds, not handed out within
  // the rest; the `span` ports from it on are taken (sipp binds a media
  // port and the one two above it).
  template <class Free>
  static unsigned take(unsigned first, unsigned last, unsigned span, Free free) {
    PortLedger ledger;
    thread_local std::minstd_rand pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> within(first, last);
    for (unsigned tries = 0;; ++tries) {
      const unsigned port = within(pick);
      // Were the range ever all resting, a port that rested least long
      // still beats none.
      if (tries < kTriesBeforeAnyFree && ledger.resting(port, span)) continue;
      if (!free(port)) continue;
      ledger.hand(port, span);
      return port;
    }
  }

private:
  static constexpr std::chrono::seconds kRest{120};
  static constexpr unsigned kTriesBeforeAnyFree = 20000;

  PortLedger() : m_Fd(::open(path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (m_Fd >= 0 && ::flock(m_Fd, LOCK_EX) != 0) {
      ::close(m_Fd);
      m_Fd = -1;
    }
    if (m_Fd < 0) return;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(m_Fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    std::istringstream lines(text);
    unsigned port = 0;
    long long at = 0;
    while (lines >> port >> at)
      if (now - at < kRest.count()) m_Resting.emplace(port, at);
    m_Now = now;
  }
  ~PortLedger() {
    if (m_Fd < 0) return;
    std::string text;
    for (const auto& [port, at] : m_Resting) text += std::to_string(port) + " " + std::to_string(at) + "\n";
    if (::ftruncate(m_Fd, 0) == 0 && ::lseek(m_Fd, 0, SEEK_SET) == 0) {
      for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(m_Fd, text.data() + done, text.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
    }
    ::close(m_Fd);  // also lets go of the lock
  }
  PortLedger(const PortLedger&) = delete;
  PortLedger& operator=(const PortLedger&) = delete;

  static std::string path() { return (std::filesystem::temp_directory_path() / "quorvel-test-ports").string(); }

  bool resting(unsigned port, unsigned span) const {
    for (unsigned next = port; next < port + span; ++next)
      if (m_Resting.count(next) != 0) return true;
    return false;
  }
  void hand(unsigned port, unsigned span) {
    for (unsigned next = port; next < port + span; ++next) m_Resting[next] = m_Now;
  }

  int m_Fd;
  long long m_Now = 0;
  std::map<unsigned, long long> m_Resting;
};

}  // namespace

unsigned freeLoopbackPort() {
  // Signalling ports lie where nothing of a parallel test binds without
  // asking the ledger: above SIP's well-known ports, below the port sipp
  // tries first for its control socket when not given one (8888, then
  // upwards while taken) and the RTP stack's range (from 9000, each
  // process from its bottom up), and below the kernel's ephemeral range.
  constexpr unsigned kFirst = 6000, kEnd = 8888;
  const unsigned end = std::min(kEnd, ephemeralLow());
  return PortLedger::take(kFirst, end - 1, 1, [](unsigned port) { return bindsOnBoth(port); });
}

namespace {

// Whether a socket of the table is bound to the address (any port); the
// kernel writes an IPv4 address as 8 hexadecimal digits in host order.
bool addressInTable(const char* table, uint32_t address) {
  std::ifstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (static_cast<uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16)) == htonl(address)) return true;
  }
  return false;
}

}  // namespace

std::string freeLoopbackAddress() {
  // The ledger keeps addresses as 32-bit numbers, far above any port.
  constexpr unsigned kFirst = (127u << 24) | (16u << 8), kLast = (127u << 24) | (254u << 8) | 254u;
  const unsigned address = PortLedger::take(kFirst, kLast, 1, [](unsigned candidate) {
    const unsigned low = candidate & 0xFFu;
    return low != 0 && low != 255 && !addressInTable("/proc/net/udp", candidate) &&
           !addressInTable("/proc/net/tcp", candidate);
  });
  return "127.0." + std::to_string((address >> 8) & 0xFFu) + "." + std::to_string(address & 0xFFu);
}

bool loopbackPortInUse(unsigned port, bool tcp) {
  constexpr const char* kListening = "0A";
  std::ifstream table(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (!tcp || state == kListening) return true;
  }
  return false;
}

unsigned freeSippMediaPort() {
  const unsigned low = ephemeralLow();
  return PortLedger::take(low / 2, low - 3, 3, [](unsigned port) {
    return port % 2 == 0 && !loopbackPortInUse(port, false) && !loopbackPortInUse(port + 2, false);
  });
}

unsigned freeRtpPortRun(unsigned count) {
  const unsigned low = ephemeralLow();
  const unsigned span = 2 * count;
  return PortLedger::take(low / 2, low - span, span, [span](unsigned port) {
    if (port % 2 != 0) return false;
    for (unsigned next = port; next < port + span; ++next)
      if (loopbackPortInUse(next, false)) return false;
    return true;
  });
}

}  // namespace Quorvel::Testing
