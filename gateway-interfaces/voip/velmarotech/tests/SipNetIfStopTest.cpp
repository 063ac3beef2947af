// The plug-in's stop and an INVITE it refused just before: the stop keeps
// the stack up until the refusal's ACK is in, its bound passes or a kill
// comes.
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "KvSipLlTestSupport.h"
#include "SipNetIfTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

using KvSipLlTest::PlainSocket;

// The whole line of the header, with its CRLF; empty when absent.
std::string refusalHeader(const std::string& message, const std::string& name) {
  const std::size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  return message.substr(at + 2, message.find("\r\n", at + 2) - at);
}

// Timer H is 64 T1 = 128 s here (and the test configuration's bound of the
// wait longer still): far beyond the 20 s the test waits for the stop, so a
// stop that ends did not end on Timer H.
constexpr unsigned kLongT1 = 2000;

// A caller the test holds: its ACK leaves only when the test says.
class HeldCaller {
public:
  explicit HeldCaller(unsigned gatewayPort) : m_gatewayPort(gatewayPort) {}

  // Sends an INVITE and returns the final response to it; empty when none
  // comes.
  std::string inviteAndAwaitRefusal() {
    const std::string port = std::to_string(m_socket.port());
    m_socket.sendTo(m_gatewayPort, "INVITE sip:gw@127.0.0.1:" + std::to_string(m_gatewayPort) +
                                       " SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-held\r\n"
                                       "Max-Forwards: 70\r\n"
                                       "To: <sip:gw@127.0.0.1>\r\n"
                                       "From: <sip:caller@127.0.0.1>;tag=held\r\n"
                                       "Call-ID: held@127.0.0.1\r\n"
                                       "CSeq: 1 INVITE\r\n"
                                       "Contact: <sip:caller@127.0.0.1:" + port + ">\r\n"
                                       "Content-Length: 0\r\n\r\n");
    for (;;) {
      const std::string message = m_socket.receive(30000);
      if (message.empty() || message.rfind("SIP/2.0 1", 0) != 0) return message;
    }
  }
  void ack(const std::string& refusal) {
    std::string text = "ACK sip:gw@127.0.0.1:" + std::to_string(m_gatewayPort) + " SIP/2.0\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID"}) text += refusalHeader(refusal, name);
    m_socket.sendTo(m_gatewayPort, text + "CSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  }

private:
  PlainSocket m_socket{SOCK_DGRAM};
  unsigned m_gatewayPort;
};

// How a stop held by a refusal awaiting its ACK ends.
struct HeldStopCase {
  const char* name;
  std::string extra;  // configuration
  enum Ending { ACK, KILL, BOUND } ending;
};

void PrintTo(const HeldStopCase& row, std::ostream* os) { *os << row.name; }

class SipNetIfStop : public ::testing::TestWithParam<HeldStopCase> {};

TEST_P(SipNetIfStop, ARefusedInviteHoldsTheStackUntilItsAckTheBoundOrAKill) {
  const HeldStopCase& row = GetParam();
  inChild([&row] {
    LogCapture stackLog("quorvel.voip.SipStack", INFO);
    NetIfRun run(nullptr, row.extra, kLongT1);
    run.callEngine.refuse = true;
    ASSERT_TRUE(run.start());
    HeldCaller caller(run.port());
    const std::string refusal = caller.inviteAndAwaitRefusal();
    ASSERT_FALSE(refusal.empty());
    ASSERT_NE(0U, refusal.rfind("SIP/2.0 2", 0)) << refusal;

    run.netIf->stop();
    if (row.ending == HeldStopCase::BOUND) {
      // Nothing else ends it: no ACK, and Timer H is far beyond the wait.
      EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
      EXPECT_TRUE(stackLog.contains(WARN, "Stopping the SIP stack with 1 refused or cancelled INVITE(s) still waiting for their ACK"))
          << ::testing::PrintToString(stackLog.messages());
      return;
    }
    ASSERT_TRUE(stackLog.waitForCount(INFO, "for the ACK of 1 refused or cancelled INVITE(s) before stopping the SIP stack", 1));
    // Held by the refusal, not by anything the test could be late for.
    EXPECT_EQ(Task::STOPPING_STATE, run.netIf->getTaskState());
    if (row.ending == HeldStopCase::ACK) {
      caller.ack(refusal);
      EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
      EXPECT_TRUE(stackLog.messages(WARN).empty());
    } else {
      // The ACK never comes and the bound is minutes away: only the kill
      // can end the wait within the test's 20 s.
      run.netIf->kill();
      EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SipNetIfStop,
    ::testing::Values(HeldStopCase{"AckComes", "", HeldStopCase::ACK},
                      HeldStopCase{"Killed", "", HeldStopCase::KILL},
                      HeldStopCase{"BoundPasses", "quorvel.sip.stopAckWaitMs = 1\n", HeldStopCase::BOUND}),
    [](const ::testing::TestParamInfo<HeldStopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quorvel::Testing
