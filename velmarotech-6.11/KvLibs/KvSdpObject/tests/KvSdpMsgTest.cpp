// Whole SDP bodies: reading, ordering, writing and building.
#include <gtest/gtest.h>

#include <quorvel/Assertion>

#include "KvByteArrayOutputStream.h"
#include "KvSdpMsg.h"
#include "KvSdpRtpAttribute.h"
#include "KvSdpParseError.h"
#include "KvTestSupport.h"

namespace {

const char* const kOffer =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=sendrecv\r\n";

std::string withLfOnly(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

std::string written(const KvSdpMsg& msg) {
  return kvWritten([&](KvOutputStream& out) { msg.serialize(out); });
}

unsigned chainLength(KvHandle<KvSdpField> field) {
  unsigned n = 0;
  for (; !field.isNil(); field = field->getNext()) ++n;
  return n;
}

// Assertions are reported, not fatal, while a test looks at them.
class KvSdpAssertionsReported : public ::testing::Test {
protected:
  void SetUp() override {
    m_Abort = Quorvel::Assertion::getAbortOnAssert();
    Quorvel::Assertion::setAbortOnAssert(false);
  }
  void TearDown() override { Quorvel::Assertion::setAbortOnAssert(m_Abort); }

private:
  bool m_Abort = false;
};

TEST(KvSdpMsgTest, OfferReadsIntoItsPartsAndWritesBackWithCrLf) {
  for (const std::string& text : {std::string(kOffer), withLfOnly(kOffer)}) {
    KvSdpMsg msg(text.c_str());
    unsigned sessionFields = 0;
    for (const char* letter : {"v", "o", "s", "i", "u", "e", "p", "c", "b", "z", "k", "a"}) {
      sessionFields += chainLength(msg.getField(letter));
    }
    EXPECT_EQ(sessionFields, 4u);
    ASSERT_FALSE(msg.getTimeDescription().isNil());
    EXPECT_TRUE(msg.getTimeDescription()->getNext().isNil());
    KvHandle<KvSdpMediaDescription> media = msg.getMediaDescription();
    ASSERT_FALSE(media.isNil());
    EXPECT_TRUE(media->getNext().isNil());
    KvHandle<KvSdpAttributeField> first(media->getField("a"));
    EXPECT_STREQ(first->getName(), "rtpmap");
    EXPECT_STREQ(KvHandle<KvSdpAttributeField>(first->getNext())->getName(), "sendrecv");
    EXPECT_STREQ(msg.getConnectionField()->getAddress(), "10.0.0.1");
    EXPECT_EQ(written(msg), kOffer);
  }
}

TEST(KvSdpMsgTest, SessionLinesAreWrittenInRfcOrder) {
  KvSdpMsg msg(
      "\r\n  v=0\n"
      "a=tool:x\n"
      "b=AS:64\n"
      "o=- 1 1 IN IP4 1.2.3.4\n"
      "s=x\n"
      "c=IN IP4 1.2.3.4\n"
      "t=0 0\n"
      "r=7d 1h 0 25h\n"
      "z=2882844526 -1h 2898848070 0\n"
      "k=prompt\n"
      "m=audio 1 RTP/AVP 0\n"
      "c=IN IP4 5.6.7.8\n"
      "a=ptime:20\n"
      "i=voice\n");
  EXPECT_EQ(written(msg),
            "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nc=IN IP4 1.2.3.4\r\nb=AS:64\r\n"
            "t=0 0\r\nr=7d 1h 0 25h\r\n"
            "z=2882844526 -1h 2898848070 0\r\nk=prompt\r\na=tool:x\r\n"
            "m=audio 1 RTP/AVP 0\r\ni=voice\r\nc=IN IP4 5.6.7.8\r\na=ptime:20\r\n");
}

// A body is written through a buffer of 1 KiB: lines that end past it, or
// are longer than it, come out whole and in order.
TEST(KvSdpMsgTest, BodiesLongerThanTheWriteBufferWriteBackWhole) {
  std::string text = kOffer;
  for (const size_t length : {1000, 3000, 7}) text += "a=x:" + std::string(length, 'k') + "\r\n";
  EXPECT_EQ(written(KvSdpMsg(text.c_str())), text);
}

// A body that cannot be written whole is written up to the line that fails,
// as a report of it shows.
TEST(KvSdpMsgTest, BodyWrittenUpToTheFailingLine) {
  KvSdpMsg msg("v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
  KvHandle<KvSdpAttributeField> rtpmap = msg.getMediaDescription()->getField("a");
  static_cast<KvSdpRtpAttribute*>(rtpmap->getAttribute().get())->setEncodingName(nullptr);
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  EXPECT_EQ(kvThrown([&] { msg.serialize(*out); }), "KvSdpRtpAttribute::serialize() Incomplete Rtp Attribute Field");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->toByteArray()->getBytes()), out->size()),
            "v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=rtpmap:");
}

