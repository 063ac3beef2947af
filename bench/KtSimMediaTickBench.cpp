// One RTP stream of a simulated KeyTrunk board, both directions through a
// media object with DTMF detection on SIN, on a manual clock: the CPU time
// of one 20 ms media tick in which the board reads one PCMU packet from its
// socket, plays a frame through RIN and ROUT onto a CT-bus slot, hears a
// frame on another slot through SIN and SOUT and sends it as one packet.
// The peer's socket calls (one send, one receive a tick) are counted in.
// Streams one core carries = 1e6 / (us per tick).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "ktsim/control.h"
#include "ktsim/ktapi.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/Simulation.h"
#include "simrtp/RtpWire.h"

namespace {

_KDEF_IP_ADDR_ ipRecord(const sockaddr_in& address) {
  _KDEF_IP_ADDR_ out{};
  out.kind = 4;
  std::memcpy(out.address, &address.sin_addr.s_addr, 4);
  return out;
}

void BM_OneStreamPerTick(benchmark::State& state) {
  setenv("QUORVEL_SIM_CLOCK", "manual", 1);
  qsim::Simulation& simulation = qsim::Simulation::instance();
  if (simulation.clock().mode() != qsim::Clock::Mode::Manual) {
    state.SkipWithError("the simulation's clock is not manual");
    return;
  }
  sockaddr_in board{};
  board.sin_family = AF_INET;
  board.sin_port = htons(5000);
  inet_pton(AF_INET, Quorvel::Testing::freeLoopbackAddress().c_str(), &board.sin_addr);
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in peerAddress{};
  peerAddress.sin_family = AF_INET;
  peerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof peerAddress;
  ::bind(peer, reinterpret_cast<sockaddr*>(&peerAddress), sizeof peerAddress);
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &size);

  static const char image[] = "image";
  KTAPI_BOARD_OPEN_PARAMS open{};
  open.version = KTAPI_OPEN_VERSION;
  KTApiBoardOpenDef(&open);
  open.mediaImage = image;
  open.mediaImageSize = sizeof image;
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  KTAPI_HANDLE instance = 0;
  KTAPI_NET_IP_HOST_ADD_PARAMS host{};
  KTApiNetIpHostAddDef(&host);
  host.address = ipRecord(board);
  KTAPI_HANDLE rtp = 0, media = 0;
  KTAPI_RTP_CNCT_OPEN_PARAMS connection{};
  KTApiRtpCnctOpenDef(&connection);
  connection.pRtpHandle = &rtp;
  connection.options = 3;
  connection.localRtpPort = connection.localRtpPort2 = 5000;
  connection.localAddress = host.address;
  connection.remoteAddress = ipRecord(peerAddress);
  connection.remoteRtpPort = ntohs(peerAddress.sin_port);
  KTAPI_MEDIA_OPEN_PARAMS mediaOpen{};
  KTApiMediaOpenDef(&mediaOpen);
  mediaOpen.pMediaHandle = &media;
  if (KTApiBoardAlloc(&instance, &alloc) != 0 || KTApiBoardOpen(instance, &open) != 0 ||
      KTApiNetIpHostAdd(instance, &host) != 0 || KTApiRtpCnctOpen(instance, &connection) != 0 ||
      KTApiMediaOpen(instance, &mediaOpen) != 0) {
    state.SkipWithError("cannot set the board up");
    ::close(peer);
    return;
  }
  constexpr uint32_t kOut = 10, kIn = 20, kFarEnd = 2;
  const auto port = [&](uint32_t number) { return KTApiMediaPortHandleGet(media, number); };
  const auto tsst = [](uint32_t slot) { return KTApiTdmTsstHandleGet(slot / 128, slot % 128, KTAPI_CODEC_ULAW); };
  KTAPI_TDM_BIND_PARAMS binds[] = {{rtp, port(KTAPI_MEDIA_PORT_RIN)},
                                   {port(KTAPI_MEDIA_PORT_ROUT), tsst(kOut)},
                                   {tsst(kIn), port(KTAPI_MEDIA_PORT_SIN)},
                                   {port(KTAPI_MEDIA_PORT_SOUT), rtp}};
  for (KTAPI_TDM_BIND_PARAMS& bind : binds) KTApiTdmBind(instance, &bind);
  KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS detection{};
  KTApiMediaToneDetectionEnableDef(&detection);
  detection.portHandle = port(KTAPI_MEDIA_PORT_SIN);
  detection.toneId = KTAPI_TONE_GROUP_DTMF;
  KTApiMediaToneDetectionEnable(instance, &detection);
  simulation.bus().claim(kIn, kFarEnd);

  const std::vector<uint8_t> audio(160, 0x55);
  uint8_t packet[qsim::rtp::kRtpHeaderBytes + 160];
  qsim::Frame frame;
  frame.fill(0xD5);
  qsim::rtp::RtpHeader header;   // PCMU
  uint8_t received[2048];
  for (auto _ : state) {
    const size_t length = qsim::rtp::writeRtp(packet, header, audio.data(), audio.size());
    ++header.sequence;
    header.timestamp += 160;
    ::sendto(peer, packet, length, 0, reinterpret_cast<const sockaddr*>(&board), sizeof board);
    simulation.bus().write(kIn, kFarEnd, frame);
    simulation.clock().advance(qsim::kTickMs);
    while (::recv(peer, received, sizeof received, 0) > 0) benchmark::DoNotOptimize(received[0]);
  }
  simulation.bus().release(kIn, kFarEnd);
  qsim::kt::reset();
  ::close(peer);
}
BENCHMARK(BM_OneStreamPerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
