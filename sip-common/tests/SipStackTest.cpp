// The stack's set-up from properties files: listen points, the default
// Contact and sending port, refusals before anything opens, the outbound
// proxy, timer settings, and the end of every stack thread. A test that
// starts the stack runs it in a child process: its shutdown is one-way.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <net/HostInfo.h>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/VersionControl>

#include "KvSipCall.h"
#include "KvSipNameAddress.h"
#include "KvSipTransactionManager.h"
#include "KvTestSupport.h"
#include "SipStackTestSupport.h"

using namespace SipStackTest;
using Quorvel::SipStack;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::TempDir;

namespace {

// The stack's listen sockets as "address:port/transport" texts, sorted.
std::vector<std::string> listening() {
  std::vector<std::string> points;
  // Reads the transport layer's own table rather than the stack's list of points, so it shows what
  // was really opened. It can also be asked after a refused start, when the result is empty.
  for (const auto& [key, socket] : KvSipTransportLayer::sGetInstance().getListeningSockets()) {
    std::ostringstream text;
    key.write(text);
    points.push_back(text.str());
  }
  // Sorting makes the result independent of the table's order; expected lists must be in text
  // order too.
  std::sort(points.begin(), points.end());
  return points;
}

// The local addresses of this process's UDP sockets on the port, as the
// kernel lists them ("127.0.0.1"), sorted.
std::vector<std::string> udpAddressesOnPort(unsigned port) {
  std::vector<std::string> addresses;
  std::ifstream table("/proc/self/net/udp");
  std::string line;
  std::getline(table, line);   // the column titles
  while (std::getline(table, line)) {
    unsigned slot = 0;
    unsigned address = 0;
    unsigned localPort = 0;
    // A line such as " 12: 0100007F:13C5" gives slot 12, the address word and port 0x13C5, which
    // is 5061. The port is printed as an ordinary number, so it is compared without ntohs. Lines
    // that do not yield the three fields are skipped.
    if (std::sscanf(line.c_str(), " %u: %8X:%4X", &slot, &address, &localPort) != 3 || localPort != port) continue;
    in_addr inet{};
    inet.s_addr = address;   // the kernel prints the stored word, network order kept
    // inet_ntoa returns a static buffer that its next call overwrites, so the text is copied into
    // the vector at once.
    addresses.emplace_back(::inet_ntoa(inet));
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

// The Contact the dialogs use when the user gives none.
std::string defaultContact() {
  // The pointer is null as long as no Contact has been set; the empty text stands for that.
  if (KvSipCall::m_ContactNameAddress == nullptr) return "";
  const KvHandle<KvSipNameAddress> contact(KvSipCall::m_ContactNameAddress);
  return kvWritten([&](KvOutputStream& out) { out << contact; });
}

std::string pointText(const SipStack::ListenAddrPort& point) {
  std::ostringstream out;
  point.write(out);
  return out.str();
}

TEST(SipStackSetUp, CatalogueDefaultsListenOnUdp5061OfEveryHostAddress) {
  // The port is fixed by the catalogue and cannot be swapped for a free one, so a port held by
  // another program is a reason to skip, not to fail.
  if (Quorvel::Testing::loopbackPortInUse(5061, false))
    GTEST_SKIP() << "UDP port 5061 is in use on this host: the catalogue default cannot be tried";
  TempDir dir;
  inStackChild([&] {
    KvHandle<RefusingNewCalls> calls(new RefusingNewCalls);
    // An ASSERT that fails in this body leaves just the lambda: inStackChild still stops the
    // stack, and the child's exit code reports the failure.
    ASSERT_TRUE(SipStack::instance()->initialize(configFromFile(dir, ""), calls.get()));
    std::vector<std::string> addresses;
    ASSERT_TRUE(Net::getHostIPAddress(addresses));
    std::vector<std::string> expected;
    // The expected points are built from the host's own addresses, since these differ from machine
    // to machine.
    for (const std::string& address : addresses) expected.push_back(address + ":5061/udp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listening());
    // Guards against a host list that is empty or lacks the loopback, where the comparison above
    // could still hold; the sipp run below also needs this address.
    EXPECT_NE(expected.end(), std::find(expected.begin(), expected.end(), "127.0.0.1:5061/udp"));
    // Many points listen, but the default Contact names one address, the host's primary one.
    EXPECT_EQ("<sip:" + Net::getPrimaryIPAddress() + ":5061;transport=udp>", defaultContact());
    const Quorvel::Testing::ChildResult sipp = runSippClient("common_options_481.xml", 5061);
    EXPECT_EQ(0, sipp.exitCode) << sipp.output;
  });
}

TEST(SipStackSetUp, TheFirstListenPointGivesTheContactAndTheFirstUdpOneTheSendingPort) {
  TempDir dir;
  const unsigned tcpPort = Quorvel::Testing::freeLoopbackPort();
  const unsigned udpPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    // TCP comes first and UDP second on purpose. The Contact must then name the TCP port and the
    // sending port must be the UDP one, so a mix-up of the two rules shows.
    const std::string points =
        "127.0.0.1:" + std::to_string(tcpPort) + "/tcp,127.0.0.1:" + std::to_string(udpPort) + "/udp";
    SipStack* stack = SipStack::instance();
    // With a call manager, whose stray handler answers the request below.
    KvHandle<RefusingNewCalls> calls(new RefusingNewCalls);
    ASSERT_TRUE(stack->initialize(configFromFile(dir, "quorvel.sip.userAgent.IPAddress = " + points +
                                                          "\n"
                                                          "quorvel.sip.userAgentName = gw\n"),
                                  calls.get()));
    // Must hold before point 0 is read below.
    ASSERT_EQ(2u, stack->getNumListenAddrPort());
    EXPECT_EQ("127.0.0.1:" + std::to_string(tcpPort) + "/tcp", pointText(stack->getListenAddrPort(0)));
    EXPECT_EQ("<sip:gw@127.0.0.1:" + std::to_string(tcpPort) + ";transport=tcp>", kvWritten([&](KvOutputStream& out) {
                out << stack->getListenAddrPort(0).getContact()->getNameAddress();
              }));
    // The name "gw" appears in the listen point's own Contact above but not in this default one.
    EXPECT_EQ("<sip:127.0.0.1:" + std::to_string(tcpPort) + ";transport=tcp>", defaultContact());
    // A request over UDP is answered from the sending port.
    KvSipLlTest::PlainSocket peer(SOCK_DGRAM);
    // The Via carries the peer's own port, so the answer comes back to the socket that waits for
    // it.
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKsend\r\n";
    peer.sendTo(udpPort, KvSipLlTest::requestText("OPTIONS", "sip:gw@127.0.0.1", via + "Max-Forwards: 70\r\n"));
    sockaddr_in from{};
    socklen_t length = sizeof from;
    pollfd wanted{peer.fd(), POLLIN, 0};
    // Bounds the wait to 3 seconds; without it a missing answer would leave recvfrom blocked.
    ASSERT_EQ(1, ::poll(&wanted, 1, 3000));
    char answer[4096];
    ASSERT_GT(::recvfrom(peer.fd(), answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &length), 0);
    // The sender's port arrives in network byte order and is converted before the comparison.
    EXPECT_EQ(udpPort, ntohs(from.sin_port));
    // That port is the listen point's own socket: held on its address only,
    // not on every address of the host.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, udpAddressesOnPort(udpPort));
  });
}

TEST(SipStackSetUp, WithoutListenPointsThePrimaryAddressAndTheLoopbackListen) {
  // A primary address of the loopback network other than 127.0.0.1.
  class OtherLoopbackPrimary : public Net::HostQuery {
  public:
    bool defaultRouteAddress(std::string& address) const override {
      address = "127.0.0.2";
      return true;
    }
  };
  TempDir dir;
  const unsigned udpPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    const OtherLoopbackPrimary query;
    Net::setHostQuery(&query);
    ASSERT_TRUE(SipStack::instance()->initialize(
        configFromFile(dir, "quorvel.sip.userAgentPort = " + std::to_string(udpPort) + "\n", false), nullptr));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:" + std::to_string(udpPort) + "/udp",
                                        "127.0.0.2:" + std::to_string(udpPort) + "/udp"}),
              listening());
    // The Contact takes the primary address, although the loopback point comes first in the sorted
    // list.
    EXPECT_EQ("<sip:127.0.0.2:" + std::to_string(udpPort) + ";transport=udp>", defaultContact());
    // The stack holds a pointer to a local object, so it is withdrawn while the object still
    // exists.
    Net::setHostQuery(nullptr);
  });
}

