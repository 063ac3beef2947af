/*
 * Takes Sdp and LocalSdpInfo through offers and answers and compares the written SDP, the stream
 * modes, the packet sizes and the log with fixed expectations. A local stream is filled from the
 * endpoint's capacity and the leg's configuration, for an answer also from one remote description,
 * and is then handed to the Sdp, which writes the text. The fixture's offer and answer run these
 * steps in order, and tests change m_capacity or m_config before calling them. Both share m_sdp,
 * so the version in the origin line goes on counting within a test.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::Testing;

using LocalPtr = CountedObjPtr<LocalSdpInfo, ReferenceCount>;

// The second number is the version, which equals the first in the first SDP a leg writes. It can
// be compared as a constant because the fixture hands fixedClock to its Sdp.
const std::string kOrigin = "o=Quorvel-Tech 1234567890 1234567890 IN IP4 127.0.0.1";

class SdpNegotiation : public SdpTest {
protected:
  // The offer of one stream of the typical endpoint, with that mode.
  bool offer(Media::StreamMode mode, std::string& text) {
    LocalPtr local(new LocalSdpInfo("127.0.0.1"));
    // Leaves before setLocalSdp, so a stream that could not be filled does not replace the one
    // m_sdp already has.
    if (!local->initLocalOffer(m_capacity, *m_config, mode)) return false;
    m_sdp.setLocalSdp({local});
    std::ostringstream out;
    const bool written = m_sdp.generateSdpOffer("127.0.0.1", out);
    text = out.str();
    return written;
  }
  // Reads the remote offer and answers each of its descriptions.
  bool answer(const std::string& remote, std::string& text, std::string* reasons = nullptr) {
    if (!m_sdp.initRemoteSdp(inviteWith(remote))) return false;
    Sdp::LocalSdpInfoVector locals;
    std::ostringstream why;
    for (const auto& description : m_sdp.getRemoteSdp()) {
      LocalPtr local(new LocalSdpInfo("127.0.0.1"));
      // True does not mean that the stream was accepted: a refused one also gets here, leaves its
      // reason in why and is written with port 0.
      if (!local->initLocalAnswer(m_capacity, *m_config, *description, why)) return false;
      // One local stream for each remote description, in the same order, so that the media
      // sections of the answer line up with those of the offer.
      locals.push_back(local);
    }
    if (reasons != nullptr) *reasons = why.str();
    m_sdp.setLocalSdp(locals);
    std::ostringstream out;
    const bool written = m_sdp.generateSdpAnswer("127.0.0.1", out);
    // Filled even when writing reports failure, since the text for a refused offer is checked too.
    text = out.str();
    return written;
  }
  const LocalSdpInfo& local(std::size_t i = 0) const { return *m_sdp.getLocalSdp().at(i); }

  MediaEndpointCapacity m_capacity = endpointCapacity();
  std::unique_ptr<TrieConfiguration> m_config = legConfig();
  Sdp m_sdp{&fixedClock};
};

// Three texts are written on one Sdp and their versions end in 890, 891 and 892, so offers and
// answers draw on the same counter.
TEST_F(SdpNegotiation, TheOfferIsExactAndTheNextLocalSdpHasTheNextVersion) {
  std::string text;
  ASSERT_TRUE(offer(Media::SENDRECV_MODE, text));
  EXPECT_EQ(crlf({"v=0", kOrigin, "s=SIP Call", "c=IN IP4 127.0.0.1", "t=0 0", "m=audio 4000 RTP/AVP 0 8 101",
                  "a=rtpmap:0 pcmu/8000", "a=rtpmap:8 pcma/8000", "a=rtpmap:101 telephone-event/8000",
                  "a=fmtp:101 0-16", "a=ptime:20", "a=sendrecv"}),
            text);
  ASSERT_TRUE(offer(Media::SENDRECV_MODE, text));
  EXPECT_NE(std::string::npos, text.find("o=Quorvel-Tech 1234567890 1234567891 IN IP4 127.0.0.1\r\n")) << text;
  // An answer on the same leg goes on counting.
  ASSERT_TRUE(answer(remoteSdp({"m=audio 5000 RTP/AVP 0"}), text));
  EXPECT_NE(std::string::npos, text.find("o=Quorvel-Tech 1234567890 1234567892 IN IP4 127.0.0.1\r\n")) << text;
}

// The remote order is 18 0 8 97. The endpoint has no 18, so 0 is the first common type, and 8 is
// left out although both sides have it. Telephone-event takes the remote number 97, not the 101
// used in local offers.
TEST_F(SdpNegotiation, TheAnswerTakesTheFirstCommonTypeInRemoteOrderAndTheRemoteTelephoneEvent) {
  std::string text;
  ASSERT_TRUE(answer(remoteSdp({"m=audio 5000 RTP/AVP 18 0 8 97", "a=rtpmap:97 telephone-event/8000", "a=ptime:30"}),
                     text));
  EXPECT_EQ(crlf({"v=0", kOrigin, "s=SIP Call", "c=IN IP4 127.0.0.1", "t=0 0", "m=audio 4000 RTP/AVP 0 97",
                  "a=rtpmap:0 pcmu/8000", "a=rtpmap:97 telephone-event/8000", "a=fmtp:97 0-16", "a=ptime:20",
                  "a=sendrecv"}),
            text);
  const Fallible<RtpMediaConfigData>& remote = local().getRemoteConfigData();
  ASSERT_TRUE(remote.valid());
  std::ostringstream config;
  remote.getConstRef().write(config);
  EXPECT_EQ("IP address: 127.0.0.2, UDP port: 5000, Payload type: 0, Payload size: 30, 2833 support: 1, 2833 type: 97",
            config.str());
  // The two directions keep separate sizes: 20 ms is what this side announces, while the remote
  // data above took the 30 of the peer's ptime.
  EXPECT_EQ(20u, local().getConfigData().getPayloadSizeMs());
  EXPECT_EQ(0u, local().getConfigData().getPayloadType());
}

TEST_F(SdpNegotiation, AnOfferWithoutTelephoneEventIsAnsweredWithoutIt) {
  std::string text;
  ASSERT_TRUE(answer(remoteSdp({"m=audio 5000 RTP/AVP 8"}), text));
  EXPECT_EQ(crlf({"v=0", kOrigin, "s=SIP Call", "c=IN IP4 127.0.0.1", "t=0 0", "m=audio 4000 RTP/AVP 8",
                  "a=rtpmap:8 pcma/8000", "a=ptime:20", "a=sendrecv"}),
            text);
}

TEST_F(SdpNegotiation, AnOfferedDirectionIsAnsweredWithItsMirror) {
  const struct {
    std::vector<std::string> media;
    const char* answered;
  } cases[] = {
      {{"m=audio 5000 RTP/AVP 0", "a=sendonly"}, "a=recvonly"},
      {{"m=audio 5000 RTP/AVP 0", "a=recvonly"}, "a=sendonly"},
      {{"m=audio 5000 RTP/AVP 0", "a=sendrecv"}, "a=sendrecv"},
      {{"m=audio 5000 RTP/AVP 0", "a=inactive"}, "a=inactive"},
      {{"m=audio 5000 RTP/AVP 0"}, "a=sendrecv"},
      {{"m=audio 5000 RTP/AVP 0", "c=IN IP4 0.0.0.0"}, "a=inactive"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(answer(remoteSdp(c.media), text)) << c.media.back();
    // The direction is the last attribute written, so the tail from the last "a=" is that line
    // alone. The comparison also fails if anything follows it.
    EXPECT_EQ(std::string(c.answered) + "\r\n", text.substr(text.rfind("a="))) << c.media.back();
  }
}

TEST_F(SdpNegotiation, AnAnsweredDirectionFollowsTheTableOrRefusesTheStream) {
  using namespace Media;
  const StreamMode X = UNKNOWN_MODE;
  // This order indexes both sides of the table. Offered sendrecv is row 2 and answered sendonly is
  // column 0, which gives recvonly: the peer only sends, so this side only receives. Offered
  // sendonly answered sendonly is X, because nobody would receive.
  const StreamMode modes[] = {SENDONLY_MODE, RECVONLY_MODE, SENDRECV_MODE, INACTIVE_MODE};
  // [offered][answered]
  const StreamMode expected[4][4] = {{X, SENDONLY_MODE, X, INACTIVE_MODE},
                                     {RECVONLY_MODE, X, X, INACTIVE_MODE},
                                     {RECVONLY_MODE, SENDONLY_MODE, SENDRECV_MODE, INACTIVE_MODE},
                                     {X, X, X, INACTIVE_MODE}};
  for (int offered = 0; offered < 4; ++offered) {
    for (int answered = 0; answered < 4; ++answered) {
      SCOPED_TRACE(std::string(getMediaModeString(modes[offered])) + " answered " + getMediaModeString(modes[answered]));
      std::string text;
      ASSERT_TRUE(offer(modes[offered], text));
      ASSERT_TRUE(m_sdp.initRemoteSdp(inviteWith(
          remoteSdp({"m=audio 5000 RTP/AVP 0", std::string("a=") + getMediaModeString(modes[answered])}))));
      LocalSdpInfo& stream = *m_sdp.getLocalSdp()[0];
      std::ostringstream reason;
      // Returns true for a refused combination as well. The refusal shows in isValid(), the reason
      // text and the missing remote configuration.
      ASSERT_TRUE(stream.setRemoteAnswer(*m_sdp.getRemoteSdp()[0], reason));
      if (expected[offered][answered] == X) {
        EXPECT_FALSE(stream.isValid());
        EXPECT_EQ(INACTIVE_MODE, stream.getStreamMode());
        EXPECT_EQ(std::string("Local and remote stream modes are incompatible. Local=") +
                      getMediaModeString(modes[offered]) + " Remote=" + getMediaModeString(modes[answered]),
                  reason.str());
        EXPECT_FALSE(stream.getRemoteConfigData().valid());
      } else {
        // An agreed inactive stream comes through here: it has the same mode as a refused one, but
        // stays valid and keeps its remote configuration.
        EXPECT_TRUE(stream.isValid());
        EXPECT_EQ(expected[offered][answered], stream.getStreamMode());
        EXPECT_EQ("", reason.str());
        EXPECT_TRUE(stream.getRemoteConfigData().valid());
      }
    }
  }
}

// Without the 2833 entry the first row is refused for its telephone-event, although type 0 is
// common. A refused section repeats the remote media line with only the port set to 0, so "5000/2"
// becomes "0/2".
TEST_F(SdpNegotiation, ARefusedStreamIsAnsweredWithPortZeroAndTheUserAgentAddress) {
  m_capacity.erase("Rfc 2833 support");
  const struct {
    std::vector<std::string> media;
    const char* refused;
    const char* reason;
  } cases[] = {
      {{"m=audio 5000 RTP/AVP 0 101", "a=rtpmap:101 telephone-event/8000"}, "m=audio 0 RTP/AVP 0 101",
       "Local media endpoint does not support RFC2833 and remote requested it"},
      {{"m=audio 5000/2 RTP/AVP 18 3"}, "m=audio 0/2 RTP/AVP 18 3",
       "Failed to find a RTP payload type supported by both local and remote SDPs"},
      {{"m=audio 5000 RTP/AVP 96"}, "m=audio 0 RTP/AVP 96", "Remote SDP is not valid, local SDP not filled"},
      {{"m=audio 0 RTP/AVP 0"}, "m=audio 0 RTP/AVP 0", "Remote SDP is not valid, local SDP not filled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media.front());
    LogCapture log("quorvel.voip", INFO);
    std::string text;
    std::string reasons;
    EXPECT_FALSE(answer(remoteSdp(c.media), text, &reasons));
    EXPECT_EQ(c.reason, reasons);
    // Compared from "s=" on, because the origin line before it has a new version in each row.
    EXPECT_EQ(crlf({"s=SIP Call", "t=0 0", c.refused, "c=IN IP4 127.0.0.1"}), text.substr(text.find("s=")));
    EXPECT_TRUE(anyMessageHas(log, INFO, "Remote SDP offer is invalid because not a single media description is "
                                         "supported"));
    // The fixture's answer does not call isSdpOfferValid first, so an offer without a usable
    // stream trips this assertion once, after which the text is still written.
    EXPECT_EQ(std::vector<std::string>{"Assertion failed (Invalid SDP offer in Sdp::generateSdpAnswer. "
                                       "isSdpOfferValid should be called to check that before) file=Sdp.cpp"},
              log.failedAssertions());
  }
}

// The fax section is refused and carries its own c= line, while the audio section relies on the
// session's. One usable stream is enough for the answer to succeed.
TEST_F(SdpNegotiation, OnlyTheUsableOfTwoSectionsGetsATopLevelConnection) {
  std::string text;
  ASSERT_TRUE(answer(remoteSdp({"m=image 5002 udptl t38", "m=audio 5000 RTP/AVP 8", "c=IN IP4 127.0.0.5"}), text));
  EXPECT_EQ(crlf({"v=0", kOrigin, "s=SIP Call", "c=IN IP4 127.0.0.1", "t=0 0", "m=image 0 udptl t38",
                  "c=IN IP4 127.0.0.1", "m=audio 4000 RTP/AVP 8", "a=rtpmap:8 pcma/8000", "a=ptime:20",
                  "a=sendrecv"}),
            text);
  // Written again, the same streams give the same sections.
  std::ostringstream again;
  ASSERT_TRUE(m_sdp.generateSdpAnswer("127.0.0.1", again));
  EXPECT_EQ(text.substr(text.find("s=")), again.str().substr(again.str().find("s=")));
}

// Names are matched without regard to case, ulaw and alaw stand for pcmu and pcma, and blanks or
// commas separate them. "PCMA, ulaw" gives 8 0, with 101 added last. G729 and gsm are known names
// the endpoint lacks, so they are skipped, and a name listed twice is offered twice.
TEST_F(SdpNegotiation, TheOfferedTypesAreTheConfiguredOnesTheEndpointHasInConfigurationOrder) {
  const struct {
    const char* encodings;
    const char* mLine;
  } cases[] = {{"pcmu G729 pcma", "m=audio 4000 RTP/AVP 0 8 101"},
               {"PCMA, ulaw", "m=audio 4000 RTP/AVP 8 0 101"},
               {"alaw alaw", "m=audio 4000 RTP/AVP 8 8 101"},
               {"G729 gsm pcma", "m=audio 4000 RTP/AVP 8 101"}};
  for (const auto& c : cases) {
    m_config = legConfig(c.encodings);
    std::string text;
    ASSERT_TRUE(offer(Media::SENDRECV_MODE, text)) << c.encodings;
    EXPECT_NE(std::string::npos, text.find(std::string(c.mLine) + "\r\n")) << c.encodings << "\n" << text;
  }
}

// One unknown name spoils the whole list: "pcmu opus" fails although pcmu alone would do. A known
// type the endpoint lacks fails only when nothing else is left, as with "G729" alone. Port 4001
// fails because its lowest bit is set.
TEST_F(SdpNegotiation, ALocalStreamThatCannotBeDescribedIsNotOffered) {
  const struct {
    const char* name;
    const char* encodings;
    const char* entryRemoved;
    int port;
    LogLevel level;
    std::string logged;
  } cases[] = {
      {"no encoding list", nullptr, nullptr, 4000, ERROR,
       "LocalSdpInfo::initLocal_i : failed to configure SIP media. Parameter quorvel.rtp.encodingList must be "
       "defined"},
      {"unknown encoding", "pcmu opus", nullptr, 4000, ERROR,
       "LocalSdpInfo::initLocal_i : failed to configure SIP media. Unable to parse pcmu opus into a valid non-empty "
       "list of supported RTP payloads"},
      {"no common type", "G729", nullptr, 4000, ERROR,
       "can't find a RTP payload type to offer. Mismatch between the media engine capabilities and the "
       "configuration"},
      {"odd port", "pcmu", nullptr, 4001, ERROR, "Assertion failed ((getPort() & 0x01) == 0)"},
      {"no port", "pcmu", "UDP Port", 4000, ERROR, "Assertion failed (found != notFound)"},
      {"no address", "pcmu", "IPv4 Address", 4000, ERROR, "Assertion failed (found != notFound)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quorvel.voip", DEBUG);
    m_config = legConfig(c.encodings);
    m_capacity = endpointCapacity();
    // Set before the removal below, otherwise the row without a port would get its entry back.
    m_capacity["UDP Port"] = {ParameterValue(c.port)};
    if (c.entryRemoved != nullptr) m_capacity.erase(c.entryRemoved);
    LocalSdpInfo local("127.0.0.1");
    EXPECT_FALSE(local.initLocalOffer(m_capacity, *m_config, Media::SENDRECV_MODE));
    EXPECT_FALSE(local.isValid());
    EXPECT_EQ(Media::INACTIVE_MODE, local.getStreamMode());
    EXPECT_TRUE(anyMessageHas(log, c.level, c.logged));
  }
  // The streams in the loop were not handed to m_sdp, so it still has no local stream here.
  LogCapture log("quorvel.voip");
  std::ostringstream out;
  EXPECT_FALSE(m_sdp.generateSdpOffer("127.0.0.1", out));
  EXPECT_EQ(std::vector<std::string>{"Assertion failed (! m_vLocalSdpInfo.empty()) file=Sdp.cpp"},
            log.failedAssertions());
}

// The size announced locally comes from the configuration, if the endpoint has it: from "40 30"
// with 20 and 30 available, 30 is taken. Otherwise it falls back to 20. The size towards the peer
// follows the remote ptime when the endpoint lists it, so 40 is taken from 20 and 40 but 30 is
// not. An endpoint that lists no sizes accepts the remote 30 as it is.
TEST_F(SdpNegotiation, PacketSizesFollowTheConfigurationTheEndpointAndThePeer) {
  const struct {
    const char* name;
    ParameterValue configured;
    std::vector<ParameterValue> capacitySizes;  // none: no "Payload size"
    const char* remotePtime;
    unsigned local;
    unsigned towardsRemote;
    LogLevel level;
    std::string logged;
  } cases[] = {
      {"configured size the endpoint has", ParameterValue(30), {20, 30}, nullptr, 30, 30, DEBUG, "config_payloads"},
      {"configured size the endpoint lacks", ParameterValue(30), {20, 40}, nullptr, 20, 20, WARN,
       "The configuration packet size (quorvel.media.rtp.packetSizeMs) is not supported by the media engine. "
       "Using 20ms"},
      {"unusable configured size", ParameterValue(25), {20, 40}, nullptr, 20, 20, DEBUG,
       "quorvel.media.rtp.packetSizeMs parameter is not correctly defined (25). Using a default of 20ms"},
      {"configured list", ParameterValue("40 30"), {20, 30}, nullptr, 30, 30, DEBUG, "config_payloads"},
      {"remote size the endpoint has", ParameterValue(20), {20, 40}, "40", 20, 40, DEBUG, "remote_payloads=0"},
      {"remote size the endpoint lacks", ParameterValue(20), {20, 40}, "30", 20, 20, DEBUG, "remote_payloads=0"},
      {"remote size with no endpoint sizes", ParameterValue(20), {}, "30", 20, 30, DEBUG, "remote_payloads=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("quorvel.voip", DEBUG);
    m_config = legConfig("pcmu", c.configured);
    // Started afresh in each row, since a row may have replaced or erased the sizes.
    m_capacity = endpointCapacity();
    if (c.capacitySizes.empty()) {
      m_capacity.erase("Payload size");
    } else {
      m_capacity["Payload size"] = ParameterValueVector(c.capacitySizes.begin(), c.capacitySizes.end());
    }
    std::vector<std::string> media = {"m=audio 5000 RTP/AVP 0"};
    if (c.remotePtime != nullptr) media.push_back(std::string("a=ptime:") + c.remotePtime);
    std::string text;
    ASSERT_TRUE(answer(remoteSdp(media), text));
    EXPECT_NE(std::string::npos, text.find("a=ptime:" + std::to_string(c.local) + "\r\n")) << text;
    EXPECT_EQ(c.towardsRemote, RtpMediaConfig(local().getRemoteConfigData().getConstRef()).getPayloadSizeMs());
    EXPECT_TRUE(anyMessageHas(log, c.level, c.logged));
  }
}

// The answer comes after the offer: what the offer read of the capacity is
// kept, whatever becomes of the capacity it was given.
TEST_F(SdpNegotiation, TheAnswerToAnOfferTakesItsPacketSizeWhenTheOfferedEndpointListsIt) {
  const struct {
    const char* name;
    std::vector<ParameterValue> capacitySizes;  // none: no "Payload size"
    const char* answeredPtime;
    unsigned towardsRemote;
  } cases[] = {
      {"listed", {20, 40}, "40", 40},
      {"not listed", {20, 40}, "30", 20},
      {"no endpoint sizes", {}, "30", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_capacity = endpointCapacity();
    if (c.capacitySizes.empty()) {
      m_capacity.erase("Payload size");
    } else {
      m_capacity["Payload size"] = ParameterValueVector(c.capacitySizes.begin(), c.capacitySizes.end());
    }
    std::string text;
    ASSERT_TRUE(offer(Media::SENDRECV_MODE, text));
    // From here on the sizes can come only from the stream itself. An answered 40 is still found
    // among 20 and 40, and an unlisted 30 still falls back to 20.
    m_capacity.clear();
    ASSERT_TRUE(m_sdp.initRemoteSdp(
        inviteWith(remoteSdp({"m=audio 5000 RTP/AVP 0", std::string("a=ptime:") + c.answeredPtime}))));
    LocalSdpInfo& stream = *m_sdp.getLocalSdp()[0];
    std::ostringstream reason;
    ASSERT_TRUE(stream.setRemoteAnswer(*m_sdp.getRemoteSdp()[0], reason));
    EXPECT_EQ("", reason.str());
    ASSERT_TRUE(stream.getRemoteConfigData().valid());
    EXPECT_EQ(c.towardsRemote, RtpMediaConfig(stream.getRemoteConfigData().getConstRef()).getPayloadSizeMs());
  }
}

// A missing telephone-event capability costs only a warning, and the offer goes out with 0 and 8.
// The line end after the 8 in the check proves that no 101 follows.
TEST_F(SdpNegotiation, ACapacityWithoutTelephoneEventOffersNone) {
  LogCapture log("quorvel.voip", WARN);
  m_capacity.erase("Rfc 2833 support");
  std::string text;
  ASSERT_TRUE(offer(Media::SENDONLY_MODE, text));
  EXPECT_NE(std::string::npos, text.find("m=audio 4000 RTP/AVP 0 8\r\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("telephone-event")) << text;
  EXPECT_NE(std::string::npos, text.find("a=sendonly\r\n")) << text;
  EXPECT_TRUE(log.contains(WARN, "Capacity does not contain 2833 support"));
}

}  // namespace
