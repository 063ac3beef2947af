// What the registration tests share: the stack's transport on a loopback
// port with scaled-down transaction timers, the registration task, a
// client-registration file, and sipp as the registrar with the messages it
// received read back from its message log.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/TempDir.h>

#include "ClientRegistrator.h"
#include "KvSipLlTestSupport.h"
#include "KvSipViaHeader.h"

namespace ClientRegTest {

using namespace KvSipLlTest;
using Quorvel::Testing::LogCapture;

// One message as sipp logged it: when, and the parsed message.
struct LoggedMessage {
  double seconds;
  KvHandle<KvSipMessage> message;
};

// The messages sipp received, in order, from its -message_file log.
inline std::vector<LoggedMessage> sippReceived(const std::string& logFile) {
  std::ifstream in(logFile);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::string marker = "----------------------------------------------- ";
  std::vector<LoggedMessage> received;
  for (std::size_t at = text.find(marker); at != std::string::npos;) {
    const std::size_t next = text.find(marker, at + marker.size());
    const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    if (block.find("message received") == std::string::npos) continue;
    // "<date> HH:MM:SS.micro" after the marker.
    const std::string stamp = block.substr(marker.size() + 11, 15);
    const double seconds = std::stod(stamp.substr(0, 2)) * 3600 + std::stod(stamp.substr(3, 2)) * 60 + std::stod(stamp.substr(6));
    // The headers as they came (CRLF), without the blank lines sipp adds;
    // no body comes here.
    std::string lines = block.substr(block.find("\n\n") + 2);
    lines.erase(lines.find_last_not_of("\r\n") + 1);
    try {
      received.push_back({seconds, parse(lines + "\r\n\r\n")});
    } catch (const KvHandle<KvException>& failure) {
      ADD_FAILURE() << failure->getExceptionMessage() << " in:\n" << lines;
    }
  }
  return received;
}

inline std::string branchOf(const LoggedMessage& logged) {
  return kvText(logged.message->getViaHeader()->getBranch());
}

// The REGISTERs sipp received, retransmissions left out.
inline std::vector<LoggedMessage> registers(const std::string& logFile) {
  std::vector<LoggedMessage> distinct;
  for (const LoggedMessage& logged : sippReceived(logFile)) {
    const bool again = std::any_of(distinct.begin(), distinct.end(),
                                   [&](const LoggedMessage& seen) { return branchOf(seen) == branchOf(logged); });
    if (!again) distinct.push_back(logged);
  }
  return distinct;
}

// The REGISTER transactions' proxies still alive, counted from their
// traces. A transaction leaves the manager's table before it tells its
// proxy the outcome, and the proxy posts to the task as it ends: the task
// goes only once none is left.
class LiveTransProxies {
public:
  std::size_t count() const {
    const std::vector<std::string> lines = m_Trace.messages(Quorvel::TRACE);
    const auto made = std::count(lines.begin(), lines.end(), "entering SipClientRegistrationTransProxy ctor");
    const auto ended = std::count(lines.begin(), lines.end(), "exiting SipClientRegistrationTransProxy dtor");
    return static_cast<std::size_t>(made - ended);
  }

private:
  LogCapture m_Trace{"quorvel.voip.clientReg.SipClientRegistrationTransProxy", Quorvel::TRACE};
};

// A final response to a REGISTER, with the extra header lines.
inline KvHandle<KvSipResponse> registerResponse(unsigned code, const std::string& headers = "") {
  return KvHandle<KvSipResponse>(parse("SIP/2.0 " + std::to_string(code) +
                                       " Reason\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKregister\r\n"
                                       "From: <sip:alice@127.0.0.1>\r\nTo: <sip:alice@127.0.0.1>;tag=2\r\n"
                                       "Call-ID: register\r\nCSeq: 1 REGISTER\r\n" +
                                       headers + "Content-Length: 0\r\n\r\n"));
}

// The value of the first header line of that name as the peer received
// it; empty when there is none.
inline std::string headerValue(const KvHandle<KvSipMessage>& message, const std::string& name) {
  const std::string text = wire(*message);
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

// The transport on a loopback port, the transaction manager, the running
// registration task and a registrator configured from a file whose
// registrar is sipp, retrying after 1 s.
class ClientRegistrationPeerTest : public testing::Test {
protected:
  static constexpr unsigned kT1 = 20;

  void SetUp() override {
    if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    clearListenPoints();
    KvSipTransactionManager::sGetInstance().setStrayInterface(m_Stray);
    m_Port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().addListenPort(m_Port, KvSocketImpl::UDP, kLoopback));
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().setSendingPortIP(m_Port, KvSocketImpl::UDP, kLoopback));
    m_SippPort = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(m_Factory->start());
    ASSERT_TRUE(kvEventually([this] { return m_Factory->getTaskState() == Quorvel::Task::RUNNING_STATE; }));
  }

