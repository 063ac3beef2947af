// The SIP leg's work that needs no network: headers into the leg
// information, a received INFO into parameters, REFER validation, the Date
// header, the media-result relays and the BYE helper, and the last two
// states of both call-leg machines.
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/ParameterHashMap>

#include "CommonStateMachine.h"
#include "InStateMachine.h"
#include "KvWritten.h"
#include "OutStateMachine.h"
#include "SipCallEvents.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {
namespace {

// Checks the leg's message handling and the relay helpers by comparing results with tables of
// expected values. For the header, INFO and REFER tests, callRequest() writes a request as text,
// sipMessageOf() turns it into a message, and the leg or a static function of it does the work.
// The fixed head lines of callRequest() are themselves expected values in several rows, so
// changing them changes what the tests must find. The REFER tests also depend on the SdpTest
// fixture, which installs the scripted resolver, while the relay tests use RelayLeg and pass media
// events to a helper.
std::string legParameter(const CallLegInfo& info, const std::string& name) {
  // The marker stays when the parameter is missing, which keeps "not set" apart from "set to the
  // empty text"; the X-Empty row relies on that difference.
  std::string value = "<unset>";
  info.getStringParameter(name.c_str(), value);
  return value;
}

TSHandle<ROConfiguration> configWith(const std::map<std::string, int>& values) {
  auto* map = new ParameterHashMap;
  for (const auto& [name, value] : values) map->setIntParameter(name.c_str(), value);
  return TSHandle<ROConfiguration>(map);
}

// A request of the call with the given head lines and body.
std::string callRequest(const std::string& method, const std::string& headers, const std::string& body = "") {
  // Extra header lines go between CSeq and Content-Length, so each must bring its own line end,
  // and a second Via lands after the fixed one. Content-Length is computed from the body:
  // "Signal=1" gives 8, and no body gives 0.
  return method + " sip:gw@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\n"
         "Max-Forwards: 70\r\n"
         "To: Gateway <sip:gw@127.0.0.1>;tag=gw1\r\n"
         "From: Alice <sip:alice@127.0.0.1;user=phone>;tag=peer\r\n"
         "Call-ID: legtest@127.0.0.1\r\n"
         "CSeq: 2 " + method + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(SipLegHeaders, HeadersOfAMessageBecomeLegInformation) {
  struct Case {
    const char* name;
    std::string headers;
    // Chooses the function under test: true for the headers the leg handles as known ones, false
    // for those copied under whatever name they carry.
    bool known;
    std::string parameter;
    std::string value;
  };
  // Rows with no extra headers read values from the fixed head of callRequest(). Repeated headers
  // differ by kind: two Via lines are joined, with a line end and "Via: " between them so that the
  // value can be written out again as two header lines, whereas of two X-Tag lines the later
  // replaces the earlier.
  const std::vector<Case> cases = {
      {"two Via: the first value, then the second line", "Via: SIP/2.0/UDP 127.0.0.2:5080;branch=z9hG4bK-2\r\n", true,
       "sip.in.header.Via",
       "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1\r\nVia: SIP/2.0/UDP 127.0.0.2:5080;branch=z9hG4bK-2"},
      {"one Contact: exactly its value", "Contact: <sip:alice@127.0.0.1:5070>\r\n", true, "sip.in.header.Contact",
       "<sip:alice@127.0.0.1:5070>"},
      {"Call-ID", "", true, "sip.in.header.Call-ID", "legtest@127.0.0.1"},
      {"CSeq", "", true, "sip.in.header.CSeq", "2 INFO"},
      {"Max-Forwards, which the routed INVITE counts down from", "", true, "sip.in.header.Max-Forwards", "70"},
      {"an unmodelled header by its own name", "X-Account: 42\r\n", false, "sip.in.header.X-Account", "42"},
      {"the later of two wins", "X-Tag: one\r\nX-Tag: two\r\n", false, "sip.in.header.X-Tag", "two"},
      {"an empty value gives the empty text", "X-Empty:\r\n", false, "sip.in.header.X-Empty", ""},
  };
  RecordingEndpointFactory factory;
  MediaOnlyLeg leg(factory);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KvHandle<KvSipMessage> message = sipMessageOf(callRequest("INFO", c.headers));
    // Stops before a nil message reaches the leg, so a parsing failure is not mistaken for a wrong
    // header value.
    ASSERT_FALSE(message.isNil());
    // New for each row, so a parameter left by an earlier row cannot satisfy this one; the leg
    // itself is shared.
    CallLegInfoImpl info;
    if (c.known) {
      EXPECT_TRUE(leg.fillInLegInfoFromKnownHeaders(message, info));
    } else {
      EXPECT_TRUE(SipLeg::fillInLegInfoFromUnknownHeaders(message, info));
    }
    EXPECT_EQ(c.value, legParameter(info, c.parameter));
  }
}

using NamedValues = std::vector<std::pair<std::string, std::string>>;

// Keeps a list of pairs, not a map, so that order and duplicates count in the comparison. A null
// value becomes the empty text, because a std::string must not be built from a null pointer.
NamedValues namedValues(const std::vector<Parameter>& parameters) {
  NamedValues values;
  for (const Parameter& parameter : parameters) {
    const char* value = parameter.getValue();
    values.emplace_back(parameter.getName(), value != nullptr ? value : "");
  }
  return values;
}

// The expected order is the extra headers, then Content-Type without its charset parameter, then
// the body under the name "body". The fixed head lines, such as Via and CSeq, must not show up:
// the last row sends them all and expects an empty list.
TEST(SipLegInfo, AReceivedInfoBecomesParametersInMessageOrder) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    NamedValues expected;
  };
  const std::vector<Case> cases = {
      {"header, Content-Type and body", "X-Digit: 5\r\nContent-Type: application/dtmf-relay;charset=utf-8\r\n",
       "Signal=5\r\nDuration=160\r\n",
       {{"X-Digit", "5"}, {"Content-Type", "application/dtmf-relay"}, {"body", "Signal=5\r\nDuration=160\r\n"}}},
      {"a body without Content-Type", "", "Signal=1", {{"body", "Signal=1"}}},
      {"two headers, no body", "X-One: 1\r\nX-Two: 2\r\n", "", {{"X-One", "1"}, {"X-Two", "2"}}},
      {"nothing", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function returns a raw pointer that the caller has to delete, hence the unique_ptr.
    const std::unique_ptr<std::vector<Parameter>> content(
        SipInfoMsgContent::getNewInfoMsgContent(KvHandle<KvSipRequest>(sipMessageOf(callRequest("INFO", c.headers, c.body)))));
    // An INFO with nothing to report must still give an empty list, not a null pointer.
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(c.expected, namedValues(*content));
  }
}