// Common words share one text between bodies: a value changed in place in
// one body leaves the same word in another as read.
TEST(KvSdpMsgTest, SharedWordsStayAsReadInOtherBodies) {
  const char* const body = "v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=ptime:20\r\n";
  KvSdpMsg first(body);
  KvSdpMsg second(body);
  KvHandle<KvSdpAttributeField> ptime = first.getMediaDescription()->getField("a");
  KvString value = ptime->getValue();
  value.append("0");
  EXPECT_STREQ(value.c_str(), "200");
  KvHandle<KvSdpAttributeField> other = second.getMediaDescription()->getField("a");
  EXPECT_STREQ(other->getValue().c_str(), "20");
  EXPECT_EQ(written(second), body);
}

// Shared words are found by their length and first and last bytes: words
// that agree with one in all but a middle byte, or in all but length, are
// words of their own and are written as read.
TEST(KvSdpMsgTest, WordsNearSharedOnesAreWrittenAsRead) {
  for (const char* word : {"RTP/AXP", "RTP/SAXP", "RTP/AVPF", "1x1", "111", "1011", "0-1x", "telephone-evenT",
                           "sendrecx", "snedrecv", "IN4", "IP"}) {
    SCOPED_TRACE(word);
    const std::string body = std::string("v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 ") + word + " 0\r\na=" + word + "\r\n";
    EXPECT_EQ(written(KvSdpMsg(body.c_str())), body);
  }
}

// A line's end is looked for eight bytes at a time: it is found wherever
// it falls in a group of eight or after the last whole group, bytes near CR
// and LF in a value are no line end, and a CR alone stays in the line.
TEST(KvSdpMsgTest, LineEndsFoundAtEveryOffset) {
  // Each a bit away from CR or LF.
  const char kNear[] = {'\x8d', '\x8a', '\x0c', '\x0b', '\x0e'};
  std::string value;
  for (size_t length = 1; length <= 20; ++length) {
    value += length % 2 == 0 ? kNear[length / 2 % 5] : 'x';
    const std::string expected = "v=0\r\ns=" + value + "\r\nt=0 0\r\n";
    for (const char* end : {"\r\n", "\n", "\rz\r\n"}) {
      const std::string body = "v=0\r\ns=" + value + end + "t=0 0\r\n";
      SCOPED_TRACE(::testing::PrintToString(body));
      EXPECT_EQ(written(KvSdpMsg(body.c_str())), expected);
    }
    // The last line of a body, without a line end.
    EXPECT_EQ(written(KvSdpMsg(("v=0\r\nt=0 0\r\ns=" + value).c_str())), expected);
  }
}

// Lines of one letter keep their order when lines of other letters come
// between them, whether read or added.
TEST(KvSdpMsgTest, LinesOfALetterKeepTheirOrderAcrossOtherLetters) {
  const char* const body = "v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\na=one\r\nc=IN IP4 1.2.3.4\r\na=two\r\n"
                           "b=AS:64\r\na=three\r\n";
  EXPECT_EQ(written(KvSdpMsg(body)), "v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\nc=IN IP4 1.2.3.4\r\nb=AS:64\r\n"
                                     "a=one\r\na=two\r\na=three\r\n");
  KvSdpMediaDescription media;
  media.addField(new KvSdpAttributeField("one"));
  media.addField(new KvSdpBandwidthField("AS:64"));
  media.addField(new KvSdpAttributeField("two"));
  media.addField(new KvSdpAttributeField("three"));
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { media.serialize(out); }), "b=AS:64\r\na=one\r\na=two\r\na=three\r\n");
}

TEST(KvSdpMsgTest, SecondVersionLineAfterTimesJoinsTheSession) {
  KvSdpMsg msg("v=0\r\ns=x\r\nt=0 0\r\nv=1\r\na=x\r\nm=audio 1 RTP/AVP 0\r\n");
  const std::string text = "v=0\r\nv=1\r\ns=x\r\nt=0 0\r\na=x\r\nm=audio 1 RTP/AVP 0\r\n";
  EXPECT_EQ(written(msg), text);
  // Read again, the "v=" lines side by side keep the times after them (the
  // fuzzer's "v=1\nt=4 1\nv=0\ns= " lost its "t=" line so).
  EXPECT_EQ(written(KvSdpMsg(text.c_str())), text);
}

