// Calls through the gateway whose audio crosses the IP media engine of the
// HMP 2.0 build (the simulated IP media channels terminate real RTP on the
// loopback address) and the PSTN media engine (CT-bus slots between the
// lines and those channels). sipp is the IP peer; the far end of the
// simulated lines is driven, heard and fed with quorvel-simctl.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>
#include <spandsp.h>

#include "GatewaySetup.h"
#include "MediaCallSupport.h"
#include "RtpCapture.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"

// A namespace of its own: the test programs' sources are built as one unit.
namespace Quorvel::Testing::IpMediaCalls {

using namespace MediaCalls;

constexpr unsigned s_uiIpmChannels = 4;
constexpr const char* s_szPcmaRecording = "/usr/share/sip-tester/g711a.pcap";
// How much of the recording the far end must hear: 6 s.
constexpr std::size_t s_uiHeardBytes = 6 * 8000;

// The HMP 2.0 build's gateway with both media engines, post-connect tone
// relay on, and a few IP media channels on an address and RTP ports of the
// run's own. Its rules send SIP calls to 555... out on span 2, and the far
// end's calls to the sipp callee. The settings given go last in the
// override file.
class IpMediaGateway : public MediaGateway {
public:
  explicit IpMediaGateway(const std::vector<std::string>& settings = {})
      : MediaGateway(PstnSide::hmp200), m_strIpmAddress(freeLoopbackAddress()) {
    std::ofstream(m_setup.folder().file("boards.txt"))
        << "board dm3 DM3 SIM-HMP-2E1\nspan isdn e1 slot=0\nspan isdn e1 slot=30\nvoice boards=15 slot=100\n"
        << "ipm " << m_strIpmAddress << " channels=" << s_uiIpmChannels << " rtp=" << freeRtpPortRun(s_uiIpmChannels)
        << " slot=600\n";
    m_setup.routeBy("ip-media-rules.xml",
                    "  <rule name=\"to-span2\" outbound_interface=\"pstn\">\n"
                    "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(555\\d+)@\"/>\n"
                    "    <out_leg name=\"span2\">\n"
                    "      <param name=\"pstn.out.phoneNumber\" expr=\"%1\"/>\n"
                    "      <param name=\"pstn.out.deviceGroup\" expr=\"span2\"/>\n"
                    "    </out_leg>\n  </rule>\n"
                    "  <rule name=\"to-callee\" outbound_interface=\"sip\">\n"
                    "    <condition param=\"pstn.in.dnis\" expr=\"^(\\d+)$\"/>\n"
                    "    <out_leg name=\"sip-out\">\n"
                    "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" + std::to_string(m_setup.calleePort()) +
                    "\"/>\n    </out_leg>\n  </rule>\n");
    m_setup.add("quorvel.sip.mediaLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-dialogic-ipml.so");
    m_setup.add("quorvel.pstn.mediaLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-pstn-media.so");
    m_setup.add("quorvel.media.PSTNEngine.doPostConnectToneRelay=true");
    for (const std::string& setting : settings) m_setup.add(setting);
    std::map<std::string, std::string> environment = m_setup.environment();
    environment["QUORVEL_DLGSIM_INVENTORY"] = m_setup.folder().file("boards.txt");
    start(environment);
  }

  // The IP media channels' own loopback address, which their RTP leaves from.
  const std::string& ipmAddress() const { return m_strIpmAddress; }

  // A capture of what the line's far end hears, once the line listens.
  std::string capture(const std::string& line, const std::string& file, const std::string& ms = "60000") const {
    return startCapture(m_setup, line, file, ms);
  }
  bool captured(const std::string& file, const Bytes& expected) const {
    return MediaCalls::captured(m_setup, mediaFile(file), expected);
  }
  std::size_t cdrLines(const std::string& step) const { return MediaCalls::cdrLines(*m_process, step); }

