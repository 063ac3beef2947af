#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <SoapOAMH.h>

#include "OAMServiceSupport.h"
#include "quorvel-testing/CapturingAppender.h"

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
  EXPECT_TRUE(capture.contains(WARN, "SOAP request refused: it holds a document type or entity declaration"));
}

TEST_F(OAMWebService, OversizedRequestIsRefused) {
  const Posted posted = post(m_served.url(), envelope(commandBody("get-om", std::string(100 * 1024, 'x'))));
  EXPECT_NE("200", posted.status) << posted.body;
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  EXPECT_EQ(SOAP_OK, Client(m_served.url()).execute("get-om", {"quorvel.om.OAMManager.alarmState"}, result));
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
    const bool bound = capture.waitFor(DEBUG, "Socket bind successful on ip address 127.0.0.1, port 18081",
                                       std::chrono::seconds(2));
    if (bound) {
      EXPECT_EQ(18081, service.runnable().getPort());
    } else {
      ASSERT_FALSE(capture.messages(ERROR).empty());
      EXPECT_EQ(0u, capture.messages(ERROR).front().find("Cannot bind on ip address 127.0.0.1 port 18081 - Error "));
    }
  }
}

}  // namespace
