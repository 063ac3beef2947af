// Calls through the gateway whose audio crosses the KeyTrunk media engine
// on the simulated KeyTrunk board (real RTP on a loopback address of the
// run's own) and the PSTN media engine (CT-bus slots between the lines and
// the board), on the shipped configuration: the SIP plug-in, the DNI 6.0
// board plug-in with the demo far end, both simulations on one bus. sipp is
// the IP peer; the far end of the simulated lines is driven, heard and fed
// with quorvel-simctl; tshark reads what the board sends.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <spandsp.h>

#include "GatewaySetup.h"
#include "MediaCallSupport.h"
#include "RtpCapture.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/LoopbackSocket.h"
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
using MediaCalls::PcapRtp;
using MediaCalls::rtpPacketsIn;
using MediaCalls::rtpPayloads;
using MediaCalls::shareInOrder;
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
// loopback address of the run's own. Routed back out over SIP, a SIP call
// to s_szSipNumber goes to the setup's callee port (static rules), and
// SIP calls to other numbers reach no one.
enum class Routing { shipped, sipBackOutOverSip };
constexpr const char* s_szSipNumber = "55501";

class KeyTrunkGateway : public MediaGateway {
public:
  // The lines go to the override file. The program may start holding
  // open descriptors, inherited, on every number below `descriptorsPast`.
  explicit KeyTrunkGateway(Routing routing = Routing::shipped, const std::vector<std::string>& lines = {},
                           int descriptorsPast = 0)
      : MediaGateway(PstnSide::shipped) {
    std::ofstream(m_setup.folder().file("ktsim.conf")) << "boards 1\n";
    if (routing == Routing::sipBackOutOverSip) {
      const std::string rules = m_setup.folder().file("rules.xml");
      writeSipRoutes(rules, {{s_szSipNumber, m_setup.calleePort()}});
      m_setup.add("quorvel.gw.useStaticRoutingEngine=true");
      m_setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
    }
    for (const std::string& line : lines) m_setup.add(line);
    std::map<std::string, std::string> environment = m_setup.environment();
    environment["QUORVEL_KTSIM_CONFIG"] = m_setup.folder().file("ktsim.conf");
    if (descriptorsPast == 0) {
      start(environment);
    } else {
      start(environment, {QUORVEL_HOLD_DESCRIPTORS, std::to_string(descriptorsPast)});
    }
  }

  // Problems logged but in lines that hold one of the texts expected fail.
  void quit(const std::vector<std::string>& expected = {}) { quitCleanly(*m_process, m_setup, expected); }
};

// What a call may leave behind, read while the gateway is idle: the board's
// RTP connections, the bus routes and the board software's counters.
struct IdleState {
  explicit IdleState(const KeyTrunkGateway& gateway)
      : connections(gateway.ctl({"kt", "show", "cncts"})),
        routes(gateway.ctl({"show", "routes"})),
        counters(boardCounters(gateway.setup())),
        keyTrunk(keyTrunkCounters(gateway)) {}

  // What the KeyTrunk board holds: connections, media objects, binds, bus
  // claims and listens.
  static std::string keyTrunkCounters(const KeyTrunkGateway& gateway) {
    const std::string reply = gateway.ctl({"kt", "show"});
    std::string kept;
    for (const char* key : {"connections", "media", "binds", "claims", "listens"})
      kept += std::string(key) + "=" + field(reply, key) + " ";
    return kept;
  }

  std::string connections;
  std::string routes;
  std::string counters;
  std::string keyTrunk;
};

// IdleState::keyTrunkCounters once they are the ones expected (readWhenBack).
std::string keyTrunkCountersWhenBack(const KeyTrunkGateway& gateway, const std::string& expected) {
  return MediaCalls::readWhenBack([&] { return IdleState::keyTrunkCounters(gateway); }, expected);
}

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
  EXPECT_EQ(before.keyTrunk, keyTrunkCountersWhenBack(gateway, before.keyTrunk));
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

