// An answered call as the far end changes it, on either machine: sipp
// calls the plug-in (its SIP stack on the loopback, in a child process per
// case) and the call engine answers, or the call engine's leg calls sipp,
// which answers and then plays the same requests in the dialog. On the
// cues of each case the call engine sends INFO or reports on a transfer;
// each case checks what sipp received (in its scenario), what the call
// engine was told and what the machine logged.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallInterface>
#include <quorvel/CallLegInfo>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/RWGlobalConfig>

#include "KvSipCallTestSupport.h"
#include "SipNetIfTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

// What the call engine does once the machine has logged `line` `count` times.
struct ConnectedCue {
  enum Act { SEND_INFO, TRANSFER_ACCEPTED, TRANSFER_SUCCESS, TRANSFER_FAILURE, HANG_UP } act;
  const char* line;
  std::size_t count;
};

// Answers the call at once, or places one; `transfer` answers as told,
// call by call.
class ConnectedRunEngine : public CallEngine, public IdleTask {
public:
  explicit ConnectedRunEngine(std::vector<bool> transferAnswers) : m_transferAnswers(std::move(transferAnswers)) {}

  CallInInterface* getCall(InCallLeg* leg, const char* /*callId*/) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLeg.reset(leg);
    return new EngineCall(*this, *leg);
  }
  // A leg of the plug-in invites the callee on `port`.
  bool call(OutLegEngine& netIf, unsigned port) {
    OutCallLeg* leg = netIf.getOutCallLeg(new EngineCallOut(*this), "connected-out");
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pLeg.reset(leg);
    }
    CallLegInfoImpl routed;
    routed.setStringParameter("sip.out.requestUri", ("sip:callee@127.0.0.1:" + std::to_string(port)).c_str());
    routed.setStringParameter("media.rtp.stream0", "sendrecv");
    CallInfoImpl info;
    info.addLegInfo(routed);
    return leg != nullptr && leg->invite(info);
  }

  void act(ConnectedCue::Act act) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (act) {
      case ConnectedCue::SEND_INFO: {
        std::vector<Parameter> parameters(2);
        parameters[0].setName("Content-Type");
        parameters[0].setValue(ParameterValue("application/x-engine"));
        parameters[1].setName("body");
        parameters[1].setValue(ParameterValue("engine says hello"));
        m_pLeg->sendInfoMsg(parameters);
        break;
      }
      case ConnectedCue::TRANSFER_ACCEPTED: m_pLeg->transferAccepted(RingType(1)); break;
      case ConnectedCue::TRANSFER_SUCCESS: m_pLeg->transferSuccess(); break;
      case ConnectedCue::TRANSFER_FAILURE: m_pLeg->transferFailure(ConnectionFailureType(BUSY_CONN_FAILURE)); break;
      case ConnectedCue::HANG_UP: m_pLeg->hangup(); break;
    }
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // The first transfer's leg information as written, and one value of it.
  std::string transferText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transferText;
  }
  std::map<std::string, std::string> infoParameters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_info;
  }
  void dropLeg() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLeg.reset();
  }

