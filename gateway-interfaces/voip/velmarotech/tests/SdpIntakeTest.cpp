/*
 * Feeds SDP bodies to Sdp::initRemoteSdp and checks what it leaves behind: the return value, the
 * remote descriptions, the kept message and the log. Descriptions are compared as text:
 * remoteState prints what the Sdp holds, and info builds the same text from plain values. An
 * unusable stream is still listed, as invalid, while a body that does not parse or a name that
 * does not resolve makes the intake return false. Host names go through the fixture's m_resolver,
 * whose events show which lookups were answered.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::Testing;

// One line per remote description: what SdpInfo prints, and the packet time.
std::string remoteState(const Sdp& sdp) {
  std::string state;
  for (const auto& info : sdp.getRemoteSdp()) {
    state += written(*info) + " ptime=" +
             (info->getPacketTimeMs().valid() ? std::to_string(info->getPacketTimeMs().getValue()) : "-") + "\n";
  }
  return state;
}

// Builds the line remoteState gives for one description, so a body with two streams expects two
// calls joined. The formats argument brings its own leading blanks and is empty when no format was
// accepted.
std::string info(unsigned port, const char* ip, const std::string& formats, const char* mode, unsigned dtmf,
                 unsigned payload, bool valid, const char* ptime) {
  return std::string("SdpInfo -->  Port:") + std::to_string(port) + "  IP:" + ip + formats + "  Mode:" + mode +
         "  DMTF support " + std::to_string(dtmf) + "  Payload:" + std::to_string(payload) + "  Valid:" +
         (valid ? "1" : "0") + " ptime=" + ptime + "\n";
}

class SdpIntake : public SdpTest {};

// The result is true in each of these rows: fax, unknown formats, port 0 or a missing address cost
// only the stream concerned, which stays listed with Valid:0 and mode inactive. The all-zero
// address differs, being inactive but Valid:1. With "0 x 8" reading stops at the x, so Format:0 is
// kept and 8 is lost.
TEST_F(SdpIntake, EachRemoteDescriptionIsReadAsTheFailureTableSays) {
  // Type 101 has no Format entry in the expected states. It shows as DMTF support 1 and
  // Payload:101 when an rtpmap line ties it to telephone-event, and both stay 0 without one.
  const std::string audio = "m=audio 5000 RTP/AVP 0 8 18 101";
  const std::string te = "a=rtpmap:101 telephone-event/8000";
  const struct {
    const char* name;
    std::string body;
    bool result;
    std::string state;
    LogLevel level;
    std::string logged;
  } cases[] = {
      {"typical", remoteSdp({audio, te, "a=fmtp:101 0-15", "a=ptime:30"}), true,
       info(5000, "127.0.0.2", "  Format:0  Format:8  Format:18", "sendrecv", 1, 101, true, "30"), DEBUG,
       "hSdpInfo=SdpInfo -->  Port:5000"},
      {"fax", remoteSdp({"m=image 5002 udptl t38"}), true, info(5002, "", "", "inactive", 0, 0, false, "-"), DEBUG,
       "SdpInfoVector::initFrom : FAX machine detected"},
      {"only dynamic formats", remoteSdp({"m=audio 5000 RTP/AVP 97 98", "a=rtpmap:97 iLBC/8000"}), true,
       info(5000, "", "", "inactive", 0, 0, false, "-"), DEBUG, "Media is not known for 97 98"},
      {"not RTP/AVP", remoteSdp({"m=audio 5000 RTP/SAVP 0"}), true, info(5000, "", "", "inactive", 0, 0, false, "-"),
       DEBUG, "Media is not known for 0"},
      {"unspecified address", remoteSdp({audio, "c=IN IP4 0.0.0.0"}), true,
       info(5000, "0.0.0.0", "  Format:0  Format:8  Format:18", "inactive", 0, 0, true, "-"), DEBUG, "hSdpInfo="},
      {"later direction wins", remoteSdp({audio, "a=sendonly", "a=RECVONLY", "a=X-unknown"}), true,
       info(5000, "127.0.0.2", "  Format:0  Format:8  Format:18", "recvonly", 0, 0, true, "-"), DEBUG, "hSdpInfo="},
      {"media c= over session c=", remoteSdp({audio, "c=IN IP4 127.0.0.9"}), true,
       info(5000, "127.0.0.9", "  Format:0  Format:8  Format:18", "sendrecv", 0, 0, true, "-"), DEBUG, "hSdpInfo="},
      {"telephone-event in capitals", remoteSdp({audio, "a=RTPMAP:101 TELEPHONE-EVENT/8000", "a=fmtp:101 0-16"}),
       true, info(5000, "127.0.0.2", "  Format:0  Format:8  Format:18", "sendrecv", 1, 101, true, "-"), DEBUG,
       "hSdpInfo="},
      {"not a number in the formats", remoteSdp({"m=audio 5000 RTP/AVP 0 x 8"}), true,
       info(5000, "127.0.0.2", "  Format:0", "sendrecv", 0, 0, true, "-"), WARN,
       "Some parse error in m=audio 5000 RTP/AVP 0 x 8\r\n"},
      {"disabled stream", remoteSdp({"m=audio 0 RTP/AVP 0"}), true, info(0, "", "  Format:0", "inactive", 0, 0,
                                                                         false, "-"),
       DEBUG, "Media is disabled (port 0) for 0"},
      {"no connection at all",
       crlf({"v=0", "o=peer 1 1 IN IP4 127.0.0.2", "s=-", "t=0 0", "m=audio 5000 RTP/AVP 8", "m=audio 5002 RTP/AVP 0",
             "c=IN IP4 127.0.0.3"}),
       true,
       info(5000, "", "  Format:8", "inactive", 0, 0, false, "-") +
           info(5002, "127.0.0.3", "  Format:0", "sendrecv", 0, 0, true, "-"),
       DEBUG, "No connection address for 8"},
      {"host name", remoteSdp({audio, "c=IN IP4 gw.example.com"}), true,
       info(5000, "10.1.2.3", "  Format:0  Format:8  Format:18", "sendrecv", 0, 0, true, "-"), DEBUG, "hSdpInfo="},
      {"no media", remoteSdp({}), true, "", DEBUG, "Parsing the following sdp:v=0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quorvel.voip", DEBUG);
    Sdp sdp;
    EXPECT_EQ(c.result, sdp.initRemoteSdp(inviteWith(c.body)));
    EXPECT_EQ(c.state, remoteState(sdp));
    // The parsed message is kept even when it yields no usable stream, as in the fax row, or no
    // stream at all, as in the row without media.
    EXPECT_FALSE(sdp.getRemoteSdpMsg().isNil());
    EXPECT_TRUE(anyMessageHas(log, c.level, c.logged));
    EXPECT_TRUE(log.failedAssertions().empty());
  }
}

// A bad packet time does not fail the intake, it only leaves the value unset. "20.5" is read up to
// the point and gives 20, "-20" and "0" are not positive, and 99999999999 is beyond the 4294967295
// a 32-bit unsigned can hold.
TEST_F(SdpIntake, APacketTimeIsTakenOnlyWhenItIsAPositiveNumberThatFits) {
  const struct {
    const char* value;
    const char* ptime;
  } cases[] = {{"30", "30"}, {"20.5", "20"}, {"-20", "-"}, {"0", "-"}, {"abc", "-"}, {"99999999999", "-"}, {"", "-"}};
  for (const auto& c : cases) {
    Sdp sdp;
    ASSERT_TRUE(sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", std::string("a=ptime:") + c.value}))))
        << c.value;
    ASSERT_EQ(1u, sdp.getRemoteSdp().size());
    const Fallible<unsigned>& ptime = sdp.getRemoteSdp()[0]->getPacketTimeMs();
    EXPECT_EQ(c.ptime, ptime.valid() ? std::to_string(ptime.getValue()) : "-") << c.value;
  }
}

// One Sdp lives through the whole test, so each row is tried against the state of the first
// intake. A message without SDP counts as success with nothing to do, while SDP that does not
// parse returns false.
TEST_F(SdpIntake, WithoutAnSdpBodyTheRemoteStateStaysAndABadBodyChangesNothing) {
  Sdp sdp;
  ASSERT_TRUE(sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0"}))));
  const KvHandle<KvSdpMsg> before = sdp.getRemoteSdpMsg();
  const std::string state = remoteState(sdp);
  // The text/plain row carries valid SDP with another port, 6000, so reading it despite its type
  // would show up in the state.
  const struct {
    std::string body;
    std::string type;
    bool result;
  } cases[] = {{"", "application/sdp", true},
               {remoteSdp({"m=audio 6000 RTP/AVP 8"}), "text/plain", true},
               {"garbage", "application/sdp", false},
               {"v=0\r\nc=IN\r\n", "application/sdp", false}};
  for (const auto& c : cases) {
    LogCapture log("quorvel.voip", DEBUG);
    LogCapture malformed("quorvel.sip.message.malformed", DEBUG);
    EXPECT_EQ(c.result, sdp.initRemoteSdp(inviteWith(c.body, c.type))) << c.body;
    EXPECT_EQ(before.get(), sdp.getRemoteSdpMsg().get()) << c.body;
    EXPECT_EQ(state, remoteState(sdp)) << c.body;
    if (c.result) {
      EXPECT_TRUE(log.contains(DEBUG, "No SDP present in message")) << c.body;
    } else {
      EXPECT_TRUE(malformed.contains(WARN, "Invalid SDP : " + c.body)) << c.body;
      EXPECT_TRUE(log.messages(ERROR).empty()) << c.body;
      EXPECT_TRUE(anyMessageHas(log, DEBUG, "Exception occured: ")) << c.body;
    }
  }
  // The media type is compared without regard to case.
  EXPECT_TRUE(sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 6000 RTP/AVP 8"}), "APPLICATION/SDP")));
  EXPECT_NE(before.get(), sdp.getRemoteSdpMsg().get());
  EXPECT_TRUE(sdp.clearRemoteSdp());
  EXPECT_TRUE(sdp.getRemoteSdpMsg().isNil());
  EXPECT_TRUE(sdp.getRemoteSdp().empty());
}

TEST_F(SdpIntake, ANilMessageIsReported) {
  LogCapture log("quorvel.voip");
  Sdp sdp;
  EXPECT_FALSE(sdp.initRemoteSdp(KvHandle<KvSipMessage>()));
  EXPECT_EQ(std::vector<std::string>{"Assertion failed (!in_hMsg.isNil()) file=Sdp.cpp"}, log.failedAssertions());
}

TEST_F(SdpIntake, ATrailingBlankInTheAddressIsTrimmedAndReportedOnce) {
  // The event is logged under a child of this logger, and the capture on the parent sees it.
  LogCapture log("quorvel.sip.UAInterop", INFO);
  Sdp sdp;
  ASSERT_TRUE(sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", "c=IN IP4 127.0.0.7 "}))));
  EXPECT_STREQ("127.0.0.7", sdp.getRemoteSdp()[0]->getIPAddress());
  const std::vector<CapturedEvent> events = log.events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("quorvel.sip.UAInterop.SDPConnectionAddressExtraWhitespace", events[0].logger);
  EXPECT_EQ("Received connection address in SDP \"127.0.0.7 \" contains extra whitespaces. It is supported but "
            "not compliant with the BNF grammar of RFC 2327",
            events[0].message);
}

// Streams are read in order: the first uses the session address and is stored, then the lookup for
// the second fails and ends the intake. A false result therefore does not mean an empty list.
TEST_F(SdpIntake, AnUnresolvedNameFailsTheIntakeAndKeepsTheDescriptionsBefore) {
  LogCapture log("quorvel.voip.Sdp", INFO);
  Sdp sdp;
  EXPECT_FALSE(sdp.initRemoteSdp(
      inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", "m=audio 5002 RTP/AVP 8", "c=IN IP4 nowhere.example.com"}))));
  ASSERT_EQ(1u, sdp.getRemoteSdp().size());
  EXPECT_EQ(5000u, sdp.getRemoteSdp()[0]->getPort());
  EXPECT_TRUE(anyMessageHas(log, INFO, "Failed to parse remote SDP :\nv=0\r\n"));
  EXPECT_TRUE(anyMessageHas(log, INFO, "\nReason : an exception was thrown : "));
  EXPECT_TRUE(anyMessageHas(log, INFO, "getHostByName failed on host nowhere.example.com"));
}

// The first two streams share the session's host name and the third has a literal address. The
// single resolver event shows that the name was looked up once for both and that the literal did
// not reach the resolver.
TEST_F(SdpIntake, EachConnectionNameIsLookedUpOnce) {
  Sdp sdp;
  ASSERT_TRUE(sdp.initRemoteSdp(inviteWith(crlf({"v=0", "o=peer 1 1 IN IP4 127.0.0.2", "s=-",
                                                 "c=IN IP4 gw.example.com", "t=0 0", "m=audio 5000 RTP/AVP 0",
                                                 "m=audio 5002 RTP/AVP 8", "m=audio 5004 RTP/AVP 18",
                                                 "c=IN IP4 127.0.0.4"}))));
  ASSERT_EQ(3u, sdp.getRemoteSdp().size());
  EXPECT_STREQ("10.1.2.3", sdp.getRemoteSdp()[0]->getIPAddress());
  EXPECT_STREQ("10.1.2.3", sdp.getRemoteSdp()[1]->getIPAddress());
  EXPECT_STREQ("127.0.0.4", sdp.getRemoteSdp()[2]->getIPAddress());
  EXPECT_EQ(std::vector<std::string>{"answered gw.example.com"}, m_resolver->events());
}

TEST_F(SdpIntake, AConnectionWithoutAddressFailsTheIntakeAndIsReportedAsFarAsItCanBeWritten) {
  LogCapture log("quorvel.voip.Sdp", INFO);
  Sdp sdp;
  EXPECT_FALSE(sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", "c=IN IP4 "}))));
  EXPECT_TRUE(sdp.getRemoteSdp().empty());
  EXPECT_TRUE(anyMessageHas(log, INFO, "Failed to parse remote SDP :\nv=0\r\n"));
}

TEST_F(SdpIntake, AHungLookupFailsAtTheLimitBeforeTheResolverAnswers) {
  ASSERT_TRUE(RWGlobalConfig::getInstance()->setIntParameter(kTimeoutParameter, 100));
  m_resolver->hold();
  Sdp sdp;
  const bool result = sdp.initRemoteSdp(inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", "c=IN IP4 gw.example.com"})));
  // Copied before release(), since the held lookup may add its answer once it is let go. An empty
  // copy shows that the intake returned without that answer.
  const std::vector<std::string> atReturn = m_resolver->events();
  // Released ahead of the checks, with no ASSERT since hold(), so a failing check cannot leave the
  // lookup held.
  m_resolver->release();
  EXPECT_FALSE(result);
  EXPECT_TRUE(atReturn.empty());
}

}  // namespace
