#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SoapOAMH.h>

#include "OAMServiceSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/DescriptorLimit.h"
#include "quorvel-testing/LoopbackSocket.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const s_szChannelStatusOM = "quorvel.om.pstn.gwNetIf.TVWChannelStatus";

// The generated client, one context per call.
class Client {
public:
  explicit Client(std::string url) : m_strURL(std::move(url)) { m_soap.recv_timeout = m_soap.send_timeout = 10; }
  ~Client() {
    soap_destroy(&m_soap);
    soap_end(&m_soap);
  }
  int execute(const char* name, std::initializer_list<const char*> arguments,
              SoapOAM::SoapOAM__OAMCommandExecResult& result) {
    SoapOAM::SoapOAM__OAMCommand command(name);
    for (const char* argument : arguments) command.m_argVector.emplace_back(argument);
    return SoapOAM::soap_call_SoapOAM__executeCommand(&m_soap, m_strURL.c_str(), nullptr, &command, result);
  }
  int getOM(const char* name, std::string& value) {
    return SoapOAM::soap_call_SoapOAM__getOM(&m_soap, m_strURL.c_str(), nullptr, name, value);
  }
  int channelStatus(SoapOAM::SoapOAM__getPSTNChannelStatusResponse& response) {
    return SoapOAM::soap_call_SoapOAM__getPSTNChannelStatus(&m_soap, m_strURL.c_str(), nullptr, response);
  }
  std::string faultString() {
    const char** text = soap_faultstring(&m_soap);
    return text != nullptr && *text != nullptr ? *text : "";
  }

private:
  soap m_soap{SOAP_C_UTFSTRING};
  std::string m_strURL;
};

// A raw client connection to the service on 127.0.0.1.
class RawClient {
public:
  explicit RawClient(int port) : m_iFd(connectToLoopback(port)) {}
  ~RawClient() {
    if (m_iFd >= 0) close(m_iFd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return m_iFd >= 0; }
  // Closes with a reset, as a client that gives up does.
  void reset() {
    const linger abortive{1, 0};
    setsockopt(m_iFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(m_iFd);
    m_iFd = -1;
  }
  bool send(const std::string& text) { return ::send(m_iFd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
  // Whether the service has written or closed, without waiting.
  bool heardFrom() {
    pollfd wait{m_iFd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
  }
  // What the service writes until it closes, or until the bound.
  std::string readToEnd(std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{m_iFd, POLLIN, 0};
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) != 1) return text;
      char buffer[4096];
      const ssize_t count = recv(m_iFd, buffer, sizeof buffer, 0);
      if (count <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // What the service writes until `part` is in it, or until the bound.
  std::string readUntil(const std::string& part) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{m_iFd, POLLIN, 0};
      if (poll(&wait, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t count = recv(m_iFd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
  }

private:
  int m_iFd;
};

std::string postHead(std::size_t length, const std::string& more = "") {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + more + "\r\n";
}

// Clients on 127.0.0.1 that connect at once, without waiting for the
// service to accept, then send the start of a request one byte a second:
// never silent for long, never whole. The drip ends at the destructor or
// after 20 s.
class SlowClients {
public:
  SlowClients(int port, std::size_t count) : m_strRequest(postHead(1000) + "<env:Envelope") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      m_clients.push_back({fd, 0});
    }
    m_thread = std::thread([this] { drip(); });
  }
  ~SlowClients() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (const Client& client : m_clients) close(client.fd);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  std::size_t size() const { return m_clients.size(); }
  // What the service has written to each, once each has heard from it or
  // once `bound` has passed; "" from one it has not answered or closed.
  std::vector<std::string> answers(std::chrono::seconds bound = std::chrono::seconds(0)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<std::string> texts;
    for (const Client& client : m_clients) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{client.fd, POLLIN, 0};
      poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      char buffer[4096];
      const ssize_t count = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
      texts.emplace_back(count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string());
    }
    return texts;
  }

private:
  struct Client {
    int fd;
    std::size_t sent;
  };

  void drip() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop && std::chrono::steady_clock::now() < end) {
      for (Client& client : m_clients) {
        if (client.sent < m_strRequest.size() &&
            send(client.fd, m_strRequest.data() + client.sent, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
          ++client.sent;
        }
      }
      m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_bStop; });
    }
  }

  const std::string m_strRequest;
  std::vector<Client> m_clients;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bStop = false;
  std::thread m_thread;
};

// A get-om request with `fragment` put inside its command, where the
// engine skips what it does not know: four elements deep, under the
// envelope's three namespace declarations.
std::string commandWith(const std::string& fragment) {
  std::string request = envelope(commandBody("get-om", "quorvel.om.test.count"));
  request.insert(request.find("</in-cmd>"), fragment);
  return request;
}

std::string attributes(std::size_t count, const char* prefix = "a") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " " + std::string(prefix) + std::to_string(i) + "=\"v\"";
  return text;
}

std::string withAttributes(const char* element, std::size_t count, const char* prefix = "a") {
  return std::string("<") + element + attributes(count, prefix) + "/>";
}

std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<n>";
  for (std::size_t i = 0; i < levels; ++i) text += "</n>";
  return text;
}

// How a request is written in another encoding.
enum class Form {
  BYTE_ORDER_MARK,    // the mark first, then the request
  PLAIN,              // the request as it is
  ASCII_DECLARATION,  // the XML declaration in ASCII, the rest encoded
};

