#include "UUID.h"

#include <pthread.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "MD5.h"

namespace {

// 100-ns units from 15 October 1582 to 1 January 1601, and from then to 1970.
constexpr uint64_t kGregorianTo1601 = 0x146BF33E42C000ULL;
constexpr uint64_t k1601To1970 = 116444736000000000ULL;
// Identifiers one timestamp may run ahead of the clock.
constexpr uint64_t kMostAhead = 1024;

uint64_t systemTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 10000000 + static_cast<uint64_t>(now.tv_nsec) / 100 + k1601To1970 +
         kGregorianTo1601;
}

// What the node is made from: facts of the system and the moment.
struct NodeSource {
  struct sysinfo system;
  timespec realTime;
  timespec monotonic;
  pid_t process;
  char hostName[16];
  uint32_t hostNameLength;
};

// The host name padded to 16 bytes, and its length, read once.
struct HostName {
  static const HostName& instance() {
    static const HostName host;
    return host;
  }
  HostName() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    m_Length = static_cast<uint32_t>(strnlen(name, sizeof name));
    std::memcpy(m_Padded, name, std::min<size_t>(m_Length, sizeof m_Padded));
  }

  char m_Padded[16] = {};
  uint32_t m_Length = 0;
};

void makeNode(unsigned char node[6]) {
  NodeSource source;
  std::memset(&source, 0, sizeof source);
  sysinfo(&source.system);
  clock_gettime(CLOCK_REALTIME, &source.realTime);
  clock_gettime(CLOCK_MONOTONIC, &source.monotonic);
  source.process = getpid();
  const HostName& host = HostName::instance();
  std::memcpy(source.hostName, host.m_Padded, sizeof source.hostName);
  source.hostNameLength = host.m_Length;
  unsigned char digest[MD5::MD5_LENGTH];
  MD5().digest(&source, sizeof source, digest);
  std::memcpy(node, digest, 6);
  node[0] |= 0x80;
}

// The state every thread shares: the last timestamp given out and the
// random source of clock sequences, under one lock.
class UuidClock {
public:
  static UuidClock& instance() {
    static UuidClock clock;
    return clock;
  }

  // A timestamp above every one given before, a clock sequence and the
  // process's node.
  void next(uint64_t& timestamp, unsigned& clockSequence, unsigned char node[6]) {
    for (;;) {
      std::lock_guard<std::mutex> guard(m_Mutex);
      const uint64_t now = systemTimestamp();
      const uint64_t candidate = now > m_Last ? now : m_Last + 1;
      if (candidate - now <= kMostAhead) {
        m_Last = candidate;
        timestamp = candidate;
        clockSequence = static_cast<unsigned>(m_Random());
        if (!m_bHaveNode) {
          makeNode(m_Node);
          m_bHaveNode = true;
        }
        std::memcpy(node, m_Node, sizeof m_Node);
        return;
      }
      // Too far ahead of the clock: wait for it to move on.
      std::this_thread::yield();
    }
  }

private:
  UuidClock() {
    const uint64_t t = systemTimestamp() / 1024;
    m_Random.seed(static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32));
    // A forked child is another process: it makes a node of its own.
    pthread_atfork(nullptr, nullptr, [] { instance().m_bHaveNode = false; });
  }

  std::mutex m_Mutex;
  uint64_t m_Last = 0;
  std::minstd_rand m_Random;
  // Made on first use: four system calls and a digest were too dear to
  // spend on every identifier.
  unsigned char m_Node[6] = {};
  bool m_bHaveNode = false;
};

}  // namespace

void UUID::uuid_create_string(char* buffer) {
  unsigned char node[6];
  uint64_t timestamp = 0;
  unsigned clockSequence = 0;
  UuidClock::instance().next(timestamp, clockSequence, node);
  uuid_format(buffer, timestamp, clockSequence, node);
}

// Made for every Via branch and Call-ID: written digit by digit, where a
// formatted print cost several thousand instructions.
void UUID::uuid_format(char* buffer, uint64_t timestamp, unsigned clockSequence, const unsigned char node[6]) {
  static constexpr char digits[] = "0123456789abcdef";
  char* out = buffer;
  // The `count` low hexadecimal digits of value, the most significant first.
  const auto hex = [&out](uint64_t value, int count) {
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) *out++ = digits[(value >> shift) & 0xF];
  };
  hex(timestamp & 0xFFFFFFFF, 8);
  *out++ = '-';
  hex((timestamp >> 32) & 0xFFFF, 4);
  *out++ = '-';
  *out++ = '1';
  hex((timestamp >> 48) & 0xFFF, 3);
  *out++ = '-';
  hex(0x8 | ((clockSequence >> 12) & 0x3), 1);
  hex(clockSequence & 0xFFF, 3);
  *out++ = '-';
  for (int i = 0; i < 6; ++i) hex(node[i], 2);
  *out = '\0';
}
