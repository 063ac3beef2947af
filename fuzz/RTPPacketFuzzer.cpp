// Arbitrary input cut into datagrams: each is read as an RTP packet, tested
// for validity, read as an RFC 2833 event when valid, and handed to a
// jitter-buffer packet handler, which plays a little audio after each.
//
// Input: a length byte, then that many bytes of datagram, repeated.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <quorvel/Logger>

#include "RFC2833Event.h"
#include "RTPJitterBufferPacketHandlerImpl.h"
#include "RTPPacket.h"

namespace {

// Quiet loggers: the assertions the input provokes are expected.
const bool quiet = [] {
  Quorvel::Logger("quorvel").setLogLevel(Quorvel::FATAL);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Quorvel::RTPJitterBufferPacketHandlerImpl handler;
  Quorvel::RTPPacket packet(64);
  std::vector<char> audio(200);
  std::size_t offset = 0;
  while (offset < size) {
    const std::size_t length = std::min<std::size_t>(data[offset], size - offset - 1);
    ++offset;
    packet.initFrom(reinterpret_cast<const char*>(data + offset), static_cast<unsigned>(length));
    offset += length;
    if (!packet.isValid()) continue;
    const Quorvel::RFC2833Event event(packet);
    if (event.isValid()) (void)event.getDuration();
    handler.handlePacket(packet);
    handler.playData(audio.data(), static_cast<unsigned>(length % audio.size()), length % 2 == 0);
  }
  return 0;
}