// The request in `encoding`, its XML declaration naming it.
std::string encoded(const std::string& request, const char* encoding, Form form) {
  const std::string declared = "encoding=\"UTF-8\"?>\n";
  const std::size_t end = request.find(declared) + declared.size();
  const std::string declaration =
      request.substr(0, request.find(declared)) + "encoding=\"" + encoding + "\"?>\n";
  const auto convert = [encoding](std::string text) {
    const iconv_t converter = iconv_open(encoding, "UTF-8");
    EXPECT_NE(reinterpret_cast<iconv_t>(-1), converter) << encoding;
    std::string out(text.size() * 8 + 16, '\0');
    char* in = text.data();
    std::size_t inLeft = text.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    EXPECT_NE(static_cast<std::size_t>(-1), iconv(converter, &in, &inLeft, &at, &outLeft)) << encoding;
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
  };
  switch (form) {
    case Form::BYTE_ORDER_MARK:
      return convert("\xEF\xBB\xBF" + declaration + request.substr(end));
    case Form::PLAIN:
      return convert(declaration + request.substr(end));
    case Form::ASCII_DECLARATION:
      break;
  }
  return declaration + convert(request.substr(end));
}

// The refusal of a body whose markup the shape check cannot read through.
std::string notWellFormed(const char* what) { return std::string("it is not well-formed XML (") + what + ")"; }

// The refusal of a body in an encoding the service does not read.
std::string notRead(const char* encoding) {
  return std::string("it is in ") + encoding + ", which the service does not read: send UTF-8";
}

class OAMWebService : public ::testing::Test {
protected:
  ServedManager m_served{{{s_szChannelStatusOM, "channels idle"}, {"quorvel.om.test.count", 42}}};
};

TEST_F(OAMWebService, GeneratedClientAndHandWrittenEnvelopeGetTheAlarmState) {
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  ASSERT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
  EXPECT_TRUE(result.m_bExecSuccess);
  EXPECT_EQ("GREEN", result.m_strStatusText);

  const Posted posted = post(m_served.url(), envelope(commandBody("get-om", "quorvel.om.OAMManager.alarmState")));
  ASSERT_TRUE(posted.ran) << posted.body;
  EXPECT_EQ("200", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find(":OAMCommandExecResult>")) << posted.body;
  EXPECT_NE(std::string::npos, posted.body.find("<m-bExecSuccess>true</m-bExecSuccess>")) << posted.body;
  EXPECT_NE(std::string::npos, posted.body.find("<m-strStatusText>GREEN</m-strStatusText>")) << posted.body;
}

TEST_F(OAMWebService, GetOmAnswersTheValueAsTextOrAFault) {
  std::string value;
  ASSERT_EQ(SOAP_OK, Client(m_served.url()).getOM("quorvel.om.test.count", value));
  EXPECT_EQ("42", value);
  Client client(m_served.url());
  EXPECT_EQ(SOAP_SVR_FAULT, client.getOM("quorvel.om.no.such", value));
  EXPECT_EQ("The OM is not available", client.faultString());

  const Posted posted =
      post(m_served.url(), envelope("<oam:getOM><in-strOmName>quorvel.om.test.count</in-strOmName></oam:getOM>"));
  EXPECT_EQ("200", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find("<out-strOM>42</out-strOM>")) << posted.body;
}

TEST_F(OAMWebService, UnknownCommandListsTheSupportedOnes) {
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  ASSERT_EQ(SOAP_OK, Client(m_served.url()).execute("no-such-command", {}, result));
  EXPECT_FALSE(result.m_bExecSuccess);
  EXPECT_EQ(0u, result.m_strStatusText.find("Command not supported. Supported commands :\nget-om\n"))
      << result.m_strStatusText;
}

TEST_F(OAMWebService, ChannelStatusIsTheStringOM) {
  SoapOAM::SoapOAM__getPSTNChannelStatusResponse response;
  ASSERT_EQ(SOAP_OK, Client(m_served.url()).channelStatus(response));
  EXPECT_EQ("channels idle", response.m_value);
  EXPECT_EQ(0, response.m_errorcode);

  const Posted posted = post(m_served.url(), envelope("<oam:getPSTNChannelStatus/>"));
  EXPECT_EQ("200", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find("<m-value>channels idle</m-value>")) << posted.body;
  EXPECT_NE(std::string::npos, posted.body.find("<m-errorcode>0</m-errorcode>")) << posted.body;
}

TEST(OAMWebServiceChannelStatus, AnIntegerOMGivesAFault) {
  ServedManager served({{s_szChannelStatusOM, 3}});
  SoapOAM::SoapOAM__getPSTNChannelStatusResponse response;
  Client client(served.url());
  EXPECT_EQ(SOAP_SVR_FAULT, client.channelStatus(response));
  EXPECT_EQ("The PSTN channel status is not available", client.faultString());
}

TEST_F(OAMWebService, UnknownOperationIsAMissingMethodAndServingGoesOn) {
  std::istringstream request("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\n\r\n" +
                             envelope("<oam:noSuchOperation/>"));
  std::ostringstream answer;
  EXPECT_EQ(SOAP_NO_METHOD, m_served.service().runnable().serve(request, answer));
  EXPECT_NE(std::string::npos, answer.str().find("faultcode")) << answer.str();

  const Posted posted = post(m_served.url(), envelope("<oam:noSuchOperation/>"));
  EXPECT_EQ("500", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find("noSuchOperation")) << posted.body;
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  ASSERT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
  EXPECT_EQ("GREEN", result.m_strStatusText);
}

// SOAP forbids document type declarations; an entity that pointed at a
// file, or at another server, would otherwise be the peer's to choose.
TEST(OAMWebServiceRequest, DeclarationsAreRefusedAndNothingIsExpanded) {
  // Made before the service and gone after it: its thread logs throughout.
  LogCapture capture("quorvel.oam", DEBUG);
  LogCapture refusals("quorvel.peer.oam", WARN);
  ServedManager served;
  const std::string doctype =
      "<!DOCTYPE env:Envelope [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]>\n";
  std::string request = envelope(commandBody("&secret;", "quorvel.om.OAMManager.alarmState"));
  request.insert(request.find('\n') + 1, doctype);
  const Posted posted = post(served.url(), request);
  EXPECT_EQ("500", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find("Document type and entity declarations are not accepted"))
      << posted.body;
  for (const std::string& message : capture.messages(DEBUG)) {
    EXPECT_EQ(std::string::npos, message.find("OAM command name")) << message;
  }
  EXPECT_TRUE(refusals.contains(WARN, "SOAP request refused: it holds a document type or entity declaration"));
}