  // Once the calls have gone: every IP media channel idle, without media
  // and listening to nothing, as read last when the bound passed first (a
  // channel stops after the call engine ended its call).
  std::string busyIpMediaChannels() const {
    std::string busy;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      busy.clear();
      for (unsigned channel = 1; channel <= s_uiIpmChannels; ++channel) {
        const std::string reply = ctl({"dlg", "device", "ipmB1C" + std::to_string(channel)});
        if (field(reply, "media") != "stopped" || field(reply, "listening") != "-") busy += reply + '\n';
      }
    } while (!busy.empty() && std::chrono::steady_clock::now() < bound);
    return busy;
  }

  void quit(const std::vector<std::string>& expected) { quitCleanly(*m_process, m_setup, expected); }

private:
  const std::string m_strIpmAddress;
};

// What the boards hold once the gateway runs with no call: the bus routes
// and the board software's counters.
struct Idle {
  std::string routes;
  std::string counters;
};

Idle idleBoards(const IpMediaGateway& gateway) {
  return {gateway.ctl({"show", "routes"}), boardCounters(gateway.setup())};
}

// Once the calls have gone nothing is left routed, streaming or held by the
// board software.
void expectNothingLeft(const IpMediaGateway& gateway, const Idle& before) {
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  ASSERT_EQ("0", activeCallsWhenIdle(gateway.setup()));
  EXPECT_EQ("", gateway.busyIpMediaChannels());
  EXPECT_EQ(before.routes, replyWhenBack(gateway.setup(), {"show", "routes"}, before.routes));
  EXPECT_EQ(before.counters, boardCountersWhenBack(gateway.setup(), before.counters));
}

// A sipp caller offering PCMA in 30 ms packets reaches span 2, where the
// demo far end answers; the line's far end hears sipp's recording as µ-law
// on the bus, in order. Once the recording has ended the call stays up
// without RTP, and the IP media channel's RTP time-out alarm is logged.
TEST(GatewayIpMedia, APcmaCallersRecordingReachesTheLineAndItsSilenceRaisesTheRtpTimeOut) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  IpMediaGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const Idle before = idleBoards(gateway);
  ASSERT_EQ(0u, before.routes.rfind("ok routes=", 0)) << before.routes;

  // The recording in µ-law by G.711's own A-law to µ-law table, its last
  // 6 s: the capture can start only once the line listens, as the call is
  // answered, when sipp starts to play too.
  Bytes heard;
  for (const std::uint8_t byte : rtpPayloads(s_szPcmaRecording)) heard.push_back(alaw_to_ulaw(byte));
  ASSERT_EQ(236u * 240u, heard.size());
  heard.erase(heard.begin(), heard.end() - s_uiHeardBytes);

  SippRun run{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/caller_plays_pcma.xml",
              .port = freeLoopbackPort(),
              .target = "127.0.0.1:" + std::to_string(gateway.setup().sipPort()),
              .timeoutSec = 45,
              .options = {"-s", "5551234"}};
  SippPeer sipp(run);
  const std::string setupSeen = gateway.ctl({"dlg", "expect", "msg=SETUP", "line=B2-T*", "timeout=20000"});
  ASSERT_EQ("5551234", field(setupSeen, "called")) << setupSeen << gateway.process().output();
  const std::string line = lineOf(field(setupSeen, "line"));
  const std::string capture = gateway.capture(line, "caller.ulaw");
  ASSERT_EQ(0u, capture.rfind("ok", 0)) << capture;

  EXPECT_TRUE(gateway.process().waitForOutput(
      "HMP Quality of Service Alarm notification : QOSTYPE_RTPTIMEOUTon", std::chrono::seconds(40)))
      << gateway.process().output();
  EXPECT_EQ("ok line=" + line, gateway.ctl({"dlg", "hangup", line}));
  const ChildResult result = sipp.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();
  // Nearly all of it, in order: sipp plays it in real time.
  EXPECT_TRUE(capturedInOrder(gateway.setup(), gateway.mediaFile("caller.ulaw"), heard, 0.9))
      << shareInOrder(readBytes(gateway.mediaFile("caller.ulaw")), heard);

  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  for (const char* step : {"Call started", "Call Connected", "Call ended"}) EXPECT_EQ(1u, gateway.cdrLines(step)) << step;
  expectNothingLeft(gateway, before);
  gateway.quit({"QOSTYPE_RTPTIMEOUT"});
}