// Tells a sipp peer of caller_plays_pcma_then_digit.xml or
// callee_plays_pcmu_then_digit.xml to go on (to play its recording, then
// its digit, then the caller to hang up): an INFO in its dialog, which it
// does not answer; each telling has a number of its own, so sipp takes none
// for a retransmission.
void tellSipp(unsigned sippPort, const std::string& callId, unsigned telling) {
  const std::string request = "INFO sip:sipp@127.0.0.1:" + std::to_string(sippPort) +
                              " SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-tell-" + std::to_string(sippPort) + "-" +
                              std::to_string(telling) +
                              "\r\n"
                              "From: <sip:test@127.0.0.1>;tag=test\r\n"
                              "To: <sip:sipp@127.0.0.1>\r\n"
                              "Call-ID: " +
                              callId +
                              "\r\n"
                              "CSeq: " + std::to_string(telling) + " INFO\r\n"
                              "Max-Forwards: 70\r\n"
                              "Content-Length: 0\r\n\r\n";
  EXPECT_TRUE(sendDatagram(sippPort, request));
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
  tellSipp(sippPort, callId, 1);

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
  tellSipp(sippPort, callId, 2);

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

  tellSipp(sippPort, callId, 3);
  const ChildResult result = sipp.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
  expectCallEndedAndNothingLeft(gateway, before);
  gateway.quit();
}

// A SIP caller holds its call to a line for a second (sendonly, answered
// recvonly) and resumes it while the line's far end speaks: the board's
// stream to the caller stops and goes on, its sequence numbers one apart
// throughout, and its timestamps on one clock: the packet after the hold
// moved on by at least the second held. A packet carries the marker bit
// exactly when its timestamp moved on by more than a packet time: the
// first, the first after the hold, and any after a silence.
TEST(GatewayKeyTrunk, AfterAHoldTheBoardsStreamGoesOnWithTheTimeHeldAndItsMarker) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  KeyTrunkGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  const RtpCapture sent(gateway.setup().boardAddress());
  if (!sent.capturing()) GTEST_SKIP() << "Capturing is not permitted here.\n" << sent.why();
  const Bytes played = pattern(8000 * 6);
  writeBytes(gateway.mediaFile("pattern.ulaw"), played);
  constexpr std::uint32_t kHeldMs = 1000;
  SippPeer sipp("caller_holds.xml", freeLoopbackPort(), "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                {"-s", "5551234", "-set", "holdMs", std::to_string(kHeldMs)});
  const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"});
  const std::string line = lineOf(field(setupSeen, "line"));
  ASSERT_TRUE(gateway.process().waitForOutput("Call Connected")) << gateway.process().output();
  EXPECT_EQ(0u, gateway.ctl({"dlg", "play", "line=" + line, "file=pattern.ulaw"}).rfind("ok", 0));
  const ChildResult result = sipp.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  const std::vector<RtpPacket> packets = sent.packets();
  ASSERT_GT(packets.size(), 50u);
  std::uint32_t longestStep = 0;
  for (std::size_t at = 1; at < packets.size(); ++at) {
    const std::uint32_t step = packets[at].timestamp - packets[at - 1].timestamp;
    longestStep = std::max(longestStep, step);
    EXPECT_EQ(packets[at].ssrc, packets.front().ssrc);
    EXPECT_EQ(static_cast<std::uint16_t>(packets[at - 1].sequence + 1), packets[at].sequence) << "packet " << at;
    EXPECT_EQ(step != 160, packets[at].marker) << "packet " << at << ", timestamp step " << step;
  }
  EXPECT_TRUE(packets.front().marker);
  EXPECT_GE(longestStep, 8 * kHeldMs);
  gateway.quit();
}

// The far end offers a call on span 2 that reaches sipp's callee, which
// echoes the RTP it receives (PCMU): a pattern the far end plays comes back
// to it unchanged, in order, through both directions of the board. The far
// end hangs up; nothing is left.
void expectAPatternToComeBackFromAnEchoingCallee(KeyTrunkGateway& gateway) {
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
}

TEST(GatewayKeyTrunk, APatternThePstnFarEndPlaysComesBackFromAnEchoingCallee) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  KeyTrunkGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  expectAPatternToComeBackFromAnEchoingCallee(gateway);
  gateway.quit();
}

// The numbers of the process's descriptors whose target, as /proc shows
// it, begins with the text ("socket:").
std::vector<int> descriptorsTo(pid_t pid, const std::string& target) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && link.rfind(target, 0) == 0) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

constexpr int s_iDescriptorsPast = 1100;

