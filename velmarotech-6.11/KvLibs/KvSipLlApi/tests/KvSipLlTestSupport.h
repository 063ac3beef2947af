// What the transport and transaction tests share: loopback sockets that
// count what reaches them, a recording client interface, message text, the
// scaled-down timers and sipp runs.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/ChildProcess.h>
#include <quorvel-testing/LoopbackPort.h>
#include <quorvel-testing/LoopbackSocket.h>
#include <quorvel-testing/Sipp.h>

#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvRuntimeSupport.h"
#include "KvTestSupport.h"
#include "KvSipClientTransaction.h"
#include "KvSipTransactionManager.h"
#include "KvSipTransportLayer.h"
#include "KvTimerThread.h"

namespace KvSipLlTest {

inline const KvInetAddress kLoopback("127.0.0.1", 0);

inline KvHandle<KvSipMessage> parse(const std::string& text) {
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
  KvByteArrayInputStream stream(bytes.get(), 0, bytes->length());
  return KvSipMessage::sConstructFrom(stream);
}

inline KvHandle<KvSipRequest> request(const std::string& text) { return KvHandle<KvSipRequest>(parse(text)); }

inline std::string wire(const KvSipMessage& message) {
  KvByteArrayOutputStream out(0);
  message.serialize(out);
  const KvHandle<KvByteArray> bytes = out.toByteArray();
  return bytes.isNil() ? "" : std::string(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
}

// A request without Via; the extra lines go before Content-Length.
inline std::string requestText(const std::string& method, const std::string& uri, const std::string& extra = "",
                               const std::string& callId = "call-1") {
  return method + " " + uri + " SIP/2.0\r\n" + "From: <sip:gw@127.0.0.1>;tag=gw\r\n" + "To: <" + uri + ">\r\n" +
         "Call-ID: " + callId + "\r\n" + "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// A bound loopback socket of the test's own, not the stack's.
using PlainSocket = Quorvel::Testing::LoopbackSocket;

// Keeps what a client transaction reports.
class RecordingClient : public KvSipClientTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>& message, unsigned*, KvInetAddress*) override {
    keep(m_Sent, message);
  }
  void messageReceived(const KvHandle<KvSipMessage>& message) override { keep(m_Received, message); }
  void provisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> r) override { event("provisional", r); }
  void reliableProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> r) override {
    event("reliable", r);
  }
  void finalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse> r) override { event("final", r); }
  void timeOut(KvHandle<KvSipClientTransaction>) override { event("timeOut", nullptr); }

  std::vector<KvHandle<KvSipMessage>> sent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
  }
  std::vector<KvHandle<KvSipMessage>> received() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Received;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }
  bool waitForEvent(const std::string& name, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    return kvEventually(
        [&] {
          for (const std::string& e : events())
            if (e.rfind(name, 0) == 0) return true;
          return false;
        },
        bound);
  }

private:
  void keep(std::vector<KvHandle<KvSipMessage>>& list, const KvHandle<KvSipMessage>& message) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    list.push_back(message);
  }
  void event(const std::string& name, const KvHandle<KvSipResponse>& response) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(response.isNil() ? name : name + " " + std::to_string(response->getStatusCode()));
  }
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipMessage>> m_Sent;
  std::vector<KvHandle<KvSipMessage>> m_Received;
  std::vector<std::string> m_Events;
};

// A transaction user that counts itself among the living: once it is
// freed, nothing (no table, no timer) holds it any more. The count is
// shared, so a user kept too long still has it.
using KvLiveCount = std::shared_ptr<std::atomic<int>>;

template <class User>
class CountedUser : public User {
public:
  template <class... Args>
  explicit CountedUser(KvLiveCount alive, Args&&... args) : User(std::forward<Args>(args)...), m_Alive(std::move(alive)) {
    ++*m_Alive;
  }
  ~CountedUser() override { --*m_Alive; }

private:
  KvLiveCount m_Alive;
};

// Timers scaled down for a test and put back after it.
class ScaledTimers {
public:
  ScaledTimers(unsigned t1, unsigned t2, unsigned tickMs = KvTimerThread::DEFAULT_TICK_MS)
      : m_T1(KvSipTransactionManager::m_T1), m_T2(KvSipTransactionManager::m_T2) {
    KvSipTransactionManager::m_T1 = t1;
    KvSipTransactionManager::m_T2 = t2;
    KvTimerThread::sSetTickMilliseconds(tickMs);
  }
  ~ScaledTimers() {
    KvSipTransactionManager::m_T1 = m_T1;
    KvSipTransactionManager::m_T2 = m_T2;
    KvTimerThread::sSetTickMilliseconds(KvTimerThread::DEFAULT_TICK_MS);
  }

private:
  unsigned m_T1;
  unsigned m_T2;
};