// Each request the service cannot serve gets an HTTP error with a fault
// that says why, and one WARN line; the service goes on.
TEST_F(OAMWebService, BadRequestsGetAnHttpErrorAndAFault) {
  const struct {
    const char* name;
    std::string request;
    const char* status;
    const char* fault;
  } cases[] = {
      // The SOAP engine alone would execute this one.
      {"malformed XML", envelope("<oam:executeCommand><in-cmd><m-strName>get-om</m-strNam></in-cmd></oam:executeCommand>"),
       "400", "The request was refused: it is not well-formed XML (line 2: "},
      {"cut short", envelope(commandBody("get-om", "x")).substr(0, 300), "400",
       "The request was refused: it is not well-formed XML (line 2: "},
      {"empty body", "", "400", "The request was refused: it has no body"},
      {"not XML", "hello", "400", "The request was refused: it is not well-formed XML (line 1: "},
      {"XML, not SOAP", "<a><b/></a>", "400", "The request does not read as SOAP: "},
      {"over the limit", envelope(commandBody("get-om", std::string(1024 * 1024, 'x'))), "413",
       "The request was refused: its body of "},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    LogCapture capture("quorvel.peer.oam", WARN);
    const Posted posted = post(m_served.url(), entry.request);
    EXPECT_EQ(entry.status, posted.status) << posted.body;
    EXPECT_NE(std::string::npos, posted.body.find(std::string("<faultstring>") + entry.fault)) << posted.body;
    EXPECT_EQ(1u, capture.messages(WARN).size());
  }
  // Every refusal was a WARN of the client's doing, which raises no alarm.
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  EXPECT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
  EXPECT_EQ("GREEN", result.m_strStatusText);
}

// The rules documents the gateway's pages send are a few hundred KB,
// escaped into the request.
TEST_F(OAMWebService, RequestsOfTheDefaultSizeAreServed) {
  std::string rules;
  while (rules.size() < 300 * 1024) rules += "&lt;rule name=&quot;r&quot; expr=&quot;^555.*&quot;/&gt;";
  const Posted posted = post(m_served.url(), envelope(commandBody("no-such-command", rules)));
  EXPECT_EQ("200", posted.status);
  EXPECT_NE(std::string::npos, posted.body.find("Command not supported")) << posted.body.substr(0, 300);
}

TEST(OAMWebServiceRequest, TheSizeLimitIsAParameter) {
  ParameterHashMap* parameters = serviceParameters();
  parameters->setIntParameter("quorvel.oam.webServiceMaxRequestBytes", 2000);
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Small limit's manager"));
  ASSERT_TRUE(manager->start());
  {
    ServiceRun service(manager, parameters);
    ASSERT_TRUE(service.waitRunning());
    EXPECT_EQ(2000u, service.runnable().getMaxRequestBytes());
    const std::string small = envelope(commandBody("get-om", "quorvel.om.OAMManager.alarmState"));
    const std::string padded = small + std::string(2000 - small.size(), ' ');
    EXPECT_EQ("200", post(service.url(), padded).status);
    EXPECT_EQ("413", post(service.url(), padded + " ").status);
  }
  EXPECT_TRUE(stopAndWait(*manager));
}

// Requests not yet whole hold together at most the memory of 64 requests
// of the largest size: beyond, the oldest make room, long before any
// deadline, and a whole request is still answered.
TEST(OAMWebServiceRequest, UnfinishedRequestsHoldBoundedMemory) {
  LogCapture capture("quorvel.peer.oam", WARN);
  ParameterHashMap* parameters = serviceParameters();
  parameters->setIntParameter("quorvel.oam.webServiceMaxRequestBytes", 2000);
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Held memory's manager"));
  ASSERT_TRUE(manager->start());
  {
    ServiceRun service(manager, parameters);
    ASSERT_TRUE(service.waitRunning());
    // 70 requests of 2000 bytes, each one byte short.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 70; ++i) {
      clients.push_back(std::make_unique<RawClient>(service.runnable().getPort()));
      ASSERT_TRUE(clients.back()->connected());
      ASSERT_TRUE(clients.back()->send(postHead(2000) + std::string(1999, ' ')));
    }
    const std::string first = clients.front()->readToEnd();
    EXPECT_FALSE(clients.back()->heardFrom());
    EXPECT_EQ(0u, first.find("HTTP/1.1 408 Request Timeout\r\n")) << first;
    EXPECT_NE(std::string::npos,
              first.find("The request was dropped: not whole when another client needed the connection"))
        << first;
    SoapOAM::SoapOAM__OAMCommandExecResult result;
    EXPECT_EQ(SOAP_OK, Client(service.url()).execute("get-om", {"quorvel.om.OAMManager.hostname"}, result));
    EXPECT_TRUE(result.m_bExecSuccess);
  }
  EXPECT_TRUE(stopAndWait(*manager));
  EXPECT_TRUE(capture.contains(
      WARN, "SOAP request from 127.0.0.1 dropped: not whole when another client needed the connection"));
}

