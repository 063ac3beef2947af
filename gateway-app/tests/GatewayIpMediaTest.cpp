// Calls through the gateway whose audio crosses the IP media engine of the
// HMP 2.0 build (the simulated IP media channels terminate real RTP on the
// loopback address) and the PSTN media engine (CT-bus slots between the
// lines and those channels). sipp is the IP peer; the far end of the
// simulated lines is driven, heard and fed with quorvel-simctl.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <spandsp.h>

#include "GatewaySetup.h"
#include "SippPeer.h"
#include "quorvel-testing/LoopbackPort.h"

// A namespace of its own: the test programs' sources are built as one unit.
namespace Quorvel::Testing::IpMediaCalls {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned s_uiIpmChannels = 4;
constexpr const char* s_szPcmaRecording = "/usr/share/sip-tester/g711a.pcap";
// How much of the recording the far end must hear: 6 s.
constexpr std::size_t s_uiHeardBytes = 6 * 8000;

// The value of `key=` in a reply of quorvel-simctl, empty without one.
std::string field(const std::string& reply, const std::string& key) {
  std::istringstream words(reply);
  for (std::string word; words >> word;) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return "";
}

// The RTP payloads of a pcap file of Ethernet frames (IPv4, UDP), in order.
Bytes rtpPayloads(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Bytes payloads;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(all[at] | all[at + 1] << 8 | all[at + 2] << 16 | all[at + 3] << 24);
  };
  for (std::size_t at = 24; at + 16 <= all.size();) {
    const std::size_t length = u32(at + 8), frame = at + 16;
    at = frame + length;
    if (at > all.size() || length < 14 + 20 + 8 + 12) break;
    const std::size_t ip = frame + 14, udp = ip + (all[ip] & 0x0F) * 4u, rtp = udp + 8;
    const std::size_t header = 12 + (all[rtp] & 0x0F) * 4u;
    payloads.insert(payloads.end(), all.begin() + static_cast<long>(rtp + header), all.begin() + static_cast<long>(at));
  }
  return payloads;
}

Bytes readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool holds(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The far-end line's name for a call-control device's ("dtiB2T30": "B2-T30").
std::string lineOf(const std::string& device) {
  const std::string name = device.substr(3);
  return name.substr(0, name.find('T')) + "-" + name.substr(name.find('T'));
}

// The HMP 2.0 build's gateway with both media engines, post-connect tone
// relay on, and a few IP media channels on RTP ports of the run's own. Its
// rules send SIP calls to 555... out on span 2, and the far end's calls to
// the sipp callee.
class IpMediaGateway {
public:
  IpMediaGateway() : m_setup(PstnSide::hmp200), m_strMediaDir(m_setup.folder().file("media")) {
    std::filesystem::create_directories(m_strMediaDir);
    std::ofstream(m_setup.folder().file("boards.txt"))
        << "board dm3 DM3 SIM-HMP-2E1\nspan isdn e1 slot=0\nspan isdn e1 slot=30\nvoice boards=15 slot=100\n"
        << "ipm 127.0.0.1 channels=" << s_uiIpmChannels << " rtp=" << freeRtpPortRun(s_uiIpmChannels)
        << " slot=600\n";
    const std::string rules = m_setup.folder().file("ip-media-rules.xml");
    std::ofstream(rules) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<routing_rules>\n"
                         << "  <rule name=\"to-span2\" outbound_interface=\"pstn\">\n"
                         << "    <condition param=\"sip.in.requestUri\" expr=\"^sip:(555\\d+)@\"/>\n"
                         << "    <out_leg name=\"span2\">\n"
                         << "      <param name=\"pstn.out.phoneNumber\" expr=\"%1\"/>\n"
                         << "      <param name=\"pstn.out.deviceGroup\" expr=\"span2\"/>\n"
                         << "    </out_leg>\n  </rule>\n"
                         << "  <rule name=\"to-callee\" outbound_interface=\"sip\">\n"
                         << "    <condition param=\"pstn.in.dnis\" expr=\"^(\\d+)$\"/>\n"
                         << "    <out_leg name=\"sip-out\">\n"
                         << "      <param name=\"sip.out.requestUri\" expr=\"sip:%1@127.0.0.1:" << m_setup.calleePort()
                         << "\"/>\n    </out_leg>\n  </rule>\n</routing_rules>\n";
    m_setup.add("quorvel.gw.useStaticRoutingEngine=true");
    m_setup.add("quorvel.gw.staticRoutingEngine.RulesFile=" + rules);
    m_setup.add("quorvel.sip.mediaLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-dialogic-ipml.so");
    m_setup.add("quorvel.pstn.mediaLibName=${QUORVEL_PLUGIN_DIR}/libquorvel-pstn-media.so");
    m_setup.add("quorvel.media.PSTNEngine.doPostConnectToneRelay=true");
    std::map<std::string, std::string> environment = m_setup.environment();
    environment["QUORVEL_DLGSIM_INVENTORY"] = m_setup.folder().file("boards.txt");
    environment["QUORVEL_SIM_MEDIA_DIR"] = m_strMediaDir;
    m_process = std::make_unique<GatewayProcess>(m_setup.arguments(), environment);
  }

  const GatewaySetup& setup() const { return m_setup; }
  GatewayProcess& process() { return *m_process; }
  std::string ctl(const std::vector<std::string>& command) const { return simctl(m_setup, command); }
  std::string mediaFile(const std::string& name) const { return m_strMediaDir + "/" + name; }

  // Starts a capture of what the line's far end hears, once the line
  // listens to a slot (the gateway routes it as it connects the call).
  std::string capture(const std::string& line, const std::string& file, const std::string& ms = "60000") const {
    const std::vector<std::string> command{"dlg", "capture", "line=" + line, "file=" + file, "ms=" + ms};
    std::string reply = ctl(command);
    for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         reply.rfind("ok", 0) != 0 && std::chrono::steady_clock::now() < bound;) {
      reply = ctl(command);
    }
    return reply;
  }

  // Whether the capture file came to hold the bytes: it is written once the
  // capture ends, with the line's call or its bound.
  bool captured(const std::string& file, const Bytes& expected) const {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holds(readFile(mediaFile(file)), expected)) {
      if (std::chrono::steady_clock::now() > bound) return false;
      ctl({"dlg", "show", "calls"});
    }
    return true;
  }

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

  // The CDR lines of each step, counted.
  std::size_t cdrLines(const std::string& step) const {
    std::size_t seen = 0;
    for (const std::string& line : m_process->linesWith(step)) seen += line.find(" quorvel.cdr - ") != std::string::npos;
    return seen;
  }

  // Ends the run with 'q': it ends well, and no problem was logged but
  // lines with the texts expected.
  void quit(const std::vector<std::string>& expected) {
    m_process->writeInput("q");
    int status = -1000;
    EXPECT_TRUE(m_process->waitExit(status)) << m_process->output();
    EXPECT_EQ(0, status) << m_process->output();
    std::vector<std::string> problems = problemLines(*m_process, m_setup.redefinedNames());
    std::erase_if(problems, [&](const std::string& line) {
      return std::any_of(expected.begin(), expected.end(),
                         [&](const std::string& text) { return line.find(text) != std::string::npos; });
    });
    EXPECT_EQ("", joined(problems));
  }

