// The media call: the peer rules, the routing of events, the services it
// gives the endpoint machines, and the peer data and notifications it
// passes between peers.
#include <sstream>

#include <gtest/gtest.h>

#include <quorvel/CTBusPeerData>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/MediaEngineNotificationEvent>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/RedirectRxEndpointSpec>

#include "MediaCallSMHarness.h"

namespace {

using namespace MediaTesting;
using Quorvel::DEBUG;
using Quorvel::ERROR;
using Quorvel::WARN;
using Indexes = std::vector<unsigned int>;
using Strings = std::vector<std::string>;

// Drives a MediaCallSM through a harness whose engines, callbacks and task record what reaches
// them. A table of joining orders checks which endpoints become each other's peers, and the
// remaining tests send events to a call and compare its log lines, states and recorded requests.
// Records and log lines pile up over a test, so a test that looks at one step alone clears them
// just before it. Where a test provokes a failed assertion on purpose, it lists the text in
// expectedAssertions.
struct Joiner {
  const char* id;
  // Selects engine or otherEngine of the fixture. This decides the result for a redirect whose
  // named target never joins, since it is then bound by engine.
  int engine;                      // 0 or 1
  MediaEndpointSpec::EptType type;
  const char* target;              // redirect and fork endpoints
};

// The peer lists expected of one endpoint. Its receive side feeds the transmit sides of the
// endpoints in rx, and its transmit side is fed by the receive sides of those in tx. The lists are
// compared as vectors, so their order counts: {1, 0} is not {0, 1}.
struct Peers {
  Indexes rx;
  Indexes tx;
  int boundTo;   // -1: not bound
};

struct PeerRuleCase {
  const char* name;
  std::vector<Joiner> joiners;
  std::vector<Peers> peers;   // by endpoint index, after the last one joined
  Strings debugLines;         // among the call's lines
};

// In "fork after its target", F has index 2 and copies the sources of A: B feeds A, so F gets tx
// {1} and B's rx grows from {0} to {0, 2}. F feeds nobody, so its own rx stays empty. A redirect
// instead transmits what its target receives: R after A gets tx {0}, and A gets rx {1}. When a
// fork or redirect joined first, it is bound later and appended last, which gives lists such as
// {1, 0}.
const std::vector<PeerRuleCase> kPeerRules = {
    {"send-receive pair",
     {{"A", 0, MediaEndpointSpec::eSND_RECV, nullptr}, {"B", 0, MediaEndpointSpec::eSND_RECV, nullptr}},
     {{{1}, {1}, -1}, {{0}, {0}, -1}},
     {"MediaCallSM::updatePeerInfoSndRecv : ept0 is a peer of the new Tx"}},
    {"a third joins both",
     {{"A", 0, MediaEndpointSpec::eSND_RECV, nullptr},
      {"B", 1, MediaEndpointSpec::eSND_RECV, nullptr},
      {"Z", 0, MediaEndpointSpec::eSND_RECV, nullptr}},
     {{{1, 2}, {1, 2}, -1}, {{0, 2}, {0, 2}, -1}, {{0, 1}, {0, 1}, -1}},
     {}},
    {"fork after its target",
     {{"A", 0, MediaEndpointSpec::eSND_RECV, nullptr},
      {"B", 0, MediaEndpointSpec::eSND_RECV, nullptr},
      {"F", 0, MediaEndpointSpec::eFORK_TX, "A"}},
     {{{1}, {1}, -1}, {{0, 2}, {0}, -1}, {{}, {1}, 0}},
     {}},
    {"fork before its target",
     {{"F", 0, MediaEndpointSpec::eFORK_TX, "B"},
      {"B", 0, MediaEndpointSpec::eSND_RECV, nullptr},
      {"A", 1, MediaEndpointSpec::eSND_RECV, nullptr}},
     {{{}, {2}, 1}, {{2}, {2}, -1}, {{1, 0}, {1}, -1}},
     {"New ept 1 is forked to ept 0", "New ept 2 is NOT forked to ept 0",
      "updated the peers of a eFORK_TX ept : 2"}},
    {"fork bound to a target that has sources already",
     {{"F", 0, MediaEndpointSpec::eFORK_TX, "B"},
      {"A", 0, MediaEndpointSpec::eSND_RECV, nullptr},
      {"B", 1, MediaEndpointSpec::eSND_RECV, nullptr}},
     {{{}, {1}, 2}, {{2, 0}, {2}, -1}, {{1}, {1}, -1}},
     {"New ept 2 is forked to ept 0"}},
    {"redirect after its target",
     {{"A", 0, MediaEndpointSpec::eSND_RECV, nullptr}, {"R", 1, MediaEndpointSpec::eREDIRECT_RX, "A"}},
     {{{1}, {}, -1}, {{}, {0}, 0}},
     {}},
    {"redirect without target, bound by its engine's next send-receive endpoint",
     {{"R", 0, MediaEndpointSpec::eREDIRECT_RX, "Q"},
      {"A", 1, MediaEndpointSpec::eSND_RECV, nullptr},
      {"B", 0, MediaEndpointSpec::eSND_RECV, nullptr}},
     {{{}, {2}, 2}, {{2}, {2}, -1}, {{1, 0}, {1}, -1}},
     {"Ept 0 and Ept 1 are NOT from the same engine", "Ept 0 and Ept 2 are from the same engine",
      "updated the peers of a eREDIRECT_RX ept : 2"}},
};

class MediaCallPeerRules : public MediaCallTest, public ::testing::WithParamInterface<PeerRuleCase> {};

TEST_P(MediaCallPeerRules, BindsPeersByEndpointType) {
  const PeerRuleCase& c = GetParam();
  FakeEngine* engines[] = {&engine, &otherEngine};
  for (const Joiner& joiner : c.joiners) {
    // Stays null for a send-receive endpoint, which joins without a description of its own.
    MediaEndpointSpec* spec = nullptr;
    if (joiner.type == MediaEndpointSpec::eFORK_TX) spec = new ForkTxEndpointSpec(joiner.target);
    if (joiner.type == MediaEndpointSpec::eREDIRECT_RX) spec = new RedirectRxEndpointSpec(joiner.target);
    // The checks below find endpoints by their order of joining, so one refused join, reported as
    // -1, would shift every later index; the test stops here instead.
    ASSERT_GE(call.add(joiner.id, *engines[joiner.engine], spec), 0);
  }
  for (unsigned int i = 0; i < c.peers.size(); ++i) {
    const MediaCallSMEndpoint& endpoint = call.endpoint(i);
    EXPECT_EQ(endpoint.m_vRxPeerIndex, c.peers[i].rx) << "endpoint " << i;
    EXPECT_EQ(endpoint.m_vTxPeerIndex, c.peers[i].tx) << "endpoint " << i;
    // An invalid index has no value to read, so it is turned into the -1 that the table uses for
    // "not bound".
    EXPECT_EQ(endpoint.m_redirectForkIndex.valid() ? static_cast<int>(endpoint.m_redirectForkIndex.getValue()) : -1,
              c.peers[i].boundTo)
        << "endpoint " << i;
  }
  for (const std::string& line : c.debugLines) EXPECT_TRUE(capture.contains(DEBUG, callLine(line))) << line;
}

INSTANTIATE_TEST_SUITE_P(Rules, MediaCallPeerRules, ::testing::ValuesIn(kPeerRules),
                         [](const auto& info) {
                           // GoogleTest does not accept blanks or hyphens in a test name, so only
                           // letters and digits are kept: "send-receive pair" becomes
                           // "sendreceivepair". The names in the table must still differ after
                           // that.
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// An endpoint description that claims a redirect but names no target.
class OddRedirectSpec : public MediaEndpointSpec {
public:
  // Claims the type without being a RedirectRxEndpointSpec, so the call's cast to that class gives
  // null and the endpoint cannot be bound.
  EptType getEptType() const override { return eREDIRECT_RX; }
  OddRedirectSpec* clone() const override { return new OddRedirectSpec(*this); }
};

using MediaCallTwoEndpoints = MediaCallPairTest;

TEST_F(MediaCallTwoEndpoints, AnEndpointThatCannotBeBoundLeavesTheCall) {
  // Taken before the failing join, which must leave one more idle object in the pool.
  const std::size_t idle = call.m_task.m_pool.getNumIdleObject();
  EXPECT_EQ(call.add("C", engine, new OddRedirectSpec), -1);
  EXPECT_EQ(call.m_call.numEndpoint(), 2U);
  EXPECT_TRUE(call.m_probes[2].engine->deleted);
  // The callback stays to answer its user's requests.
  EXPECT_FALSE(call.m_probes[2].callback->deleted);
  EXPECT_EQ(call.m_task.m_pool.getNumIdleObject(), idle + 1);
  // Nothing holds up the end of the call.
  call.m_call.processEvent(MediaEventWithDirImpl(MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION));
  EXPECT_EQ(call.m_task.m_iAllFinalReports, 1);
  expectedAssertions = {
      "Assertion failed (QUORVEL_DYNCAST_ASSERT(const RedirectRxEndpointSpec, pSpec) != 0) file=MediaCallSM.cpp"};
}

// Three events that fit no endpoint side: proxy data with the unknown identifier 99, a known
// endpoint with an undefined direction, and an endpoint request that carries no proxy data. Each
// is logged and dropped, and processEvent() still returns true, so ignoring an event does not
// count as a failure.
TEST_F(MediaCallTwoEndpoints, EventsOfNoEndpointAreIgnored) {
  EXPECT_TRUE(call.m_call.processEvent(
      ProxyMediaEvent(MediaEvent::eSTART_ENDPOINT, RX, TaskObjectProxyData<MediaCallSM>(nullptr, 99, true))));
  EXPECT_TRUE(capture.contains(WARN, callLine("eSTART_ENDPOINT dir=RX_DIRECTION : invalid proxy data event. Ignoring")));
  EXPECT_TRUE(call.request(0, MediaEvent::eSTART_ENDPOINT, MediaEndpoint::UNDEF_DIRECTION));
  EXPECT_TRUE(capture.contains(
      WARN, callLine("ept-id=0 eSTART_ENDPOINT dir=UNDEF_DIRECTION : unexpected event direction. Ignoring")));
  EXPECT_TRUE(call.m_call.processEvent(MediaEventWithDirImpl(MediaEvent::eSTART_ENDPOINT, RX)));
  EXPECT_TRUE(capture.contains(WARN, callLine("Ignoring unexpected event eSTART_ENDPOINT dir=RX_DIRECTION")));
  EXPECT_EQ(call.state(0, RX), "NOT_CONFIGURED");
}

// The report waits for the last endpoint: the kill of endpoint 0 leaves the count at 0, and the
// stop of endpoint 1 raises it to 1. Both end at once, as neither has been configured.
TEST_F(MediaCallTwoEndpoints, AFinishedCallProcessesNothingAndTellsTheTaskOnce) {
  call.request(0, MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION);
  EXPECT_EQ(call.m_task.m_iAllFinalReports, 0);
  call.request(1, MediaEvent::eSTOP, MediaEndpoint::RXTX_DIRECTION);
  EXPECT_EQ(call.m_task.m_iAllFinalReports, 1);
  capture.clear();
  EXPECT_TRUE(call.request(0, MediaEvent::eCONFIGURE, RX));
  EXPECT_TRUE(capture.contains(DEBUG, callLine("not processing event because all endpoints are in a final State")));
  EXPECT_EQ(call.m_task.m_iAllFinalReports, 1);
}

TEST_F(MediaCallTwoEndpoints, ATransmitSideWithoutSourcesWaitsUnlessTheCallSaysNot) {
  MediaCallHarness lone;
  ASSERT_EQ(lone.add("A", engine), 0);
  // Without peers the two questions get opposite answers: no source has started, so a transmit
  // side has to wait, but no consumer is left running, so a receive side may stop.
  EXPECT_FALSE(lone.m_call.onePlusRxStarted(0));
  EXPECT_TRUE(capture.contains(DEBUG, callLine("onePlusRxStarted is false because this Tx endpoint has no peers")));
  EXPECT_TRUE(lone.m_call.allTxStopped(0));
  lone.m_task.m_config.setBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", true);
  // The setting is picked up when the call is initialized, so the call is set up anew and its
  // endpoint has to join again.
  lone.reinitialize();
  ASSERT_EQ(lone.add("A", engine), 0);
  EXPECT_TRUE(lone.m_call.onePlusRxStarted(0));
}

TEST_F(MediaCallTwoEndpoints, ASecondReceiveStartStillTellsTheConsumers) {
  configureBoth(1);
  // Held back for now, because no receive side that feeds endpoint 1 has started.
  call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
  // Set by hand, so that rxStarted() finds the side already marked as started. It logs the failed
  // assertion but must still go on to release the waiting transmit side.
  call.m_call.getEndpoint(0)->m_bRxStarted = true;
  forgetRecords();
  EXPECT_TRUE(call.m_call.rxStarted(0));
  EXPECT_EQ(call.probe(1).engine->take(), Strings{"start TX_DIRECTION"});
  expectedAssertions = {"Assertion failed (pEndpoint->m_bRxStarted == false) file=MediaCallSM.cpp"};
}

TEST_F(MediaCallTwoEndpoints, WritesAFreshCallOnOneLine) {
  MediaCallSM fresh;
  fresh.initialize("X", &call.m_task);
  std::ostringstream written;
  written << fresh;
  EXPECT_EQ(written.str(), "MediaCallSM for call-id=X,m_bTxDontWaitForPeer=0,m_uiNumEptInFinalState=0");
  fresh.reset();
}

TEST_F(MediaCallTwoEndpoints, PeerDataReachesPeersNowAndLaterAndTheStartOfTheTransmitSide) {
  call.m_call.processEvent(PeerDataMediaEvent(RX, call.probe(0).engineProxy, new CTBusPeerData(5)));
  ASSERT_EQ(call.probe(1).engine->peerData.size(), 1U);
  // The direction turns round on the way: what endpoint 0 receives is what its peer transmits, so
  // data posted for RX arrives for TX.
  EXPECT_EQ(call.probe(1).engine->peerData[0].first, TX);
  EXPECT_EQ(dynamic_cast<CTBusPeerData&>(*call.probe(1).engine->peerData[0].second).getTimeslot(), 5U);
  // C joins after the event was processed, so it can get timeslot 5 only if the call has kept the
  // data.
  ASSERT_EQ(call.add("C", otherEngine), 2);
  ASSERT_EQ(call.probe(2).engine->peerData.size(), 1U);
  EXPECT_EQ(call.probe(2).engine->peerData[0].first, TX);
  EXPECT_EQ(dynamic_cast<CTBusPeerData&>(*call.probe(2).engine->peerData[0].second).getTimeslot(), 5U);

  configureBoth(0);
  configureBoth(1);
  // The source has to be running first: otherwise the transmit start of endpoint 1 would wait, and
  // its start data would hold no started peer to take the timeslot from.
  startRx(0);
  call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
  unsigned long timeslot = 0;
  EXPECT_TRUE(CTBusPeerData::getStartedRxPeerTimeslot(1, call.probe(1).engine->lastStartData, timeslot));
  EXPECT_EQ(timeslot, 5U);
}

TEST_F(MediaCallTwoEndpoints, ANotificationReachesEveryPeerThatTakesIt) {
  ASSERT_EQ(call.add("C", engine), 2);
  configureBoth(0);
  forgetRecords();
  // The first peer in line refuses. The call logs that and goes on, so endpoint 2 and the user of
  // endpoint 0 still get the notification and the event as a whole succeeds.
  call.probe(1).engine->refused = {"notifyPeerEvent"};
  EXPECT_TRUE(call.m_call.processEvent(MediaEngineNotificationEvent(
      RX, call.probe(0).engineProxy,
      new MediaNotificationEvent(RX, MediaNotificationEvent::eCPA_RESULT_SUCCESS))));
  EXPECT_TRUE(capture.contains(ERROR, callLine("MediaCallSM::processProxyEvent : notifyPeerEvent failed")));
  EXPECT_EQ(call.probe(1).engine->take(), Strings{"notifyPeerEvent UNDEF_DIRECTION"});
  EXPECT_EQ(call.probe(2).engine->take(), Strings{"notifyPeerEvent UNDEF_DIRECTION"});
  EXPECT_EQ(call.probe(0).callback->answers, Strings{"notifyEvent UNDEF_DIRECTION"});
}

// The user of a refused endpoint keeps its proxy: each of its requests
// fails instead of waiting for an answer that never comes, until the proxy
// is gone.
TEST_F(MediaCallTwoEndpoints, EveryRequestOfARefusedEndpointFailsUntilItsProxyIsGone) {
  MediaCallHarness lone;
  ASSERT_EQ(lone.add("M", engine, new OddRedirectSpec), -1);
  // The harness keeps a probe for a refused endpoint too, which leaves its proxy and callback
  // within reach although the call has no endpoint for them.
  const EndpointProbe& refused = lone.m_probes.back();
  const auto request = [&](MediaEvent::Type type, MediaEndpoint::Direction direction) {
    return lone.m_call.processEvent(ProxyMediaEvent(type, direction, refused.callerProxy));
  };
  EXPECT_TRUE(lone.m_call.processEvent(ConfigureMediaEvent(RX, refused.callerProxy, nullptr)));
  EXPECT_TRUE(request(MediaEvent::eSTART_ENDPOINT, MediaEndpoint::RXTX_DIRECTION));
  EXPECT_TRUE(request(MediaEvent::eSTOP_ENDPOINT, TX));
  EXPECT_TRUE(request(MediaEvent::eGET_CAPACITY, RX));
  // Four requests give five answers, because the start for RXTX_DIRECTION is answered once for
  // each direction. A capacity request has a failure callback of its own instead of a status.
  EXPECT_EQ(refused.callback->answers,
            (Strings{"configureStatus RX_DIRECTION EPT_OP_FAILED", "startStatus RX_DIRECTION EPT_OP_FAILED",
                     "startStatus TX_DIRECTION EPT_OP_FAILED", "stopStatus TX_DIRECTION EPT_OP_FAILED",
                     "getCapacityFailure RX_DIRECTION"}));
  EXPECT_FALSE(refused.callback->deleted);

  // The end of the user's proxy is what releases the callback; until then the call must keep it to
  // answer further requests.
  EXPECT_TRUE(request(MediaEvent::eMEDIA_PROXY_DTOR, MediaEndpoint::RXTX_DIRECTION));
  EXPECT_TRUE(refused.callback->deleted);
  expectedAssertions = {
      "Assertion failed (QUORVEL_DYNCAST_ASSERT(const RedirectRxEndpointSpec, pSpec) != 0) file=MediaCallSM.cpp"};
}

}  // namespace