// Started holding inherited descriptors on every number below 1,100, the
// gateway numbers every socket it opens past FD_SETSIZE (1,024), which its
// watchers must take. It answers SOAP and serves its pages; a call the far
// end offers is routed by the rules fetched for it (every call fetches) and
// its audio crosses the board both ways; nothing is logged at WARN or above.
TEST(GatewayKeyTrunkDescriptors, PastFdSetSizeTheGatewayServesAndCarriesACall) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < static_cast<rlim_t>(2 * s_iDescriptorsPast)) {
    GTEST_SKIP() << "the hard open-file limit leaves no room for the descriptors held";
  }
  KeyTrunkGateway gateway(Routing::shipped,
                          {"quorvel.gw.routing.cacheFlushTimeoutSec=0",
                           "log4cplus.logger.quorvel.gw.routing.GWRoutingSession=DEBUG"},
                          s_iDescriptorsPast);
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  const std::vector<int> sockets = descriptorsTo(gateway.process().pid(), "socket:");
  ASSERT_FALSE(sockets.empty());
  EXPECT_GT(*std::min_element(sockets.begin(), sockets.end()), 1024);

  const std::string state = sendCommand(gateway.setup().soapUrl(), "get-om", {"quorvel.om.taskManager.state"});
  EXPECT_NE(std::string::npos, state.find("RUNNING")) << state;
  const std::string page = fetch(gateway.setup().webUrl() + "/scripts/traffic_view.esp");
  EXPECT_TRUE(page.ends_with("\n200")) << page;
  expectAPatternToComeBackFromAnEchoingCallee(gateway);
  // The call's own fetch brought the rules (a new document or an unchanged one).
  EXPECT_EQ(1u, gateway.process().linesWith("GWRoutingSession processing event URL_RESULT Result: SUCCESS").size())
      << gateway.process().output();
  EXPECT_FALSE(gateway.process().linesWith("Rule name=pstn-to-sip").empty()) << gateway.process().output();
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

constexpr unsigned s_uiPcmu = 0;

// A copy of the pcap recording whose RTP packets carry its payloads in the
// reverse order and in µ-law (payload type 0, G.711's A-law to µ-law table):
// audio of its own at the recording's pace, no UDP checksum. The µ-law
// payloads, in the order played.
Bytes writeReversedInMulaw(const std::string& from, const std::string& to) {
  Bytes all = readBytes(from);
  const std::vector<PcapRtp> packets = rtpPacketsIn(all);
  const Bytes original = all;
  Bytes played;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const PcapRtp& packet = packets[i];
    const PcapRtp& source = packets[packets.size() - 1 - i];
    if (source.end - source.payload != packet.end - packet.payload) break;
    for (std::size_t byte = 0; byte < packet.end - packet.payload; ++byte) {
      all[packet.payload + byte] = alaw_to_ulaw(original[source.payload + byte]);
      played.push_back(all[packet.payload + byte]);
    }
    all[packet.rtp + 1] = static_cast<std::uint8_t>((all[packet.rtp + 1] & 0x80) | s_uiPcmu);
    all[packet.udp + 6] = all[packet.udp + 7] = 0;
  }
  writeBytes(to, all);
  return played;
}

// The bytes less the silent 10 ms pieces (one value throughout) at either
// end: a recording's silence matches any silence of a capture, and the
// first match found in order may lie past the audio that follows it.
Bytes withoutSilentEnds(const Bytes& bytes) {
  constexpr std::size_t kPiece = 80;
  const auto silent = [&](std::size_t piece) {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(piece * kPiece);
    return std::all_of(from, from + kPiece, [&](std::uint8_t byte) { return byte == *from; });
  };
  std::size_t first = 0, last = bytes.size() / kPiece;
  while (first < last && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first * kPiece),
               bytes.begin() + static_cast<std::ptrdiff_t>(last * kPiece));
}

// The packets of the board's stream that carries the payload type: all of
// its SSRC, RFC 4733 events among them.
std::vector<RtpPacket> streamOf(const std::vector<RtpPacket>& packets, unsigned payloadType) {
  const auto first = std::find_if(packets.begin(), packets.end(),
                                  [&](const RtpPacket& packet) { return packet.payloadType == payloadType; });
  std::vector<RtpPacket> stream;
  if (first == packets.end()) return stream;
  std::copy_if(packets.begin(), packets.end(), std::back_inserter(stream),
               [&](const RtpPacket& packet) { return packet.ssrc == first->ssrc; });
  return stream;
}

// What the capture holds, for a failure's message: per payload type, the
// packets, how many of them carry one value throughout (silence), and the
// ports they went to.
std::string sentSummary(const std::vector<RtpPacket>& packets) {
  struct Sent {
    std::size_t packets = 0, silent = 0;
    std::set<unsigned> ports;
  };
  std::map<unsigned, Sent> byType;
  for (const RtpPacket& packet : packets) {
    Sent& sent = byType[packet.payloadType];
    ++sent.packets;
    const auto& payload = packet.payload;
    sent.silent += !payload.empty() && std::all_of(payload.begin(), payload.end(),
                                                   [&](std::uint8_t byte) { return byte == payload.front(); });
    sent.ports.insert(packet.destinationPort);
  }
  std::string summary;
  for (const auto& [type, sent] : byType) {
    summary += "pt " + std::to_string(type) + ": " + std::to_string(sent.packets) + " packets, " +
               std::to_string(sent.silent) + " silent, to port";
    for (const unsigned port : sent.ports) summary += " " + std::to_string(port);
    summary += "\n";
  }
  return summary.empty() ? "no RTP captured\n" : summary;
}

