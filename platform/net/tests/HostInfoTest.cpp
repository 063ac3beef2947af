/*
 * Checks the host facts first against the real system and then with replacement queries that fix
 * the name, the addresses or the default route. A replacement is a local object registered by
 * pointer for the whole process, so each test that installs one resets it before returning.
 * Results that depend on the machine are checked only for their general shape.
 */
#include "net/HostInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

TEST(HostInfo, HostnameIsTheSystemsName) {
  char expected[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte, which stays zero and ends the text even if
  // gethostname fills the rest.
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  std::string name;
  ASSERT_TRUE(Net::getHostname(name));
  EXPECT_EQ(expected, name);
}

TEST(HostInfo, AddressesAreDottedUniqueWithLoopbackLast) {
  std::vector<std::string> addresses{"kept"};
  ASSERT_TRUE(Net::getHostIPAddress(addresses));
  // The marker plus at least one loopback address; the marker proves that results are appended.
  ASSERT_GE(addresses.size(), 2u);
  EXPECT_EQ("kept", addresses.front());
  addresses.erase(addresses.begin());
  auto loopback = std::find(addresses.begin(), addresses.end(), "127.0.0.1");
  ASSERT_NE(addresses.end(), loopback) << "the loopback interface is up on every test machine";
  for (auto it = loopback; it != addresses.end(); ++it)
    EXPECT_EQ(0u, it->rfind("127.", 0)) << *it << " comes after a loopback address";
  for (const std::string& address : addresses)
    EXPECT_EQ(1, std::count(addresses.begin(), addresses.end(), address)) << address;
}

struct FakeQuery : Net::HostQuery {
  bool hostname(std::string&) const override { return false; }
  std::vector<std::string> ipv4Addresses() const override { return {}; }
};

TEST(HostInfo, AnInjectedQueryStandsInUntilReset) {
  FakeQuery fake;
  // Up to the reset the checks use EXPECT, because a failing ASSERT would return early and leave
  // the process with a pointer to a destroyed local.
  Net::setHostQuery(&fake);
  std::string name = "untouched";
  std::vector<std::string> addresses;
  EXPECT_FALSE(Net::getHostname(name));
  EXPECT_EQ("untouched", name);
  EXPECT_FALSE(Net::getHostIPAddress(addresses));
  EXPECT_TRUE(addresses.empty());
  Net::setHostQuery(nullptr);
  EXPECT_TRUE(Net::getHostname(name));
  EXPECT_TRUE(Net::getHostIPAddress(addresses));
}

TEST(HostInfo, TheLoopbackDestinationLeavesThroughTheLoopback) {
  Net::Interface found;
  ASSERT_TRUE(Net::Interface::getForDestination("127.0.0.1", found));
  EXPECT_EQ("127.0.0.1", found.getIPAdress());
  EXPECT_FALSE(Net::Interface::getForDestination("not.an.address", found));
}

// A machine whose route and interfaces the test chooses.
struct RoutedQuery : Net::HostQuery {
  bool route = false;
  std::vector<std::string> up;
  std::vector<std::string> ipv4Addresses() const override { return up; }
  bool defaultRouteAddress(std::string& address) const override {
    if (route) address = "10.9.8.7";
    return route;
  }
};

TEST(HostInfo, PrimaryAddressFallsBackWithoutADefaultRoute) {
  RoutedQuery machine;
  Net::setHostQuery(&machine);
  machine.route = true;
  EXPECT_EQ("10.9.8.7", Net::getPrimaryIPAddress());
  machine.route = false;
  machine.up = {"127.0.0.1", "192.168.3.3"};
  EXPECT_EQ("192.168.3.3", Net::getPrimaryIPAddress());
  machine.up = {"127.0.0.1"};
  EXPECT_EQ("127.0.0.1", Net::getPrimaryIPAddress());
  Net::setHostQuery(nullptr);
  // The real address is unknown here, so any text will do.
  EXPECT_FALSE(Net::getPrimaryIPAddress().empty());
}

}  // namespace
