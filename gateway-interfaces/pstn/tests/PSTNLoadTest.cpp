// The board posting a hundred thousand events while operators run channel
// operations and the media engine reports: everything reaches its channel,
// in one piece (run it under the thread checker too).
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "PSTNNetIfFixture.h"

namespace Quorvel::Testing {
namespace {

// Puts three sources of work on one network interface at the same time: a bulk post from the
// board, a thread that alternates out-of-service and in-service operations, and a thread that
// feeds start statuses to one media callback. OpOutcome opens a Gate when an operation succeeds,
// so the operator thread launches the next one only after the last has completed. At the end the
// events counted by the lines' probes must add up to the number posted.
class OpOutcome : public OpStatusWithErrorCallback {
public:
  explicit OpOutcome(Gate& done) : m_done(done) {}
  bool opSuccess() override {
    m_done.open();
    return true;
  }
  // Leaves the gate closed, so a failed operation does not satisfy the wait in the operator
  // thread.
  bool opFailure(const Error&) override { return true; }

private:
  Gate& m_done;
};

class NetIfLoad : public PSTNNetIfFixture {
protected:
  NetIfLoad() : PSTNNetIfFixture(INFO) {}
};

TEST_F(NetIfLoad, BoardEventsWhileChannelOperationsAndMediaStatusesRun) {
  constexpr unsigned kEvents = 100000;
  constexpr int kOperations = 100;
  constexpr int kStatuses = 1000;
  startRunning();
  MediaEndpointCallback* callback = nullptr;
  TaskObjectProxyData<PSTNTaskChannel> binding;
  onTask([&] { callback = netIf->getMediaCallback("B2C3", "", binding); });
  ASSERT_NE(callback, nullptr);

  script->postBulk(kEvents);
  std::thread operatorThread([this] {
    for (int i = 0; i < kOperations; ++i) {
      Gate done;
      auto* match = new ObjectWithChannelOps::ChannelRegexMatch;
      match->initialize(".");
      ASSERT_TRUE(netIf->channelOp(i % 2 == 0 ? PUT_OUT_OF_SERVICE : PUT_IN_SERVICE, match, new OpOutcome(done)));
      ASSERT_TRUE(done.wait());
    }
  });
  std::thread mediaThread([callback] {
    for (int i = 0; i < kStatuses; ++i) callback->startStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
  });
  ASSERT_TRUE(script->waitForBulkEvents(kEvents));
  operatorThread.join();
  mediaThread.join();
  // Deleted only after the join, since mediaThread uses it until its last status.
  delete callback;

  unsigned total = 0;
  for (const char* line : kAllLines) {
    // Integer division gives 100000 / 6 = 16666 for each line; the 4 events left over are covered
    // by the exact total below.
    EXPECT_GE(probe(line).numBulkEvents(), kEvents / 6) << line;
    total += probe(line).numBulkEvents();
  }
  EXPECT_EQ(total, kEvents);
  ASSERT_TRUE(probe("B2C3").waitFor("eMEDIA_START_STATUS RX_DIRECTION EPT_OP_OK"));
  ASSERT_TRUE(stopAndWait());
  EXPECT_TRUE(logs.failedAssertions().empty());
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 0u);
}

}  // namespace
}  // namespace Quorvel::Testing