// How long a request waits for the manager: a parameter, 1000 ms when
// missing or negative.
TEST(OAMWebServiceRequest, TheCommandWaitIsAParameter) {
  struct Case {
    int configured;  // -1: not set
    long expectedMs;
  };
  for (const Case c : {Case{-1, 1000}, Case{-7, 1000}, Case{40, 40}, Case{5000, 5000}}) {
    SCOPED_TRACE(c.configured);
    ParameterHashMap* parameters = serviceParameters();
    if (c.configured == -1) {
      parameters->erase("quorvel.oam.webServiceCommandTimeoutMs");
    } else {
      parameters->setIntParameter("quorvel.oam.webServiceCommandTimeoutMs", c.configured);
    }
    OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Command wait's manager"));
    ServiceRun service(manager, parameters);
    ASSERT_TRUE(service.waitRunning());
    EXPECT_EQ(c.expectedMs, static_cast<long>(service.runnable().getWsTimeout().msec()));
  }
}

// A peer that connects and says nothing holds the service only until the
// stall time-out.
TEST_F(OAMWebService, SilentPeerIsDroppedAtTheStallTimeOut) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(m_served.service().runnable().getPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  EXPECT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
  EXPECT_EQ("GREEN", result.m_strStatusText);
  close(silent);
}

// Requests are read side by side: clients that stall hold only their own
// connections, until the stall time-out drops them, while a client that
// sends its request whole is answered at once.
TEST_F(OAMWebService, StalledClientsHoldOnlyTheirOwnConnections) {
  LogCapture capture("quorvel.peer.oam", DEBUG);
  const int port = m_served.service().runnable().getPort();
  const std::string request = envelope(commandBody("get-om", "quorvel.om.OAMManager.alarmState"));
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(stalled.back()->connected());
    // The head, then half the body, then nothing.
    ASSERT_TRUE(stalled.back()->send(postHead(request.size()) + request.substr(0, request.size() / 2)));
  }
  RawClient silent(port);
  ASSERT_TRUE(silent.connected());

  SoapOAM::SoapOAM__OAMCommandExecResult result;
  EXPECT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
  EXPECT_EQ("GREEN", result.m_strStatusText);
  // Answered while every stalled client was still connected: before any
  // stall time-out ended.
  for (const auto& client : stalled) EXPECT_FALSE(client->heardFrom());

  for (const auto& client : stalled) {
    const std::string answer = client->readToEnd();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("The request was dropped: stalled for 3 s")) << answer;
  }
  EXPECT_EQ("", silent.readToEnd());
  const std::vector<std::string> warnings = capture.messages(WARN);
  EXPECT_EQ(5u, warnings.size());
  for (const std::string& warning : warnings) {
    EXPECT_EQ("SOAP request from 127.0.0.1 dropped: stalled for 3 s", warning);
  }
  EXPECT_TRUE(capture.contains(DEBUG, "Connection from 127.0.0.1 closed: it sent nothing"));
}

// A request's shape is checked in one pass before any parser reads it:
// what no real request or rules document reaches is refused.
TEST_F(OAMWebService, RequestsOfAnInsaneShapeAreRefusedFirst) {
  const std::string longName(256, 'n');
  const struct {
    const char* name;
    std::string fragment;
    std::string refusal;  // empty: served
    const char* encoding = nullptr;  // UTF-8 as written when none
    Form form = Form::PLAIN;
  } cases[] = {
      {"64 attributes", withAttributes("x", 64), ""},
      {"65 attributes", withAttributes("x", 65), "an element holds more than 64 attributes"},
      {"64 levels", nested(60), ""},
      {"65 levels", nested(61), "its elements are nested deeper than 64 levels"},
      {"element name of 256 bytes", "<" + longName + "/>", ""},
      {"element name of 257 bytes", "<" + longName + "n/>", "a name is longer than 256 bytes"},
      {"attribute name of 256 bytes", "<x " + longName + "=\"v\"/>", ""},
      {"attribute name of 257 bytes", "<x " + longName + "n='v'/>", "a name is longer than 256 bytes"},
      {"64 namespace declarations", withAttributes("x", 61, "xmlns:p"), ""},
      {"65 namespace declarations", withAttributes("x", 62, "xmlns:p"), "it declares more than 64 namespaces"},
      // Markup in comments, character data and attribute values is text.
      {"markup in a comment", "<!--" + withAttributes("x", 65) + nested(70) + "-->", ""},
      {"markup in character data", "<x><![CDATA[" + withAttributes("x", 65) + nested(70) + "]]></x>", ""},
      {"attributes in an attribute value", "<x a='" + withAttributes("", 65).substr(1) + "'/>", ""},
      // Markup the check cannot read through is refused: a parser that
      // reads on past it, as the SOAP engine does past an unquoted value,
      // would meet what follows unchecked, and a declaration further on
      // leaves the body to that engine alone.
      {"an unquoted value before attributes past the limit", "<x a=1" + attributes(65) + "/><!DOCTYPE x>",
       notWellFormed("an attribute without a quoted value")},
      {"an attribute without a value", "<x a" + attributes(65) + "/><!DOCTYPE x>",
       notWellFormed("an attribute without a quoted value")},
      {"an attribute value never closed", "<x a='" + withAttributes("x", 65) + "<!DOCTYPE x>",
       notWellFormed("an attribute value never closed")},
      {"a comment never closed", "<!--" + withAttributes("x", 65) + "<!DOCTYPE x>",
       notWellFormed("a comment never closed")},
      {"character data never closed", "<x><![CDATA[" + withAttributes("x", 65) + "<!DOCTYPE x>",
       notWellFormed("a CDATA section never closed")},
      {"attributes in an end tag", "<x></x" + attributes(65) + "><!DOCTYPE x>",
       notWellFormed("an end tag holds more than its name")},
      // The limits hold in every encoding the parsers read, or the
      // encoding is refused.
      {"64 attributes after a UTF-8 byte order mark", withAttributes("x", 64), "", "UTF-8", Form::BYTE_ORDER_MARK},
      {"65 attributes after a UTF-8 byte order mark", withAttributes("x", 65),
       "an element holds more than 64 attributes", "UTF-8", Form::BYTE_ORDER_MARK},
      {"64 attributes in ISO-8859-1", withAttributes("x", 64) + "<y>\xC3\xA9t\xC3\xA9</y>", "", "ISO-8859-1"},
      {"65 attributes in ISO-8859-1", withAttributes("x", 65), "an element holds more than 64 attributes",
       "ISO-8859-1"},
      {"65 levels in windows-1252", nested(61), "its elements are nested deeper than 64 levels", "windows-1252"},
      {"65 attributes in UTF-16LE", withAttributes("x", 65), notRead("UTF-16LE"), "UTF-16LE", Form::BYTE_ORDER_MARK},
      {"64 attributes in UTF-16BE", withAttributes("x", 64), notRead("UTF-16BE"), "UTF-16BE", Form::BYTE_ORDER_MARK},
      {"65 levels in UTF-16LE without a byte order mark", nested(61), notRead("UTF-16LE"), "UTF-16LE"},
      {"65 namespace declarations in UTF-16BE without a byte order mark", withAttributes("x", 62, "xmlns:p"),
       notRead("UTF-16BE"), "UTF-16BE"},
      {"a name of 257 bytes in UTF-32BE", "<" + longName + "n/>", notRead("UTF-32BE"), "UTF-32BE"},
      {"65 attributes in UTF-32LE", withAttributes("x", 65), notRead("UTF-32LE"), "UTF-32LE", Form::BYTE_ORDER_MARK},
      {"65 attributes in EBCDIC", withAttributes("x", 65), notRead("EBCDIC"), "IBM037"},
      {"65 attributes in UTF-7", withAttributes("x", 65), notRead("UTF-7"), "UTF-7", Form::ASCII_DECLARATION},
      {"65 attributes in Shift_JIS", withAttributes("x", 65), notRead("Shift_JIS"), "Shift_JIS",
       Form::ASCII_DECLARATION},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    LogCapture capture("quorvel.peer.oam", WARN);
    const std::string request = commandWith(entry.fragment);
    const Posted posted =
        post(m_served.url(), entry.encoding == nullptr ? request : encoded(request, entry.encoding, entry.form));
    if (entry.refusal.empty()) {
      EXPECT_EQ("200", posted.status) << posted.body;
      EXPECT_NE(std::string::npos, posted.body.find("<m-strStatusText>42</m-strStatusText>")) << posted.body;
      EXPECT_TRUE(capture.messages(WARN).empty());
    } else {
      EXPECT_EQ("400", posted.status) << posted.body;
      EXPECT_NE(std::string::npos,
                posted.body.find("<faultstring>The request was refused: " + entry.refusal + "</faultstring>"))
          << posted.body;
      EXPECT_EQ(capture.messages(WARN),
                std::vector<std::string>{"SOAP request from 127.0.0.1 refused: " + entry.refusal});
    }
  }
}

