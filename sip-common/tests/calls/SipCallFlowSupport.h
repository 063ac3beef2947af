// What the call-flow tests share: a stack started by SipStack on a loopback
// port with T1 scaled down, in a child process of the test (the stack's
// shutdown is one-way for a process, and the child's exit runs the leak
// check); small users of both call interfaces that record their callbacks
// and keep the stack's defaults; and sipp runs of the calls_*.xml scenarios.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/ChildProcess.h>
#include <quorvel-testing/LoopbackPort.h>
#include <quorvel-testing/Sipp.h>
#include <quorvel-testing/TempDir.h>

#include "KvSipCallTestSupport.h"
#include "KvSipDialog.h"
#include "KvSipIncomingCall.h"
#include "KvSipNewCallinterface.h"
#include "KvSipOutgoingCall.h"
#include "KvTimerThread.h"
#include "SipStackTestSupport.h"

namespace SipCallFlowTest {

using Quorvel::Testing::ChildResult;
using Ms = std::chrono::milliseconds;

// Scaled down so that the time-outs of a flow take a second or two.
constexpr unsigned kT1 = 25;
constexpr unsigned kT2 = 400;
// For a flow that waits for none of the time-outs: the repeats a scenario
// pauses for still come, and the stack keeps repeating an unacknowledged 1xx
// or 2xx, and remembers an answered request, for 64 T1 (6.4 s), which a sipp
// slowed by a loaded machine does not outlast.
constexpr unsigned kUntimedT1 = 100;
// When the stack calls: its INVITE is not repeated before a slow sipp
// answers it, nor before a sanitizing build on a busy machine has taken
// the answer (250 ms was crossed under ThreadSanitizer). No flow that uses
// it waits for a time-out.
constexpr unsigned kCallerT1 = 1000;

using KvSipCallTest::describe;
using EventLog = KvSipCallTest::Recorder;

// Records every callback and then leaves it to the stack's default, so the
// defaults' SIP duties are done as for a user that does not override them.
// `onCalled` answers the INVITE, `onPrack` acts on a PRACK.
class IncomingUser : public KvSipIncomingCallinterface {
public:
  std::function<void(KvSipIncomingCall&)> onCalled;
  std::function<void(KvSipIncomingCall&)> onPrack;
  EventLog log;

  void called(Call call, KvHandle<KvSipInviteMessage>) override {
    log.add("called");
    if (onCalled) onCalled(*call);
  }
  void prack(Call call, KvHandle<KvSipPrackMessage> prack) override {
    log.add("prack");
    if (onPrack) onPrack(*call);
    KvSipIncomingCallinterface::prack(call, prack);
  }
  void callConfirmed(Call call, KvHandle<KvSipAckMessage> ack) override {
    log.add("callConfirmed");
    KvSipIncomingCallinterface::callConfirmed(call, ack);
  }
  void terminated(Call call, KvHandle<KvSipMessage> message) override {
    log.add("terminated " + describe(message));
    KvSipIncomingCallinterface::terminated(call, message);
  }
  void replacesDialog(Call call, KvHandle<KvSipDialog> replacing, KvHandle<KvSipDialog> replaced,
                      KvHandle<KvSipInviteMessage> invite) override {
    log.add("replacesDialog");
    KvSipIncomingCallinterface::replacesDialog(call, replacing, replaced, invite);
  }
};

// Records every callback of an outgoing call and leaves it to the default.
// `onSucceeded` and `onRedirect` act on those events.
class OutgoingUser : public KvSipOutgoingCallinterface {
public:
  std::function<void(KvSipOutgoingCall&, Dialog)> onSucceeded;
  std::function<void(KvSipOutgoingCall&, KvHandle<KvSipResponse>)> onRedirect;
  EventLog log;