  void TearDown() override {
    m_Factory->stop();
    m_Factory->waitUntilDone();
    // The transactions' proxies post to the task: they go before it does.
    EXPECT_TRUE(kvEventually([] { return KvSipTransactionManager::sGetInstance().getClientTransactionMapSize() == 0; }));
    EXPECT_TRUE(kvEventually([this] { return m_Proxies.count() == 0; }));
    clearListenPoints();
    EXPECT_TRUE(m_Log.failedAssertions().empty());
  }

  // "sip:<user>@127.0.0.1" entries contacted at this side's port.
  std::string entry(const std::string& user) const {
    return "<registration_entry><address_of_record_uri>sip:" + user +
           "@127.0.0.1</address_of_record_uri><contact><uri>sip:" + user + "@127.0.0.1:" + std::to_string(m_Port) +
           "</uri></contact></registration_entry>";
  }

  bool configure(const std::string& entries) {
    const std::string file = m_Dir.file("client-registration.xml");
    std::ofstream(file) << "<client_registration_config>" << entries << "<registrar><uri>sip:127.0.0.1:" << m_SippPort
                        << "</uri><retry_interval_sec>1</retry_interval_sec></registrar>"
                        << "<expiration_sec>60</expiration_sec></client_registration_config>";
    Quorvel::ParameterHashMap configuration;
    configuration.setStringParameter("quorvel.sip.clientRegistration.configFile", file.c_str());
    return m_Registrator.configure(configuration, m_Factory);
  }

  // sipp as the registrar for `calls` registrations, its received messages
  // logged.
  std::future<Quorvel::Testing::ChildResult> sipp(const char* scenario, unsigned calls = 1) {
    auto run = Quorvel::Testing::SippRun{.scenario = std::string(SIPREG_SIPP_SCENARIOS) + "/" + scenario,
                                         .port = m_SippPort,
                                         .calls = calls,
                                         .timeoutSec = 40,
                                         .messageLog = messageLog()}
                   .start();
    EXPECT_TRUE(sippListens(m_SippPort, false));
    return run;
  }
  // alice registers against sipp playing the scenario to its end: the
  // REGISTERs sipp received.
  std::vector<LoggedMessage> registerAlice(const char* scenario) {
    EXPECT_TRUE(configure(entry("alice")));
    auto registrar = sipp(scenario);
    EXPECT_TRUE(m_Registrator.registerAll());
    expectSuccess(registrar);
    return registers(messageLog());
  }
  std::string messageLog() const { return m_Dir.file("sipp-messages.log"); }

  static void expectSuccess(std::future<Quorvel::Testing::ChildResult>& run) {
    const Quorvel::Testing::ChildResult result = run.get();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  }

  ScaledTimers m_Timers{kT1, 4 * kT1, 10};
  LogCapture m_Log{"quorvel.voip.clientReg", Quorvel::DEBUG};
  LiveTransProxies m_Proxies;
  Quorvel::Testing::TempDir m_Dir;
  KvHandle<RecordingStray> m_Stray{new RecordingStray};
  unsigned m_Port = 0;
  unsigned m_SippPort = 0;
  Quorvel::ClientRegistrator::FactoryPtr m_Factory{new Quorvel::ClientRegistrationFactory};
  Quorvel::ClientRegistrator m_Registrator;
};

}  // namespace ClientRegTest
