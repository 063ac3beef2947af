// One simulated IP media channel's RTP stream, both directions, on a manual
// clock: the CPU time of one 20 ms tick in which the stream reads one PCMU
// packet from its socket into the jitter buffer and plays a frame onto the
// bus (converted to A-law), and sends one packet of what it heard. The far
// end's socket calls (one send, one receive a tick) are counted in; they are
// what a peer costs on the same machine. Sizes end-to-end tests on two cores:
// ticks per second of one core = 1e6 / (us per tick) streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <quorvel/Logger>

#include "simmedia/Bus.h"
#include "simrtp/RtpStream.h"

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void BM_OneStreamPerTick(benchmark::State& state) {
  Quorvel::Logger().setLogLevel(Quorvel::ERROR);
  qsim::Clock clock(qsim::Clock::Mode::Manual);
  qsim::Bus bus(clock, qsim::BusOptions{.encoding = qsim::Encoding::Alaw});
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in peerAddress = loopback(0);
  socklen_t size = sizeof peerAddress;
  if (::bind(peer, reinterpret_cast<sockaddr*>(&peerAddress), sizeof peerAddress) != 0 ||
      ::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &size) != 0) {
    state.SkipWithError("cannot bind the peer's socket");
    return;
  }
  std::string error;
  const std::shared_ptr<qsim::rtp::RtpStream> stream = qsim::rtp::RtpStream::open(clock, bus, {"127.0.0.1", 0}, error);
  if (!stream) {
    state.SkipWithError(error.c_str());
    ::close(peer);
    return;
  }
  constexpr uint32_t kChannel = 1, kSlot = 10, kHeard = 20, kFarEnd = 2;
  qsim::rtp::StreamSettings settings;
  settings.receive = settings.transmit = true;
  settings.rxCoder = settings.txCoder = {0, 20};
  settings.remote = {"127.0.0.1", ntohs(peerAddress.sin_port)};
  settings.slot = kSlot;
  settings.busDevice = kChannel;
  stream->configure(settings);
  bus.listen(kChannel, kHeard, stream);
  bus.claim(kHeard, kFarEnd);
  const sockaddr_in to = loopback(stream->localPort());
  std::vector<uint8_t> packet(12 + 160, 0x55);
  packet[0] = 0x80;
  packet[1] = 0;  // PCMU
  qsim::Frame frame;
  frame.fill(0xD5);
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint8_t received[2048];
  for (auto _ : state) {
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence++);
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    timestamp += 160;
    ::sendto(peer, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    bus.write(kHeard, kFarEnd, frame);
    clock.advance(qsim::kTickMs);
    while (::recv(peer, received, sizeof received, 0) > 0) benchmark::DoNotOptimize(received[0]);
  }
  const qsim::rtp::StreamCounters counters = stream->counters();
  state.counters["received"] = static_cast<double>(counters.received);
  state.counters["dropped"] = static_cast<double>(counters.dropped);
  state.counters["sent"] = static_cast<double>(counters.sent);
  stream->close();
  ::close(peer);
}
BENCHMARK(BM_OneStreamPerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
