// Calls through the gateway whose audio crosses the KeyTrunk media engine
// on the simulated KeyTrunk board (real RTP on a loopback address of the
// run's own) and the PSTN media engine (CT-bus slots between the lines and
// the board), on the shipped configuration: the SIP plug-in, the DNI 6.0
// board plug-in with the demo far end, both simulations on one bus. sipp is
// the IP peer; the far end of the simulated lines is driven, heard and fed
// with quorvel-simctl; tshark reads what the board sends.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <spandsp.h>

#include "GatewaySetup.h"
#include "MediaCallSupport.h"
#include "RtpCapture.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"
#include "simmedia/DtmfReceiver.h"

// A namespace of its own: the test programs' sources are built as one unit.
namespace Quorvel::Testing::KeyTrunkCalls {

// Declared here, so that they hide the helpers of these names that other
// test sources keep in the enclosing namespace.
using MediaCalls::boardCounters;
using MediaCalls::boardCountersWhenBack;
using MediaCalls::Bytes;
using MediaCalls::capturedInOrder;
using MediaCalls::cdrLines;
using MediaCalls::field;
using MediaCalls::holds;
using MediaCalls::lineOf;
using MediaCalls::MediaGateway;
using MediaCalls::pattern;
using MediaCalls::readBytes;
using MediaCalls::replyWhenBack;
using MediaCalls::rtpPayloads;
using MediaCalls::startCapture;
using MediaCalls::writeBytes;

constexpr const char* s_szPcmaRecording = "/usr/share/sip-tester/g711a.pcap";
// The caller's packets: 30 ms of 8 kHz samples.
constexpr std::uint32_t s_uiCallerPacketSamples = 240;
// The caller's recording: packets of s_uiCallerPacketSamples.
constexpr unsigned s_uiRecordingPackets = 236;
constexpr unsigned s_uiPcma = 8;
constexpr unsigned s_uiTelephoneEvent = 101;

// The shipped gateway, whose SIP side is the KeyTrunk engine and whose PSTN
// side uses the PSTN media engine, on one simulated KeyTrunk board at a
// loopback address of the run's own.
class KeyTrunkGateway : public MediaGateway {
public:
  KeyTrunkGateway() : MediaGateway(PstnSide::shipped) {
    std::ofstream(m_setup.folder().file("ktsim.conf")) << "boards 1\n";
    std::map<std::string, std::string> environment = m_setup.environment();
    environment["QUORVEL_KTSIM_CONFIG"] = m_setup.folder().file("ktsim.conf");
    start(environment);
  }

  void quit(const std::vector<std::string>& expected = {}) { quitCleanly(*m_process, m_setup, expected); }
};

// What a call may leave behind, read while the gateway is idle: the board's
// RTP connections, the bus routes and the board software's counters.
struct IdleState {
  explicit IdleState(const KeyTrunkGateway& gateway)
      : connections(gateway.ctl({"kt", "show", "cncts"})),
        routes(gateway.ctl({"show", "routes"})),
        counters(boardCounters(gateway.setup())) {}

  std::string connections;
  std::string routes;
  std::string counters;
};

// Once the call has gone: its CDR steps, and nothing left of it.
void expectCallEndedAndNothingLeft(KeyTrunkGateway& gateway, const IdleState& before) {
  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  for (const char* step : {"Call started", "Call Connected", "Call ended"}) {
    EXPECT_EQ(1u, cdrLines(gateway.process(), step)) << step;
  }
  ASSERT_EQ("0", activeCallsWhenIdle(gateway.setup()));
  EXPECT_EQ(before.connections, replyWhenBack(gateway.setup(), {"kt", "show", "cncts"}, before.connections));
  EXPECT_EQ(before.routes, replyWhenBack(gateway.setup(), {"show", "routes"}, before.routes));
  EXPECT_EQ(before.counters, boardCountersWhenBack(gateway.setup(), before.counters));
}

// The payloads of the packets of the type, in order.
Bytes payloadsOf(const std::vector<RtpPacket>& packets, unsigned payloadType) {
  Bytes payloads;
  for (const RtpPacket& packet : packets) {
    if (packet.payloadType == payloadType) payloads.insert(payloads.end(), packet.payload.begin(), packet.payload.end());
  }
  return payloads;
}

// The RFC 4733 digits the packets carry, one a digit in order, and for each
// the count of its end packets: "1:3 2:3 3:3 ".
std::string eventDigits(const std::vector<RtpPacket>& packets) {
  std::string digits;
  std::uint32_t timestamp = 0;
  unsigned ends = 0;
  bool open = false;
  for (const RtpPacket& packet : packets) {
    if (packet.payloadType != s_uiTelephoneEvent || packet.payload.size() < 4) continue;
    if (!open || packet.timestamp != timestamp) {
      if (open) digits += ":" + std::to_string(ends) + " ";
      digits += std::to_string(packet.payload[0]);
      timestamp = packet.timestamp;
      ends = 0;
      open = true;
    }
    ends += (packet.payload[1] & 0x80) != 0;
  }
  if (open) digits += ":" + std::to_string(ends) + " ";
  return digits;
}

// The samples in a packet that the gateway's answer asks for, as sipp's
// message log holds it: its a=ptime, 20 ms without one.
std::uint32_t answeredPacketSamples(const std::string& messageLog) {
  std::ifstream log(messageLog);
  bool inAnswer = false;
  unsigned ms = 20;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("SIP/2.0 ", 0) == 0 || line.rfind("INVITE ", 0) == 0) inAnswer = line.rfind("SIP/2.0 200 ", 0) == 0;
    if (inAnswer && line.rfind("a=ptime:", 0) == 0) ms = static_cast<unsigned>(std::stoul(line.substr(8)));
  }
  return ms * 8;
}

