// The endpoint table of a media call and the CT-bus time slot lookup that a
// transmit side makes with it.
#include <quorvel/CTBusPeerData>
#include <quorvel/MediaCallData>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace MediaTesting;
using Quorvel::Testing::LogCapture;

namespace {

// Used both to build the expected errors and to pick the lookup's own lines out of the captured
// log.
const std::string s_strLookup = "CTBusPeerData::getStartedRxPeerTimeslot";

// Gives 0 for missing peer data as well as for data of another class, since dynamic_cast yields
// null in both cases. Tests therefore have to use slots other than 0.
unsigned long timeslotOf(const CloneableObjPtr<MediaPeerData>& peerData) {
  const auto* ctBus = dynamic_cast<const CTBusPeerData*>(peerData.get());
  return ctBus != nullptr ? ctBus->getTimeslot() : 0;
}

}  // namespace

// Each row builds a call, asks for the slot on behalf of endpoint txIndex and compares the result,
// the slot, the lookup's error lines and the failed assertions. Only exactly one started receive
// peer with CT-bus data gives a slot.
TEST(CTBusPeerDataLookup, TransmitSideGetsTheSlotOfItsOneStartedReceivePeer) {
  const struct {
    const char* name;
    std::function<MediaCallData()> call;
    unsigned int txIndex;
    bool found;
    unsigned long timeslot;
    std::vector<std::string> errors;
    std::vector<std::string> assertions;
  } cases[] = {
      {"the peer of the started receive side",
       [] {
         MediaCallData call = sendReceiveCall(2);
         startReceiveSide(call, 0, new CTBusPeerData(5));
         return call;
       },
       1, true, 5, {}, {}},
      {"the started receive side itself, whose peer has not started",
       [] {
         // The same call as in the row above, asked from the other end: endpoint 0 has only
         // endpoint 1 as peer, and that receive side was never started, so the count is 0.
         MediaCallData call = sendReceiveCall(2);
         startReceiveSide(call, 0, new CTBusPeerData(5));
         return call;
       },
       0, false, 0, {s_strLookup + " : Tx ept 0 has 0 started Rx peer(s)"}, {}},
      {"a started peer whose data is of another class",
       [] {
         // The peer counts as started, so the lookup gets past the count and fails on the class of
         // the data, which it names in the error.
         MediaCallData call = sendReceiveCall(2);
         startReceiveSide(call, 0, new ForeignPeerData);
         return call;
       },
       1, false, 0,
       {s_strLookup + " : Tx ept 1 Rx peer does not have a ctbus peer data. Peer type = MediaTesting::ForeignPeerData"},
       {}},
      {"two started receive peers",
       [] {
         // Endpoint 2 has both 0 and 1 as started peers. The lookup refuses instead of choosing
         // between slots 5 and 6.
         MediaCallData call = sendReceiveCall(3);
         startReceiveSide(call, 0, new CTBusPeerData(5));
         startReceiveSide(call, 1, new CTBusPeerData(6));
         return call;
       },
       2, false, 0, {s_strLookup + " : Tx ept 2 has 2 started Rx peer(s)"}, {}},
      {"a started peer that published nothing",
       [] {
         // A started side without data is reported through an assertion, not through an error line
         // of the lookup, so the errors list stays empty.
         MediaCallData call = sendReceiveCall(2);
         startReceiveSide(call, 0, nullptr);
         return call;
       },
       1, false, 0, {},
       {"Assertion failed (! in_callData.m_vEptData[uiPeerIndex].m_pRxPeerData.isNull()) file=CTBusPeerData.cpp"}},
  };
  for (const auto& c : cases) {
    const LogCapture capture;
    const MediaCallData call = c.call();
    // No row expects 99. The failing rows expect 0, so the lookup has to write its output even
    // when it returns false.
    unsigned long timeslot = 99;
    EXPECT_EQ(CTBusPeerData::getStartedRxPeerTimeslot(c.txIndex, call, timeslot), c.found) << c.name;
    EXPECT_EQ(timeslot, c.timeslot) << c.name;
    EXPECT_EQ(capture.failedAssertions(), c.assertions) << c.name;
    std::vector<std::string> errors;
    for (const std::string& message : capture.messages(ERROR)) {
      // Failed assertions are logged as errors too. They are compared separately above, so only
      // lines that begin with the lookup's name are kept here.
      if (message.rfind(s_strLookup, 0) == 0) errors.push_back(message);
    }
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

// The lookup has to accept subclasses of CTBusPeerData, so a comparison of exact types would break
// this test.
TEST(CTBusPeerDataLookup, DerivedPeerDataCountsAsCTBusPeerData) {
  class EnginePeerData : public CTBusPeerData {
  public:
    using CTBusPeerData::CTBusPeerData;
    // Keeps the derived class when the peer data is cloned.
    EnginePeerData* clone() const override { return new EnginePeerData(*this); }
  };
  MediaCallData call = sendReceiveCall(2);
  startReceiveSide(call, 1, new EnginePeerData(17));
  unsigned long timeslot = 0;
  EXPECT_TRUE(CTBusPeerData::getStartedRxPeerTimeslot(0, call, timeslot));
  EXPECT_EQ(timeslot, 17u);
}

// The direction passed is the asking endpoint's own side, and the opposite side of each peer
// decides. Endpoint 0 has peers 1 and 2: its receive side gets 1, which transmits, and its
// transmit side gets 2, which receives. The vector is reused, so each call must replace the
// previous result.
TEST(MediaCallData, StartedPeersAreTheLiveOppositeSides) {
  MediaCallData call = sendReceiveCall(3);
  call.m_vEptData[1].m_bTxStopped = false;   // 1 transmits, 2 does not
  call.m_vEptData[2].m_bRxStarted = true;    // 2 receives, 1 does not
  std::vector<unsigned int> peers;
  call.findStartedPeers(0, MediaEndpoint::RX_DIRECTION, peers);
  EXPECT_EQ(peers, std::vector<unsigned int>{1});
  call.findStartedPeers(0, MediaEndpoint::TX_DIRECTION, peers);
  EXPECT_EQ(peers, std::vector<unsigned int>{2});
  // A fresh call: every transmit side is stopped, no receive side started.
  const MediaCallData fresh = sendReceiveCall(2);
  // peers still holds 2 from the call before, so an empty vector shows that it was cleared.
  fresh.findStartedPeers(0, MediaEndpoint::RX_DIRECTION, peers);
  EXPECT_TRUE(peers.empty());
}

// Of the peers 7, 0, 1 and 2 in a table of three, 7 is out of range and 0 is the endpoint itself;
// both raise an assertion and are dropped. 2 is dropped silently because it has not started, which
// leaves 1.
TEST(MediaCallData, FaultyPeerIndexesAreReportedAndDroppedWhileTheRestIsStillFiltered) {
  MediaCallData call = sendReceiveCall(3);
  // Off the table, the endpoint itself, a started peer, a peer not started.
  call.m_vEptData[0].m_vTxPeerIndex = {7, 0, 1, 2};
  call.m_vEptData[1].m_bRxStarted = true;
  const LogCapture capture;
  std::vector<unsigned int> peers;
  call.findStartedPeers(0, MediaEndpoint::TX_DIRECTION, peers);
  EXPECT_EQ(peers, std::vector<unsigned int>{1});
  EXPECT_EQ(capture.failedAssertions(),
            (std::vector<std::string>{"Assertion failed (out_vPeerIndex[i] < m_vEptData.size()) file=MediaCallData.cpp",
                                      "Assertion failed (out_vPeerIndex[i] != in_eptIndex) file=MediaCallData.cpp"}));
  // So the lookup cannot hand out the slot of the side that has not started.
  call.m_vEptData[1].setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(3));
  unsigned long timeslot = 0;
  EXPECT_TRUE(CTBusPeerData::getStartedRxPeerTimeslot(0, call, timeslot));
  EXPECT_EQ(timeslot, 3u);
}

TEST(MediaCallEndpointData, PeersOfBothDirectionsAndNothingForAnyOther) {
  MediaCallEndpointData entry;
  entry.m_vRxPeerIndex = {1, 2};
  entry.m_vTxPeerIndex = {3};
  // The 9 must be gone after the first call: a valid direction replaces the contents and does not
  // append.
  std::vector<unsigned int> peers = {9};
  entry.findPeers(MediaEndpoint::RX_DIRECTION, peers);
  EXPECT_EQ(peers, (std::vector<unsigned int>{1, 2}));
  entry.findPeers(MediaEndpoint::TX_DIRECTION, peers);
  EXPECT_EQ(peers, std::vector<unsigned int>{3});

  const LogCapture capture;
  // For a direction that is neither plain receive nor plain transmit, the caller's vector stays as
  // it was and an assertion is logged.
  peers = {7, 8};
  entry.findPeers(MediaEndpoint::RXTX_DIRECTION, peers);
  EXPECT_EQ(peers, (std::vector<unsigned int>{7, 8}));
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (0) file=MediaCallEndpointData.cpp"});
}

// The entry takes over the raw pointers it is given, and the same objects come back. Transmit has
// a place of its own; the other directions tried here share the receive place, so each new object
// replaces the last one while the transmit data survives.
TEST(MediaCallEndpointData, PeerDataIsKeptPerDirectionAndOnlyTransmitStandsApart) {
  MediaCallEndpointData entry;
  auto* transmit = new CTBusPeerData(1);
  entry.setPeerData(MediaEndpoint::TX_DIRECTION, transmit);
  EXPECT_EQ(entry.getPeerData(MediaEndpoint::TX_DIRECTION).get(), transmit);
  EXPECT_TRUE(entry.getPeerData(MediaEndpoint::RX_DIRECTION).isNull());
  for (const MediaEndpoint::Direction other :
       {MediaEndpoint::RX_DIRECTION, MediaEndpoint::RXTX_DIRECTION, MediaEndpoint::UNDEF_DIRECTION}) {
    auto* receive = new CTBusPeerData(2 + other);   // frees the one it replaces
    entry.setPeerData(other, receive);
    EXPECT_EQ(entry.getPeerData(MediaEndpoint::RX_DIRECTION).get(), receive);
    EXPECT_EQ(entry.getPeerData(MediaEndpoint::UNDEF_DIRECTION).get(), receive);
    EXPECT_EQ(entry.getPeerData(MediaEndpoint::TX_DIRECTION).get(), transmit);
  }
}

// Peer data, peer lists, redirect index and endpoint index are cleared, while the id, the type,
// the target id and the two running flags survive.
TEST(MediaCallEndpointData, ResetKeepsWhoTheEndpointIsAndDropsWhatItLearnt) {
  MediaCallEndpointData entry = sendReceiveCall(3).m_vEptData[2];
  entry.m_eptType = MediaEndpointSpec::eFORK_TX;
  entry.m_targetEptId = std::string("ept0");
  // 0 is a usable index, so the check after the reset asks valid() and does not compare a value.
  entry.m_redirectForkIndex = 0u;
  // Both flags are set opposite to those of a fresh call, so a reset that restored the defaults
  // would be noticed.
  entry.m_bRxStarted = true;
  entry.m_bTxStopped = false;
  entry.setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(1));
  entry.setPeerData(MediaEndpoint::TX_DIRECTION, new CTBusPeerData(2));

  entry.reset();
  EXPECT_EQ(entry.getEptIndex(), 0u);
  EXPECT_STREQ(entry.getEptId(), "ept2");
  EXPECT_EQ(entry.getEptType(), MediaEndpointSpec::eFORK_TX);
  EXPECT_EQ(entry.m_targetEptId.getValue(), "ept0");
  EXPECT_TRUE(entry.m_bRxStarted);
  EXPECT_FALSE(entry.m_bTxStopped);
  EXPECT_TRUE(entry.m_pRxPeerData.isNull());
  EXPECT_TRUE(entry.m_pTxPeerData.isNull());
  EXPECT_TRUE(entry.m_vRxPeerIndex.empty());
  EXPECT_TRUE(entry.m_vTxPeerIndex.empty());
  EXPECT_FALSE(entry.m_redirectForkIndex.valid());
}

