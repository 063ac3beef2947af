/*
 * Exercises what the call-engine interfaces do when an implementation overrides only part of them.
 * The small classes here leave the operations under test to their base classes, and a log capture
 * shows whether such a default reports a failed assertion or refuses quietly. The last test
 * follows a request for a one-leg session through the base class into the vector form, where a
 * recording engine keeps the arguments for inspection.
 */
#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/GatewayNetIf>
#include <quorvel/IsdnConnectionFailureType>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WrittenText.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::writtenText;
using Quorvel::Testing::LogCapture;

namespace {

// Leaves hangup, the transfer calls, the engine name and the inbound-side answers to the base
// class, so calling them here reaches the defaults.
class DefaultOutLeg : public OutCallLeg {
public:
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
  bool invite(const CallInfo&) override { return true; }
};

// Leaves setMediaEngine to the base class; the overrides give fixed answers that the test does not
// look at.
class DefaultNetIf : public GatewayNetIf {
public:
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }
  Task::State getTaskState() const override { return STOPPED_STATE; }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver>, Task::State&) override { return false; }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver>) override { return false; }
  const char* getTaskName() const override { return "DefaultNetIf"; }
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
  void setCallEngine(LimitedObjPtr<CallEngine>) override {}
};

// Keeps what the vector form of getNewSession was given.
class RecordingRoutingEngine : public RoutingEngine {
public:
  using RoutingEngine::getNewSession;

  RoutingEngineSession* getNewSession(const CallInfo& callInfo, const CallLegInfoVector& inLegs,
                                      RoutingEngineSessionCB* callback, const char* callId) override {
    m_pCallInfo = &callInfo;
    // Copying the vector clones its legs, so the recorded ones stay readable after the caller's
    // vector is gone.
    m_inLegs = inLegs;
    // Taken from the caller's vector rather than from the copy, so that it is the address the base
    // class really passed. The check for an empty vector is needed because front has no meaning
    // there.
    m_pGivenLeg = inLegs.empty() ? nullptr : inLegs.front().get();
    m_pCallback = callback;
    m_strCallId = callId;
    return nullptr;
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }

  const CallInfo* m_pCallInfo = nullptr;
  CallLegInfoVector m_inLegs;
  // Only for comparing addresses: the leg belongs to the caller's vector and may no longer exist
  // once the call has returned.
  const CallLegInfo* m_pGivenLeg = nullptr;
  RoutingEngineSessionCB* m_pCallback = nullptr;
  std::string m_strCallId;
};

// Serves only as an address to pass along; the recording engine stores the callback without
// calling it.
class NoCallback : public RoutingEngineSessionCB {
public:
  bool getRoutingResultSuccess(const RoutingResult&) override { return true; }
  bool getRoutingResultFailure() override { return true; }
};

}  // namespace

TEST(InterfaceDefaults, OutLegReportsWhatOnlyAnInboundLegDoes) {
  DefaultOutLeg leg;
  const struct {
    const char* operation;
    std::function<bool()> call;
  } cases[] = {
      {"inviteAccepted", [&] { return leg.inviteAccepted(RingType(1)); }},
      {"inviteRejected",
       [&] {
         return leg.inviteRejected(ConnectionFailureType(
             BUSY_CONN_FAILURE, new PSTN::ISDN::IsdnConnectionFailureType(PSTN::ISDN::Q931_CAUSE_USER_BUS)));
       }},
      {"remoteConnected", [&] { return leg.remoteConnected(Call::PVD_CONNECT); }},
      {"remoteConnectionFailed", [&] { return leg.remoteConnectionFailed(ConnectionFailureType(REJECT_CONN_FAILURE)); }},
  };
  LogCapture capture("quorvel.calleng");
  for (const auto& c : cases) {
    // Each case must see its own assertion alone, since the list compared below has exactly one
    // entry.
    capture.clear();
    EXPECT_FALSE(c.call()) << c.operation;
    // The message carries the operation's name, so a default that reports itself under another
    // name fails here too.
    EXPECT_EQ(capture.failedAssertions(),
              std::vector<std::string>{"Assertion failed (Not implemented : OutCallLeg::" + std::string(c.operation) +
                                       ") file=CallInterface.cpp"});
  }
}

// Unlike the inbound-side calls above, these defaults return false without logging an error, and
// the engine name is a fixed placeholder.
TEST(InterfaceDefaults, LegsHandleNoTransferAndHaveNoName) {
  LogCapture capture("quorvel");
  DefaultOutLeg leg;
  EXPECT_STREQ(leg.getEngineName(), "??? EngineName ???");
  EXPECT_FALSE(leg.hangup());
  EXPECT_FALSE(leg.transferAccepted(RingType(2)));
  EXPECT_FALSE(leg.transferFailure(ConnectionFailureType(UNKNOWN_CONN_FAILURE)));
  EXPECT_FALSE(leg.transferSuccess());
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST(InterfaceDefaults, NetIfTakesNoMediaEngine) {
  LogCapture capture("quorvel.calleng");
  DefaultNetIf netIf;
  // A default-built pointer is enough, as the default refuses whatever engine it is handed and
  // logs one failed assertion.
  EXPECT_FALSE(netIf.setMediaEngine(DynLibObjPtr<MediaEngine>()));
  EXPECT_EQ(capture.failedAssertions(), std::vector<std::string>{"Assertion failed (Not implemented : "
                                                                  "GatewayNetIf::setMediaEngine) file=GatewayNetIf.cpp"});
}

TEST(InterfaceDefaults, OneLegSessionAsksWithAVectorOfItsClone) {
  RecordingRoutingEngine engine;
  CallInfoImpl callInfo;
  CallLegInfoImpl inLeg;
  inLeg.setStringParameter("sip.in.from", "alice");
  callInfo.addLegInfo(inLeg);
  NoCallback callback;
  // Calls as a user of the interface would. Passing a single leg picks the base class's one-leg
  // form, which has to forward to the overridden vector form for anything to be recorded.
  RoutingEngine& asInterface = engine;
  EXPECT_EQ(asInterface.getNewSession(callInfo, inLeg, &callback, "call-1"), nullptr);
  // The call information and the callback must arrive as the very same objects, while the call id
  // is compared as text.
  EXPECT_EQ(engine.m_pCallInfo, &callInfo);
  EXPECT_EQ(engine.m_pCallback, &callback);
  EXPECT_EQ(engine.m_strCallId, "call-1");
  ASSERT_EQ(engine.m_inLegs.size(), 1u);
  // This address is what shows that the base class cloned the leg: m_inLegs is a further copy, so
  // its contents alone would not prove it.
  EXPECT_NE(engine.m_pGivenLeg, &inLeg);
  EXPECT_EQ(writtenText(*engine.m_inLegs.front()), writtenText(inLeg));
  // A later change to the caller's leg must not reach the recorded one.
  inLeg.setStringParameter("sip.in.from", "mallory");
  EXPECT_EQ(writtenText(*engine.m_inLegs.front()), "sip.in.from=alice");
}
