// One listen point: its Contact with and without the user-agent name, and
// what opening it answers (a specific address, INADDR_ANY over the host's
// addresses, addresses that are no IP address).
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/RWGlobalConfig>
#include <net/HostInfo.h>

#include "KvTestSupport.h"
#include "SipStackTestSupport.h"

using namespace SipStackTest;
using Quorvel::SipStack;
using Quorvel::Sip::AddressPortTransport;
using Quorvel::Testing::LogCapture;

namespace {

// Turns a nil handle into the text "nil", so that a missing Contact can be compared like any other
// result instead of being dereferenced.
std::string contactText(const KvHandle<KvSipContactHeader>& contact) {
  return contact.isNil() ? "nil" : kvWritten([&](KvOutputStream& out) { out << contact->getNameAddress(); });
}

TEST(SipStackListenAddrPort, TheContactCarriesTheNameUnlessTheSettingSaysNo) {
  const SipStack::ListenAddrPort point(AddressPortTransport("10.0.0.5", 5070, Quorvel::Sip::TCP));
  EXPECT_EQ("<sip:gw@10.0.0.5:5070;transport=tcp>", contactText(point.createContactHeader("gw")));
  const Quorvel::TSHandle<Quorvel::RWGlobalConfig>& global = Quorvel::RWGlobalConfig::getInstance();
  // The same point gives a different Contact after this change, so the setting is read when the
  // header is made, not when the point is built. The configuration is a singleton, hence the
  // return to true below: later tests in this process would see the change.
  ASSERT_TRUE(global->setBoolParameter("quorvel.sip.putUserAgentNameInContact", false));
  EXPECT_EQ("<sip:10.0.0.5:5070;transport=tcp>", contactText(point.createContactHeader("gw")));
  ASSERT_TRUE(global->setBoolParameter("quorvel.sip.putUserAgentNameInContact", true));
  // An empty name leaves "@" without a user: no Contact, no listen point.
  LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
  EXPECT_EQ("nil", contactText(point.createContactHeader("")));
  ASSERT_EQ(1u, log.messages(Quorvel::ERROR).size());
  log.clear();
  SipStack::ListenAddrPort copy = point;
  EXPECT_FALSE(copy.initialize(""));
  // The first line comes from the Contact that could not be made, as in the call above;
  // initialize() then adds its own, which is why the last one is compared.
  ASSERT_EQ(2u, log.messages(Quorvel::ERROR).size());
  EXPECT_EQ("failed to format SIP Contact header", log.messages(Quorvel::ERROR).back());
}

// The host's addresses as a test chooses them.
class ChosenAddresses : public Net::HostQuery {
public:
  explicit ChosenAddresses(std::vector<std::string> addresses) : m_Addresses(std::move(addresses)) {}
  // Hands back the list as given, even an entry such as "eth0" that is no address, so that add()
  // has to deal with it.
  std::vector<std::string> ipv4Addresses() const override { return m_Addresses; }

private:
  std::vector<std::string> m_Addresses;
};

// An empty error means that no ERROR line at all may appear, not that the text goes unchecked.
struct AddCase {
  const char* name;
  std::string address;
  std::vector<std::string> hostAddresses;
  bool opened;
  std::string error;
};

TEST(SipStackListenAddrPort, AddAnswersWhetherTheListenPointOpened) {
  const unsigned port = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    KvSipTransportLayer& layer = KvSipTransportLayer::sGetInstance();
    const std::string add = "SipStack::ListenAddrPort::add";
    const AddCase cases[] = {
        {"a specific address", "127.0.0.1", {}, true, ""},
        {"the same again", "127.0.0.1", {}, false, ""},
        {"INADDR_ANY over addresses already open", "0.0.0.0", {"127.0.0.1"}, false, ""},
        {"INADDR_ANY with one more address", "0.0.0.0", {"127.0.0.1", "127.0.0.3"}, true, ""},
        {"INADDR_ANY without host addresses",
         "0.0.0.0",
         {},
         false,
         add + "Failed to get the list of IP adresses configured for this host"},
        {"INADDR_ANY over a host address that is no IP address",
         "0.0.0.0",
         {"eth0"},
         false,
         add + " : eth0 is not a valid IP address"},
        {"no IP address", "gw.example", {}, false, add + " : gw.example is not a valid IP address"},
    };
    for (const AddCase& c : cases) {
      const ChosenAddresses query(c.hostAddresses);
      // The query is registered by pointer and lives for one pass of the loop, so it must be taken
      // out again before the pass ends.
      Net::setHostQuery(&query);
      LogCapture log("quorvel.voip.SipStack", Quorvel::ERROR);
      const SipStack::ListenAddrPort point(AddressPortTransport(c.address, port, Quorvel::Sip::UDP));
      EXPECT_EQ(c.opened, point.add(layer)) << c.name;
      EXPECT_EQ(c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error},
                log.messages(Quorvel::ERROR))
          << c.name;
      Net::setHostQuery(nullptr);
    }
    // The listen points' reading threads end before the child exits.
    KvThread::sShutdown();
  });
}

}  // namespace
