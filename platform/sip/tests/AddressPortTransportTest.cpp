/*
 * Checks the reading, setting, printing, comparing and hashing of listen points. Refusal tests
 * begin with a key that already holds known values and compare the whole key afterwards, so a
 * partly applied change would show.
 */
#include "sip/AddressPortTransport.h"

#include <sstream>

#include <gtest/gtest.h>

using Quorvel::Sip::AddressPortTransport;
using Quorvel::Sip::TCP;
using Quorvel::Sip::UDP;

namespace {

// One item to read and the three values it must yield, defaults included.
struct ReadCase {
  const char* text;
  const char* address;
  unsigned port;
  Quorvel::Sip::Transport transport;
};

TEST(AddressPortTransport, ReadFillsWhatIsAbsent) {
  const ReadCase cases[] = {
      {"10.1.2.3:5070/tcp", "10.1.2.3", 5070, TCP}, {"10.1.2.3", "10.1.2.3", 5060, UDP},
      {"INADDR_ANY:5061/udp", "0.0.0.0", 5061, UDP}, {"10.1.2.3/TCP", "10.1.2.3", 5060, TCP},
      {":5062", "0.0.0.0", 5062, UDP},
  };
  for (const ReadCase& c : cases) {
    AddressPortTransport key;
    ASSERT_TRUE(key.read(c.text)) << c.text;
    // Comparing whole keys checks address, port and transport at once.
    EXPECT_EQ(AddressPortTransport(c.address, c.port, c.transport), key) << c.text;
  }
}

TEST(AddressPortTransport, ReadRefusesBadItemsAndKeepsTheValue) {
  // The items fail in different places: two ports out of range, an unknown transport, a host name
  // where a dotted address is needed, and a port with a letter after its digits.
  for (const char* text : {"10.1.2.3:0", "10.1.2.3:70000", "10.1.2.3/sctp", "host.example", "10.1.2.3:50x"}) {
    AddressPortTransport key("1.1.1.1", 7, TCP);
    EXPECT_FALSE(key.read(text)) << text;
    EXPECT_EQ(AddressPortTransport("1.1.1.1", 7, TCP), key) << text;
  }
}

TEST(AddressPortTransport, InitializeSetsTheThreeOrNothing) {
  AddressPortTransport key;
  ASSERT_TRUE(key.initialize("10.9.8.7", 5070, TCP));
  EXPECT_EQ(AddressPortTransport("10.9.8.7", 5070, TCP), key);
  ASSERT_TRUE(key.initialize("INADDR_ANY", 5080, UDP));
  EXPECT_EQ(AddressPortTransport("0.0.0.0", 5080, UDP), key);
  const struct {
    const char* address;
    unsigned short port;
    Quorvel::Sip::Transport transport;
  } refused[] = {{nullptr, 5060, UDP}, {"", 5060, UDP}, {"host.example", 5060, UDP},
                 {"10.0.0.1", 0, UDP}};
  for (const auto& c : refused) {
    EXPECT_FALSE(key.initialize(c.address, c.port, c.transport)) << (c.address ? c.address : "null");
    // The key still holds what the last accepted call set, through the whole loop.
    EXPECT_EQ(AddressPortTransport("0.0.0.0", 5080, UDP), key);
  }
}

TEST(AddressPortTransport, WriteIsReadBack) {
  const AddressPortTransport key("192.168.0.4", 5080, TCP);
  std::ostringstream text;
  text << key;
  EXPECT_EQ("192.168.0.4:5080/tcp", text.str());
  AddressPortTransport back;
  // Reading back what was printed ties the two formats together; a change to one alone fails here.
  ASSERT_TRUE(back.read(text.str()));
  EXPECT_EQ(key, back);
}

TEST(AddressPortTransport, EqualOnAllThreeAndHashedStably) {
  const AddressPortTransport udp("10.0.0.1", 5060, UDP);
  EXPECT_NE(udp, AddressPortTransport("10.0.0.1", 5060, TCP));
  EXPECT_NE(udp, AddressPortTransport("10.0.0.1", 5061, UDP));
  EXPECT_NE(udp, AddressPortTransport("10.0.0.2", 5060, UDP));
  EXPECT_EQ(udp.hash(), AddressPortTransport("10.0.0.1", 5060, UDP).hash());
  // Both hashes double the same address-and-port value, and UDP adds 1.
  EXPECT_EQ(udp.hash(), AddressPortTransport("10.0.0.1", 5060, TCP).hash() + 1);
}

}  // namespace