// The far end offers a call on span 2 that reaches sipp's callee, which
// echoes the RTP it receives (PCMU): a pattern the far end plays comes back
// to it unchanged through both IP media directions.
TEST(GatewayIpMedia, APatternThePstnFarEndPlaysComesBackFromAnEchoingCallee) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  IpMediaGateway gateway;
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const Idle before = idleBoards(gateway);

  // Two seconds of varied bytes.
  const Bytes played = pattern(16000);
  writeBytes(gateway.mediaFile("pattern.ulaw"), played);

  SippPeer callee(SippRun{
      .scenario = "uas", .builtIn = true, .port = gateway.setup().calleePort(), .timeoutSec = 45, .options = {"-rtp_echo"}});
  const std::string offered = gateway.ctl({"dlg", "offer", "B2-T1", "ani=5551234", "dnis=1000"});
  ASSERT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
  const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
  ASSERT_EQ(field(offered, "crn"), field(connect, "crn")) << connect << gateway.process().output();
  // The capture outlasts the pattern and its way back by seconds.
  const std::string capture = gateway.capture("B2-T1", "echo.ulaw", "8000");
  ASSERT_EQ(0u, capture.rfind("ok", 0)) << capture;
  EXPECT_EQ(0u, gateway.ctl({"dlg", "play", "line=B2-T1", "file=pattern.ulaw"}).rfind("ok", 0));
  EXPECT_TRUE(gateway.captured("echo.ulaw", played)) << readBytes(gateway.mediaFile("echo.ulaw")).size();
  EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
  const ChildResult result = callee.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();

  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  for (const char* step : {"Call started", "Call Connected", "Call ended"}) EXPECT_EQ(1u, gateway.cdrLines(step)) << step;
  expectNothingLeft(gateway, before);
  gateway.quit({});
}

// The RFC 4733 events the packets carry, in order: each event (its first
// byte) with whether the packet ends it (the E bit).
using Events = std::vector<std::pair<unsigned, bool>>;
Events eventsOf(const std::vector<RtpPacket>& packets, unsigned payloadType) {
  Events events;
  for (const RtpPacket& packet : packets) {
    if (packet.payloadType == payloadType && packet.payload.size() == 4)
      events.emplace_back(packet.payload[0], (packet.payload[1] & 0x80) != 0);
  }
  return events;
}

// Whether the events are, in order, the start of each digit's event, its
// updates and then its end packets, digit after digit, and nothing else.
bool eventsAre(const Events& events, const std::vector<unsigned>& digits) {
  std::size_t at = 0;
  for (const unsigned digit : digits) {
    const std::size_t start = at;
    while (at < events.size() && events[at] == std::pair{digit, false}) ++at;
    const std::size_t ends = at;
    while (at < events.size() && events[at] == std::pair{digit, true}) ++at;
    if (start == ends || ends == at) return false;
  }
  return at == events.size();
}

std::string describe(const Events& events) {
  std::string text;
  for (const auto& [event, end] : events) text += std::to_string(event) + (end ? "E " : " ");
  return text;
}

