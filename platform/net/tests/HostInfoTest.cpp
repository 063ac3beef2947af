#include "net/HostInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

TEST(HostInfo, HostnameIsTheSystemsName) {
  char expected[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(0, gethostname(expected, sizeof expected - 1));
  std::string name;
  ASSERT_TRUE(Net::getHostname(name));
  EXPECT_EQ(expected, name);
}

TEST(HostInfo, AddressesAreDottedUniqueWithLoopbackLast) {
  std::vector<std::string> addresses{"kept"};
  ASSERT_TRUE(Net::getHostIPAddress(addresses));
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

}  // namespace