class SipLegRefer : public SdpTest {
protected:
  // The look-up time-out is the leg's, read from its configuration.
  void expectRefer(const KvHandle<KvSipRequest>& refer, unsigned status, int timeoutMs = 20000) {
    RecordingEndpointFactory factory;
    // The time-out goes into this leg's own configuration, so a row can shorten it without
    // touching the global value set by the fixture.
    MediaOnlyLeg leg(factory, configWith({{kTimeoutParameter, timeoutMs}}));
    SipLeg::ReferTarget target;
    // A marker to prove that a refused REFER leaves the target's To address as it was; with status
    // 202 it must be overwritten.
    target.toURI = "untouched";
    EXPECT_EQ(status, leg.validateRefer(refer, target));
    if (status != 202) EXPECT_EQ("untouched", target.toURI);
    m_target = target;
  }

  // Copied out of expectRefer() on each call, since the leg and the local target are gone when it
  // returns.
  SipLeg::ReferTarget m_target;
};

// Each refusal is checked by status and by log line together, because neither is enough alone: 400
// stands for three different causes here, and the first two rows share one line.
TEST_F(SipLegRefer, EachReferIsAnsweredByItsOwnStatus) {
  struct Case {
    const char* name;
    // A lone "-" passes a nil handle, while the empty text sends a real REFER that lacks Refer-To.
    // The first is answered by 500, the second by 400.
    std::string headers;   // none: no request at all
    bool hold;             // the resolver answers only after the time-out
    unsigned status;
    LogLevel level;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no request", "-", false, 500, WARN, "REFER request does not exists"},
      {"no Refer-To", "", false, 400, WARN, "REFER request does not exists"},
      {"no complete SIP URL", "Refer-To: <tel:+15551234>\r\n", false, 484, WARN,
       "REFER-TO URL Address Incomplete.  Possible cause: Missing 'sip:'"},
      {"an unknown host", "Refer-To: <sip:carol@nowhere.example.com>\r\n", false, 400, WARN,
       "Could not resolve Refer-To host \"nowhere.example.com\" to an IP Address. The "
       "quorvel.sip.getHostByNameTimeoutMs parameter value can be increased if the host name is valid and the timeout "
       "is due to network delay."},
      {"a host not resolved in time", "Refer-To: <sip:carol@gw.example.com>\r\n", true, 400, WARN,
       "quorvel.sip.getHostByNameTimeoutMs parameter value can be increased"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leg's lines and the malformed-message logger's.
    LogCapture log("quorvel", DEBUG);
    const KvHandle<KvSipRequest> refer =
        c.headers == "-" ? KvHandle<KvSipRequest>() : KvHandle<KvSipRequest>(sipMessageOf(callRequest("REFER", c.headers)));
    // Must come before the look-up starts. The held row then waits just 50 ms, while the others
    // get 20000 ms so that their answer has time to arrive.
    if (c.hold) m_resolver->hold();
    expectRefer(refer, c.status, c.hold ? 50 : 20000);
    // Lets the held look-up finish, so that the resolver does not hold back later rows.
    if (c.hold) m_resolver->release();
    EXPECT_TRUE(anyMessageHas(log, c.level, c.line));
    // A REFER that cannot be accepted is the peer's doing, so it may warn but must not log an
    // error.
    EXPECT_TRUE(log.messages(ERROR).empty());
  }
}

TEST_F(SipLegRefer, AnAcceptedReferGivesTheTargetWithItsParametersAndThePartiesWithoutTheirs) {
  expectRefer(KvHandle<KvSipRequest>(sipMessageOf(callRequest(
                  "REFER", "Refer-To: <sip:carol@gw.example.com;transport=udp?Replaces=abc%40host>\r\n"
                           "Referred-By: Bob <sip:bob@127.0.0.1;user=phone>\r\n"))),
              202);
  // The target keeps everything inside the angle brackets, and %40 stays escaped instead of
  // turning into "@".
  EXPECT_EQ("sip:carol@gw.example.com;transport=udp?Replaces=abc%40host", m_target.referToURL);
  // Here the user=phone parameter is dropped, as it is for the From address below, whose parameter
  // comes from callRequest().
  EXPECT_EQ("sip:bob@127.0.0.1", m_target.referredByURI);
  EXPECT_EQ("Bob", m_target.referredByDisplayName);
  EXPECT_EQ("sip:alice@127.0.0.1", m_target.fromURI);
  EXPECT_EQ("Alice", m_target.fromDisplayName);
  EXPECT_EQ("sip:gw@127.0.0.1", m_target.toURI);
  EXPECT_EQ("Gateway", m_target.toDisplayName);
}

// Only the form is checked, since the value depends on the moment of the run. The whole text must
// match, including two-digit fields with leading zeros and the closing line end.
TEST(SipLegDate, TheDateHeaderIsTheCurrentTimeInGmt) {
  const KvHandle<KvSipDateHeader> date = SipLeg::createDateHeader();
  ASSERT_FALSE(date.isNil());
  const std::string text = kvWritten(*date);
  EXPECT_TRUE(std::regex_match(text, std::regex("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                                "\\d{2}:\\d{2}:\\d{2} GMT\r\n")))
      << text;
}

// A leg whose media has one stream per mode.
struct RelayLeg {
  explicit RelayLeg(const std::vector<const char*>& modes) {
    // Null is passed where the end-state tests pass their machine: the relay tests call the media
    // directly and need nobody to be called back.
    leg.getMedia().initialize("relay-call", nullptr);
    EXPECT_TRUE(leg.getMedia().configure(*legInfoWith(modes)));
  }
  // Must stay declared before the leg, which is constructed from it and destroyed ahead of it.
  RecordingEndpointFactory factory;
  MediaOnlyLeg leg{factory};
};

// RX is the default because it is the direction the media accept in these tests; TX serves as the
// refused one. The new capacity is handed to the event.
VoipSetCapacityMediaEvent capacityEvent(unsigned streamId, MediaEndpoint::Direction direction = MediaEndpoint::RX_DIRECTION) {
  return VoipSetCapacityMediaEvent(streamId, direction, new MediaEndpointCapacity(endpointCapacity()));
}

TEST(SipLegRelays, ACapacityIsHandedOverOnceAndARefusedOneFailsTheRelay) {
  RelayLeg relay({"sendrecv"});
  CallbackHelper helper;
  LogCapture log("quorvel.voip.VoipStateMachine", WARN);
  const VoipSetCapacityMediaEvent refused = capacityEvent(0, MediaEndpoint::TX_DIRECTION);
  EXPECT_FALSE(helper.relayCapacityMediaEvent(refused, &relay.leg));
  // The refused TX capacity must not count as received, or a call could go on without the one it
  // needs.
  EXPECT_FALSE(relay.leg.getMedia().allCapacitiesReceived());
  const VoipSetCapacityMediaEvent event = capacityEvent(0);
  EXPECT_TRUE(helper.relayCapacityMediaEvent(event, &relay.leg));
  EXPECT_TRUE(relay.leg.getMedia().allCapacitiesReceived());
  // It is the event that is used up, not the stream: its capacity was handed over by the first
  // relay. A new event for a stream that already has a capacity is accepted, as the two-stream
  // test below shows.
  EXPECT_FALSE(helper.relayCapacityMediaEvent(event, &relay.leg));
  EXPECT_TRUE(anyMessageHas(log, WARN, "Media endpoint capacity not set "));
}

TEST(SipLegRelays, OnlyASuccessfulOperationReachesTheMedia) {
  struct Case {
    MediaEndpointCallback::EptOpStatus status;
    bool relayed;
  };
  for (const Case c : {Case{MediaEndpointCallback::EPT_OP_OK, true}, Case{MediaEndpointCallback::EPT_OP_FAILED, false}}) {
    SCOPED_TRACE(c.relayed);
    // Before the leg, whose media logger caches its level as it starts.
    LogCapture media("quorvel.voip.VoipMedia", TRACE);
    RelayLeg relay({"sendrecv"});
    CallbackHelper helper;
    const VoipOpStatusMediaEvent event(0, MediaEndpoint::RX_DIRECTION, VoipOpStatusMediaEvent::eSTART, c.status);
    EXPECT_EQ(c.relayed, helper.relayMediaOpEvent(event, &relay.leg));
    // The trace line proves that the media were really reached, or left alone, which the returned
    // flag alone would not show.
    EXPECT_EQ(c.relayed, anyMessageHas(media, TRACE, "relayMediaOpEvent"));
  }
}

// Replaces the final step with a counter and a recognizable next state, so a test can tell whether
// the step ran and how often.
class CountingCapacities : public GetAllCapacitiesCallbackHelper {
public:
  void finalExecution(std::string& nextState, SipLeg* /*leg*/) override {
    ++finals;
    nextState = "NEXT";
  }
  int finals = 0;
};

TEST(SipLegRelays, EveryCapacityOnceAllAreInRunsTheFinalStep) {
  RelayLeg relay({"sendrecv", "sendrecv"});
  CountingCapacities helper;
  std::string next = "WAITING";
  // Each pair is a stream and the total of final steps after it. Stream 0 alone leaves one of two
  // missing, so 0; stream 1 completes the set, so 1; stream 0 again finds the set still complete,
  // so the step runs a second time and the total is 2.
  const std::vector<std::pair<unsigned, int>> steps = {{0, 0}, {1, 1}, {0, 2}};
  for (const auto& [stream, finals] : steps) {
    const VoipSetCapacityMediaEvent event = capacityEvent(stream);
    EXPECT_TRUE(helper.relayCapacityMediaEvent(event, &relay.leg, next));
    EXPECT_EQ(finals, helper.finals);
  }
  EXPECT_EQ("NEXT", next);
  // A failed relay runs nothing.
  const VoipSetCapacityMediaEvent wrongWay = capacityEvent(1, MediaEndpoint::TX_DIRECTION);
  // All capacities are already in, so only the failed relay can keep the final step from running a
  // third time.
  EXPECT_FALSE(helper.relayCapacityMediaEvent(wrongWay, &relay.leg, next));
  EXPECT_EQ(2, helper.finals);
}

TEST(SipLegRelays, OnlyTheByeOfAnIncomingCallIsAnswered) {
  const bool abort = Assertion::getAbortOnAssert();
  Assertion::setAbortOnAssert(false);
  RelayLeg relay({"sendrecv"});
  // Shared by the NOTIFY and BYE rows, so the NOTIFY event carries a request whose method is BYE
  // and differs by its event type.
  const KvHandle<KvSipRequest> bye(sipMessageOf(callRequest("BYE", "")));
  const std::vector<std::pair<const char*, std::shared_ptr<VoipEvent>>> events = {
      {"a plain eBYE", std::make_shared<VoipEvent>(EventType::eBYE)},
      {"a NOTIFY of the call",
       std::make_shared<CallRequestEvent>(EventType::eNOTIFY, KvHandle<KvSipIncomingCall>(),
                                          KvHandle<KvSipServerTransaction>(), bye)},
      {"a BYE without its call",
       std::make_shared<CallRequestEvent>(EventType::eBYE, KvHandle<KvSipIncomingCall>(),
                                          KvHandle<KvSipServerTransaction>(), bye)},
      {"a response", std::make_shared<SipResponseEvent>(responseWith(200, "OK"))},
  };
  for (const auto& [name, event] : events) {
    SCOPED_TRACE(name);
    // False must come back, without a crash, for an event with no request, for one with a nil call
    // and for a response.
    EXPECT_FALSE(ByeHelper::respondToBye(*event, &relay.leg));
  }
  Assertion::setAbortOnAssert(abort);
}

}  // namespace
}  // namespace Quorvel::Testing
