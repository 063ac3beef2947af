// A real peer: sipp runs the project's scenarios against a small gateway
// stand-in on the loopback, over UDP and over TCP. The stand-in receives
// through the stack's sockets and input dispatchers, answers and calls with
// the message model, and sends through the output dispatchers.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/ChildProcess.h>
#include <quorvel-testing/LoopbackPort.h>
#include <quorvel-testing/Sipp.h>

#include "KvBufferedInputStream.h"
#include "KvClientSocket.h"
#include "KvDatagramSocket.h"
#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvServerSocket.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCSeqHeader.h"
#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipInviteMessage.h"
#include "KvSipMessageSamples.h"
#include "KvSipResponse.h"
#include "KvSipToHeader.h"
#include "KvSipViaHeader.h"
#include "KvTCPEvent.h"
#include "KvTCPIDispatcher.h"
#include "KvTCPODispatcher.h"
#include "KvThread.h"
#include "KvUDPOutput.h"

using namespace KvSipSamples;

namespace {

const KvInetAddress kLoopback("127.0.0.1", 0);
constexpr int kWaitMs = 5000;

// Set once a peer test has started the stack's threads.
std::atomic<bool> fs_bStackStarted{false};

// The stack's threads end before the program does.
class KvSipPeerEnvironment : public testing::Environment {
public:
  void TearDown() override {
    if (fs_bStackStarted) KvThread::sShutdown();
  }
};

[[maybe_unused]] testing::Environment* const g_peerEnvironment =
    testing::AddGlobalTestEnvironment(new KvSipPeerEnvironment);

bool readable(unsigned fd) {
  pollfd wanted{static_cast<int>(fd), POLLIN, 0};
  return ::poll(&wanted, 1, kWaitMs) == 1;
}

// Calls a function with every notification.
class KvCallbackObserver : public KvObserver {
public:
  explicit KvCallbackObserver(std::function<void(KvHandle<KvObject>)> callback) : m_Callback(std::move(callback)) {}
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject> data) override { m_Callback(data); }

private:
  std::function<void(KvHandle<KvObject>)> m_Callback;
};

// The gateway stand-in. As callee it answers an INVITE with 100, 180 and 200
// (To tag, Contact, SDP) and a BYE with 200; as caller it sends an INVITE
// and, on the 200, the builders' ACK and BYE.
class KvSipPeer {
public:
  explicit KvSipPeer(bool tcp) : m_bTcp(tcp) { fs_bStackStarted = true; }

  // UDP: a socket watched by the monitor, heard on the UDP input dispatcher,
  // and the stack's UDP output socket, so requests leave from its port.
  void listenUdp() {
    m_Udp = new KvDatagramSocket(0, kLoopback, false, 0);
    m_Port = m_Udp->getLocalPort();
    watch(m_Udp, new KvCallbackObserver([this](KvHandle<KvObject> data) { onData(data); }));
    KvMonitorThread::sMonitorObservable(m_Udp.get());
    KvUDPOutput::sGet().setDatagramSocket(m_Udp.get());
  }

  void listenTcp() {
    m_Server = new KvServerSocket(0, kLoopback);
    m_Port = m_Server->getLocalPort();
  }

  bool acceptTcp() {
    if (!readable(m_Server->getFd())) return false;
    watchConnection(m_Server->accept());
    return true;
  }

  void connectTcp(unsigned port) { watchConnection(new KvClientSocket(kLoopback, port, KvInetAddress())); }

  unsigned port() const { return m_Port; }

  void call(unsigned peerPort) {
    m_PeerPort = peerPort;
    const std::string here = "127.0.0.1:" + std::to_string(m_Port);
    const std::string there = "127.0.0.1:" + std::to_string(peerPort);
    KvHandle<KvURI> target(new KvSipURL(("sip:service@" + there + transportParam()).c_str()));
    KvHandle<KvSipFromHeader> from(new KvSipFromHeader(("<sip:gateway@" + here + ">;tag=gw1").c_str()));
    KvHandle<KvSipToHeader> to(new KvSipToHeader(("<sip:service@" + there + ">").c_str()));
    KvHandle<KvSipContactHeader> contact(new KvSipContactHeader(contactText().c_str()));
    KvHandle<KvSipInviteMessage> invite(new KvSipInviteMessage(target, from, to, contact, nullptr, 1, "application/sdp",
                                                               kSdp.data(), static_cast<unsigned>(kSdp.size())));
    send(*stamped(invite), kLoopback, peerPort);
  }

  // Every message heard: its first line and its status, in the order the
  // workers got to them, once `count` are in or a bounded wait ran out (the
  // dispatchers' workers may still be at the last ones when sipp ends).
  std::vector<std::string> heard(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_Heard.size() >= count; });
    return m_Heard;
  }

  // Observer and observable hold each other: each pair is untied here.
  void close() {
    for (auto& [observable, observer] : m_Watches) observable->detachObserver(observer);
    m_Watches.clear();
    if (!m_Udp.isNil()) m_Udp->close();
    if (!m_Server.isNil()) m_Server->close();
    if (!m_Connection.isNil()) m_Connection->close();
  }