// Refusals that come before any listen point opens: no stack thread starts,
// so they run in the test's own process.
struct RefusedCase {
  // The errors are compared as a whole list: an extra line, a missing one or another order fails
  // the case.
  const char* name;
  std::string properties;
  std::vector<std::string> errors;
};

TEST(SipStackSetUp, RefusedListenPointsOpenNothing) {
  const unsigned freePort = Quorvel::Testing::freeLoopbackPort();
  // Holds its UDP port until the test ends, which makes the bind in the "port taken" case fail for
  // certain.
  KvSipLlTest::PlainSocket taken(SOCK_DGRAM);
  const std::string free = "127.0.0.1:" + std::to_string(freePort);
  const std::string busy = "127.0.0.1:" + std::to_string(taken.port());
  const std::string key = "quorvel.sip.userAgent.IPAddress = ";
  // The faulty part follows a usable point in the garbage and taken-port cases, so a stack that
  // kept the good point open would be caught by the checks at the end of the loop.
  const RefusedCase cases[] = {
      {"trailing garbage",
       key + free + "/udp,garbage\n",
       {"SipStack::setParameters : failed to parse " + free +
        "/udp,garbage to set the SIP stack's listening IP address(es) & port(s)"}},
      {"unknown transport",
       key + free + "/sctp\n",
       {"SipStack::setParameters : failed to parse " + free +
        "/sctp to set the SIP stack's listening IP address(es) & port(s)"}},
      {"empty list",
       key + "\n",
       {"SipStack::setParameters : failed to parse  to set the SIP stack's listening IP address(es) & port(s)"}},
      {"UDP port taken after a free one",
       key + free + "/udp," + busy + "/udp\n",
       {"SIP stack cannot listen on port " + std::to_string(taken.port()) +
            " address 127.0.0.1 : look for another application using this port",
        "ACE_OS::bind returned Address already in use"}},
      {"no port without a list",
       "quorvel.sip.userAgentPort = -1\n",
       {"SipStack::setParameters : failed to determine the SIP stack's IP port. Please define "
        "quorvel.sip.userAgent.IPAddress"}},
  };
  for (const RefusedCase& c : cases) {
    TempDir dir;
    LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
    // Cases that set the address list read the catalogue's defaults as well. The case without a
    // list must not, or the defaults would fill the list in and the port of -1 would not be
    // reached.
    const bool withDefaults = c.properties.rfind(key, 0) == 0;
    EXPECT_FALSE(SipStack::instance()->initialize(configFromFile(dir, c.properties, withDefaults), nullptr)) << c.name;
    EXPECT_EQ(c.errors, log.messages(Quorvel::ERROR)) << c.name;
    EXPECT_TRUE(listening().empty()) << c.name;
    // Asks the system as well as the stack's table: a socket left behind without an entry in
    // listening() would still hold the port.
    EXPECT_FALSE(Quorvel::Testing::loopbackPortInUse(freePort, false)) << c.name;
  }
}