private:
  GatewaySetup m_setup;
  const std::string m_strMediaDir;
  std::unique_ptr<GatewayProcess> m_process;
};

// The bus routes of the run and the channels' state once the calls have
// gone: nothing is left routed or streaming.
void expectNothingLeft(const IpMediaGateway& gateway, const std::string& routesBefore) {
  ASSERT_EQ("0", activeCallsWhenIdle(gateway.setup()));
  EXPECT_EQ("", gateway.busyIpMediaChannels());
  std::string routes = gateway.ctl({"show", "routes"});
  for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       routes != routesBefore && std::chrono::steady_clock::now() < bound;) {
    routes = gateway.ctl({"show", "routes"});
  }
  EXPECT_EQ(routesBefore, routes);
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
  const std::string routesBefore = gateway.ctl({"show", "routes"});
  ASSERT_EQ(0u, routesBefore.rfind("ok routes=", 0)) << routesBefore;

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
  EXPECT_TRUE(gateway.captured("caller.ulaw", heard)) << readFile(gateway.mediaFile("caller.ulaw")).size();

  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  for (const char* step : {"Call started", "Call Connected", "Call ended"}) EXPECT_EQ(1u, gateway.cdrLines(step)) << step;
  expectNothingLeft(gateway, routesBefore);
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
  const std::string routesBefore = gateway.ctl({"show", "routes"});

  // Two seconds of varied bytes; µ-law's negative zero (0x7F) is left out:
  // a path through linear samples would give it back as 0xFF.
  Bytes pattern(16000);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : pattern) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
    if (byte == 0x7F) byte = 0x7E;
  }
  std::ofstream(gateway.mediaFile("pattern.ulaw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));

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
  EXPECT_TRUE(gateway.captured("echo.ulaw", pattern)) << readFile(gateway.mediaFile("echo.ulaw")).size();
  EXPECT_EQ("ok line=B2-T1", gateway.ctl({"dlg", "hangup", "B2-T1"}));
  const ChildResult result = callee.result();
  EXPECT_EQ(0, result.exitCode) << result.output << gateway.process().output();

  ASSERT_TRUE(gateway.process().waitForOutput(" Call ended ")) << gateway.process().output();
  for (const char* step : {"Call started", "Call Connected", "Call ended"}) EXPECT_EQ(1u, gateway.cdrLines(step)) << step;
  expectNothingLeft(gateway, routesBefore);
  gateway.quit({});
}

}  // namespace Quorvel::Testing::IpMediaCalls
