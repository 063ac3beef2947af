// The media-session model: streams from a remote body, the local body.
#include <gtest/gtest.h>

#include "KvMediaSession.h"
#include "KvTestSupport.h"

namespace {

// The body is a copy that ends with this call, so the session returned must not point into it.
KvHandle<KvMediaSession> sessionOf(std::string body) {
  return KvMediaSession::sCreateSession(body.data(), static_cast<unsigned>(body.size()));
}

// "number:name" of every codec, names empty when unknown.
std::string codecsOf(const KvMediaStream& stream) {
  std::string text;
  for (const KvCodecDescription& c : stream.getCodecs()) {
    text += (text.empty() ? "" : " ") + std::to_string(c.getCodecNo()) + ":" +
            (c.getCodecName() != nullptr ? c.getCodecName() : "");
  }
  return text;
}

const char* const kHead = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\n";

TEST(KvMediaSessionTest, CodecsFromFormatsAndRtpmapLines) {
  struct Case {
    const char* rtpmaps;
    const char* codecs;
  };
  // Formats without an rtpmap line come first and the mapped ones after them: with only 0 mapped
  // out of 0 8 101, the order becomes 8, 101, 0.
  const Case cases[] = {
      {"a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n",
       "0:PCMU 8:PCMA 101:telephone-event"},
      {"a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n", "0: 8: 101:telephone-event"},
      {"a=rtpmap:0 PCMU/8000\r\n", "8: 101: 0:PCMU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtpmaps);
    KvHandle<KvMediaSession> session = sessionOf(std::string(kHead) + "c=IN IP4 10.0.0.1\r\nt=0 0\r\n" +
                                                 "m=audio 49170 RTP/AVP 0 8 101\r\n" + c.rtpmaps);
    ASSERT_FALSE(session.isNil());
    ASSERT_EQ(session->getStreams().size(), 1u);
    const KvMediaStream& stream = *session->getStreams()[0];
    EXPECT_EQ(stream.getType(), KvMediaStream::AUDIO);
    EXPECT_EQ(stream.getPortNo(), 49170u);
    EXPECT_STREQ(stream.getInetAddress().getHostAddress(), "10.0.0.1");
    EXPECT_EQ(codecsOf(stream), c.codecs);
  }
}

TEST(KvMediaSessionTest, StreamsAddressesAndMissingParts) {
  KvHandle<KvMediaSession> two =
      sessionOf(std::string(kHead) + "t=0 0\r\nm=audio 4000 RTP/AVP 0\r\nm=foo 1 RTP/AVP 0\r\n"
                                     "m=video 4002 RTP/AVP 31\r\nc=IN IP4 10.0.0.7\r\n");
  ASSERT_EQ(two->getStreams().size(), 2u);  // the unknown media type is skipped
  // The video line is third in the body but second in the list, since a skipped line leaves no
  // gap.
  EXPECT_EQ(two->getStreams()[1]->getType(), KvMediaStream::VIDEO);
  EXPECT_EQ(two->getStreams()[1]->getPortNo(), 4002u);
  // No session-level "c=": the "o=" address; the media-level one is not used.
  EXPECT_STREQ(two->getStreams()[1]->getInetAddress().getHostAddress(), "10.0.0.9");

  // A "c=" line with an empty address counts as no address, so the one from the origin is expected
  // again.
  KvHandle<KvMediaSession> emptyAddress =
      sessionOf(std::string(kHead) + "c=IN IP4 \r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n");
  EXPECT_STREQ(emptyAddress->getStreams()[0]->getInetAddress().getHostAddress(), "10.0.0.9");

  EXPECT_EQ(kvThrown([] { sessionOf("v=0\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"); }),
            "Invalid SDP Message, both Connection field  and Origin Field are missing\n");
  // A body without media, a null body and an empty one give a nil handle, whereas the missing
  // address above throws.
  EXPECT_TRUE(sessionOf(std::string(kHead) + "t=0 0\r\n").isNil());
  EXPECT_TRUE(KvMediaSession::sCreateSession(nullptr, 10).isNil());
  EXPECT_TRUE(sessionOf("").isNil());
}

// Replaces the clock and the local address with fixed sources, so that a generated body can be
// compared byte for byte.
class KvMediaSessionLocalBody : public ::testing::Test {
protected:
  // Appears in the "o=" line as both id and version, and in the "t=" line as the start time.
  static uint64_t fixedSeconds() { return 1700000000; }
  static KvInetAddress fixedLocal() {
    KvInetAddress local;
    local.initFromAddress("192.168.1.5");
    return local;
  }
  // The source the session asks, counting its look-ups.
  static KvInetAddress countedLocal() {
    ++s_Lookups;
    return fixedLocal();
  }
  void SetUp() override {
    // The counter is static and would otherwise carry over from one test to the next.
    s_Lookups = 0;
    KvMediaSession::sSetLocalSources(fixedSeconds, countedLocal);
  }
  // Takes the fixture's functions out again, so that they do not stay installed for other tests.
  void TearDown() override { KvMediaSession::sSetLocalSources(nullptr, nullptr); }

  // Static because the look-up source is a plain function without a fixture object to count in.
  static inline int s_Lookups = 0;
};

TEST_F(KvMediaSessionLocalBody, LinesAreExactAndRebuiltAfterAddStream) {
  KvHandle<KvMediaStream> audio(new KvMediaStream(KvMediaStream::AUDIO, 49170, fixedLocal()));
  audio->addCodec(KvCodecDescription(0, "PCMU"));
  // A codec without a name is listed in the "m=" line but gets no rtpmap line.
  audio->addCodec(KvCodecDescription(101, nullptr));
  KvHandle<KvMediaSession> session(new KvMediaSession(audio));
  const std::string head =
      "v=0\r\no=user 1700000000 1700000000 IN IP4 192.168.1.5\r\ns=SDP Media Session\r\n"
      "e=user@192.168.1.5\r\nt=1700000000 0\r\nc=IN IP4 192.168.1.5\r\n";
  const std::string audioLines = "m=audio 49170 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n";
  EXPECT_EQ(std::string(static_cast<const char*>(session->getBody())), head + audioLines);
  EXPECT_EQ(session->getBodyLength(), (head + audioLines).size());

  KvInetAddress other;
  other.initFromAddress("10.1.1.1");
  KvHandle<KvMediaStream> video(new KvMediaStream(KvMediaStream::VIDEO, 4002, other));
  video->addCodec(KvCodecDescription(31, "H261"));
  session->addStream(video);
  const std::string all = head + audioLines + "m=video 4002 RTP/AVP 31\r\nc=IN IP4 10.1.1.1\r\na=rtpmap:31 H261/8000\r\n";
  // The length is asked for before the body this time, so asking for it must already rebuild what
  // addStream made stale.
  EXPECT_EQ(session->getBodyLength(), all.size());
  EXPECT_EQ(std::string(static_cast<const char*>(session->getBody())), all);
  // One look-up belongs to the first body and one to the rebuilt one, although each was asked for
  // twice, once for its bytes and once for its length. The direct calls of fixedLocal are not
  // counted.
  EXPECT_EQ(2, s_Lookups) << "the local address is looked up once per body";
}

}  // namespace