TEST(SipStackSetUp, AProxyUriWithUserPasswordParametersOrHeadersIsRefused) {
  TempDir dir;
  inStackChild([&] {
    // The texts break the rule one way at a time: a user, a user with a password, a parameter, a
    // header.
    const char* const refused[] = {"sip:proxy@127.0.0.1:5090", "sip:proxy:secret@127.0.0.1", "sip:127.0.0.1;lr",
                                   "sip:127.0.0.1?Subject=x"};
    // A TCP listen point of its own for each attempt: a failed start leaves
    // its listen points open.
    for (const char* uri : refused) {
      LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
      const std::string properties =
          "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(Quorvel::Testing::freeLoopbackPort()) +
          "/tcp\nquorvel.sip.localOutboundProxyURI = " + uri + "\n";
      EXPECT_FALSE(SipStack::instance()->initialize(configFromFile(dir, properties), nullptr)) << uri;
      EXPECT_TRUE(log.contains(Quorvel::ERROR, std::string("Invalid Proxy Server URI --> ") + uri +
                                                   " <-- You MUST provide a valid sip, with no user part"))
          << uri;
      // A refused URI must not stay behind as the proxy in force, because the same instance is
      // started again in the next pass.
      EXPECT_FALSE(SipStack::instance()->localOutboundProxySet()) << uri;
    }
    {
      // A host that does not resolve: the stack's exception ends the start.
      LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
      // The top-level name "invalid" is reserved and does not resolve, so the lookup fails
      // whatever network the test runs on.
      const std::string properties =
          "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(Quorvel::Testing::freeLoopbackPort()) +
          "/tcp\nquorvel.sip.localOutboundProxyURI = sip:proxy.invalid\n";
      EXPECT_FALSE(SipStack::instance()->initialize(configFromFile(dir, properties), nullptr));
      const std::vector<std::string> errors = log.messages(Quorvel::ERROR);
      // Ends the body if the count is wrong, since front() on an empty vector would be undefined.
      ASSERT_EQ(1u, errors.size());
      EXPECT_EQ(0u, errors.front().rfind("Kv Exception occured: ", 0)) << errors.front();
      // The cause may stand anywhere after the fixed words, so it is searched for rather than
      // compared at a position.
      EXPECT_NE(std::string::npos, errors.front().find("getHostByName failed on host proxy.invalid")) << errors.front();
    }
    const std::string properties =
        "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(Quorvel::Testing::freeLoopbackPort()) +
        "/tcp\nquorvel.sip.localOutboundProxyURI = sip:127.0.0.1\n";
    // The same instance starts after five refused attempts, so a failed start does not count as
    // one that was made.
    ASSERT_TRUE(SipStack::instance()->initialize(configFromFile(dir, properties), nullptr));
    EXPECT_STREQ("sip:127.0.0.1", SipStack::instance()->getLocalOutboundProxy());
    // The URI names no port, so this is SIP's default port.
    EXPECT_EQ(5060u, KvSipTransportLayer::sGetInstance().getLocalProxyPort());
    EXPECT_EQ("127.0.0.1", KvSipTransportLayer::sGetInstance().getLocalProxyAddress());
  });
}