private:
  void watch(KvHandle<KvObservable> observable, KvHandle<KvObserver> observer) {
    observable->attachObserver(observer);
    m_Watches.emplace_back(observable, observer);
  }

  std::string transportParam() const { return m_bTcp ? ";transport=tcp" : ""; }
  std::string contactText() const {
    return "<sip:gateway@127.0.0.1:" + std::to_string(m_Port) + transportParam() + ">";
  }

  // The TCP connection: framed by its buffered stream on an observer thread,
  // each message posted to the TCP input dispatcher, whose worker hands it
  // to the relay's observer, as the connection table does.
  void watchConnection(KvHandle<KvClientSocket> connection) {
    m_Connection = connection;
    m_Relay = new KvObservable;
    watch(m_Relay, new KvCallbackObserver([this](KvHandle<KvObject> data) { onData(data); }));
    KvHandle<KvBufferedInputStream> in = connection->getInputStream();
    watch(in, new KvCallbackObserver([this](KvHandle<KvObject> data) {
            if (dynamic_cast<KvDatagramPacket*>(data.get()) != nullptr) {
              KvTCPIDispatcher::sGetInstance()->addEvent(new KvTCPEvent(m_Relay.get(), data.get()));
            }
          }));
    KvMonitorThread::sMonitorObservable(in.get());
  }

  KvHandle<KvSipMessage> stamped(KvHandle<KvSipRequest> request) {
    request->insertViaHeader("127.0.0.1", m_Port, m_bTcp ? "TCP" : "UDP");
    request->getViaHeader()->setBranchRFC3261();
    return request;
  }

  void send(const KvSipMessage& message, const KvInetAddress& address, unsigned port) {
    const std::string text = wireText(message);
    if (m_bTcp) {
      KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
      KvTCPODispatcher::sGetInstance()->addEvent(new KvTCPEvent(m_Connection.get(), bytes.get()));
    } else {
      KvUDPOutput::sGet().send(text.data(), static_cast<unsigned>(text.size()), address, port);
    }
  }

  // A packet, or the end of the input (null or an exception).
  void onData(const KvHandle<KvObject>& data) {
    if (const auto* packet = dynamic_cast<const KvDatagramPacket*>(data.get())) onPacket(*packet);
  }

  void onPacket(const KvDatagramPacket& packet) {
    KvHandle<KvByteArrayInputStream> stream(
        new KvByteArrayInputStream(packet.getData().get(), packet.getOffset(), packet.getLength()));
    KvHandle<KvSipMessage> message;
    try {
      message = KvSipMessage::sConstructFrom(*stream);
    } catch (KvHandle<KvException>& exception) {
      record(std::string("refused: ") + exception->getExceptionMessage());
      return;
    }
    if (repeatsAnInvite(*message) || repeatsTheAnswer(*message)) return;
    const std::string text = wireText(*message);
    record(text.substr(0, text.find("\r\n")) + " status " + std::to_string(message->getStatus()));
    if (message->getStatus() != KvSipMessage::KV_VALID) return;
    if (message->isRequest()) {
      answer(KvHandle<KvSipRequest>(message), packet);
    } else {
      onResponse(KvHandle<KvSipResponse>(message), packet);
    }
  }

  // sipp repeats an INVITE not answered within its T1, as a loaded machine
  // may do; like a server transaction, the model answers it only once.
  bool repeatsAnInvite(const KvSipMessage& message) {
    if (!message.isRequest() || message.getStatus() != KvSipMessage::KV_VALID) return false;
    if (std::string(static_cast<const KvSipRequest&>(message).getMethod()) != "INVITE") return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_InviteBranches.insert(std::string(message.getViaHeader()->getBranch())).second;
  }

  // sipp repeats its 200 until our ACK is in, which a loaded machine may
  // make it do: the ACK and BYE of the first have already gone.
  bool repeatsTheAnswer(const KvSipMessage& message) {
    if (message.isRequest() || message.getStatus() != KvSipMessage::KV_VALID) return false;
    const auto& response = static_cast<const KvSipResponse&>(message);
    if (response.getStatusCode() != 200 || std::string(response.getCSeqHeader()->getMethod()) != "INVITE") return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::exchange(m_bAnswered, true);
  }

  void answer(KvHandle<KvSipRequest> request, const KvDatagramPacket& packet) {
    const std::string method = request->getMethod();
    if (method == "INVITE") {
      reply(100, request, packet, false);
      reply(180, request, packet, false);
      reply(200, request, packet, true);
    } else if (method == "BYE") {
      reply(200, request, packet, false);
    }
  }

  void reply(int code, KvHandle<KvSipRequest> request, const KvDatagramPacket& packet, bool withSdp) {
    KvHandle<KvSipResponse> response(new KvSipResponse(code, request, withSdp ? kSdp.data() : nullptr,
                                                       withSdp ? "application/sdp" : nullptr,
                                                       withSdp ? static_cast<unsigned>(kSdp.size()) : 0));
    if (code > 100 && std::string(request->getMethod()) == "INVITE") {
      response->getToHeader()->setTag("gw2");
      response->addHeader(KvHandle<KvSipHeader>(new KvSipContactHeader(contactText().c_str())), false);
    }
    send(*response, packet.getAddress(), packet.getPort());
  }

  void onResponse(KvHandle<KvSipResponse> response, const KvDatagramPacket&) {
    if (response->getStatusCode() != 200) return;
    if (std::string(response->getCSeqHeader()->getMethod()) == "INVITE") {
      send(*stamped(new KvSipAckMessage(response, nullptr, nullptr, 0)), kLoopback, m_PeerPort);
      send(*stamped(new KvSipByeMessage(response)), kLoopback, m_PeerPort);
    }
  }

  void record(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Heard.push_back(line);
    m_Changed.notify_all();
  }

  bool m_bTcp;
  unsigned m_Port = 0;
  unsigned m_PeerPort = 0;
  KvHandle<KvDatagramSocket> m_Udp;
  KvHandle<KvServerSocket> m_Server;
  KvHandle<KvClientSocket> m_Connection;
  KvHandle<KvObservable> m_Relay;
  std::vector<std::pair<KvHandle<KvObservable>, KvHandle<KvObserver>>> m_Watches;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::string> m_Heard;
  std::set<std::string> m_InviteBranches;
  bool m_bAnswered = false;
};