// What breaks the stream's rules, empty when nothing does: one SSRC,
// sequence numbers one apart, and each A-law packet of the packet size
// with its time stamp one packet size after the previous A-law packet's.
std::string streamFaults(const std::vector<RtpPacket>& packets, std::uint32_t packetSamples) {
  std::string faults;
  for (std::size_t at = 1; at < packets.size(); ++at) {
    const RtpPacket& previous = packets[at - 1];
    const RtpPacket& packet = packets[at];
    const std::string where = " at packet " + std::to_string(at) + "\n";
    if (packet.ssrc != previous.ssrc) faults += "ssrc " + std::to_string(packet.ssrc) + where;
    if (packet.sequence != ((previous.sequence + 1) & 0xFFFF)) {
      faults += "sequence " + std::to_string(previous.sequence) + " then " + std::to_string(packet.sequence) + where;
    }
    if (packet.payloadType == s_uiPcma && previous.payloadType == s_uiPcma &&
        packet.timestamp - previous.timestamp != packetSamples) {
      faults += "time stamp step " + std::to_string(packet.timestamp - previous.timestamp) + where;
    }
    if (packet.payloadType == s_uiPcma && packet.payload.size() != packetSamples) {
      faults += "size " + std::to_string(packet.payload.size()) + where;
    }
    // The first faults tell enough.
    if (std::count(faults.begin(), faults.end(), '\n') >= 6) break;
  }
  return faults;
}

// Whether the board's one connection came to count the packets received,
// read from `kt show cncts` ("rx=<packets>/<bytes>").
bool boardReceivedPackets(const KeyTrunkGateway& gateway, unsigned packets) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string received = field(gateway.ctl({"kt", "show", "cncts"}), "rx");
    if (!received.empty() && std::stoul(received.substr(0, received.find('/'))) >= packets) return true;
    if (std::chrono::steady_clock::now() > bound) return false;
  }
}

