/*
 * Checks how an out leg's callbacks, made on a proxy, reach the call's own machine as typed events
 * addressed to that proxy. The fixture starts an engine with one call named "out", has that call's
 * factory build the proxy on the engine thread, and reads what a shared journal recorded under the
 * same name. The events are handled on the engine thread, so the tests drain the engine before
 * they compare entries. Others destroy the proxy early, let it outlive its call, ask for an
 * unknown call, or clone events and destroy the originals.
 */
#include "GWCallOutProxyFactory.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/EnhancedAMDEvent>
#include <quorvel/IsdnConnectionFailureType>

#include "CallEngineTestSupport.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;

namespace {

// A started engine with one call, whose entries before the out leg's are
// left out of the comparisons.
class CallOutProxyTest : public ::testing::Test, public CallEngineFixture {
protected:
  void SetUp() override {
    ASSERT_TRUE(start());
    m_pInProxy.reset(m_engine.getCall(new RecordingInLeg, "out"));
    // Lets the engine settle the new call, so that its first entries are in the journal before a
    // test takes its starting count.
    drain();
    m_strCallSMName = callSMName("out");
  }
  void TearDown() override {
    // Let go before the drain, so that whatever this posts is still handled while the engine runs.
    m_pInProxy.reset();
    drain();
  }

  // What the call machine does for an establishment: a proxy made on the engine thread.
  CallOutInterface* newCallOutProxy(const std::string& callSMName, CallSMProxyData& proxyData) {
    CallOutInterface* proxy = nullptr;
    // The lambda writes to a local through a reference, so this relies on onEngineThread returning
    // only once the lambda has run.
    onEngineThread(
        [&] { proxy = callSM("out").getCallOutProxyFactory().newCallOutProxy(callSMName.c_str(), proxyData); });
    return proxy;
  }
  // The call's entries from the given one on.
  std::vector<std::string> entriesFrom(std::size_t first) const {
    const auto entries = CallJournal::instance().entries("out");
    // A start at or past the end gives an empty list, so the iterator never passes the end. With
    // five entries and first = 3, the last two are returned.
    return entries.size() > first ? std::vector<std::string>(entries.begin() + first, entries.end())
                                  : std::vector<std::string>();
  }

  std::unique_ptr<CallInInterface> m_pInProxy;
  std::string m_strCallSMName;
};

// Pairs a callback with the exact journal text that the event made from it must give.
struct Operation {
  std::function<bool(CallOutInterface&)> call;
  const char* event;
};

// The cause comes back as "detail" in the journal text: BUSY_CONN_FAILURE with 17 must read
// "failure=1 detail=17".
ConnectionFailureType isdnFailure(ConnectionFailureEnum reason, int cause) {
  return ConnectionFailureType(reason,
                               new PSTN::ISDN::IsdnConnectionFailureType(static_cast<PSTN::ISDN::Q931CauseValue>(cause)));
}

}  // namespace