// 650 KB with 60,000 attributes on one element: parsed, it would hold the
// service for many seconds; refused at once, it holds no other client.
TEST_F(OAMWebService, ALargeRequestHoldsNoOtherClient) {
  const std::string large = commandWith(withAttributes("x", 60000));
  RawClient client(m_served.service().runnable().getPort());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(postHead(large.size()) + large));
  // Other clients' requests, one after another, until the large one is
  // answered: each within its client's own time-out.
  for (int asked = 0; asked < 1000 && !client.heardFrom(); ++asked) {
    std::string value;
    ASSERT_EQ(SOAP_OK, Client(m_served.url()).getOM("quorvel.om.test.count", value));
    EXPECT_EQ("42", value);
  }
  const std::string answer = client.readToEnd();
  EXPECT_EQ(0u, answer.find("HTTP/1.1 400 Bad Request\r\n")) << answer.substr(0, 200);
  EXPECT_NE(std::string::npos, answer.find("an element holds more than 64 attributes")) << answer.substr(0, 400);
}

// A clock that moves a twentieth of the reading bound on each look: a
// request whose parse reads more pieces than that runs out of time while
// it is being parsed.
std::atomic<int> s_iClockLooks{0};
OAMManagerWsJRunnable::Clock::time_point steppingClock() {
  return OAMManagerWsJRunnable::Clock::time_point(
      std::chrono::milliseconds(OAMManagerWsJRunnable::READ_LIMIT) / 20 * ++s_iClockLooks);
}