// Tells the sipp caller of caller_plays_pcma_then_digit.xml to go on (to
// play its recording, then its digit, then to hang up): an INFO in its dialog, which it does not answer;
// each telling has a number of its own, so sipp takes none for a
// retransmission.
void tellCaller(unsigned sippPort, const std::string& callId, unsigned telling) {
  const std::string request = "INFO sip:sipp@127.0.0.1:" + std::to_string(sippPort) +
                              " SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-tell-" + std::to_string(telling) +
                              "\r\n"
                              "From: <sip:test@127.0.0.1>;tag=test\r\n"
                              "To: <sip:sipp@127.0.0.1>\r\n"
                              "Call-ID: " +
                              callId +
                              "\r\n"
                              "CSeq: " + std::to_string(telling) + " INFO\r\n"
                              "Max-Forwards: 70\r\n"
                              "Content-Length: 0\r\n\r\n";
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(sippPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(static_cast<ssize_t>(request.size()),
            ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  ::close(fd);
}

// A sipp caller offering PCMA in 30 ms packets and telephone-event 101
// reaches span 2, where the demo far end answers. The line's far end hears
// sipp's recording as µ-law, then the 5 that sipp sends as RFC 4733 events,
// played by the board's tone bank. What the far end plays reaches sipp as
// one A-law RTP stream, and the digits it dials reach sipp as RFC 4733
// events with their end packets. sipp hangs up; nothing is left.
TEST(GatewayKeyTrunk, ASipCallersAudioAndDigitReachTheLineAndTheLinesAudioAndDigitsReachTheCaller) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  if (!MediaCalls::rawSocketsPermitted()) GTEST_SKIP() << "sipp cannot play its recordings here (raw sockets)";
  KeyTrunkGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const IdleState before(gateway);
  ASSERT_EQ(0u, before.routes.rfind("ok routes=", 0)) << before.routes;
  const RtpCapture sent(gateway.setup().boardAddress());
  if (!sent.capturing()) std::cout << "Capturing is not permitted here: the RTP checks are left out.\n" << sent.why();

  // The recording in µ-law by G.711's own A-law to µ-law table, its last
  // 6 s: sipp plays once told, after the line's capture has started.
  Bytes heard;
  for (const std::uint8_t byte : rtpPayloads(s_szPcmaRecording)) heard.push_back(alaw_to_ulaw(byte));
  ASSERT_EQ(s_uiRecordingPackets * s_uiCallerPacketSamples, heard.size());
  heard.erase(heard.begin(), heard.end() - 6 * 8000);

  const unsigned sippPort = freeLoopbackPort();
  const std::string callId = "kt-" + std::to_string(sippPort) + "@127.0.0.1";
  SippPeer sipp(SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/caller_plays_pcma_then_digit.xml",
                        .port = sippPort,
                        .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                        .timeoutSec = 50,
                        .messageLog = gateway.setup().folder().file("caller-messages.log"),
                        .options = {"-s", "5551234", "-cid_str", "kt-" + std::to_string(sippPort) + "@%s"}});
  const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"});
  ASSERT_EQ("5551234", field(setupSeen, "called")) << setupSeen << gateway.process().output();
  const std::string line = lineOf(field(setupSeen, "line"));
  // The recording (about 7 s once sipp is told) and the digit, with time to
  // spare.
  const std::string capture = startCapture(gateway.setup(), line, "caller.ulaw", "15000");
  ASSERT_EQ(0u, capture.rfind("ok", 0)) << capture << gateway.process().output();
  ASSERT_TRUE(gateway.process().waitForOutput("Call Connected")) << gateway.process().output();
  // sipp waits for the telling once it has acknowledged the answer.
  ASSERT_TRUE(gateway.process().waitForOutput("ACK sip:5551234@")) << gateway.process().output();
  tellCaller(sippPort, callId, 1);

  // Two seconds of a pattern from the far end reach sipp in A-law.
  const Bytes played = pattern(16000);
  writeBytes(gateway.mediaFile("pattern.ulaw"), played);
  EXPECT_EQ(0u, gateway.ctl({"dlg", "play", "line=" + line, "file=pattern.ulaw"}).rfind("ok", 0));
  if (sent.capturing()) {
    Bytes expected;
    for (const std::uint8_t byte : played) expected.push_back(ulaw_to_alaw(byte));
    EXPECT_TRUE(sent.waitFor([&](const auto& packets) { return holds(payloadsOf(packets, s_uiPcma), expected); }))
        << payloadsOf(sent.packets(), s_uiPcma).size();
    const std::vector<RtpPacket> packets = sent.packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(s_uiPcma, packets.front().payloadType);
    // The board sends the packet size of the gateway's answer: one size both
    // ways, whatever the caller's a=ptime asked for.
    EXPECT_EQ("", streamFaults(packets, answeredPacketSamples(gateway.setup().folder().file("caller-messages.log"))));
  }
  // The far end's digits reach sipp as events, each ended by three packets.
  EXPECT_EQ("ok line=" + line, gateway.ctl({"dlg", "dtmf", "line=" + line, "digits=123"}));
  if (sent.capturing()) {
    EXPECT_TRUE(sent.waitFor([](const auto& packets) { return eventDigits(packets) == "1:3 2:3 3:3 "; }))
        << eventDigits(sent.packets());
  }

  // sipp plays its digit once the board has received its whole recording:
  // a playback started earlier would cut the recording short.
  EXPECT_TRUE(boardReceivedPackets(gateway, s_uiRecordingPackets)) << gateway.ctl({"kt", "show", "cncts"});
  tellCaller(sippPort, callId, 2);

  // The capture, written at its end, holds the recording, then the 5. sipp
  // plays the recording in real time: on a loaded machine its packets may
  // come later than the board's jitter delay, and the board then slips (a
  // silence within the recording) or drops a packet whose time has played,
  // as a board does. So nearly all of it, in order. The call goes on to its
  // end either way, so that sipp tells what it did.
  const bool recordingHeard = capturedInOrder(gateway.setup(), gateway.mediaFile("caller.ulaw"), heard, 0.9);
  const Bytes capturedBytes = readBytes(gateway.mediaFile("caller.ulaw"));
  const MediaCalls::PiecesInOrder pieces = MediaCalls::piecesInOrder(capturedBytes, heard);
  EXPECT_TRUE(recordingHeard) << pieces.share << " of it in " << capturedBytes.size() << " bytes";
  if (recordingHeard) {
    qsim::DtmfReceiver receiver(qsim::Encoding::Mulaw);
    receiver.feed(capturedBytes.data() + pieces.end, capturedBytes.size() - pieces.end);
    EXPECT_EQ("5", receiver.digits());
  }

  tellCaller(sippPort, callId, 3);
  const ChildResult result = sipp.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
  expectCallEndedAndNothingLeft(gateway, before);
  gateway.quit();
}