// The Call-ID of the first request the output shows sent with the start
// line's beginning, empty when none shows.
std::string callIdAfter(const std::string& output, const std::string& startLine) {
  const std::size_t request = output.find(startLine);
  if (request == std::string::npos) return "";
  const std::size_t header = output.find("Call-ID: ", request);
  if (header == std::string::npos) return "";
  const std::size_t value = header + 9;
  return output.substr(value, output.find_first_of("\r\n", value) - value);
}

// A SIP call that a rule routes back out over SIP: the caller plays sipp's
// A-law recording, the callee its own µ-law one (the same packets in the
// reverse order), and each hears the other's through the two legs' RTP
// connections on the board and the CT bus between them, then each sends a
// digit that reaches the other as RFC 4733 events, and only the other. The
// caller hangs up; nothing is left.
TEST(GatewayKeyTrunkSip, ASipCallRoutedBackOutOverSipCarriesAudioAndDigitsBothWays) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  if (!MediaCalls::rawSocketsPermitted()) GTEST_SKIP() << "sipp cannot play its recordings here (raw sockets)";
  KeyTrunkGateway gateway(Routing::sipBackOutOverSip);
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const IdleState before(gateway);
  const RtpCapture sent(gateway.setup().boardAddress());
  if (!sent.capturing()) std::cout << "Capturing is not permitted here: the RTP checks are left out.\n" << sent.why();

  // What each side plays and, through the CT bus, the other hears.
  const TempDir& folder = gateway.setup().folder();
  const Bytes calleePlays = writeReversedInMulaw(s_szPcmaRecording, folder.file("callee.pcap"));
  ASSERT_EQ(s_uiRecordingPackets * s_uiCallerPacketSamples, calleePlays.size());
  Bytes calleeHears;
  for (const std::uint8_t byte : rtpPayloads(s_szPcmaRecording)) calleeHears.push_back(alaw_to_ulaw(byte));
  calleeHears = withoutSilentEnds(calleeHears);
  Bytes callerHears;
  for (const std::uint8_t byte : calleePlays) callerHears.push_back(ulaw_to_alaw(byte));
  callerHears = withoutSilentEnds(callerHears);
  std::ifstream calleeTemplate(std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/callee_plays_pcmu_then_digit.xml");
  std::string calleeScenario((std::istreambuf_iterator<char>(calleeTemplate)), std::istreambuf_iterator<char>());
  const std::string placeholder = "@RECORDING@";
  calleeScenario.replace(calleeScenario.find(placeholder), placeholder.size(), folder.file("callee.pcap"));
  std::ofstream(folder.file("callee.xml")) << calleeScenario;

  const unsigned calleePort = gateway.setup().calleePort();
  SippPeer callee(SippRun{.scenario = folder.file("callee.xml"), .port = calleePort, .timeoutSec = 60});
  const unsigned callerPort = freeLoopbackPort();
  const std::string callerCallId = "kt-" + std::to_string(callerPort) + "@127.0.0.1";
  SippPeer caller(SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/caller_plays_pcma_then_digit.xml",
                          .port = callerPort,
                          .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                          .timeoutSec = 60,
                          .options = {"-s", s_szSipNumber, "-cid_str", "kt-" + std::to_string(callerPort) + "@%s"}});
  ASSERT_TRUE(gateway.process().waitForOutput("Call Connected")) << gateway.process().output();
  // Both peers wait for their telling once the answer is acknowledged.
  const std::string calleeAck = "ACK sip:callee@127.0.0.1:" + std::to_string(calleePort);
  ASSERT_TRUE(gateway.process().waitForOutput(calleeAck)) << gateway.process().output();
  const std::string callerAck =
      std::string("ACK sip:") + s_szSipNumber + "@127.0.0.1:" + std::to_string(gateway.setup().sipPort());
  ASSERT_TRUE(gateway.process().waitForOutput(callerAck)) << gateway.process().output();
  const std::string calleeCallId = callIdAfter(
      gateway.process().output(), std::string("INVITE sip:") + s_szSipNumber + "@127.0.0.1:" + std::to_string(calleePort));
  ASSERT_FALSE(calleeCallId.empty()) << gateway.process().output();
  tellSipp(callerPort, callerCallId, 1);
  tellSipp(calleePort, calleeCallId, 1);

  // The caller's stream is A-law, the callee's µ-law: each holds, in order,
  // nine tenths at least of what the other played.
  if (sent.capturing()) {
    const auto heardShares = [&](const std::vector<RtpPacket>& packets) {
      return std::to_string(shareInOrder(payloadsOf(packets, s_uiPcma), callerHears)) + " " +
             std::to_string(shareInOrder(payloadsOf(packets, s_uiPcmu), calleeHears));
    };
    EXPECT_TRUE(sent.waitFor(
        [&](const auto& packets) {
          return shareInOrder(payloadsOf(packets, s_uiPcma), callerHears) >= 0.9 &&
                 shareInOrder(payloadsOf(packets, s_uiPcmu), calleeHears) >= 0.9;
        },
        std::chrono::seconds(60)))
        << heardShares(sent.packets()) << "\n"
        << sentSummary(sent.packets()) << gateway.ctl({"kt", "show", "cncts"});
  }
  // The caller's 5 reaches the callee, the callee's 9 the caller, each
  // ended by three packets; neither comes back to its sender.
  tellSipp(callerPort, callerCallId, 2);
  tellSipp(calleePort, calleeCallId, 2);
  if (sent.capturing()) {
    const auto digits = [](const std::vector<RtpPacket>& packets) {
      return eventDigits(streamOf(packets, s_uiPcma)) + "/ " + eventDigits(streamOf(packets, s_uiPcmu));
    };
    EXPECT_TRUE(sent.waitFor([&](const auto& packets) { return digits(packets) == "9:3 / 5:3 "; }))
        << digits(sent.packets()) << "\n"
        << sentSummary(sent.packets()) << gateway.ctl({"kt", "show", "cncts"});
  }

  tellSipp(callerPort, callerCallId, 3);
  const ChildResult a = caller.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.process().output();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, b.exitCode) << b.output << gateway.process().output();
  expectCallEndedAndNothingLeft(gateway, before);
  gateway.quit();
}