TEST(MediaCallData, CopiesOwnTheirPeerData) {
  // Held by pointer so that the source can be destroyed before its copies are read.
  auto source = std::make_unique<MediaCallData>(sendReceiveCall(2));
  source->m_vEptData[0].setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(11));
  source->m_vEptData[1].setPeerData(MediaEndpoint::TX_DIRECTION, new CTBusPeerData(12));
  MediaCallData assigned;
  // Assignment and copy construction are separate paths, and both have to clone the peer data.
  assigned = *source;
  const MediaCallData copy(*source);
  EXPECT_NE(copy.m_vEptData[0].m_pRxPeerData.get(), source->m_vEptData[0].m_pRxPeerData.get());
  // Destroys the whole source call. A copy that shared its peer data would be left with dangling
  // pointers in the checks below.
  source.reset();
  // The cast gives both list elements one type, without which the initializer list cannot be
  // deduced.
  for (const MediaCallData* call : {&copy, static_cast<const MediaCallData*>(&assigned)}) {
    EXPECT_EQ(timeslotOf(call->m_vEptData[0].getPeerData(MediaEndpoint::RX_DIRECTION)), 11u);
    EXPECT_EQ(timeslotOf(call->m_vEptData[1].getPeerData(MediaEndpoint::TX_DIRECTION)), 12u);
  }
}
