// libFuzzer target: the receive path of a simulated IP media channel's RTP
// stream, fed arbitrary datagrams (audio of the stream's coder, RFC 4733
// events of its event payload type, anything else), each in a heap buffer of
// its own size so that ASan catches a read past it; the media tick then
// plays what the jitter buffer holds onto the bus. Every datagram is counted
// once, taken or dropped.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/Logger>

#include "simmedia/Bus.h"
#include "simrtp/RtpStream.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Fixture {
  qsim::Clock clock{qsim::Clock::Mode::Manual};
  qsim::Bus bus{clock, qsim::BusOptions{.encoding = qsim::Encoding::Alaw}};
  std::shared_ptr<qsim::rtp::RtpStream> stream;

  Fixture() {
    Quorvel::Logger().setLogLevel(Quorvel::FATAL);
    std::string error;
    stream = qsim::rtp::RtpStream::open(clock, bus, {"127.0.0.1", 0}, error);
    check(stream != nullptr);
    qsim::rtp::StreamSettings settings;
    settings.receive = true;
    settings.rxCoder = {0, 20};
    settings.events = true;
    settings.rxEventPayloadType = 101;
    settings.slot = 1;
    settings.busDevice = 1;
    stream->configure(settings);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const qsim::rtp::StreamCounters before = fixture.stream->counters();
  // Datagrams of up to 255 bytes, each preceded by its length byte.
  size_t datagrams = 0;
  for (size_t at = 0; at < size;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    std::vector<uint8_t> datagram(data + at + 1, data + at + 1 + length);
    datagram.shrink_to_fit();
    fixture.stream->receive(datagram.data(), datagram.size());
    ++datagrams;
    at += 1 + length;
  }
  fixture.clock.advance(qsim::kTickMs);
  const qsim::rtp::StreamCounters after = fixture.stream->counters();
  check(after.received + after.dropped - before.received - before.dropped == datagrams);
  return 0;
}