// The board RTP ports that the SDP of the sipp message log gives the
// gateway's media (a c= line of the board's address, then m=audio).
std::set<unsigned> boardPorts(const std::string& messageLog, const std::string& boardAddress) {
  std::ifstream log(messageLog);
  std::set<unsigned> ports;
  bool board = false;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("c=IN IP4 ", 0) == 0) board = line.substr(9) == boardAddress;
    if (board && line.rfind("m=audio ", 0) == 0) ports.insert(static_cast<unsigned>(std::stoul(line.substr(8))));
  }
  return ports;
}

// 200 SIP calls routed back out over SIP, two at a time, on a CT-bus pool
// of 20 slots (five such calls: each leg takes a receive slot and one for
// its media object): every call completes, the RTP ports come back to
// their pool (a few serve all the calls, where a port kept per call would
// make hundreds), the slots last, and the board, the bus and the call
// engine are left as they were.
TEST(GatewayKeyTrunkSip, TwoHundredSipCallsRoutedBackOutOverSipGiveBackWhatTheyTook) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  constexpr unsigned s_uiCalls = 200;
  KeyTrunkGateway gateway(Routing::sipBackOutOverSip,
                          {"quorvel.media.kt.ctBusTimeSlots=1000-1019", "log4cplus.rootLogger=WARN, CONSOLE",
                           "log4cplus.logger.quorvel.admin=INFO"});
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const IdleState before(gateway);
  const std::string calleeLog = gateway.setup().folder().file("callee-messages.log");
  const std::string callerLog = gateway.setup().folder().file("caller-messages.log");
  SippPeer callee(SippRun{.scenario = "uas",
                          .builtIn = true,
                          .port = gateway.setup().calleePort(),
                          .calls = s_uiCalls,
                          .timeoutSec = 120,
                          .messageLog = calleeLog});
  SippPeer caller(SippRun{.scenario = "uac",
                          .builtIn = true,
                          .port = freeLoopbackPort(),
                          .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                          .calls = s_uiCalls,
                          .timeoutSec = 120,
                          .messageLog = callerLog,
                          .options = {"-r", "20", "-l", "2", "-s", s_szSipNumber}});
  const ChildResult a = caller.result();
  const ChildResult b = callee.result();
  EXPECT_EQ(0, a.exitCode) << a.output << gateway.process().output();
  EXPECT_EQ(long{s_uiCalls}, sippCount(a.output, "Successful call")) << a.output;
  EXPECT_EQ(0, b.exitCode) << b.output << gateway.process().output();
  EXPECT_EQ(long{s_uiCalls}, sippCount(b.output, "Successful call")) << b.output;
  EXPECT_EQ("0", activeCallsWhenIdle(gateway.setup())) << gateway.process().output();

  std::set<unsigned> ports = boardPorts(callerLog, gateway.setup().boardAddress());
  ports.merge(boardPorts(calleeLog, gateway.setup().boardAddress()));
  EXPECT_GE(ports.size(), 2u);
  EXPECT_LT(ports.size(), 40u) << ports.size() << " board ports";
  EXPECT_EQ(before.connections, replyWhenBack(gateway.setup(), {"kt", "show", "cncts"}, before.connections));
  EXPECT_EQ(before.routes, replyWhenBack(gateway.setup(), {"show", "routes"}, before.routes));
  EXPECT_EQ(before.counters, boardCountersWhenBack(gateway.setup(), before.counters));
  EXPECT_EQ(before.keyTrunk, keyTrunkCountersWhenBack(gateway, before.keyTrunk));
  gateway.quit();
}