private:
  // What both directions' call sides tell the engine alike.
  template <class Interface>
  class EngineSide : public Interface {
  public:
    explicit EngineSide(ConnectedRunEngine& engine) : m_engine(engine) {}
    bool transfer(const CallLegInfo& target) override { return m_engine.transfer(target); }
    bool remoteHungUp() override { return m_engine.record("remoteHungUp"); }
    bool mediaAvailable() override { return true; }
    bool receivedInfoMsg(const std::vector<Parameter>& parameters) override {
      return m_engine.receivedInfo(parameters);
    }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }

  protected:
    ConnectedRunEngine& m_engine;
  };

  class EngineCall : public EngineSide<CallInInterface> {
  public:
    EngineCall(ConnectedRunEngine& engine, InCallLeg& leg) : EngineSide(engine), m_leg(leg) {}
    bool invite(const CallLegInfo&) override {
      m_engine.record("invite");
      m_leg.inviteAccepted(RingType(1));
      m_leg.remoteConnected(Call::PVD_CONNECT);
      return true;
    }

  private:
    InCallLeg& m_leg;
  };

  // The placed call's side: its progress is not the case's concern.
  class EngineCallOut : public EngineSide<CallOutInterface> {
  public:
    using EngineSide::EngineSide;
    bool redirectionRequested(const CallLegInfoVector&) override { return m_engine.record("redirectionRequested"); }
    bool inviteProceeding() override { return true; }
    bool inviteAccepted(RingType) override { return true; }
    bool inviteRejected(ConnectionFailureType) override { return m_engine.record("inviteRejected"); }
    bool remoteConnected(Call::ConnectionType) override { return m_engine.record("remoteConnected"); }
    bool remoteConnectionFailed(ConnectionFailureType) override { return m_engine.record("remoteConnectionFailed"); }
  };

  bool record(const char* call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back(call);
    return true;
  }
  bool transfer(const CallLegInfo& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back("transfer");
    if (m_transferText.empty()) {
      std::ostringstream text;
      text << target;
      m_transferText = text.str();
    }
    const std::size_t index = m_transfers++;
    return index < m_transferAnswers.size() && m_transferAnswers[index];
  }
  bool receivedInfo(const std::vector<Parameter>& parameters) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace_back("receivedInfoMsg");
    for (const Parameter& parameter : parameters) {
      const char* value = parameter.getValue();
      m_info[parameter.getName()] = value != nullptr ? value : "";
    }
    return true;
  }

  std::vector<bool> m_transferAnswers;
  mutable std::mutex m_mutex;
  std::unique_ptr<CallLeg> m_pLeg;
  std::vector<std::string> m_calls;
  std::string m_transferText;
  std::size_t m_transfers = 0;
  std::map<std::string, std::string> m_info;
};

std::size_t countOf(const LogCapture& log, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& message : log.messages()) {
    if (message.find(part) != std::string::npos) ++count;
  }
  return count;
}

const char* const kMediaUp = "--> CONNECTED::iConnected";
const char* const kHoldLine =
    "iTransfering::entryAction REFER received without the media previously put on hold: putting the  streams on "
    "hold ourself";

struct ConnectedRunCase {
  const char* name;
  const char* sipp;
  std::vector<bool> transferAnswers;
  std::vector<ConnectedCue> cues;
  std::vector<std::string> engineCalls;  // after the call's answer
  // Parts of lines the machine logs, with how many times each.
  std::vector<std::pair<std::string, std::size_t>> machineLines;
};

std::vector<ConnectedRunCase> connectedRunCases() {
  using enum ConnectedCue::Act;
  return {
      // Reaching iConnected on a sendonly offer means the transmit side
      // has stopped: the media count the stream started only then.
      // Its last ACK answers our offer with a codec we did not offer: our
      // BYE, and the call engine told so the call's other leg ends too.
      {"hold, resume, refused offers, offer in our 200, INFO both ways, refused answer in ACK",
       "connected_reinvites.xml",
       {},
       {{SEND_INFO, kMediaUp, 1}, {SEND_INFO, kMediaUp, 2}, {SEND_INFO, kMediaUp, 3}, {SEND_INFO, kMediaUp, 5}},
       {"receivedInfoMsg", "remoteHungUp"},
       {{"Not supported: reinvite requiring new media streams", 1},
        {"Unacceptable SDP received in RE-INVITE", 1},
        // Hold, resume and each re-INVITE without SDP.
        {"Reinvite accepted, restarting the media", 4},
        {"Reinvite ACK with SDP, (re)starting the media", 1},
        {"Hanging-up following unacceptable SDP received in ACK ending Re-INVITE", 1},
        {"CONNECTED::iConnected --> DISCONNECTING", 1}}},
      {"transfer taken and reported done",
       "connected_refer.xml",
       {true},
       {{SEND_INFO, kMediaUp, 1},
        {TRANSFER_ACCEPTED, "processing event eREINVITE_REQUEST", 1},
        {TRANSFER_SUCCESS, "processing event eREINVITE_REQUEST", 1}},
       {"transfer", "remoteHungUp"},
       {{kHoldLine, 1},
        {"--> CONNECTED::iTransfered", 1},
        {"Received RE-INVITE after succesful transfer. Cannot change media session once transfer is completed.", 1}}},
      // The second REFER finds the media on hold already.
      {"transfer failed, then refused by the engine",
       "connected_refer_failed.xml",
       {true, false},
       {{SEND_INFO, kMediaUp, 1},
        {TRANSFER_FAILURE, "Transfer request done with", 1},
        {SEND_INFO, kMediaUp, 2},
        {SEND_INFO, kMediaUp, 3}},
       {"transfer", "transfer", "remoteHungUp"},
       {{kHoldLine, 1}, {"iTransfering: call to CallInIf::transfer failed", 1}}},
      // Our BYE, answered by the caller: the engine is not told.
      {"hung up by the engine while transferring",
       "connected_refer_hangup.xml",
       {true},
       {{SEND_INFO, kMediaUp, 1}, {HANG_UP, "Transfer request done with", 1}},
       {"transfer"},
       {{"CONNECTED::iTransfering --> DISCONNECTING", 1}, {"DISCONNECTING --> IDLE", 1}}},
  };
}