TEST(KvSdpMsgTest, BodyFailuresAndEndings) {
  EXPECT_EQ(kvThrown([] { KvSdpMsg("o=- 1 1 IN IP4 1.2.3.4\r\n"); }), "SDP Message does not begin with 'v'");
  try {
    KvSdpMsg msg("s=x\r\n");
    ADD_FAILURE();
  } catch (KvHandle<KvException>& e) {
    EXPECT_NE(dynamic_cast<KvSdpParseError*>(e.get()), nullptr);
  }
  EXPECT_EQ(kvThrown([] { KvSdpMsg("v=0\r\nx=1\r\n"); }),
            "field doesn't belong in this description type KvSdpDescription::addField()");

  KvSdpMsg noMedia("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=x\r\nt=0 0\r\n");
  EXPECT_TRUE(noMedia.getMediaDescription().isNil());
  EXPECT_FALSE(noMedia.getTimeDescription().isNil());

  // An unknown letter ends the media description and the reading.
  KvSdpMsg cut("v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\nx=1\r\nm=video 2 RTP/AVP 31\r\n");
  EXPECT_TRUE(cut.getMediaDescription()->getNext().isNil());

  // A field reads its own line only: a value followed by text without a
  // line end is refused, not written back as two lines that read
  // differently (the fuzzer's "v=0\nt=0 0v=0").
  for (const char* body : {"v=0\nt=0 0v=0", "v=0\r\ns=x\r\nt=0 0 s=y\r\n"}) {
    EXPECT_EQ(kvThrown([&] { KvSdpMsg{body}; }), "Text after the value of an SDP field") << body;
  }
  EXPECT_EQ(kvThrown([] { written(KvSdpMsg()); }), "Session Description is invalid in KvSdpMsg::serialize()");
  EXPECT_EQ(kvThrown([] { KvSdpMsg(nullptr).serialize(KvOutputStream::sGetDefault()); }),
            "Session Description is invalid in KvSdpMsg::serialize()");
}

TEST(KvSdpMsgTest, MediaDescriptionByPayloadType) {
  KvSdpMsg msg("v=0\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 8 101\r\nm=audio 2 RTP/AVP 0\r\n");
  KvHandle<KvSdpMediaDescription> second = msg.getMediaDescription(0);
  ASSERT_FALSE(second.isNil());
  EXPECT_EQ(second->getMediaField()->getPort(), 2u);
  EXPECT_EQ(msg.getMediaDescription(8)->getMediaField()->getPort(), 1u);
  EXPECT_TRUE(msg.getMediaDescription(99).isNil());
}

TEST(KvSdpMsgTest, DescriptionTakesOnlyItsOwnSingleLetters) {
  KvSdpMediaDescription media;
  // "ka" would pass a substring test of "micbka".
  for (const char* token : {"ka", "t", "o"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(kvThrown([&] { media.addField(new KvSdpUnusedField(token, "1")); }),
              "field doesn't belong in this description type KvSdpDescription::addField()");
  }
  media.addField(new KvSdpAttributeField("a:1"));
  media.addField(new KvSdpAttributeField("b:2"));
  EXPECT_EQ(chainLength(media.getField("a")), 2u);
  EXPECT_TRUE(media.checkForChangeFlag() == false);
  KvHandle<KvSdpAttributeField>(media.getField("a"))->setName("c");
  EXPECT_TRUE(media.checkForChangeFlag());
}

TEST_F(KvSdpAssertionsReported, BuiltMessageAndDescriptionLists) {
  KvHandle<KvSdpTimeDescription> time(new KvSdpTimeDescription(new KvSdpTimeField("0", "0"), nullptr));
  KvHandle<KvSdpMediaDescription> media(
      new KvSdpMediaDescription(new KvSdpMediaField("audio 4000 RTP/AVP 0"), new KvSdpAttributeField("sendrecv")));
  KvSdpMsg msg(new KvSdpOriginField("- 7 7 IN IP4 9.9.9.9"), new KvSdpSessionNameField("call"),
               KvHandle<KvSdpEmailField>(), new KvSdpConnectionField("IN", "IP4", "9.9.9.9"), time, media);
  EXPECT_EQ(kvThrown([&] { msg.addField(new KvSdpMediaField("audio 1 RTP/AVP 0")); }),
            "Attempting to insert invalid field at Session-level");
  msg.addField(new KvSdpAttributeField("tool:t"));
  KvHandle<KvSdpMediaDescription> video(new KvSdpMediaDescription(new KvSdpMediaField("video 4002 RTP/AVP 31"), nullptr));
  msg.addDescription(video);
  msg.addDescription(media);  // the head again: reported, not appended
  msg.addDescription(video);  // further down: reported, not appended
  EXPECT_EQ(written(msg),
            "v=0\r\no=- 7 7 IN IP4 9.9.9.9\r\ns=call\r\nc=IN IP4 9.9.9.9\r\nt=0 0\r\na=tool:t\r\n"
            "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\nm=video 4002 RTP/AVP 31\r\n");

  KvSdpSessionDescription session;
  EXPECT_EQ(kvThrown([&] { session.addDescription(new KvSdpSessionDescription); }),
            "trying to add unknown description in KvSdpSessionDescription::addDescription()");
}

}  // namespace