// The response line and headers of the first response with the code in a
// sipp message log, empty when it holds none.
std::string responseIn(const std::string& messageLog, unsigned code) {
  std::ifstream log(messageLog);
  std::string response;
  bool inside = false;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside && line.rfind("SIP/2.0 " + std::to_string(code) + " ", 0) == 0) inside = true;
    if (!inside) continue;
    if (line.empty()) break;
    response += line + "\n";
  }
  return response;
}

// The header's line in the message, empty without one.
std::string headerIn(const std::string& message, const std::string& name) {
  const std::size_t at = message.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  return message.substr(at + 1, message.find('\n', at + 1) - at - 1);
}

// What the gateway answered, in order, to the requests sent one after the
// other from one socket of the test's own, each as "<code> <CSeq method>",
// until it answered the last one finally (or a bound passed). Each
// request's text holds "PORT" where its Via names the socket's port.
std::vector<std::string> answersTo(unsigned gatewayPort, const std::vector<std::string>& requests) {
  LoopbackSocket socket;
  if (!socket.bound()) return {"no socket"};
  for (std::string request : requests) {
    for (std::size_t at = request.find("PORT"); at != std::string::npos; at = request.find("PORT"))
      request.replace(at, 4, std::to_string(socket.port()));
    socket.sendTo(gatewayPort, request);
  }
  const std::string lastMethod = requests.back().substr(0, requests.back().find(' '));
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> answers;
  while (std::chrono::steady_clock::now() < bound) {
    const std::string message = socket.receive(100);
    if (message.empty()) continue;
    const std::size_t cseq = message.find("\r\nCSeq: ");
    const std::size_t method = message.find(' ', cseq + 8) + 1;
    answers.push_back(message.substr(8, 3) + " " + message.substr(method, message.find("\r\n", method) - method));
    if (answers.back() != "100 " + lastMethod && message.substr(method, lastMethod.size()) == lastMethod) break;
  }
  return answers;
}

