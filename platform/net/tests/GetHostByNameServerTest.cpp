/*
 * Exercises the look-up server through its singleton, once with the system's resolver and
 * otherwise with a fake whose status is fixed. A gated fake blocks its worker until the test opens
 * it, which makes a time-out certain without a slow name server. The tests also check that the
 * server still works after a late answer and after its workers were stopped.
 */
#include "net/GetHostByNameServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "net/NetLibrary.h"

namespace {

using Quorvel::GetHostByNameServer;
using Quorvel::Hostent;

// Answers with a fixed status, or, when gated, only once the gate opens.
class FakeResolver : public Quorvel::HostResolver {
public:
  explicit FakeResolver(Hostent::GetHostByNameStatus status) : m_Status(status) {}
  Hostent::GetHostByNameStatus resolve(const std::string&, std::vector<uint32_t>& addresses) override {
    // A promise gives out its future once, so a gated resolver can serve a single look-up; a
    // second one would throw std::future_error.
    if (m_bGated) m_Gate.get_future().wait();
    // Filled in even for a failing status, so the server has to judge by the status and not by the
    // presence of addresses.
    addresses.push_back(inet_addr("10.1.2.3"));
    return m_Status;
  }
  // Call this before the resolver is installed: the flag is a plain bool that a worker thread
  // reads.
  void gate() { m_bGated = true; }
  void open() { m_Gate.set_value(); }

private:
  Hostent::GetHostByNameStatus m_Status;
  bool m_bGated = false;
  std::promise<void> m_Gate;
};

class GetHostByName : public ::testing::Test {
protected:
  // The server outlives each test, so a fake left installed would answer the look-ups of the next
  // one.
  void TearDown() override { server().setResolver(nullptr); }
  static GetHostByNameServer& server() { return GetHostByNameServer::getInstance(); }
};

TEST_F(GetHostByName, LocalhostResolvesToLoopback) {
  Hostent found;
  Hostent::GetHostByNameStatus status = Hostent::GHBN_FAILURE;
  ASSERT_TRUE(server().getHostByName("localhost", found, status, 5, 0));
  EXPECT_EQ(Hostent::GHBN_SUCCESS, status);
  ASSERT_FALSE(found.getAddresses().empty());
  EXPECT_EQ(inet_addr("127.0.0.1"), found.getAddresses().front());
}

TEST_F(GetHostByName, FailureCarriesTheResolversStatus) {
  server().setResolver(std::make_shared<FakeResolver>(Hostent::GHBN_HOST_NOT_FOUND));
  Hostent found;
  // Starts as the opposite of the expected status, so a call that never writes it fails the check.
  Hostent::GetHostByNameStatus status = Hostent::GHBN_SUCCESS;
  EXPECT_FALSE(server().getHostByName("nowhere", found, status, 1, 0));
  EXPECT_EQ(Hostent::GHBN_HOST_NOT_FOUND, status);
  EXPECT_STREQ("Host not found", Hostent::getGetHostByNameStatusString(status));
}

TEST_F(GetHostByName, HungLookupReturnsAtItsTimeout) {
  auto hung = std::make_shared<FakeResolver>(Hostent::GHBN_SUCCESS);
  hung->gate();
  server().setResolver(hung);
  Hostent found;
  Hostent::GetHostByNameStatus status = Hostent::GHBN_SUCCESS;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server().getHostByName("slow", found, status, 0, 200000));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Hostent::GHBN_TIMED_OUT, status);
  // The gated resolver never answers by itself: any return is the
  // time-out's. The upper bound catches a unit mistake (200 s), far past
  // what a loaded machine adds.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(30));
  // Nothing else opens the gate; without this the worker would stay blocked in resolve.
  hung->open();
  // The late answer is dropped; the worker serves the next look-up.
  server().setResolver(std::make_shared<FakeResolver>(Hostent::GHBN_SUCCESS));
  // Reuses the Hostent and status of the timed-out call, so the name check below would show an
  // answer to "slow" slipping in.
  ASSERT_TRUE(server().getHostByName("next", found, status, 2, 0));
  EXPECT_EQ("next", found.getName());
  EXPECT_EQ(inet_addr("10.1.2.3"), found.getAddresses().front());
}

TEST_F(GetHostByName, LastLibraryCloseEndsWorkersAndLookupsGoOn) {
  ASSERT_TRUE(Net::initializeLibrary());
  ASSERT_TRUE(Net::initializeLibrary());
  // Two users were counted, so this close only brings the count to 1; the next one reaches 0 and
  // stops the workers.
  Net::closeLibrary();
  Net::closeLibrary();
  Hostent found;
  Hostent::GetHostByNameStatus status = Hostent::GHBN_FAILURE;
  server().setResolver(std::make_shared<FakeResolver>(Hostent::GHBN_SUCCESS));
  // Succeeds only if the server starts a worker again after the stop.
  EXPECT_TRUE(server().getHostByName("again", found, status, 2, 0));
}

}  // namespace