// However a request's reading goes, it stops at its deadline: the client
// gets 503 and the serving thread is free for the next request.
TEST(OAMWebServiceRequest, ReadingStopsAtItsDeadline) {
  LogCapture capture("quorvel.peer.oam", WARN);
  ServedManager served({{"quorvel.om.test.count", 42}});
  served.service().runnable().setClock(&steppingClock);
  const std::string small = envelope(commandBody("get-om", "quorvel.om.test.count"));
  const std::string large = commandWith("<x>" + std::string(200 * 1024, 't') + "</x>");
  // A declaration leaves the body to the SOAP engine, which refuses it
  // only where it comes.
  const std::string declaring = commandWith("<x>" + std::string(200 * 1024, 't') + "</x><!DOCTYPE x>");
  const std::string dropped = "The request was dropped: reading it took over 5 s";
  const struct {
    const char* name;
    const std::string& request;
    bool served;
  } cases[] = {
      {"small", small, true}, {"large", large, false}, {"read by the engine alone", declaring, false},
      {"small again", small, true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const Posted posted = post(served.url(), entry.request);
    if (entry.served) {
      EXPECT_EQ("200", posted.status);
      EXPECT_NE(std::string::npos, posted.body.find("<m-strStatusText>42</m-strStatusText>")) << posted.body;
      continue;
    }
    EXPECT_EQ("503", posted.status);
    EXPECT_NE(std::string::npos, posted.body.find("<faultcode>SOAP-ENV:Server</faultcode>")) << posted.body;
    EXPECT_NE(std::string::npos, posted.body.find("<faultstring>" + dropped + "</faultstring>")) << posted.body;
  }
  EXPECT_EQ(capture.messages(WARN), std::vector<std::string>(2, "SOAP request from 127.0.0.1 dropped: reading it took over 5 s"));
}

// A clock that a command moves forward as it executes, on top of the
// steady one.
std::atomic<long> s_lClockAheadMs{0};
OAMManagerWsJRunnable::Clock::time_point commandMovedClock() {
  return OAMManagerWsJRunnable::Clock::now() + std::chrono::milliseconds(s_lClockAheadMs.load());
}

// A command carried out at once that the service's clock sees take 6 s, as
// a slow command on a loaded machine, or a long command time-out, does.
class ClockMovingCommand : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  explicit ClockMovingCommand(std::atomic<int>& executions) : m_executions(executions) {}
  bool executeCommand(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult& result) override {
    s_lClockAheadMs += 6000;
    ++m_executions;
    result.m_strStatusText = "carried out";
    return true;
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << "clock-moving"; }
  bool checkUsage(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult&) const override { return true; }

private:
  std::atomic<int>& m_executions;
};

// The reading bound is the parsers': a request read in time whose command
// takes longer gets its answer, not a 503 that says it was dropped.
TEST(OAMWebServiceRequest, TheReadingBoundLeavesOutTheCommandsTime) {
  LogCapture capture("quorvel.peer.oam", WARN);
  std::atomic<int> executions{0};
  ServedManager served({{"quorvel.om.test.count", 42}}, "Clock-moving command's manager",
                       {{"clock-moving", OAMManager::CmdExecutionHandlerPtr(new ClockMovingCommand(executions))}});
  served.service().runnable().setClock(&commandMovedClock);
  const Posted posted = post(served.url(), envelope(commandBody("clock-moving", std::vector<std::string>{})));
  EXPECT_EQ(1, executions.load());
  EXPECT_EQ("200", posted.status) << posted.body;
  EXPECT_NE(std::string::npos, posted.body.find("<m-strStatusText>carried out</m-strStatusText>")) << posted.body;
  EXPECT_EQ(std::vector<std::string>{}, capture.messages(WARN));
}

// A command that holds the manager until the test lets it go.
class HeldCommand : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  HeldCommand(Gate& started, Gate& released) : m_started(started), m_released(released) {}
  bool executeCommand(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult& result) override {
    m_started.open();
    result.m_strStatusText = m_released.wait() ? "released" : "never released";
    return true;
  }
  std::ostream& writeUsage(std::ostream& os) const override { return os << "held"; }
  bool checkUsage(const OAMCommand&, SoapOAM::SoapOAM__OAMCommandExecResult&) const override { return true; }

private:
  Gate& m_started;
  Gate& m_released;
};

// A client that resets while its command is executed leaves the poll
// loop asleep: it wakes for other clients' events, not for the reset
// connection, whose answer then goes nowhere.
TEST(OAMWebServiceResetClient, TheLoopSleepsUntilTheAnswer) {
  LogCapture capture("quorvel.peer.oam", WARN);
  Gate started;
  Gate released;
  ParameterHashMap* parameters = serviceParameters();
  // Only events wake the loop within the test's steps.
  parameters->setIntParameter("quorvel.gw.ws.blockingTimeMs", 1000);
  ServedManager served({{"quorvel.om.test.count", 42}}, "Held command's manager",
                       {{"held", OAMManager::CmdExecutionHandlerPtr(new HeldCommand(started, released))}},
                       parameters);
  OAMManagerWsJRunnable& runnable = served.service().runnable();
  RawClient client(runnable.getPort());
  ASSERT_TRUE(client.connected());
  const std::string request = envelope(commandBody("held", std::vector<std::string>{}));
  ASSERT_TRUE(client.send(postHead(request.size()) + request));
  ASSERT_TRUE(started.wait());
  client.reset();

  // Three requests the loop refuses by itself, while the command is held:
  // a few wake-ups each.
  const std::uint64_t before = runnable.getPollWakeUps();
  for (int i = 0; i < 3; ++i) EXPECT_EQ("400", post(served.url(), "").status);
  const std::uint64_t wakeUps = runnable.getPollWakeUps() - before;
  released.open();
  EXPECT_LT(wakeUps, 40u);

  std::string value;
  EXPECT_EQ(SOAP_OK, Client(served.url()).getOM("quorvel.om.test.count", value));
  EXPECT_EQ("42", value);
  EXPECT_TRUE(capture.contains(WARN, "SOAP answer to 127.0.0.1 dropped: the client left before it was ready"));
}

