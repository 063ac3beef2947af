// libFuzzer target: the receive path of a simulated KeyTrunk board's RTP
// connection, fed arbitrary datagrams (audio of its payload type, RFC 4733
// events of its relay payload type, anything else), each in a heap buffer
// of its own size so that ASan catches a read past it; the media tick's
// steps then play what the jitter buffer holds and send what is due.
// Every datagram is counted once: taken, dropped or as a fault of its kind,
// every event packet taken is one relay record, and no check of the RTP
// library's jitter buffer fails (an assertion aborts here).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <quorvel/Assertion>

#include "FuzzerSupport.h"
#include "RtpConnection.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

uint64_t accounted(const qsim::kt::detail::RtpStats& s) {
  return s.rxPackets + s.dropped + s.shortLength + s.versionErrors + s.invalidLength + s.longLength;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Quorvel::Fuzzing::quietLogging();
  Quorvel::Assertion::setAbortOnAssert(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qsim::kt::detail;
  static RtpConnection connection(RtpSettings{.directions = KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT,
                                              .law = qsim::Encoding::Alaw,
                                              .samplesPerPacket = 160,
                                              .payloadType = 8,
                                              .toneRelay = true,
                                              .toneRelayPayloadType = 101});
  static int64_t now = 0;
  const uint64_t before = accounted(connection.stats());
  const uint64_t packetsBefore = connection.stats().rxPackets;
  std::vector<KTAPI_RTP_TONE_RELAY_RECORD> relayed;
  // Datagrams of up to 255 bytes, each preceded by its length byte; a
  // length byte of 255 stands for a datagram longer than the board takes.
  size_t datagrams = 0;
  for (size_t at = 0; at < size;) {
    const size_t length = data[at] == 255 ? kMaxDatagram + 1 : std::min<size_t>(data[at], size - at - 1);
    std::vector<uint8_t> datagram(length, 0);
    std::copy_n(data + at + 1, std::min(length, size - at - 1), datagram.begin());
    datagram.shrink_to_fit();
    connection.receive(datagram.data(), datagram.size(), sockaddr_in{}, now, relayed);
    ++datagrams;
    at += 1 + std::min(length, size - at - 1);
  }
  qsim::Frame frame{};
  connection.play(frame, qsim::Encoding::Mulaw);
  connection.hear(frame, qsim::Encoding::Mulaw);
  connection.sendDue(now);
  now += qsim::kTickMs;
  check(accounted(connection.stats()) - before == datagrams);
  check(relayed.size() <= connection.stats().rxPackets - packetsBefore);
  for (const KTAPI_RTP_TONE_RELAY_RECORD& record : relayed) check(record.payloadType == 101 && record.endBit <= 1);
  return 0;
}