  void provisionalResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override {
    log.add("provisionalResponse " + describe(response));
    KvSipOutgoingCallinterface::provisionalResponse(call, dialog, response);
  }
  void failedToConnect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override {
    log.add("failedToConnect " + describe(response));
    KvSipOutgoingCallinterface::failedToConnect(call, dialog, response);
  }
  void redirect(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override {
    log.add("redirect " + describe(response));
    if (onRedirect) onRedirect(*call, response);
  }
  void succeeded(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override {
    log.add("succeeded " + describe(response));
    if (onSucceeded) onSucceeded(*call, dialog);
  }
  void dialogTerminated(Call call, Dialog dialog, KvHandle<KvSipMessage> message) override {
    log.add("dialogTerminated " + describe(message));
    KvSipOutgoingCallinterface::dialogTerminated(call, dialog, message);
  }
  void terminated(Call call, KvHandle<KvSipMessage> message) override {
    log.add("terminated " + describe(message));
  }
  // Logged once the default has acknowledged it: a test that waits for the
  // line sends its next request after the ACK.
  void reinviteResponse(Call call, Dialog dialog, KvHandle<KvSipResponse> response) override {
    KvSipOutgoingCallinterface::reinviteResponse(call, dialog, response);
    log.add("reinviteResponse " + describe(response));
  }
};

// Makes an incoming call with the test's user for every new INVITE, and
// keeps the calls for the test.
class TestNewCalls : public KvSipNewCallinterface {
public:
  explicit TestNewCalls(KvSipIncomingCallinterface* user) : m_hUser(user) {}
  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override {
    KvHandle<KvSipIncomingCall> call = new KvSipIncomingCall(invite, m_hUser.get());
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(call);
    return call;
  }
  std::vector<KvHandle<KvSipIncomingCall>> calls() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
  }
  // Once the flows are over: the calls may go with their dialogs.
  void forget() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.clear();
  }

private:
  KvHandle<KvSipIncomingCallinterface> m_hUser;
  std::mutex m_Mutex;
  std::vector<KvHandle<KvSipIncomingCall>> m_Calls;
};

// The stack on a free loopback UDP port, for one child process.
class StackRun {
public:
  explicit StackRun(KvSipNewCallinterface* calls, unsigned t1 = kUntimedT1) : m_Port(Quorvel::Testing::freeLoopbackPort()) {
    // The wheel keeps an answered request for 16 to 17 ticks: at 4 T1 a
    // tick, the 64 T1 over which its sender may repeat it. A wheel turned
    // every 20 ms forgot a PRACK after a third of a second, and the PRACK's
    // repeat from a slowed sipp came as a new request and got 603.
    KvTimerThread::sSetTickMilliseconds(4 * t1);
    const std::string properties = "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(m_Port) +
                                   "/udp\n"
                                   "quorvel.sip.TimerT1 = " + std::to_string(t1) + "\n"
                                   "quorvel.sip.TimerT2 = " + std::to_string(std::max(t1, kT2)) + "\n";
    m_bStarted = Quorvel::SipStack::instance()->initialize(SipStackTest::configFromFile(m_Dir, properties), calls);
    EXPECT_TRUE(m_bStarted);
  }
  ~StackRun() {
    if (!m_bStarted) return;
    Quorvel::SipStack::instance()->stop();
    EXPECT_TRUE(Quorvel::SipStack::instance()->waitUntilDone());
  }
  StackRun(const StackRun&) = delete;
  StackRun& operator=(const StackRun&) = delete;

  bool started() const { return m_bStarted; }
  unsigned port() const { return m_Port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_Port); }

private:
  Quorvel::Testing::TempDir m_Dir;
  unsigned m_Port;
  bool m_bStarted = false;
};

// One sipp run of a calls_*.xml scenario; its exit code is 0 when every call
// went as written.
struct Sipp {
  std::string scenario;
  unsigned port = Quorvel::Testing::freeLoopbackPort();
  // The stack's address for a caller; empty for a callee.
  std::string target = {};
  unsigned calls = 1;
  unsigned rate = 10;
  unsigned pauseMs = 0;
  std::map<std::string, std::string> keys = {};
  std::vector<std::string> options = {};
  // Ends only a stuck run: far past a loaded machine's slowest flow, well
  // within the child's own bound.
  unsigned timeoutSec = 40;

  std::future<ChildResult> start() const {
    std::vector<std::string> extra = {"-r", std::to_string(rate), "-l", "200", "-d", std::to_string(pauseMs)};
    for (const auto& [name, value] : keys) extra.insert(extra.end(), {"-key", name, value});
    extra.insert(extra.end(), options.begin(), options.end());
    auto run = Quorvel::Testing::SippRun{.scenario = std::string(KVSIP_CALLS_SIPP_SCENARIOS) + "/" + scenario,
                                         .port = port,
                                         .target = target,
                                         .calls = calls,
                                         .timeoutSec = timeoutSec,
                                         .options = extra}
                   .start();
    // A callee must listen before the stack calls it.
    if (target.empty()) EXPECT_TRUE(Quorvel::Testing::sippListens(port, false));
    return run;
  }
  std::string uri() const { return "sip:sipp@127.0.0.1:" + std::to_string(port); }
};

// Whether sipp's run went as written; its output otherwise.
inline ::testing::AssertionResult sippPassed(std::future<ChildResult>& run) {
  const ChildResult result = run.get();
  if (result.exited && result.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sipp ended with " << result.exitCode << ":\n" << result.output;
}

using Quorvel::Testing::sippInstalled;

}  // namespace SipCallFlowTest