TEST(SipStackSetUp, TimerSettingsReachTheTransactionManagerOneByOne) {
  TempDir dir;
  const unsigned udpPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    ASSERT_TRUE(SipStack::instance()->initialize(
        configFromFile(dir, "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(udpPort) +
                                "\nquorvel.sip.TimerT2 = 8000\nquorvel.sip.ExpiresHeader = 60\n"),
        nullptr));
    // T2 and the Expires value are the two settings given in the file; the others must keep their
    // defaults, which shows that setting one timer does not disturb its neighbours.
    EXPECT_EQ(8000u, KvSipTransactionManager::m_T2);
    EXPECT_EQ(500u, KvSipTransactionManager::m_T1);
    EXPECT_EQ(180000u, KvSipTransactionManager::m_TimerC);
    EXPECT_EQ(180000u, KvSipTransactionManager::m_Lifetime);
    EXPECT_EQ(6u, KvSipTransactionManager::m_RetrasmissionCount_INV);
    EXPECT_EQ(10u, KvSipTransactionManager::m_RetrasmissionCount_NONINV);
    EXPECT_EQ(60u, SipStack::instance()->getExpiresHeader());
    EXPECT_STREQ("Quorvel Gateway", SipStack::instance()->getUserAgentUser());
    // No version configured: the build's own.
    EXPECT_STREQ(Quorvel::VersionControl::getRevision(), SipStack::instance()->getUserAgentVersion());
  });
}