// Turns the wheel fast until the condition holds, then puts its own tick
// back: what a test left on the wheel at that tick is gone before the next
// test counts the tables.
inline bool turnTheWheelUntil(const std::function<bool()>& emptied) {
  KvTimerThread::sSetTickMilliseconds(20);
  const bool done = kvEventually(emptied);
  KvTimerThread::sSetTickMilliseconds(KvTimerThread::DEFAULT_TICK_MS);
  return done;
}

// One of the manager's timer settings changed for a scope.
class ScaledSetting {
public:
  ScaledSetting(unsigned& setting, unsigned value) : m_Setting(setting), m_Saved(setting) { setting = value; }
  ~ScaledSetting() { m_Setting = m_Saved; }
  ScaledSetting(const ScaledSetting&) = delete;
  ScaledSetting& operator=(const ScaledSetting&) = delete;

private:
  unsigned& m_Setting;
  unsigned m_Saved;
};

// Every listen point of the layer goes, so that a test sees only its own;
// datagrams leave from a fresh socket, not from a removed listen point.
inline void clearListenPoints() {
  KvSipTransportLayer& layer = KvSipTransportLayer::sGetInstance();
  layer.setSendingPortIP(0, KvSocketImpl::UDP, kLoopback);
  std::vector<std::pair<Quorvel::Sip::AddressPortTransport, KvHandle<KvSocketImpl>>> removed(
      layer.getListeningSockets().begin(), layer.getListeningSockets().end());
  for (const auto& [key, socket] : removed)
    layer.removeListenPort(key.getPort(), KvInetAddress(key.getAddress().c_str(), 0),
                           key.getTransport() == Quorvel::Sip::TCP ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP, 0);
  // The closing runs on the timer thread: it is over before the test goes on
  // (or the stack shuts down).
  for (const auto& [key, socket] : removed) EXPECT_TRUE(kvEventually([&] { return !socket->isOpen(); }));
}

// The layer listens only on a UDP loopback port of the test's own, from
// which its datagrams also leave.
class LoopbackListenTest : public testing::Test {
protected:
  void SetUp() override {
    clearListenPoints();
    m_Port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(layer().addListenPort(m_Port, KvSocketImpl::UDP, kLoopback));
    ASSERT_TRUE(layer().setSendingPortIP(m_Port, KvSocketImpl::UDP, kLoopback));
  }
  void TearDown() override { clearListenPoints(); }
  static KvSipTransportLayer& layer() { return KvSipTransportLayer::sGetInstance(); }

  unsigned m_Port = 0;
};

// sipp with one of this folder's scenarios; options go before the target.
inline std::future<Quorvel::Testing::ChildResult> startSipp(const std::string& scenario, bool tcp, unsigned port,
                                                            const std::string& target = "",
                                                            const std::vector<std::string>& options = {}) {
  return Quorvel::Testing::SippRun{.scenario = std::string(KVSIP_LL_SIPP_SCENARIOS) + "/" + scenario,
                                   .port = port,
                                   .target = target,
                                   .tcp = tcp,
                                   .timeoutSec = 8,
                                   .options = options}
      .start();
}

using Quorvel::Testing::sippListens;

}  // namespace KvSipLlTest

namespace KvSipLlTest {

// Stands in for the call manager: keeps every new request the transaction
// manager asks a server transaction for, and wants none.
class RecordingFactory : public KvTransactionFactoryInterface {
public:
  KvHandle<KvSipServerTransaction> createServerTransaction(KvHandle<KvSipRequest> request) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.push_back(request);
    return {};
  }
  std::vector<KvHandle<KvSipRequest>> requests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }

private:
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipRequest>> m_Requests;
};

// Keeps what no transaction took: the responses, and the name of each other
// callback. CANCELs and malformed messages still get the default answers.
class RecordingStray : public KvStrayMessageInterface {
public:
  void strayResponse(KvHandle<KvSipResponse> response) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Responses.push_back(response);
  }
  void strayAck(KvHandle<KvSipAckMessage> ack) override {
    event("strayAck");
    KvStrayMessageInterface::strayAck(ack);
  }
  void strayCancel(KvHandle<KvSipCancelMessage> cancel) override {
    event("strayCancel");
    KvStrayMessageInterface::strayCancel(cancel);
  }
  void invalidMessage(KvHandle<KvSipMessage>) override { event("invalidMessage"); }
  void malFormedMessage(KvHandle<KvSipMessage> message) override {
    event("malFormedMessage");
    KvStrayMessageInterface::malFormedMessage(message);
  }
  std::size_t responses() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Responses.size();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }

private:
  void event(const char* name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.emplace_back(name);
  }
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipResponse>> m_Responses;
  std::vector<std::string> m_Events;
};

}  // namespace KvSipLlTest