// The far end offers a call on span 2 that reaches sipp's callee, which
// echoes the RTP it receives (PCMU): a pattern the far end plays comes back
// to it unchanged, in order, through both directions of the board. The far
// end hangs up; nothing is left.
TEST(GatewayKeyTrunk, APatternThePstnFarEndPlaysComesBackFromAnEchoingCallee) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  KeyTrunkGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const IdleState before(gateway);
  const Bytes played = pattern(16000);
  writeBytes(gateway.mediaFile("pattern.ulaw"), played);

  SippPeer callee(SippRun{
      .scenario = "uas", .builtIn = true, .port = gateway.setup().calleePort(), .timeoutSec = 45, .options = {"-rtp_echo"}});
  const std::string offered = gateway.ctl({"dlg", "offer", "B2-T1", "ani=5551234", "dnis=1000"});
  ASSERT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
  const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
  ASSERT_EQ(field(offered, "crn"), field(connect, "crn")) << connect << gateway.process().output();
  // The capture outlasts the pattern and its way back by seconds.
  const std::string capture = startCapture(gateway.setup(), "B2-T1", "echo.ulaw", "8000");
  ASSERT_EQ(0u, capture.rfind("ok", 0)) << capture;
  EXPECT_EQ(0u, gateway.ctl({"dlg", "play", "line=B2-T1", "file=pattern.ulaw"}).rfind("ok", 0));
  // sipp echoes in real time: on a loaded machine the board may slip on
  // what comes later than its jitter delay, so nearly all of it, in order.
  EXPECT_TRUE(capturedInOrder(gateway.setup(), gateway.mediaFile("echo.ulaw"), played, 0.9))
      << MediaCalls::shareInOrder(readBytes(gateway.mediaFile("echo.ulaw")), played) << " of it; "
      << gateway.ctl({"kt", "show", "cncts"});
  EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
  const ChildResult result = callee.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
  expectCallEndedAndNothingLeft(gateway, before);
  gateway.quit();
}

// The gateway stops while a call through the board is up: the call ends
// on the wire and the program exits cleanly. The call engine warns of the
// call its stop cut, and the KeyTrunk engine at most once that it stopped
// with calls up (when the call's release comes after its stop); nothing
// else is logged at WARN or above (no release refused, no media call left
// out of its pool).
TEST(GatewayKeyTrunk, AStopWithACallUpEndsItQuietly) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  KeyTrunkGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  SippPeer callee(SippRun{.scenario = "uas", .builtIn = true, .port = gateway.setup().calleePort(), .timeoutSec = 45});
  const std::string offered = gateway.ctl({"dlg", "offer", "B2-T1", "ani=5551234", "dnis=1000"});
  ASSERT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
  const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
  ASSERT_EQ(field(offered, "crn"), field(connect, "crn")) << connect << gateway.process().output();
  ASSERT_TRUE(gateway.process().waitForOutput("Call Connected")) << gateway.process().output();
  gateway.quit({" active call(s) in CallEngineImplNoT::handleMOCallKill",
                "Still some active calls while stopping the media."});
  EXPECT_LE(gateway.process().linesWith("Still some active calls while stopping the media.").size(), 1u);
  const ChildResult result = callee.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
}

}  // namespace Quorvel::Testing::KeyTrunkCalls