// Clients that send a byte a second, never silent for long and never
// whole, hold only their own connections: a client that sends its
// request whole is answered before any of them reaches its deadline,
// counted from its connection, and each is dropped at that deadline.
TEST(OAMWebServiceSlowClients, AreDroppedAtTheirDeadlineAndHoldNoOther) {
  LogCapture capture("quorvel.peer.oam", WARN);
  ServedManager served({{"quorvel.om.test.count", 42}});
  SlowClients slow(served.service().runnable().getPort(), 64);
  ASSERT_EQ(64u, slow.size());
  std::string value;
  EXPECT_EQ(SOAP_OK, Client(served.url()).getOM("quorvel.om.test.count", value));
  EXPECT_EQ("42", value);
  for (const std::string& answer : slow.answers()) EXPECT_EQ("", answer);

  for (const std::string& answer : slow.answers(std::chrono::seconds(20))) {
    EXPECT_EQ(0u, answer.find("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("The request was dropped: not whole after 10 s")) << answer;
  }
  const std::vector<std::string> warnings = capture.messages(WARN);
  EXPECT_EQ(64u, warnings.size());
  for (const std::string& warning : warnings) {
    EXPECT_EQ("SOAP request from 127.0.0.1 dropped: not whole after 10 s", warning);
  }
}

// A thousand of them, more than the service keeps with the descriptors the
// process has: those that have not sent a whole request make room.
TEST(OAMWebServiceSlowClients, AThousandHoldNoOtherClient) {
  // Room for the clients and for what the service keeps of them.
  DescriptorLimit limit(1536);
  if (!limit.set()) GTEST_SKIP() << "the descriptor limit cannot be 1536 here";
  ServedManager served({{"quorvel.om.test.count", 42}});
  SlowClients slow(served.service().runnable().getPort(), 1000);
  ASSERT_EQ(1000u, slow.size());
  std::string value;
  EXPECT_EQ(SOAP_OK, Client(served.url()).getOM("quorvel.om.test.count", value));
  EXPECT_EQ("42", value);
  for (const std::string& answer : slow.answers()) {
    EXPECT_EQ(std::string::npos, answer.find("not whole after")) << answer;
  }
}

// Exactly as many clients as the service keeps, each with its request
// begun: each keeps its place. One more, and only then, makes the oldest
// make room.
TEST(OAMWebServiceSlowClients, AsManyAsThePlacesKeepTheirPlaces) {
  // 64 places: a quarter of the descriptors.
  DescriptorLimit limit(256);
  if (!limit.set()) GTEST_SKIP() << "the descriptor limit cannot be 256 here";
  LogCapture capture("quorvel.peer.oam", WARN);
  ServedManager served({{"quorvel.om.test.count", 42}});
  const std::string request = envelope(commandBody("get-om", "quorvel.om.test.count"));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<RawClient>(served.service().runnable().getPort()));
    ASSERT_TRUE(clients.back()->connected());
    // Answered at once: the service holds the connection and has read it.
    ASSERT_TRUE(clients.back()->send(postHead(request.size(), "Expect: 100-continue\r\n")));
    ASSERT_EQ("HTTP/1.1 100 Continue\r\n\r\n", clients.back()->readUntil("\r\n\r\n")) << i;
  }
  for (const auto& client : clients) EXPECT_FALSE(client->heardFrom());
  EXPECT_EQ(std::vector<std::string>{}, capture.messages(WARN));

  std::string value;
  EXPECT_EQ(SOAP_OK, Client(served.url()).getOM("quorvel.om.test.count", value));
  EXPECT_EQ("42", value);
  const std::string first = clients.front()->readToEnd();
  EXPECT_EQ(0u, first.find("HTTP/1.1 408 Request Timeout\r\n")) << first;
  for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->heardFrom()) << i;
  EXPECT_EQ(capture.messages(WARN),
            std::vector<std::string>{
                "SOAP request from 127.0.0.1 dropped: not whole when another client needed the connection"});
}

// Every place taken by a request being served, and one more client in the
// backlog, which none of them can make room for: the loop sleeps until a
// place frees, instead of waking at once for that client again and again,
// and the client then has its place.
TEST(OAMWebServiceSlowClients, EveryPlaceServedLeavesTheLoopAsleepUntilOneFrees) {
  DescriptorLimit limit(256);  // 64 places
  if (!limit.set()) GTEST_SKIP() << "the descriptor limit cannot be 256 here";
  LogCapture capture("quorvel.peer.oam", WARN);
  Gate started;
  Gate released;
  ParameterHashMap* parameters = serviceParameters();
  // Only events wake the loop within the test's steps.
  parameters->setIntParameter("quorvel.gw.ws.blockingTimeMs", 1000);
  // The requests behind the held command get a fault at this bound, and
  // the first places free then.
  parameters->setIntParameter("quorvel.oam.webServiceCommandTimeoutMs", 1000);
  ServedManager served({{"quorvel.om.test.count", 42}}, "Full table's manager",
                       {{"held", OAMManager::CmdExecutionHandlerPtr(new HeldCommand(started, released))}}, parameters);
  OAMManagerWsJRunnable& runnable = served.service().runnable();
  const std::string held = envelope(commandBody("held", std::vector<std::string>{}));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<RawClient>(runnable.getPort()));
    ASSERT_TRUE(clients.back()->connected());
    // Answered once the service holds the connection and has read the head.
    ASSERT_TRUE(clients.back()->send(postHead(held.size(), "Expect: 100-continue\r\n")));
    ASSERT_EQ("HTTP/1.1 100 Continue\r\n\r\n", clients.back()->readUntil("\r\n\r\n")) << i;
  }
  // Every body is in its socket before the next client comes: the turn of
  // the loop that sees that client reads them first.
  for (const auto& client : clients) ASSERT_TRUE(client->send(held));
  ASSERT_TRUE(started.wait());
  RawClient waiting(runnable.getPort());
  ASSERT_TRUE(waiting.connected());
  const std::uint64_t before = runnable.getPollWakeUps();
  const std::string first = clients.front()->readUntil("\r\n\r\n");
  const std::uint64_t wakeUps = runnable.getPollWakeUps() - before;
  released.open();
  EXPECT_EQ(0u, first.find("HTTP/1.1 ")) << first;
  EXPECT_LT(wakeUps, 40u);

  const std::string request = envelope(commandBody("get-om", "quorvel.om.test.count"));
  ASSERT_TRUE(waiting.send(postHead(request.size()) + request));
  const std::string answer = waiting.readToEnd();
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(std::string::npos, answer.find("<m-strStatusText>42</m-strStatusText>")) << answer;
  EXPECT_EQ(std::vector<std::string>{}, capture.messages(WARN));
}