// Which machine's CONNECTED runs the case.
struct ConnectedDirection {
  const char* machineLogger;
  const char* answered;  // what the call engine is told of the answer
  bool outbound;         // the call engine's leg calls sipp
};
const ConnectedDirection kInbound{"quorvel.voip.StateMachine.In", "invite", false};
const ConnectedDirection kOutbound{"quorvel.voip.StateMachine.Out", "remoteConnected", true};

using ConnectedRunParam = std::tuple<ConnectedRunCase, ConnectedDirection>;

std::string connectedCaseName(const ::testing::TestParamInfo<ConnectedRunParam>& info) {
  std::string name = std::get<0>(info.param).name;
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

void PrintTo(const ConnectedRunCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const ConnectedDirection& d, std::ostream* os) { *os << (d.outbound ? "outbound" : "inbound"); }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The callee's side of the call, up to its ACK. Like the caller's, it
// sends nothing twice: over the loopback nothing is lost, and on a loaded
// machine the answer to a repeat could arrive where sipp expects the next
// message.
const char* const kCalleeAnswers = R"(<recv request="INVITE">
    <action>
      <ereg regexp="sip:[^>;]*" search_in="hdr" header="Contact:" check_it="true" assign_to="gateway"/>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="to"/>
    </action>
  </recv>
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]callee[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]callee[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=callee 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK"/>)";

// The caller's scenario played by the callee: the INVITE, its answers and
// the ACK turned round; each request in the dialog goes to the gateway's
// Contact with From and To swapped. Written into `dir`; its path as sipp's
// scenario folder names it (empty when the scenario is not a caller's).
std::string playedByTheCallee(const TempDir& dir, const char* scenario) {
  std::ifstream in(std::string(KVSIP_LL_SIPP_SCENARIOS) + "/" + scenario);
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  const std::size_t first = text.find("<send");
  const std::size_t ack = text.find("CSeq: 1 ACK");
  const std::size_t ackEnd = ack == std::string::npos ? ack : text.find("</send>", ack);
  if (first == std::string::npos || ackEnd == std::string::npos) return {};
  text.replace(first, ackEnd + 7 - first, kCalleeAnswers);
  replaceAll(text, "sip:5551234@[remote_ip]:[remote_port] SIP/2.0", "[$gateway] SIP/2.0");
  replaceAll(text, "From: \"Caller\" <sip:sipp@[local_ip]:[local_port]>;tag=[pid]caller[call_number]",
             "From: [$to];tag=[pid]callee[call_number]");
  replaceAll(text, "To: <sip:5551234@[remote_ip]:[remote_port]>;tag=[$totag]", "To: [$from]");
  // Anything of the caller's dialog left would be sent as it stands.
  if (text.find("[remote_") != std::string::npos || text.find("caller[call_number]") != std::string::npos) return {};
  const std::string path = dir.file(std::string("callee-") + scenario);
  std::ofstream(path) << text;
  return std::filesystem::relative(path, KVSIP_LL_SIPP_SCENARIOS).string();
}

class ConnectedRun : public ::testing::TestWithParam<ConnectedRunParam> {};

TEST_P(ConnectedRun, FarEndAndCallEngineSeeTheChangedCall) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  const auto& [c, direction] = GetParam();
  inChild([&] {
    ConnectedRunEngine engine(c.transferAnswers);
    LogCapture machineLog(direction.machineLogger, DEBUG);
    // A lone leg: its transmit side starts without a peer leg to feed it
    // (the media task reads the process's configuration).
    ASSERT_TRUE(RWGlobalConfig::getInstance()->setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true));
    // T1 long enough that our 200 to a re-INVITE is not repeated before
    // the caller's ACK: a late repeat could pass for the next 200.
    NetIfRun run(nullptr,
                 "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n"
                 "quorvel.sip.TimerT1 = 500\nquorvel.sip.TimerT2 = 4000\n");
    run.netIf->setCallEngine(&engine);
    ASSERT_TRUE(run.start());
    TempDir scenarios;
    std::future<ChildResult> sipp;
    if (direction.outbound) {
      const std::string scenario = playedByTheCallee(scenarios, c.sipp);
      ASSERT_FALSE(scenario.empty()) << c.sipp << " cannot be played by the callee";
      const unsigned sippPort = freeLoopbackPort();
      sipp = KvSipLlTest::startSipp(scenario, false, sippPort);
      ASSERT_TRUE(KvSipLlTest::sippListens(sippPort, false));
      ASSERT_TRUE(engine.call(*run.netIf, sippPort));
    } else {
      sipp = KvSipLlTest::startSipp(c.sipp, false, freeLoopbackPort(), "127.0.0.1:" + std::to_string(run.port()));
    }
    for (const ConnectedCue& cue : c.cues) {
      const bool cued = machineLog.waitForCount(DEBUG, cue.line, cue.count);
      EXPECT_TRUE(cued) << cue.line << " " << cue.count;
      if (!cued) break;   // sipp's own time-out ends it, with what it saw
      engine.act(cue.act);
    }
    const ChildResult sippRun = sipp.get();
    EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
    EXPECT_TRUE(machineLog.waitForCount(INFO, "sip call ended", 1));
    std::vector<std::string> expected{direction.answered};
    expected.insert(expected.end(), c.engineCalls.begin(), c.engineCalls.end());
    EXPECT_EQ(expected, engine.calls());
    EXPECT_TRUE(machineLog.failedAssertions().empty());
    for (const auto& [line, count] : c.machineLines) EXPECT_EQ(count, countOf(machineLog, line)) << line;
    if (c.sipp == std::string("connected_reinvites.xml")) {
      const std::map<std::string, std::string> info = engine.infoParameters();
      EXPECT_EQ("5", info.count("X-Digit") != 0 ? info.at("X-Digit") : "<absent>");
      EXPECT_EQ("application/dtmf-relay", info.count("Content-Type") != 0 ? info.at("Content-Type") : "<absent>");
      EXPECT_NE(std::string::npos, info.count("body") != 0 ? info.at("body").find("Signal=5") : std::string::npos);
    }
    if (!c.transferAnswers.empty()) {
      // Exactly these keys; the Refer-To URL decoded.
      const std::string text = engine.transferText();
      for (const char* key :
           {"sip.in.from.uri", "sip.in.from.uri.canonical", "sip.in.from.displayName", "sip.in.to.uri",
            "sip.in.to.uri.canonical", "sip.in.to.displayName", "sip.in.referTo", "sip.in.referTo.canonical",
            "sip.in.referredBy.uri", "sip.in.referredBy.displayName"}) {
        EXPECT_NE(std::string::npos, text.find(std::string(key) + "=")) << key << " in\n" << text;
      }
      EXPECT_NE(std::string::npos, text.find("sip:alice smith@127.0.0.1:5099")) << text;
      EXPECT_EQ(std::string::npos, text.find("%20")) << text;
    }
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    engine.dropLeg();
  });
}

// Each direction its own suite, so that each runs as its own entry.
INSTANTIATE_TEST_SUITE_P(, ConnectedRun,
                         ::testing::Combine(::testing::ValuesIn(connectedRunCases()), ::testing::Values(kInbound)),
                         connectedCaseName);
INSTANTIATE_TEST_SUITE_P(Outbound, ConnectedRun,
                         ::testing::Combine(::testing::ValuesIn(connectedRunCases()), ::testing::Values(kOutbound)),
                         connectedCaseName);

}  // namespace
}  // namespace Quorvel::Testing