// A tone the far end plays on a connected line, defined in the board's
// tone file for relay and mapped to the digits "12", leaves the IP media
// channel towards the SIP callee as RFC 4733 events 1 and then 2, each
// with its end packets.
TEST(GatewayIpMedia, APostConnectToneOfTheFarEndLeavesAsTelephoneEventsOneAndTwo) {
  if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  // The shipped tone definitions and one tone more for the relay: a steady
  // 1400 Hz.
  const TempDir files;
  {
    std::ofstream tones(files.file("tones.conf"));
    tones << std::ifstream(std::string(QUORVEL_SOURCE_DIR) + "/gateway-app/config/tone-definitions.conf").rdbuf();
    tones << "303 = 1400,50,0,0,0,0,0,0,0,0,1,0 CUSTOM_TONE_RELAY\n";
    std::ofstream(files.file("relay.conf")) << "303 12\n";
  }
  IpMediaGateway gateway({"quorvel.pstn.dialogic.GTDConfigFilename=" + files.file("tones.conf"),
                          "quorvel.media.postConnectToneRelay.configFilename=" + files.file("relay.conf"),
                          "log4cplus.logger.quorvel.rtp.RFC2833CustomToneRelay=DEBUG",
                          "log4cplus.logger.quorvel.pstn.dialogic.IPML.eptSM=DEBUG"});
  ASSERT_TRUE(gateway.process().waitForOutput("quorvel.admin - Gateway Running")) << gateway.process().output();
  ASSERT_EQ("", linesNotIdle(gateway.setup()));
  const Idle before = idleBoards(gateway);
  const RtpCapture sent(gateway.ipmAddress());
  if (!sent.capturing()) std::cout << "note: the RFC 4733 check is left out, tshark cannot capture here:\n" << sent.why();

  // The callee takes telephone events and echoes the RTP it gets, so that
  // the IP media channel hears RTP all through the call. With the log of
  // the relay and of the IP media endpoints' states.
  SippPeer callee(SippRun{.scenario = std::string(QUORVEL_GWAPP_SIPP_SCENARIOS) + "/callee_takes_telephone_events.xml",
                          .port = gateway.setup().calleePort(),
                          .timeoutSec = 45,
                          .options = {"-rtp_echo"}});
  const std::string offered = gateway.ctl({"dlg", "offer", "B2-T1", "ani=5551234", "dnis=1000"});
  ASSERT_EQ(0u, offered.rfind("ok line=B2-T1 crn=", 0)) << offered;
  const std::string connect = gateway.ctl({"dlg", "expect", "msg=CONNECT", "line=B2-T1", "timeout=20000"});
  ASSERT_EQ(field(offered, "crn"), field(connect, "crn")) << connect << gateway.process().output();
  // The tone is played once the line's receive side listens for it and the
  // IP media channel streams both ways (receive first, then transmit too).
  ASSERT_TRUE(gateway.process().waitForOutput("successfully started tone detection")) << gateway.process().output();
  ASSERT_TRUE(gateway.process().waitForCount(" --> STREAMING", 2)) << gateway.process().output();
  EXPECT_EQ(0u, gateway.ctl({"dlg", "tone", "line=B2-T1", "f1=1400", "on=1000"}).rfind("ok", 0));

  // The channel is asked for each start and end, one after the other.
  ASSERT_TRUE(gateway.process().waitForOutput("sending RFC2833 digit 0x2 end")) << gateway.process().output();
  std::vector<std::string> sends = gateway.process().linesWith("sending RFC2833 digit");
  for (std::string& line : sends) line = line.substr(line.find("sending RFC2833 digit"));
  EXPECT_EQ("sending RFC2833 digit 0x1 start\nsending RFC2833 digit 0x1 end\n"
            "sending RFC2833 digit 0x2 start\nsending RFC2833 digit 0x2 end\n",
            joined(sends));
  if (sent.capturing()) {
    EXPECT_TRUE(sent.waitFor([](const auto& packets) { return eventsAre(eventsOf(packets, 101), {1, 2}); }))
        << describe(eventsOf(sent.packets(), 101));
  }
  EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
  const ChildResult result = callee.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();

  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  expectNothingLeft(gateway, before);
  gateway.quit({});
}

}  // namespace Quorvel::Testing::IpMediaCalls