// A body in chunks, and one that waits for "100 Continue".
TEST_F(OAMWebService, ChunkedAndContinuedRequestsAreRead) {
  const int port = m_served.service().runnable().getPort();
  const std::string request = envelope(commandBody("get-om", "quorvel.om.OAMManager.alarmState"));
  {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::size_t half = request.size() / 2;
    char sizes[2][32];
    std::snprintf(sizes[0], sizeof sizes[0], "%zx;ext=1\r\n", half);
    std::snprintf(sizes[1], sizeof sizes[1], "%zX\r\n", request.size() - half);
    ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n" +
                            std::string(sizes[0])));
    ASSERT_TRUE(client.send(request.substr(0, half) + "\r\n" + sizes[1] + request.substr(half)));
    ASSERT_TRUE(client.send("\r\n0\r\n\r\n"));
    const std::string answer = client.readToEnd();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << answer;
    EXPECT_NE(std::string::npos, answer.find("GREEN")) << answer;
  }
  {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(postHead(request.size(), "Expect: 100-continue\r\n")));
    EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", client.readUntil("\r\n\r\n"));
    ASSERT_TRUE(client.send(request));
    const std::string answer = client.readToEnd();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK")) << answer;
    EXPECT_NE(std::string::npos, answer.find("GREEN")) << answer;
  }
  {
    // Over the limit: refused before the body is sent.
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(postHead(2 * 1024 * 1024, "Expect: 100-continue\r\n")));
    EXPECT_EQ(0u, client.readToEnd().find("HTTP/1.1 413 Content Too Large\r\n"));
  }
}

TEST(OAMWebServiceRun, TerminateEndsTheThreadWithZero) {
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Terminated service's manager"));
  ServiceRun service(manager);
  ASSERT_TRUE(service.waitRunning());
  service.runnable().terminate();
  ASSERT_TRUE(service.waitEnded());
  EXPECT_EQ(0u, service.exitValue());
  EXPECT_EQ(-1, service.runnable().getPort());
}

TEST(OAMWebServiceRun, BusyPortIsAnErrorAndMinusOne) {
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(busy, 1));
  socklen_t length = sizeof address;
  ASSERT_EQ(0, getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length));
  const int port = ntohs(address.sin_port);

  LogCapture capture("quorvel.oam.ManagerWsJRunnable", DEBUG);
  ParameterHashMap* parameters = serviceParameters();
  parameters->setIntParameter("quorvel.oam.webServicePort", port);
  parameters->setStringParameter("quorvel.oam.webServiceIpAddress", "");
  OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Busy port's manager"));
  ServiceRun service(manager, parameters);
  ASSERT_TRUE(service.waitEnded());
  close(busy);
  EXPECT_EQ(static_cast<unsigned long>(-1), service.exitValue());
  const std::vector<std::string> errors = capture.messages(ERROR);
  ASSERT_EQ(1u, errors.size());
  const std::string prefix = "Cannot bind on port " + std::to_string(port) + " - Error ";
  const std::string suffix =
      ". Ensure that parameter quorvel.oam.webServiceIpAddress and parameter quorvel.oam.webServicePort are "
      "properly set.";
  EXPECT_EQ(0u, errors[0].find(prefix)) << errors[0];
  EXPECT_GT(errors[0].size(), prefix.size() + suffix.size()) << errors[0];
  EXPECT_EQ(suffix, errors[0].substr(errors[0].size() - suffix.size()));
}

TEST(OAMWebServiceRun, WithoutConfigurationOrManagerItEndsAtOnce) {
  LogCapture capture("quorvel.oam.ManagerWsJRunnable", ERROR);
  OAMManagerWsJRunnable unconfigured;
  EXPECT_EQ(static_cast<unsigned long>(-1), unconfigured.run());
  OAMManagerWsJRunnable withoutManager;
  withoutManager.configure(TSHandle<ROConfiguration>(serviceParameters()));
  EXPECT_EQ(static_cast<unsigned long>(-1), withoutManager.run());
  EXPECT_EQ(capture.messages(ERROR),
            (std::vector<std::string>{"Gateway Web Services were not configured", "Gateway Web Services OAM was not set"}));
}

// The default port is fixed, and another program on this machine may hold
// it: the test pins the port chosen, bound or not.
TEST(OAMWebServiceRun, MissingOrNegativePortMeans18081) {
  for (const bool negative : {false, true}) {
    SCOPED_TRACE(negative);
    LogCapture capture("quorvel.oam.ManagerWsJRunnable", DEBUG);
    ParameterHashMap* parameters = serviceParameters();
    if (negative) {
      parameters->setIntParameter("quorvel.oam.webServicePort", -5);
    } else {
      parameters->erase("quorvel.oam.webServicePort");
    }
    OAMManagerWsJRunnable::OAMManagerPtr manager(new OAMManager("Default port's manager"));
    ServiceRun service(manager, parameters);
    ASSERT_TRUE(capture.waitFor(DEBUG, "quorvel.oam.webServicePort set to 18081"));
    // Whichever of the two the service reports, however long it takes.
    const std::string boundText = "Socket bind successful on ip address 127.0.0.1, port 18081";
    ASSERT_TRUE(capture.waitForAny({{DEBUG, boundText}, {ERROR, "Cannot bind on ip address 127.0.0.1 port 18081"}}));
    if (capture.contains(DEBUG, boundText)) {
      EXPECT_EQ(18081, service.runnable().getPort());
    } else {
      ASSERT_FALSE(capture.messages(ERROR).empty());
      EXPECT_EQ(0u, capture.messages(ERROR).front().find("Cannot bind on ip address 127.0.0.1 port 18081 - Error "));
    }
  }
}

}  // namespace