// A burst of calls to the PSTN on a board with room for two (a time slot a
// call, none of its own to send on): while the two answered calls hold their
// slots, every other call is refused 503 with a Retry-After, never 486 nor
// 500; once the far end has hung up the answered ones, the gateway has no
// call left, its lines are idle and it answers the next call. A suite of its
// own: the calls above fill their ctest entry's time on a loaded machine.
TEST(GatewayKeyTrunkOverload, CallsTheBoardHasNoRoomForAreRefused503WithRetryAfter) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  constexpr unsigned s_uiCalls = 12;
  constexpr unsigned s_uiSlots = 2;
  KeyTrunkGateway gateway(Routing::shipped,
                          {"quorvel.media.kt.ctBusTimeSlots=1000-1001", "quorvel.media.kt.useInternalCTBusTimeslot=false",
                           "quorvel.sip.in.overloadRetryAfterSec=3",
                           "log4cplus.rootLogger=WARN, CONSOLE", "log4cplus.logger.quorvel.admin=INFO"});
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  // The callers hold an answered call until the gateway hangs it up.
  const auto calls = [&](unsigned count, const std::string& log, const std::vector<std::string>& options) {
    std::vector<std::string> all = {"-s", "5551234"};
    all.insert(all.end(), options.begin(), options.end());
    return SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/caller_answered_or_refused.xml",
                   .port = freeLoopbackPort(),
                   .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                   .calls = count,
                   .timeoutSec = 30,
                   .messageLog = log,
                   .options = all};
  };
  // The far end hangs up each call it answered, once it has.
  const auto hangUpAnswered = [&](unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const std::string connected = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T*", "timeout=20000"});
      ASSERT_EQ(0u, connected.rfind("ok ", 0)) << connected << gateway.process().output();
      const std::string line = lineOf(field(connected, "line"));
      EXPECT_EQ("ok line=" + line, gateway.ctl({"dlg", "hangup", line}));
    }
  };
  const std::string burstLog = gateway.setup().folder().file("burst.log");
  {
    SippPeer burst(calls(s_uiCalls, burstLog, {"-r", "200", "-l", std::to_string(s_uiCalls)}));
    // Every call the slots had no room for is refused before either
    // answered call ends.
    EXPECT_TRUE(gateway.process().waitForCount("Error when relaying media capacity", s_uiCalls - s_uiSlots))
        << gateway.process().output();
    ASSERT_NO_FATAL_FAILURE(hangUpAnswered(s_uiSlots));
    const ChildResult run = burst.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.process().output();
    EXPECT_EQ(long{s_uiCalls}, sippCount(run.output, "Successful call")) << run.output;
  }
  const std::size_t refused = sippLinesStartingWith(burstLog, "SIP/2.0 503 ");
  EXPECT_EQ(s_uiCalls - s_uiSlots, refused);
  EXPECT_EQ(refused, sippLinesStartingWith(burstLog, "Retry-After: 3"));
  // The answered calls, each ended by the gateway's BYE.
  EXPECT_EQ(s_uiSlots, sippLinesStartingWith(burstLog, "BYE "));
  for (const char* other : {"SIP/2.0 486 ", "SIP/2.0 500 "}) EXPECT_EQ(0u, sippLinesStartingWith(burstLog, other)) << other;

  EXPECT_EQ("0", activeCallsWhenIdle(gateway.setup())) << gateway.process().output();
  EXPECT_EQ("", linesNotIdle(gateway.setup()));
  const std::string afterLog = gateway.setup().folder().file("after.log");
  {
    SippPeer after(calls(1, afterLog, {}));
    ASSERT_NO_FATAL_FAILURE(hangUpAnswered(1));
    const ChildResult run = after.result();
    EXPECT_EQ(0, run.exitCode) << run.output << gateway.process().output();
  }
  EXPECT_EQ(1u, sippLinesStartingWith(afterLog, "BYE "));
  EXPECT_EQ(0u, sippLinesStartingWith(afterLog, "SIP/2.0 503 "));
  EXPECT_EQ("0", activeCallsWhenIdle(gateway.setup())) << gateway.process().output();
  gateway.quit({"No more resource available", "failled to get a CT Bus timeslot", "Capacity not available",
                "Error relaying media event", "Error when relaying media capacity", "Media endpoint capacity not set"});
}