TEST_F(CallOutProxyTest, EachOperationReachesTheMachineAsItsTypedEventAddressedToTheProxy) {
  // In the transfer row the leg info goes in with "false" while the expected text says
  // transfer=true, so that text is no echo of the value passed.
  const std::vector<Operation> operations = {
      {[](CallOutInterface& out) {
         CallLegInfoVector targets;
         targets.emplace_back(legInfo("sip.out.uri", "sip:a@b"));
         targets.emplace_back(legInfo("sip.out.uri", "sip:c@d"));
         return out.redirectionRequested(targets);
       },
       "outREDIRECTION_REQUESTED targets=2"},
      {[](CallOutInterface& out) { return out.inviteProceeding(); }, "outPROCEEDING"},
      {[](CallOutInterface& out) { return out.inviteAccepted(static_cast<RingType>(2)); },
       "outINVITE_ACCEPTED ring=2"},
      {[](CallOutInterface& out) { return out.inviteRejected(isdnFailure(BUSY_CONN_FAILURE, 17)); },
       "outINVITE_REJECTED failure=1 detail=17"},
      {[](CallOutInterface& out) { return out.remoteConnected(Call::PVD_CONNECT); }, "outCONNECTED connection=3"},
      {[](CallOutInterface& out) { return out.remoteConnectionFailed(ConnectionFailureType(NO_ANSWER_CONN_FAILURE)); },
       "outCONNECTION_FAILED failure=4 detail=none"},
      {[](CallOutInterface& out) { return out.transfer(legInfo("transfer", "false")); },
       "TRANSFER transfer=true dnis=<none>"},
      {[](CallOutInterface& out) { return out.remoteHungUp(); }, "HUNGUP"},
      {[](CallOutInterface& out) { return out.mediaAvailable(); }, "MEDIA_AVAILABLE"},
      {[](CallOutInterface& out) {
         Parameter parameter;
         parameter.setName("digits");
         parameter.setValue(ParameterValue("12"));
         return out.receivedInfoMsg({parameter});
       },
       "RECEIVED_INFO_MSG parameters=1 digits=12"},
      {[](CallOutInterface& out) { return out.otherSignalingEvent(Call::EnhancedAMDEvent({Parameter(), Parameter()})); },
       "OTHER_SIGNALING_EVENT event=1 parameters=2"},
  };
  CallSMProxyData proxyData;
  std::unique_ptr<CallOutInterface> proxy(newCallOutProxy(m_strCallSMName, proxyData));
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxyData.proxyActive());
  // Counted once the proxy exists, so that entries from making it stay out of the comparison.
  const std::size_t before = CallJournal::instance().entries("out").size();

  // As a plug-in does: from a thread of its own.
  std::thread legThread([&] {
    // An EXPECT lets the remaining operations run after a failure; an ASSERT would leave only this
    // lambda.
    for (const Operation& operation : operations) EXPECT_TRUE(operation.call(*proxy));
  });
  // Joined before the drain: only then has every operation been posted, and the drain can cover
  // them all.
  legThread.join();
  drain();

  std::vector<std::string> expected;
  for (const Operation& operation : operations) expected.emplace_back(operation.event);
  // Comparing whole lists checks the order and the number of events as well as their text.
  EXPECT_EQ(entriesFrom(before), expected);
  const auto destinations = CallJournal::instance().destinations("out");
  // Destinations share their index with the entries, so the same starting count picks out this
  // test's events.
  for (std::size_t i = before; i < destinations.size(); ++i) {
    ASSERT_TRUE(destinations[i].valid()) << i;
    EXPECT_TRUE(destinations[i].getConstRef() == proxyData) << i;
  }
}

TEST_F(CallOutProxyTest, AnEmptyInfoMessageArrivesAsAnEmptyVector) {
  CallSMProxyData proxyData;
  std::unique_ptr<CallOutInterface> proxy(newCallOutProxy(m_strCallSMName, proxyData));
  const std::size_t before = CallJournal::instance().entries("out").size();
  // A message without parameters is still reported, with a count of zero, rather than dropped.
  EXPECT_TRUE(proxy->receivedInfoMsg({}));
  drain();
  EXPECT_EQ(entriesFrom(before), std::vector<std::string>{"RECEIVED_INFO_MSG parameters=0"});
}

TEST_F(CallOutProxyTest, DestroyingTheProxyOfARunningCallDisablesItAndFreesItsIdentifier) {
  CallSMProxyData first;
  delete newCallOutProxy(m_strCallSMName, first);
  // The proxy's identifier is free again only after the engine thread has handled the disabling,
  // so the second proxy must not be requested earlier.
  drain();
  const auto entries = CallJournal::instance().entries("out");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "disableProxy");
  EXPECT_TRUE(CallJournal::instance().destinations("out").back().getConstRef() == first);
  // Losing an out proxy alone does not end the call; the inbound proxy is still held.
  EXPECT_EQ(m_engine.getNumActiveCalls(), 1U);

  // The identifier went back to the engine thread's generator.
  CallSMProxyData second;
  std::unique_ptr<CallOutInterface> proxy(newCallOutProxy(m_strCallSMName, second));
  EXPECT_EQ(second.getProxyID(), first.getProxyID());
}

