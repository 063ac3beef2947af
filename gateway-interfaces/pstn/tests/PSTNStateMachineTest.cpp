// The non-state part of a channel's call machine: it answers for its board
// channel, keeps the network interface's call table in step and releases
// the proxy registrations of a call exactly once.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "PSTNStateMachine.h"
#include "RecordingMediaEndpoint.h"
#include "RecordingNetIf.h"
#include "TestBoard.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;

using Testing::RecordingContainer;

// Gives the tests a concrete machine: m_pMediaEndpoint becomes public so a test can plant an
// endpoint, and comesBefore can answer false because each fixture holds a single channel and
// nothing is sorted.
class Machine : public PSTNStateMachine {
public:
  using PSTNStateMachine::PSTNStateMachine;
  using PSTNStateMachine::m_pMediaEndpoint;
  bool comesBefore(const PSTNChannel&) const override { return false; }
};

class PSTNStateMachineTest : public ::testing::Test {
protected:
  PSTNStateMachineTest() : board(new Testing::TestBoardChannel("B1C1", 1)), machine(calls, board) {}

  // Declaration order matters here: machine is built from calls and board, so both must stand
  // before it, and they also outlive it.
  Testing::RecordingNetIf calls;
  PSTNStateMachine::BoardChannelPtr board;
  Machine machine;
  RecordingContainer engineContainer;
  RecordingContainer mediaContainer;

  // The ids 4 and 9 and the two containers differ, so the released lists show which registration
  // was given back. The last argument marks the registration active.
  void registerBoth() {
    machine.getCallEngProxyData() = PSTNStateMachine::ProxyData(&engineContainer, 4, true);
    machine.getMediaProxyData() = PSTNStateMachine::ProxyData(&mediaContainer, 9, true);
  }
};

TEST_F(PSTNStateMachineTest, AnswersForItsBoardChannel) {
  EXPECT_STREQ(machine.getName(), "B1C1");
  EXPECT_STREQ(machine.getDisplayName(), board->getDisplayName());
  machine.setName("B7C7");
  machine.setDirection(PSTNChannel::OUT);
  EXPECT_STREQ(board->getName(), "B7C7");
  EXPECT_EQ(board->getDirection(), PSTNChannel::OUT);
  EXPECT_EQ(machine.getDirection(), PSTNChannel::OUT);
  EXPECT_EQ(PSTNStateMachine::getLargeTimeout(), ACE_Time_Value(300, 0));
}

TEST_F(PSTNStateMachineTest, ANewCallIdReportsTheOldOneDoneOnce) {
  machine.setCallId("call-1");
  // The first id replaces an empty one, so there is no earlier call to report.
  EXPECT_TRUE(calls.done.empty());
  machine.setCallId("call-2");
  EXPECT_EQ(calls.done, std::vector<std::string>{"call-1@B1C1"});
  EXPECT_EQ(machine.getCallId(), "call-2");
  machine.resetCallData();
  // The first reset has already emptied the id, so this one must not report call-2 again.
  machine.resetCallData();
  EXPECT_EQ(calls.done, (std::vector<std::string>{"call-1@B1C1", "call-2@B1C1"}));
  EXPECT_TRUE(machine.getCallId().empty());
}

TEST_F(PSTNStateMachineTest, ResetReleasesBothRegistrationsAndTheEndpointOnce) {
  registerBoth();
  bool endpointGone = false;
  // The machine owns the endpoint from here on; its destructor sets endpointGone, which is how the
  // test sees the deletion.
  machine.m_pMediaEndpoint = new Testing::RecordingMediaEndpoint(&endpointGone);
  machine.resetCallData();
  EXPECT_TRUE(endpointGone);
  EXPECT_EQ(engineContainer.released, std::vector<unsigned>{4});
  EXPECT_EQ(mediaContainer.released, std::vector<unsigned>{9});
  EXPECT_FALSE(machine.getCallEngProxyData().proxyActive());
  EXPECT_TRUE(machine.getMediaProxyData().getObjContainer().isNull());
  machine.resetCallData();
  EXPECT_EQ(engineContainer.released.size(), 1U);
  EXPECT_EQ(mediaContainer.released.size(), 1U);
  // No call id was ever set, so releasing proxies and endpoint must not report a finished call.
  EXPECT_TRUE(calls.done.empty());
}

TEST_F(PSTNStateMachineTest, ReleasingTheMediaProxyLeavesTheEngineOnesAndASecondReleaseIsReported) {
  registerBoth();
  machine.setCallId("call-9");
  machine.releaseProxy(&mediaContainer, 9);
  EXPECT_EQ(mediaContainer.released, std::vector<unsigned>{9});
  EXPECT_TRUE(engineContainer.released.empty());
  EXPECT_TRUE(machine.getCallEngProxyData().proxyActive());

  // Capturing starts after the first, valid release, so the log holds only what the second one
  // causes.
  const LogCapture logs("quorvel.pstn.StateMachine", DEBUG);
  // The first release cleared the media data to a null container and id 0, so the pair now matches
  // neither registration and the machine logs both.
  machine.releaseProxy(&mediaContainer, 9);
  const auto hex = [](const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
  };
  const std::vector<std::string> expected = {
      "call-id=call-9",
      "in_pObjContainer=" + hex(&mediaContainer),
      "in_proxyID=9",
      "m_callEngProxyData.getObjContainer()=" + hex(&engineContainer),
      "m_callEngProxyData.getProxyID()=4",
      "m_mediaProxyData.getObjContainer()=" + hex(nullptr),
      "m_mediaProxyData.getProxyID()=0",
  };
  std::vector<std::string> lines = logs.messages(ERROR);
  // One line more than the seven expected is logged. The last is dropped before the comparison,
  // and the failed assertion is checked by its prefix alone, since what follows "file=" depends on
  // the build.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  lines.pop_back();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(logs.failedAssertions().size(), 1U);
  EXPECT_EQ(logs.failedAssertions().front().rfind("Assertion failed (0) file=", 0), 0U);
  EXPECT_EQ(mediaContainer.released.size(), 1U);
  EXPECT_TRUE(engineContainer.released.empty());
  EXPECT_TRUE(machine.getCallEngProxyData().proxyActive());
}

}  // namespace
}  // namespace Quorvel