// sipp with one of this folder's scenarios, one call and a time-out.
std::future<Quorvel::Testing::ChildResult> startSipp(const char* scenario, bool tcp, unsigned ownPort,
                                                     const std::string& target) {
  return Quorvel::Testing::SippRun{.scenario = std::string(KVSIP_SIPP_SCENARIOS) + "/" + scenario,
                                   .port = ownPort,
                                   .target = target,
                                   .tcp = tcp,
                                   .timeoutSec = 10}
      .start();
}

class KvSipPeerTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp (Debian package sip-tester) is not installed";
  }
  bool tcp() const { return GetParam(); }
};

TEST_P(KvSipPeerTest, SippCallsAndTheModelAnswers) {
  KvSipPeer peer(tcp());
  tcp() ? peer.listenTcp() : peer.listenUdp();
  auto sipp = startSipp("caller.xml", tcp(), Quorvel::Testing::freeLoopbackPort(), "127.0.0.1:" + std::to_string(peer.port()));
  if (tcp()) EXPECT_TRUE(peer.acceptTcp());
  const Quorvel::Testing::ChildResult result = sipp.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  std::vector<std::string> heard = peer.heard(3);
  peer.close();
  ASSERT_EQ(heard.size(), 3U) << testing::PrintToString(heard);
  // ACK and BYE may reach two workers at once.
  std::sort(heard.begin() + 1, heard.end());
  EXPECT_EQ(heard[0].rfind("INVITE sip:gateway@127.0.0.1", 0), 0U) << heard[0];
  EXPECT_EQ(heard[1].rfind("ACK sip:gateway@127.0.0.1", 0), 0U) << heard[1];
  EXPECT_EQ(heard[2].rfind("BYE sip:gateway@127.0.0.1", 0), 0U) << heard[2];
  for (const std::string& line : heard) EXPECT_NE(line.find(" status 0"), std::string::npos) << line;
}

TEST_P(KvSipPeerTest, TheModelCallsSipp) {
  KvSipPeer peer(tcp());
  const unsigned sippPort = Quorvel::Testing::freeLoopbackPort();
  if (!tcp()) peer.listenUdp();
  auto sipp = startSipp("callee.xml", tcp(), sippPort, "");
  ASSERT_TRUE(Quorvel::Testing::sippListens(sippPort, tcp()));
  if (tcp()) peer.connectTcp(sippPort);
  peer.call(sippPort);
  const Quorvel::Testing::ChildResult result = sipp.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  std::vector<std::string> heard = peer.heard(3);
  peer.close();
  ASSERT_EQ(heard.size(), 3U) << testing::PrintToString(heard);
  // Two workers may take the 180 and the 200 at once.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard[0], "SIP/2.0 180 Ringing status 0");
  EXPECT_EQ(heard[1], "SIP/2.0 200 OK status 0");
  EXPECT_EQ(heard[2], "SIP/2.0 200 OK status 0");
}

INSTANTIATE_TEST_SUITE_P(Transports, KvSipPeerTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
