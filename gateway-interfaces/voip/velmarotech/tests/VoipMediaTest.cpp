/*
 * Drives the media side of a SIP leg through configuration, offer and answer, start, hold and
 * stop, against a recording endpoint factory in place of a media engine. The usual path is
 * configure, give the capacities, negotiate the SDP, then startAll. The leg's requests land in
 * factory.calls and factory.unanswered, and nothing completes until a test answers them, which
 * lets tests stop halfway or reorder completions. Expected results are read from the recorded
 * calls, the text of the stream states and the log. Two tests repeat the critical sequences on a
 * task, with the answers coming from another thread.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include <sstream>

#include <gtest/gtest.h>

#include "AnsweringThread.h"
#include "VoipMediaTestSupport.h"
#include "VoipTestTask.h"

namespace Quorvel::Testing {
namespace {

// Matches a whole entry, so "start 0 rx" is not found inside a longer call.
bool has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The failed assertions, as "Assertion failed (<text>) file=<file>", in the
// leg's lines that begin with its call id.
std::vector<std::string> assertionsIn(const LogCapture& log) {
  std::vector<std::string> found;
  for (const std::string& message : log.messages(ERROR)) {
    // Cuts away what precedes the assertion and the " line=" part after it, so expectations
    // survive edits that move the asserted line. Should " line=" be absent, find gives npos and
    // substr simply runs to the end of the message.
    const std::size_t begin = message.find("Assertion failed (");
    if (begin != std::string::npos) found.push_back(message.substr(begin, message.find(" line=") - begin));
  }
  return found;
}

// The offer of leg A, its SDP answer text written by hand with that direction.
std::string answerWithMode(const char* mode) {
  // Answers on port 6000 with payload types 0 and 101. The mode is the remote side's view:
  // "sendonly" means that the leg under test receives.
  return remoteSdp({"m=audio 6000 RTP/AVP 0 101", "a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000",
                    std::string("a=") + mode});
}

// Fixture with two legs and helpers that bring them to a negotiated or started state. The helpers
// use ASSERT_TRUE, which on failure leaves just the helper: the calling test goes on, so the first
// reported failure is the one to look at.
class VoipMediaTest : public SdpTest {
protected:
  // A's streams made from the modes, each with its capacity (ports 4000...).
  void configure(MediaLeg& leg, const std::vector<const char*>& modes, unsigned firstPort = 4000) {
    // The streams have to exist before capacities can be given to them, and an offer needs the
    // capacities for its ports and payload types.
    ASSERT_TRUE(leg.media.configure(*legInfoWith(modes)));
    leg.giveCapacities(firstPort);
    ASSERT_TRUE(leg.media.allCapacitiesReceived());
  }
  // A offers, B (inbound, ports 6000...) answers, A takes the answer.
  void negotiate(MediaLeg& a, MediaLeg& b) {
    // The order follows a real call. The address is set before the SDP that names it is generated,
    // and B gets its capacities after taking the offer, since that is what makes the streams of a
    // leg that was not configured. B's answer is checked for validity before it is written.
    std::string offer;
    a.media.setUserAgentIPAddress("127.0.0.1");
    ASSERT_TRUE(a.media.generateSdpOffer(*m_config, offer));
    b.media.setUserAgentIPAddress("127.0.0.1");
    ASSERT_EQ(VoipMedia::OfferIntake::TAKEN, b.media.setSdpOffer(inviteWith(offer)));
    b.giveCapacities(6000);
    ASSERT_TRUE(b.media.isSdpOfferValid(*m_config));
    std::string answer;
    ASSERT_TRUE(b.media.generateSdpAnswer(answer));
    ASSERT_TRUE(a.media.setSdpAnswer(responseWith(200, "OK", answer)));
  }
  // A with one stream of that mode, answered with that remote direction.
  void negotiateWithAnswer(MediaLeg& a, const char* localMode, const char* remoteMode) {
    configure(a, {localMode});
    std::string offer;
    a.media.setUserAgentIPAddress("127.0.0.1");
    ASSERT_TRUE(a.media.generateSdpOffer(*m_config, offer));
    // The result is deliberately not asserted: some callers pass an answer that the leg refuses,
    // such as sendrecv to a sendonly offer, and then check that nothing starts.
    a.media.setSdpAnswer(responseWith(200, "OK", answerWithMode(remoteMode)));
  }

  // A (one sendrecv stream) negotiated with B and started, its requests unanswered.
  void startSendRecv() {
    // Leaves four requests waiting: configure and start for rx, then the same for tx. Callers
    // decide when and in which order these complete.
    configure(m_a, {"sendrecv"});
    negotiate(m_a, m_b);
    ASSERT_TRUE(m_a.media.startAll(false));
  }

  // One codec keeps the negotiated result fixed. GoogleTest builds a new fixture for each test, so
  // the legs carry no state from one test to the next.
  std::unique_ptr<TrieConfiguration> m_config = legConfig("pcmu");
  MediaLeg m_a{"call-a"};
  MediaLeg m_b{"call-b"};
};

TEST_F(VoipMediaTest, ConfigureMakesAStreamPerEntryAndReadsCpa) {
  // Streams are numbered in the order they are made, not by the number in their key. With
  // "sideways" in stream0, stream1 becomes endpoint 0, and configure still returns false for the
  // bad entry. stream2 comes before stream10, so keys are ordered by number and not as text. A
  // capacity is requested for rx whatever the mode, even sendonly or inactive. For cpa, "True"
  // switches it on while "1" does not.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> entries;  // none: the recording layout
    bool result;
    std::vector<std::string> endpoints;
    bool cpa;
    const char* logged;
  } cases[] = {
      {"recording layout (as the call engine writes it)",
       {},
       true,
       {"endpoint 0 sendonly redirect", "capacity 0 rx", "endpoint 1 sendonly", "capacity 1 rx"},
       false,
       nullptr},
      {"capitals", {{"media.rtp.stream0", "SENDRECV"}}, true, {"endpoint 0 sendrecv", "capacity 0 rx"}, false, nullptr},
      {"bad value among good ones",
       {{"media.rtp.stream0", "sideways"}, {"media.rtp.stream1", "recvonly"}},
       false,
       {"endpoint 0 recvonly", "capacity 0 rx"},
       false,
       "Unrecognized stream value in callInfo: sideways"},
      {"cpa True", {{"media.rtp.stream0", "inactive"}, {"sip.out.cpa.enabled", "True"}}, true,
       {"endpoint 0 inactive", "capacity 0 rx"}, true, nullptr},
      {"cpa 1", {{"media.rtp.stream0", "inactive"}, {"sip.out.cpa.enabled", "1"}}, true,
       {"endpoint 0 inactive", "capacity 0 rx"}, false, nullptr},
      {"stream10 after stream2",
       {{"media.rtp.stream10", "recvonly"}, {"media.rtp.stream2", "sendonly"}},
       true,
       {"endpoint 0 sendonly", "capacity 0 rx", "endpoint 1 recvonly", "capacity 1 rx"},
       false,
       nullptr},
      {"no media.rtp", {{"sip.out.cpa.enabled", "true"}}, false, {}, false, "Assertion failed (pSubTrie != 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quorvel.voip.VoipMedia", DEBUG);
    MediaLeg leg("call-1");
    CallLegInfoImpl info;
    for (const auto& [key, value] : c.entries) info.setStringParameter(key, value);
    // A row without entries stands for the recording layout, whose parameters the leg information
    // writes itself.
    if (c.entries.empty()) info.addRtpRecordingParameters();
    EXPECT_EQ(c.result, leg.media.configure(info));
    EXPECT_EQ(c.endpoints, leg.factory.calls);
    EXPECT_EQ(c.cpa, leg.media.isCPAEnabled());
    if (c.logged != nullptr) EXPECT_TRUE(anyMessageHas(log, ERROR, c.logged));
  }
}

TEST_F(VoipMediaTest, AnEndpointRefusedKeepsTheOtherStreams) {
  MediaLeg leg("call-1");
  // Set before configure, because that is when the endpoints are requested. A refused endpoint
  // makes configure return false, and its stream does not stay in the list.
  leg.factory.refuse = true;
  LogCapture log("quorvel.voip.VoipMedia", WARN);
  EXPECT_FALSE(leg.media.configure(*legInfoWith({"sendrecv"})));
  EXPECT_TRUE(anyMessageHas(log, WARN, "Invalid media endpoint in voip."));
  EXPECT_TRUE(anyMessageHas(log, ERROR, "Error creating media endpoint in voip"));
  EXPECT_TRUE(leg.media.getStreams().empty());
}

TEST_F(VoipMediaTest, ACapacityIsKeptOnlyForAReceiveDirectionWithPayloadTypes) {
  const struct {
    const char* name;
    unsigned streamId;
    MediaEndpoint::Direction direction;
    bool withPayloadType;
    const char* assertion;
  } cases[] = {
      {"transmit direction", 0, MediaEndpoint::TX_DIRECTION, true,
       "Assertion failed (in_dir == MediaEndpoint::RX_DIRECTION) file=VoipMedia.cpp"},
      {"no payload type", 0, MediaEndpoint::RX_DIRECTION, false,
       "Assertion failed (found != pCapacity->end()) file=VoipMedia.cpp"},
      {"stream out of range", 1, MediaEndpoint::RX_DIRECTION, true,
       "Assertion failed (in_stream_id < m_vMediaStreams.size()) file=VoipMedia.cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaLeg leg("call-1");
    configure(leg, {"sendrecv"});
    // The leg already holds a good capacity on port 4000. This text is the reference that shows a
    // refused one has changed nothing.
    const std::string before = leg.streamText(0);
    // Port 5000 differs from the 4000 already held, so a capacity stored by mistake would show in
    // the port check below.
    auto* capacity = new MediaEndpointCapacity(endpointCapacity());
    (*capacity)["UDP Port"] = {ParameterValue(5000)};
    if (!c.withPayloadType) capacity->erase("Payload type");
    // Opened after the set-up, so only what the refused call logs is counted.
    LogCapture log("quorvel.voip");
    EXPECT_FALSE(leg.media.setCapacity(c.streamId, c.direction, capacity));
    EXPECT_EQ(std::vector<std::string>{c.assertion}, assertionsIn(log));
    EXPECT_EQ(ParameterValueVector{ParameterValue(4000)}, leg.media.getStreams()[0]->getCapacity()->at("UDP Port"));
    EXPECT_EQ(before, leg.streamText(0));
  }
}

TEST_F(VoipMediaTest, AllCapacitiesReceivedWithoutStreams) {
  // The leg is not configured, so there is no stream to wait for and the answer is true at once.
  MediaLeg leg("call-1");
  LogCapture log("quorvel.voip.VoipMedia", DEBUG);
  EXPECT_TRUE(leg.media.allCapacitiesReceived());
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "All capacities have been received for the 0 endpoints"));
}

// Local mode x remote mode: which directions startAll starts on fresh
// streams. A sendrecv answer to a one-way offer is refused by the answer's
// check, so its stream stays stopped. A local mode outside the four cannot
// come from an offer: that row negotiates sendrecv and then changes the
// local mode in place.
TEST_F(VoipMediaTest, StartAllFollowsTheLocalAndRemoteModes) {
  // One named constant, because the loop recognises this row by comparing pointers and not text.
  // Writing the literal again in the table could break that.
  static constexpr const char* kOutsideTheFour = "outside the four";
  // A direction runs when both ends agree to it: rx needs a local mode that receives and a remote
  // that sends, tx the reverse. For example, sendrecv against recvonly gives tx alone, and
  // recvonly against recvonly gives nothing.
  const struct {
    const char* local;
    const char* remote;
    bool rx;
    bool tx;
  } cases[] = {
      {"sendonly", "sendrecv", false, false}, {"sendonly", "recvonly", false, true},
      {"sendonly", "sendonly", false, false}, {"sendonly", "inactive", false, false},
      {"recvonly", "sendrecv", false, false}, {"recvonly", "sendonly", true, false},
      {"recvonly", "recvonly", false, false}, {"recvonly", "inactive", false, false},
      {"sendrecv", "sendrecv", true, true},   {"sendrecv", "recvonly", false, true},
      {"sendrecv", "sendonly", true, false},  {"sendrecv", "inactive", false, false},
      {"inactive", "sendrecv", false, false}, {"inactive", "inactive", false, false},
      {kOutsideTheFour, "sendrecv", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " against " + c.remote);
    MediaLeg leg("call-1");
    const bool outside = c.local == kOutsideTheFour;
    negotiateWithAnswer(leg, outside ? "sendrecv" : c.local, c.remote);
    // Changed after the negotiation, directly in the local SDP that startAll reads.
    if (outside) leg.media.getSdp().getLocalSdp().at(0)->setStreamMode(Media::UNKNOWN_MODE);
    // Drops the endpoint and capacity requests recorded during set-up, so the comparison below
    // sees startAll's calls alone.
    leg.factory.calls.clear();
    LogCapture log("quorvel.voip.VoipMedia", ERROR);
    // startAll succeeds even where no direction may run; having nothing to start is not a failure.
    ASSERT_TRUE(leg.media.startAll(false));
    EXPECT_EQ(outside, anyMessageHas(log, ERROR, "Invalid sdp mode: sendonly"));
    std::vector<std::string> expected;
    // The order is part of the expectation: rx before tx, and within a direction the configuration
    // before the start.
    if (c.rx) expected = {"configure 0 rx", "start 0 rx"};
    if (c.tx) expected.insert(expected.end(), {"configure 0 tx", "start 0 tx"});
    EXPECT_EQ(expected, leg.factory.calls);
  }
}

TEST_F(VoipMediaTest, DirectionStatesFollowRequestsAndCompletions) {
  MediaLeg a("call-a");
  MediaLeg b("call-b");
  configure(a, {"sendrecv"});
  negotiate(a, b);
  // A position of 0 means that the text begins with these lines. The first word of a state is the
  // run state, the second the configuration state, and the two move independently.
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTOPPED-eNOT_CONFIGURED\nTx state: eSTOPPED-eNOT_CONFIGURED\n"));
  ASSERT_TRUE(a.media.startAll(false));
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTARTING-eCONFIGURING\nTx state: eSTARTING-eCONFIGURING\n"));
  EXPECT_FALSE(a.media.isAllStarted());

  // Completions in either order: the start before the configuration on rx.
  ASSERT_EQ(4U, a.factory.unanswered.size());
  // The waiting requests are configure rx, start rx, configure tx, start tx. Swapping the first
  // two lets the rx start complete before its configuration, while tx keeps the normal order.
  std::swap(a.factory.unanswered[0], a.factory.unanswered[1]);
  a.answerAll();
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTARTED-eCONFIGURED\nTx state: eSTARTED-eCONFIGURED\n"));
  EXPECT_TRUE(a.media.isAllStarted());

  // The same SDP again: nothing sent.
  a.factory.calls.clear();
  LogCapture log("quorvel.voip.VoipMedia", TRACE);
  // The directions run with the wanted configuration already, so repeating the start succeeds
  // without a request to the endpoint.
  ASSERT_TRUE(a.media.startAll(false));
  EXPECT_TRUE(a.factory.calls.empty());
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "Endpoint already configured"));

  // Hold, then stop completions, then on hold.
  ASSERT_TRUE(a.media.hold());
  EXPECT_EQ((std::vector<std::string>{"stop 0 rx", "stop 0 tx"}), a.factory.calls);
  // Sending the stops is not enough: the leg counts as on hold once both have completed.
  EXPECT_FALSE(a.media.isAllOnHold());
  a.answerAll();
  EXPECT_TRUE(a.media.isAllOnHold());

  // A late stop answer while starting sets eSTOPPED.
  ASSERT_TRUE(a.media.startAll(false));
  // This completion does not match the start in progress, yet it is accepted and taken at its
  // word. The configuration state is untouched by it and stays eCONFIGURED from before the hold.
  EXPECT_TRUE(a.answer({0, MediaEndpoint::RX_DIRECTION, VoipOpStatusMediaEvent::eSTOP}));
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTOPPED-eCONFIGURED"));
}

// A stream judged while starting, once started, against another remote
// direction, then started for that one. (The answer check refuses a
// sendrecv answer after a one-way one, so only a first sendrecv changes.)
TEST_F(VoipMediaTest, TheStartedCheckFollowsTheRemoteDirection) {
  // The second remote direction makes one running direction superfluous. After sendrecv then
  // recvonly, the leg may only transmit, so a running rx is what makes the check fail. Rows with a
  // null failure repeat the first direction and end after the plain start.
  const struct {
    const char* first;
    const char* second;
    const char* failure;
  } cases[] = {
      {"sendrecv", "recvonly", " : Endpoint rx direction not stopped yet."},
      {"sendrecv", "sendonly", " : Endpoint tx direction not stopped yet."},
      {"sendrecv", "inactive", " : Endpoint tx direction not stopped yet."},
      {"recvonly", "recvonly", nullptr},
      {"sendonly", "sendonly", nullptr},
  };
  // While starting, each direction it needs fails the check with its line.
  const std::map<std::string, const char*> starting = {
      {"sendrecv", " : Endpoint tx direction not started or configured yet."},
      {"recvonly", " : Endpoint tx direction not started or configured."},
      {"sendonly", " : Endpoint rx direction not started or configured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    MediaLeg a("call-a");
    negotiateWithAnswer(a, "sendrecv", c.first);
    ASSERT_TRUE(a.media.startAll(false));
    {
      LogCapture log("quorvel.voip.VoipMedia", DEBUG);
      EXPECT_FALSE(a.media.isAllStarted());
      EXPECT_TRUE(anyMessageHas(log, DEBUG, std::string("VoipMedia::checkAllStarted") + starting.at(c.first)));
    }
    a.answerAll();
    EXPECT_TRUE(a.media.isAllStarted());
    if (c.failure == nullptr) continue;
    // The new answer alone changes what the check expects. The endpoints still run as before, so
    // the same states that passed a moment ago now fail.
    ASSERT_TRUE(a.media.setSdpAnswer(responseWith(200, "OK", answerWithMode(c.second))));
    {
      LogCapture log("quorvel.voip.VoipMedia", DEBUG);
      EXPECT_FALSE(a.media.isAllStarted());
      EXPECT_TRUE(anyMessageHas(log, DEBUG, std::string("VoipMedia::checkAllStarted") + c.failure));
    }
    // Here startAll also has to stop the direction that is no longer wanted; without that the
    // final check could not pass.
    ASSERT_TRUE(a.media.startAll(false));
    a.answerAll();
    EXPECT_TRUE(a.media.isAllStarted());
  }
}

TEST_F(VoipMediaTest, AChangedPortIsConfiguredAgainWhileStarted) {
  MediaLeg& a = m_a;
  startSendRecv();
  a.answerAll();
  // A new offer from a capacity on another port.
  a.giveCapacities(4100);
  // A fresh remote leg takes the new offer, so no state from the negotiation with the fixture's B
  // plays a part.
  MediaLeg c("call-c");
  negotiate(a, c);
  a.factory.calls.clear();
  LogCapture log("quorvel.voip.VoipMedia", DEBUG);
  ASSERT_TRUE(a.media.startAll(false));
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "Endpoint must be reconfigured"));
  // Port 4100 is the leg's own receive port, so the rx configuration is out of date and is sent
  // again.
  EXPECT_TRUE(has(a.factory.calls, "configure 0 rx"));
  // The run state stays eSTARTED while the configuration goes back to eCONFIGURING: a changed port
  // does not stop the stream.
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTARTED-eCONFIGURING"));
}

// An offered stream this side would send to at a port the media engine
// cannot send to is refused at the intake, with a Warning's code and text
// that name the port; a stream only received from, or an engine that takes
// any port, leaves the offer usable.
TEST_F(VoipMediaTest, AStreamSentToAPortTheEngineCannotUseIsRefused) {
  // The mode is the offering side's view. An offered recvonly means this side only sends, so the
  // port matters; an offered sendonly means nothing is sent to it, and 6001 passes.
  const struct {
    const char* what;
    unsigned port;
    const char* mode;
    bool evenPortsOnly;
    const char* refusal;  // empty: none
  } cases[] = {
      {"sent and received", 6001, "sendrecv", true, "Media port 6001 not supported"},
      {"only sent to", 6001, "recvonly", true, "Media port 6001 not supported"},
      {"only received from", 6001, "sendonly", true, ""},
      {"an even port", 6000, "sendrecv", true, ""},
      {"an engine that takes any port", 6001, "sendrecv", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MediaLeg b("call-b");
    b.factory.evenPortsOnly = c.evenPortsOnly;
    const std::string offer = remoteSdp({"m=audio " + std::to_string(c.port) + " RTP/AVP 0", "a=rtpmap:0 PCMU/8000",
                                         std::string("a=") + c.mode});
    // The intake still reports TAKEN for an unusable port. The refusal is a separate question, so
    // a caller has to ask offerRefusal as well.
    ASSERT_EQ(VoipMedia::OfferIntake::TAKEN, b.media.setSdpOffer(inviteWith(offer)));
    const SdpInfo* refusal = b.media.offerRefusal();
    EXPECT_EQ(c.refusal, refusal != nullptr ? refusal->getRefusal() : "");
    if (refusal != nullptr) EXPECT_EQ("307", refusal->getRefusalCode());
  }
}

TEST_F(VoipMediaTest, RequestsTheStateRefuses) {
  MediaLeg& a = m_a;
  startSendRecv();
  {
    // An unforced stop while starting waits for the start to complete.
    LogCapture log("quorvel.voip.VoipMedia", ERROR);
    // hold returns true although nothing was sent: the request is accepted and kept waiting, and
    // the rx state stays eSTARTING.
    a.factory.calls.clear();
    ASSERT_TRUE(a.media.hold());
    EXPECT_TRUE(anyMessageHas(log, ERROR, "Trying to stop an endpoint which is starting"));
    EXPECT_TRUE(a.factory.calls.empty());
    EXPECT_EQ(0U, a.streamText(0).find("Rx state: eSTARTING"));
  }
  // stopAll forces both directions; completions are then ignored.
  a.factory.unanswered.clear();
  ASSERT_TRUE(a.media.stopAll());
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eFORCING_STOP-eCONFIGURING\nTx state: eFORCING_STOP-eCONFIGURING"));
  // The stream gives up its endpoint as part of the forced stop, which is why no later request can
  // be served.
  EXPECT_EQ(nullptr, a.media.getStreams()[0]->getEndpoint());
  // A late completion after a forced stop is accepted without an error, but both states stay as
  // they were.
  EXPECT_TRUE(a.answer({0, MediaEndpoint::TX_DIRECTION, VoipOpStatusMediaEvent::eSTART}));
  EXPECT_EQ(0U, a.streamText(0).find("Rx state: eFORCING_STOP-eCONFIGURING\nTx state: eFORCING_STOP-eCONFIGURING"));
  // A forced stop counts as stopped straight away, with no completion for either direction.
  EXPECT_TRUE(a.media.isAllStopped());
  LogCapture log("quorvel.voip");
  // stopAll is final. A second stop, a start and a hold each return false and log one assertion,
  // which gives the 3 counted below.
  EXPECT_FALSE(a.media.stopAll());
  EXPECT_FALSE(a.media.startAll(false));
  EXPECT_FALSE(a.media.hold());
  EXPECT_EQ(3U, assertionsIn(log).size());
}

TEST_F(VoipMediaTest, BadCompletionsChangeNothing) {
  MediaLeg a("call-a");
  configure(a, {"sendrecv"});
  const std::string before = a.streamText(0);
  // Three ways to be unusable: the operation failed, stream 1 does not exist when there is one
  // stream, and RXTX_DIRECTION does not name a single direction whose state could change. Each is
  // refused with one error line.
  const VoipOpStatusMediaEvent failed(0, MediaEndpoint::RX_DIRECTION, VoipOpStatusMediaEvent::eSTART,
                                      MediaEndpointCallback::EPT_OP_FAILED);
  const VoipOpStatusMediaEvent outOfRange(1, MediaEndpoint::RX_DIRECTION, VoipOpStatusMediaEvent::eSTART,
                                          MediaEndpointCallback::EPT_OP_OK);
  const VoipOpStatusMediaEvent bothWays(0, MediaEndpoint::RXTX_DIRECTION, VoipOpStatusMediaEvent::eSTART,
                                        MediaEndpointCallback::EPT_OP_OK);
  LogCapture log("quorvel.voip.VoipMedia", ERROR);
  EXPECT_FALSE(a.media.relayMediaOpEvent(&failed));
  EXPECT_FALSE(a.media.relayMediaOpEvent(&outOfRange));
  EXPECT_FALSE(a.media.relayMediaOpEvent(&bothWays));
  EXPECT_EQ(before, a.streamText(0));
  EXPECT_EQ(3U, log.messages(ERROR).size());
}

// A hold quickly followed by a resume: the resume is sent when the stop completes.
TEST_F(VoipMediaTest, AStartWhileStoppingIsSentWhenTheStopCompletes) {
  MediaLeg& a = m_a;
  startSendRecv();
  a.answerAll();
  ASSERT_TRUE(a.media.hold());
  LogCapture log("quorvel.voip.VoipMedia", ERROR);
  // The start is accepted while the stops are outstanding, but kept back. The error line is
  // expected and does not mean that the request was lost.
  ASSERT_TRUE(a.media.startAll(false));
  EXPECT_TRUE(anyMessageHas(log, ERROR, "Trying to start a point that has not been stopped yet"));
  // Cleared before the stops are answered, so that the starts found afterwards can have come only
  // from their completions. No configure is among them, since the configuration survives a hold.
  a.factory.calls.clear();
  a.answerAll();
  EXPECT_EQ((std::vector<std::string>{"start 0 rx", "start 0 tx"}), a.factory.calls);
  // This second round answers the two starts that the first round set off.
  a.answerAll();
  EXPECT_TRUE(a.media.isAllStarted());
}

TEST_F(VoipMediaTest, AStopWhileStartingIsSentWhenTheStartCompletes) {
  MediaLeg& a = m_a;
  startSendRecv();
  ASSERT_TRUE(a.media.hold());
  a.factory.calls.clear();
  // The start completions release the stops that hold left waiting.
  a.answerAll();
  EXPECT_EQ((std::vector<std::string>{"stop 0 rx", "stop 0 tx"}), a.factory.calls);
  a.answerAll();
  EXPECT_TRUE(a.media.isAllOnHold());
  // A later opposite request replaces the one waiting.
  ASSERT_TRUE(a.media.startAll(false));
  ASSERT_TRUE(a.media.hold());
  ASSERT_TRUE(a.media.startAll(false));
  a.factory.calls.clear();
  a.answerAll();
  EXPECT_TRUE(a.factory.calls.empty());
  EXPECT_TRUE(a.media.isAllStarted());
}

// On a task, as the plug-in runs a leg, with the endpoints answered from
// another thread: a configuration and a start sent together reach
// eSTARTED-eCONFIGURED whichever completion comes first.
TEST_F(VoipMediaTest, ConfigureAndStartAnsweredFromAnotherThreadInEitherOrder) {
  for (const bool startFirst : {false, true}) {
    SCOPED_TRACE(startFirst ? "start first" : "configuration first");
    VoipTestTask task;
    AnsweringThread engine(task);
    MediaLeg a("call-a");
    MediaLeg b("call-b");
    bool started = false;
    // The leg is used from inside the task, and the result leaves through a captured variable. The
    // test reads that variable right afterwards, so it relies on run returning once the function
    // has finished.
    ASSERT_TRUE(task.run([&] {
      configure(a, {"sendrecv"});
      negotiate(a, b);
      started = a.media.startAll(false);
    }));
    ASSERT_TRUE(started);
    std::vector<EndpointRequest> requests = engine.take(a);
    ASSERT_EQ(4U, requests.size());
    // Steps over pairs: entries 0 and 1 belong to rx, 2 and 3 to tx, each a configuration followed
    // by its start. Swapping within a pair reverses the completions of both directions.
    for (unsigned i = 0; i < 4; i += 2) {
      ASSERT_EQ(VoipOpStatusMediaEvent::eCONFIG, requests[i].operation);
      ASSERT_EQ(VoipOpStatusMediaEvent::eSTART, requests[i + 1].operation);
      if (startFirst) std::swap(requests[i], requests[i + 1]);
    }
    ASSERT_TRUE(engine.answer(a, requests));
    std::string text;
    // State is read on the task too, not on the test's own thread, so the reading cannot overlap
    // with the handling of a completion.
    ASSERT_TRUE(task.run([&] {
      text = a.streamText(0);
      started = a.media.isAllStarted();
    }));
    EXPECT_EQ(0U, text.find("Rx state: eSTARTED-eCONFIGURED\nTx state: eSTARTED-eCONFIGURED\n")) << text;
    EXPECT_TRUE(started);
  }
}

// A hold quickly followed by a resume, on a task with the endpoints
// answered from another thread (the stops in reverse order): the resume
// goes out when the stops complete and the streams end started.
TEST_F(VoipMediaTest, HoldThenResumeAnsweredFromAnotherThreadEndsStarted) {
  VoipTestTask task;
  AnsweringThread engine(task);
  MediaLeg& a = m_a;
  bool asked = false;
  ASSERT_TRUE(task.run([&] { startSendRecv(); }));
  // The leg has to be fully started first; a hold sent while starting would wait and no stop would
  // be found below.
  ASSERT_TRUE(engine.answer(a, engine.take(a)));
  ASSERT_TRUE(task.run([&] {
    a.factory.calls.clear();
    // Both requests are made in one run, so no completion can be handled between them and the
    // resume meets directions that are still stopping.
    asked = a.media.hold() && a.media.startAll(false);
  }));
  ASSERT_TRUE(asked);
  std::vector<EndpointRequest> stops = engine.take(a);
  ASSERT_EQ(2U, stops.size());
  // The stops were sent rx then tx and are answered tx then rx. Each start follows the completion
  // of its own direction, which is why the expected calls end with tx before rx.
  std::reverse(stops.begin(), stops.end());
  ASSERT_TRUE(engine.answer(a, stops));
  std::vector<std::string> calls;
  ASSERT_TRUE(task.run([&] { calls = a.factory.calls; }));
  EXPECT_EQ((std::vector<std::string>{"stop 0 rx", "stop 0 tx", "start 0 tx", "start 0 rx"}), calls);
  ASSERT_TRUE(engine.answer(a, engine.take(a)));
  bool started = false;
  ASSERT_TRUE(task.run([&] { started = a.media.isAllStarted(); }));
  EXPECT_TRUE(started);
}

// A's offer to B, B's answer back: what each sends the other receives.
TEST_F(VoipMediaTest, SelfLoopTransmitMatchesTheOtherReceive) {
  // Runs the 16 pairs of modes. B is configured with a mode of its own before it takes A's offer,
  // unlike the legs in most other tests, and its ports start at 6000 to keep the two sides apart.
  const char* modes[] = {"sendonly", "recvonly", "sendrecv", "inactive"};
  for (const char* modeA : modes) {
    for (const char* modeB : modes) {
      SCOPED_TRACE(std::string(modeA) + " to " + modeB);
      MediaLeg a("call-a");
      MediaLeg b("call-b");
      configure(a, {modeA});
      configure(b, {modeB}, 6000);
      negotiate(a, b);
      ASSERT_TRUE(a.media.startAll(false));
      ASSERT_TRUE(b.media.startAll(false));
      a.answerAll();
      b.answerAll();
      const VoipMediaStream& sa = *a.media.getStreams()[0];
      const VoipMediaStream& sb = *b.media.getStreams()[0];
      // Compared crosswise, since the address, port and payload that one side sends with must be
      // those the other listens with. The run states are compared likewise: a side must not send
      // while the other is not receiving.
      EXPECT_TRUE(sa.getTxConfig().isEqualTo(sb.getRxConfig()));
      EXPECT_TRUE(sb.getTxConfig().isEqualTo(sa.getRxConfig()));
      EXPECT_EQ(sa.getTxState().m_runState, sb.getRxState().m_runState);
      EXPECT_EQ(sb.getTxState().m_runState, sa.getRxState().m_runState);
      // Also true for pairs such as inactive with inactive, where no direction has to run.
      EXPECT_TRUE(a.media.isAllStarted());
      EXPECT_TRUE(b.media.isAllStarted());
    }
  }
}

TEST_F(VoipMediaTest, FillLegInfoWritesTheRemoteDirections) {
  MediaLeg b("call-b");
  ASSERT_EQ(VoipMedia::OfferIntake::TAKEN, b.media.setSdpOffer(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", "a=sendonly",
                                                        "m=audio 5002 RTP/AVP 0", "a=recvonly",
                                                        "m=audio 5004 RTP/AVP 0", "a=inactive"}))));
  EXPECT_EQ(3U, b.media.getStreams().size());
  EXPECT_TRUE(b.media.remoteHasMadeAnOffer());
  CallLegInfoImpl info;
  ASSERT_TRUE(b.media.fillLegInfo(info));
  std::string value;
  // In the order of the three offered streams: an offered sendonly is written as sendrecv, while
  // recvonly and inactive are written unchanged.
  const char* expected[] = {"sendrecv", "recvonly", "inactive"};
  for (unsigned n = 0; n < 3; ++n) {
    ASSERT_TRUE(info.getStringParameter(("media.rtp.stream" + std::to_string(n)).c_str(), value));
    EXPECT_EQ(expected[n], value);
  }

  MediaLeg c("call-c");
  // An INVITE without a body is taken as well. It carries no offer, yet the leg information still
  // describes one stream, as sendrecv.
  ASSERT_EQ(VoipMedia::OfferIntake::TAKEN, c.media.setSdpOffer(inviteWith("")));
  EXPECT_FALSE(c.media.remoteHasMadeAnOffer());
  CallLegInfoImpl noSdp;
  ASSERT_TRUE(c.media.fillLegInfo(noSdp));
  ASSERT_TRUE(noSdp.getStringParameter("media.rtp.stream0", value));
  EXPECT_EQ("sendrecv", value);
}

// What the endpoint configurations carry from the headers and the leg.
class EndpointConfigurations : public VoipMediaTest {
protected:
  // B answers an INVITE with those headers and From tag, its capacity asking
  // for the SIP details; the receive configuration it then sends.
  MediaEndpointConfig receiveConfig(const std::string& headers, const std::string& fromTag = "1928301774") {
    // This leg exists just to write a valid offer. The checks here are EXPECT and not ASSERT,
    // because ASSERT cannot be used in a function that returns a value.
    MediaLeg a("call-a");
    configure(a, {"sendrecv"});
    std::string offer;
    a.media.setUserAgentIPAddress("127.0.0.1");
    EXPECT_TRUE(a.media.generateSdpOffer(*m_config, offer));
    // Replaces the leg of an earlier call, so a test can call this several times without one
    // configuration leaking into the next.
    b = std::make_unique<MediaLeg>("call-b");
    EXPECT_EQ(VoipMedia::OfferIntake::TAKEN, b->media.setSdpOffer(inviteWith(offer, "application/sdp", headers, fromTag)));
    auto* capacity = new MediaEndpointCapacity(endpointCapacity());
    // These keys in the capacity ask for the details; the tests then read the values under the
    // same names in the configuration. The capacity is built by hand for that reason, where other
    // tests use giveCapacities.
    for (const char* key : {"get.sip.invite", "get.sip.quorvel.remote.callID", "sip.custom.header"}) {
      (*capacity)[key] = {ParameterValue(true)};
    }
    b->media.setCapacity(0, MediaEndpoint::RX_DIRECTION, capacity);
    EXPECT_TRUE(b->media.isSdpOfferValid(*m_config));
    EXPECT_TRUE(b->media.startAll(false));
    return b->factory.configs[{0, MediaEndpoint::RX_DIRECTION}];
  }
  static std::string text(const MediaEndpointConfig& config, const char* key) {
    std::string value;
    return config.getStringParameter(key, value) ? value : "<none>";
  }

  std::unique_ptr<MediaLeg> b;
};

TEST_F(EndpointConfigurations, RecordingFollowsTheLastRecordCallHeader) {
  // When the header is repeated, the last one decides: 1 then 0 gives off, 0 then yes gives on.
  // Without the header recording is off.
  EXPECT_FALSE(receiveConfig("Record-Call: 1\r\nRecord-Call: 0\r\n").recordingEnabled());
  EXPECT_TRUE(receiveConfig("Record-Call: 0\r\nRecord-Call: yes\r\n").recordingEnabled());
  EXPECT_FALSE(receiveConfig("").recordingEnabled());
  const MediaEndpointConfig config = receiveConfig("Recorder-Output-Id: call-42\r\nX-Site: north\r\n");
  EXPECT_EQ("call-42", text(config, "recording.output-id"));
  // Both extra headers arrive in one parameter, in message order and joined by a comma, including
  // the one that also sets the output id.
  EXPECT_EQ("Recorder-Output-Id: call-42, X-Site: north", text(config, "sip.custom.header"));
  EXPECT_NE(std::string::npos, text(config, "get.sip.invite").find("INVITE sip:bob@127.0.0.1 SIP/2.0"));
  EXPECT_EQ("<none>", text(config, "sip.out.cpa.enabled"));
  std::string address;
  EXPECT_TRUE(config.getStringParameter("IPv4 Address", address));
}

TEST_F(EndpointConfigurations, AnOutputIdThatCouldLeaveTheRecorderFolderIsNotPassedOn) {
  // Covers a slash, a backslash and two dots, each enough on its own to have the value dropped.
  // "x..y" shows that the dots count even with no separator beside them.
  for (const char* value : {"../etc/passwd", "a/b", "a\\\\b", "x..y"}) {
    SCOPED_TRACE(value);
    LogCapture log("quorvel.voip.VoipMedia", WARN);
    const MediaEndpointConfig config = receiveConfig(std::string("Recorder-Output-Id: ") + value + "\r\n");
    EXPECT_EQ("<none>", text(config, "recording.output-id"));
    // Exactly one warning: the drop is reported, and an otherwise normal message adds none.
    EXPECT_EQ(1U, log.messages(WARN).size());
  }
}

// The same rule for the leg information's copy of the header.
TEST_F(EndpointConfigurations, AnOutputIdFromTheLegInformationIsCheckedToo) {
  // A tab is refused as well, so the rule covers more than path characters. "rec-7" shows that an
  // ordinary id still gets through by this route.
  for (const auto& [value, passed] : {std::pair<const char*, const char*>{"a\tb", "<none>"}, {"rec-7", "rec-7"}}) {
    SCOPED_TRACE(passed);
    MediaLeg a("call-a");
    MediaLeg other("call-b");
    auto info = legInfoWith({"sendrecv"});
    info->setStringParameter("sip.in.header.Recorder-Output-Id", value);
    ASSERT_TRUE(a.media.configure(*info));
    a.giveCapacities(4000);
    negotiate(a, other);
    ASSERT_TRUE(a.media.startAll(false));
    // Read from the transmit configuration, whereas receiveConfig looks at the receive one: the id
    // is passed on for tx too.
    EXPECT_EQ(passed, text(a.factory.configs[{0, MediaEndpoint::TX_DIRECTION}], "recording.output-id"));
  }
}

TEST_F(EndpointConfigurations, TheRemoteCallIdComesFromTheFromTag) {
  // The id is the part between the prefix "qvrl-callid-" and the following "kv", so
  // "qvrl-callid-ab12kv77f3" gives "ab12". With no "kv" after the prefix the parameter is not set.
  // With nothing between the two it is set, but empty.
  const struct {
    const char* tag;
    const char* callId;
  } cases[] = {
      {"qvrl-callid-ab12kv77f3", "ab12"},
      {"qvrl-callid-ab12", "<none>"},
      {"kvqvrl-callid-ab12", "<none>"},
      {"qvrl-callid-kv77", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.callId, text(receiveConfig("", c.tag), "get.sip.quorvel.remote.callID"));
  }
}

TEST_F(EndpointConfigurations, CpaOnlyOnTheReceiveDirectionWhenEnabledAndRequested) {
  for (const bool enabled : {false, true}) {
    for (const bool requested : {false, true}) {
      SCOPED_TRACE(std::to_string(enabled) + std::to_string(requested));
      MediaLeg a("call-a");
      // Hides the fixture's member of the same name; this test does not use receiveConfig.
      MediaLeg b("call-b");
      auto info = legInfoWith({"sendrecv"});
      if (enabled) info->setStringParameter("sip.out.cpa.enabled", "true");
      ASSERT_TRUE(a.media.configure(*info));
      a.giveCapacities(4000);
      negotiate(a, b);
      ASSERT_TRUE(a.media.startAll(requested));
      const MediaEndpointConfig rx = a.factory.configs[{0, MediaEndpoint::RX_DIRECTION}];
      const MediaEndpointConfig tx = a.factory.configs[{0, MediaEndpoint::TX_DIRECTION}];
      bool cpa = false;
      // Both conditions are needed: the leg information enables it and the argument of startAll
      // requests it. Of the four combinations one sets the parameter, and then for rx alone. The
      // getter's return value tells whether it is set.
      EXPECT_EQ(enabled && requested, rx.getBoolParameter("sip.out.cpa.enabled", cpa));
      EXPECT_FALSE(tx.getBoolParameter("sip.out.cpa.enabled", cpa));
      // The ordinary media parameters must be there in both directions, whatever the two switches
      // say.
      for (const char* key : {"IPv4 Address", "UDP Port", "Payload type", "Payload size", "Rfc 2833 support",
                              "Rfc 2833 payload type"}) {
        EXPECT_TRUE(rx.parameterDefined(key)) << key;
        EXPECT_TRUE(tx.parameterDefined(key)) << key;
      }
    }
  }
}

}  // namespace
}  // namespace Quorvel::Testing