TEST_F(CallOutProxyTest, AReportAfterTheCallWasCleanedUpIsAcceptedAndDropped) {
  CallSMProxyData proxyData;
  std::unique_ptr<CallOutInterface> proxy(newCallOutProxy(m_strCallSMName, proxyData));
  // As the call machine does when its call ends: every proxy is disabled.
  onEngineThread([&] {
    // A local copy, because disableProxy takes its argument by non-const reference.
    CallSMProxyData inProxyData = dynamic_cast<CallSMProxy&>(*m_pInProxy).getProxyData();
    callSM("out").disableProxy(inProxyData);
    callSM("out").disableProxy(proxyData);
  });
  m_engine.cleanupCall(m_strCallSMName.c_str());
  drain();
  // Without this the unchanged journal below would prove nothing, since the call might still be
  // there.
  ASSERT_EQ(m_engine.getNumActiveCalls(), 0U);
  const std::size_t before = CallJournal::instance().entries("out").size();
  // True only says that the report was accepted; with no machine left to take it, no entry may
  // follow.
  EXPECT_TRUE(proxy->remoteHungUp());
  drain();
  EXPECT_EQ(CallJournal::instance().entries("out").size(), before);
}

TEST_F(CallOutProxyTest, AnUnknownCallGivesNoProxy) {
  // Identifier 7 and the active flag are set beforehand, so the zero and the false checked below
  // must come from the failed request.
  CallSMProxyData proxyData(nullptr, 7, true);
  EXPECT_EQ(newCallOutProxy("SMnone", proxyData), nullptr);
  EXPECT_TRUE(m_capture.contains(ERROR, "unable to find call in call engine's call hash"));
  EXPECT_TRUE(proxyData.getObjContainer().isNull());
  EXPECT_EQ(proxyData.getProxyID(), 0U);
  EXPECT_FALSE(proxyData.proxyActive());
}

// Each part clones an event, destroys the original and then reads the copy. A copy that shared its
// contents would be left with a dangling pointer.
TEST(CallOutEventRecords, CopiesOwnWhatTheyCarry) {
  TaskObjectVector<CallSMInterface> container;
  const CallSMProxyData destination(&container, 3, true);

  auto failure = std::make_unique<ConnFailureEvent>(CallEngineEvent::outINVITE_REJECTED, destination,
                                                    isdnFailure(BUSY_CONN_FAILURE, 21));
  std::unique_ptr<ConnFailureEvent> failureCopy(failure->clone());
  failure.reset();
  EXPECT_EQ(describe(*failureCopy), "outINVITE_REJECTED failure=1 detail=21");

  auto info = std::make_unique<InfoMsgEvent>(CallEngineEvent::RECEIVED_INFO_MSG, destination,
                                             std::make_unique<std::vector<Parameter>>(2));
  std::unique_ptr<InfoMsgEvent> infoCopy(info->clone());
  // Compared while both events are alive, as the original's pointer means nothing after the reset.
  EXPECT_NE(infoCopy->getParameters(), info->getParameters());
  info.reset();
  EXPECT_EQ(infoCopy->getParameters()->size(), 2U);

  auto amd = std::make_unique<OtherSignalingEvent>(CallEngineEvent::OTHER_SIGNALING_EVENT, destination,
                                                   Call::EnhancedAMDEvent({Parameter(), Parameter(), Parameter()}));
  std::unique_ptr<OtherSignalingEvent> amdCopy(amd->clone());
  amd.reset();
  EXPECT_EQ(describe(*amdCopy), "OTHER_SIGNALING_EVENT event=1 parameters=3");
  EXPECT_TRUE(amdCopy->getProxyData().getConstRef() == destination);
}