TEST(SipStackSetUp, StopAndWaitUntilDoneLeaveNoStackThread) {
  TempDir dir;
  const unsigned udpPort = Quorvel::Testing::freeLoopbackPort();
  const unsigned tcpPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    // Taken inside the child and before the start, so that the final count is compared with this
    // process's own baseline rather than a fixed number.
    const std::size_t before = processThreadCount();
    KvHandle<RefusingNewCalls> calls(new RefusingNewCalls);
    SipStack* stack = SipStack::instance();
    const std::string points =
        "127.0.0.1:" + std::to_string(udpPort) + "/udp,127.0.0.1:" + std::to_string(tcpPort) + "/tcp";
    ASSERT_TRUE(
        stack->initialize(configFromFile(dir, "quorvel.sip.userAgent.IPAddress = " + points + "\n"), calls.get()));
    // Without this check the equality at the end would also hold for a stack that had started no
    // thread.
    EXPECT_GT(processThreadCount(), before);
    {
      LogCapture log("quorvel.voip.SipStack", Quorvel::INFO);
      // A second start answers true but changes nothing, even though this configuration asks for
      // other listen points; the INFO line is the sign that it was passed over.
      EXPECT_TRUE(stack->initialize(configFromFile(dir, ""), calls.get()));
      EXPECT_EQ((std::vector<std::string>{"SipStack was already created, nothing to do."}),
                log.messages(Quorvel::INFO));
    }
    // stop() has to come first: it begins the shutdown that waitUntilDone() then waits for.
    // inStackChild calls both once more after the body, so a repeated call must do no harm.
    EXPECT_TRUE(stack->stop());
    EXPECT_TRUE(stack->waitUntilDone());
    EXPECT_EQ(before, processThreadCount());
    // The kernel's count and the library's own table are checked separately: a thread may have
    // ended and still be listed in the table.
    EXPECT_EQ(0u, KvThread::sThreadTableSize());
  });
}

TEST(SipStackSetUp, WaitUntilDoneWithoutStopIsAnAssertion) {
  TempDir dir;
  const unsigned udpPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    SipStack* stack = SipStack::instance();
    EXPECT_TRUE(stack->waitUntilDone());  // not started: nothing to wait for
    ASSERT_TRUE(stack->initialize(
        configFromFile(dir, "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(udpPort) + "\n"), nullptr));
    {
      LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
      // Waiting on a running stack without stop() answers false instead of blocking, and leaves
      // the stack running.
      EXPECT_FALSE(stack->waitUntilDone());
      EXPECT_EQ((std::vector<std::string>{"Assertion failed (m_bInTheMiddleOfAsyncShutdown) file=SipStack.cpp"}),
                log.failedAssertions());
    }
    // The refused wait must not spoil the real shutdown: stop() followed by a second wait still
    // succeeds.
    stack->stop();
    EXPECT_TRUE(stack->waitUntilDone());
  });
}

TEST(SipStackSetUp, NullArgumentsAreAssertions) {
  SipStack* stack = SipStack::instance();
  LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
  // A null configuration is turned down before any thread starts, so this test needs no child
  // process.
  EXPECT_FALSE(stack->initialize(Quorvel::TSHandle<Quorvel::ROConfiguration>(), nullptr));
  stack->setUserAgentUser("gw");
  // The null is refused and the name set just before stays, as the next check shows.
  stack->setUserAgentUser(nullptr);
  EXPECT_STREQ("gw", stack->getUserAgentUser());
  // The assertions are listed in the order of the calls above, so reordering the calls means
  // reordering this list.
  EXPECT_EQ((std::vector<std::string>{"Assertion failed (! in_hConfig.isNull()) file=SipStack.cpp",
                                      "Assertion failed (in_szUAUser != 0) file=SipStack.cpp"}),
            log.failedAssertions());
}

}  // namespace