// INVITEs refused before any call starts, on the shipped media engine: an
// offer whose only audio stream has a media port the board cannot use (0,
// beyond 65535, odd) is answered 488 with a Warning that names it, and the
// stack's own refusals (too many hops, an unknown extension required, too
// short a session) name the refusing side with a To tag. No call is left.
// A re-INVITE that moves a call's media to an odd port is refused the same
// way, and the call goes on.
TEST(GatewayKeyTrunkSip, InvitesRefusedAtTheOfferCarryAToTagAndNameTheirProblem) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  struct Case {
    const char* scenario;
    std::vector<std::string> options;
    unsigned code;
    const char* warning;  // empty: no Warning looked for
  };
  const std::vector<Case> cases = {
      {"fault-caller-media-port.xml", {"-key", "badport", "66108"}, 488, R"w(307 127.0.0.1 "Media port 66108 out of range")w"},
      {"fault-caller-media-port.xml", {"-key", "badport", "0"}, 488, R"w(304 127.0.0.1 "Audio stream disabled (port 0)")w"},
      {"fault-caller-media-port.xml", {"-key", "badport", "6001"}, 488, R"w(307 127.0.0.1 "Media port 6001 not supported")w"},
      {"fault-too-many-hops.xml", {"-key", "hops", "0"}, 483, ""},
      {"fault-require-unknown.xml", {}, 420, ""},
      {"fault-session-too-small.xml", {}, 422, ""},
  };
  KeyTrunkGateway gateway(Routing::sipBackOutOverSip);
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  const IdleState before(gateway);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.code));
    const std::string log = gateway.setup().folder().file("refused-" + std::to_string(&c - cases.data()) + ".log");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-s", s_szSipNumber});
    const ChildResult refused = SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/" + c.scenario,
                                        .port = freeLoopbackPort(),
                                        .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                                        .messageLog = log,
                                        .options = options}
                                    .run();
    EXPECT_EQ(0, refused.exitCode) << refused.output << gateway.process().output();
    const std::string response = responseIn(log, c.code);
    ASSERT_FALSE(response.empty()) << refused.output;
    const std::string to = headerIn(response, "To");
    const std::size_t tag = to.find(";tag=");
    EXPECT_TRUE(tag != std::string::npos && to.size() > tag + 5) << response;
    if (*c.warning != '\0') EXPECT_EQ(std::string("Warning: ") + c.warning, headerIn(response, "Warning")) << response;
  }
  // An ACK is never answered, even one the stack cannot read (a To tag
  // with no value, as a caller copying an untagged To once sent): an
  // OPTIONS sent after it from the same socket is the first request
  // answered after the 483 (and its repeats, the ACK unread).
  const std::string uri = std::string("sip:") + s_szSipNumber + "@127.0.0.1:" + std::to_string(gateway.setup().sipPort());
  const auto request = [&](const std::string& method, const std::string& branch, const std::string& to,
                           const char* maxForwards) {
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:PORT;branch=z9hG4bK-kt-ack-PORT-" + branch +
           "\r\nFrom: <sip:hand@127.0.0.1>;tag=hand\r\nTo: <" + uri + ">" + to +
           "\r\nCall-ID: kt-ack-PORT@127.0.0.1\r\nCSeq: 1 " + method + "\r\nMax-Forwards: " + maxForwards +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  std::vector<std::string> answers = answersTo(gateway.setup().sipPort(), {request("INVITE", "1", "", "0"),
                                                                           request("ACK", "1", ";tag=", "70"),
                                                                           request("OPTIONS", "2", "", "70")});
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ("200 OPTIONS", answers.back());
  answers.pop_back();
  EXPECT_TRUE(std::all_of(answers.begin(), answers.end(), [](const std::string& a) { return a == "483 INVITE"; }))
      << joined(answers);

  EXPECT_EQ(0u, cdrLines(gateway.process(), "Call Connected")) << gateway.process().output();
  EXPECT_EQ(cdrLines(gateway.process(), "Call started"), cdrLines(gateway.process(), "Call ended"));
  EXPECT_EQ("0", activeCallsWhenIdle(gateway.setup()));
  EXPECT_EQ(before.connections, gateway.ctl({"kt", "show", "cncts"}));

  // The re-INVITE to an odd port is refused, one back to the first port is
  // taken, and the caller's BYE ends the call.
  const std::size_t ended = gateway.process().linesWith(" Call ended ").size();
  {
    SippPeer callee("callee_answers.xml", gateway.setup().calleePort());
    const std::string log = gateway.setup().folder().file("reinvite.log");
    const ChildResult moved =
        SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/fault-caller-reinvite-media-port.xml",
                .port = freeLoopbackPort(),
                .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
                .messageLog = log,
                .options = {"-key", "badport", "6001", "-s", s_szSipNumber}}
            .run();
    EXPECT_EQ(0, moved.exitCode) << moved.output << gateway.process().output();
    EXPECT_EQ(R"w(Warning: 307 127.0.0.1 "Media port 6001 not supported")w", headerIn(responseIn(log, 488), "Warning"));
    const ChildResult answered = callee.result();
    EXPECT_EQ(0, answered.exitCode) << answered.output;
  }
  ASSERT_TRUE(gateway.process().waitForCount(" Call ended ", ended + 1)) << gateway.process().output();
  EXPECT_EQ(1u, cdrLines(gateway.process(), "Call Connected"));
  EXPECT_EQ("0", activeCallsWhenIdle(gateway.setup()));
  EXPECT_EQ(before.connections, replyWhenBack(gateway.setup(), {"kt", "show", "cncts"}, before.connections));
  EXPECT_EQ(before.keyTrunk, keyTrunkCountersWhenBack(gateway, before.keyTrunk));
  for (const char* line : {"Remote RTP port must be an even number", "Not able to setup endpoint transmitting end"})
    EXPECT_EQ(std::string::npos, gateway.process().output().find(line)) << line;
  // The unread ACK is logged, the 483's transaction waits for its ACK until
  // the stop, and the refused re-INVITE is warned.
  gateway.quit({"quorvel.sip.message.malformed - RECEIVED SIP MESSAGE (MALFORMED)", "still waiting for their ACK",
                "Unacceptable SDP received in RE-INVITE: Media port 6001 not supported"});
}

}  // namespace Quorvel::Testing::KeyTrunkCalls
