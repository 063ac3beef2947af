// The media line and the attribute lines with their value objects.
#include <gtest/gtest.h>

#include "KvSdpAttributeField.h"
#include "KvSdpMediaField.h"
#include "KvSdpParseError.h"
#include "KvSdpRtpAttribute.h"
#include "KvTestSupport.h"

namespace {

KvHandle<KvSdpField> readSdpLine(const char* line) { return KvSdpField::sConstructFrom(*kvStreamOf(line)); }

std::string writtenSdp(const KvSerializable& object) {
  return kvWritten([&](KvOutputStream& out) { object.serialize(out); });
}

TEST(KvSdpMediaFieldTest, MediaLinesRoundTripOrFail) {
  struct Case {
    const char* line;
    const char* written;  // null: expect error
    const char* error;
  };
  // A port of 0 is valid but a port count of 0 after the slash is not. One blank behind the last
  // format is dropped on writing, whereas a doubled blank between the parts makes the line
  // incomplete.
  const Case cases[] = {
      {"m=audio 49170 RTP/AVP 0 8 97\r\n", "m=audio 49170 RTP/AVP 0 8 97\r\n", nullptr},
      {"m=audio 49170/2 RTP/AVP 0\r\n", "m=audio 49170/2 RTP/AVP 0\r\n", nullptr},
      {"m=audio 0 RTP/AVP 0\n", "m=audio 0 RTP/AVP 0\r\n", nullptr},
      {"m=audio 49170 RTP/AVP 0 8 \r\n", "m=audio 49170 RTP/AVP 0 8\r\n", nullptr},
      {"m=audio  49170 RTP/AVP 0\r\n", nullptr, "KvSdpMediaField::parse Incomplete Media Field"},
      {"m=audio 49170  RTP/AVP 0\r\n", nullptr, "KvSdpMediaField::parse Incomplete Media Field"},
      {"m=audio 49170 RTP/AVP\r\n", nullptr, "KvSdpMediaField::parse Incomplete Media Field"},
      {"m=\r\n", nullptr, "KvSdpMediaField::parse Incomplete Media Field"},
      {"m=audio 49170/0 RTP/AVP 0\r\n", nullptr, "Parse error in KvSdpMediaField::parse()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string written;
    // Reading and writing share one action; if either throws, the written text stays empty and is
    // compared only for cases without an error.
    const std::string thrown = kvThrown([&] { written = writtenSdp(*readSdpLine(c.line)); });
    EXPECT_EQ(thrown, c.error != nullptr ? c.error : "<nothing thrown>");
    if (c.error == nullptr) EXPECT_EQ(written, c.written);
  }
  // For an overlong port token only the exception's type is checked, and its text is left open.
  const std::string longPort = "m=audio " + std::string(256, '1') + " RTP/AVP 0\r\n";
  try {
    readSdpLine(longPort.c_str());
    ADD_FAILURE() << "a 256-character port token was read";
  } catch (KvHandle<KvException>& e) {
    EXPECT_NE(dynamic_cast<KvSdpParseError*>(e.get()), nullptr);
  }
}

TEST(KvSdpMediaFieldTest, PartsAndFormatList) {
  // The constructor takes the value without "m=", and a format listed twice is kept twice.
  KvSdpMediaField m("audio 49170 RTP/AVP 0 8 97 8\r\n");
  EXPECT_STREQ(m.getMediaType(), "audio");
  EXPECT_EQ(m.getPort(), 49170u);
  // A port without a slash gives a count of 0, not 1.
  EXPECT_EQ(m.getNumberOfPorts(), 0u);
  EXPECT_STREQ(m.getTransport(), "RTP/AVP");
  // Adding a format already in the list changes nothing. Removing takes out only its first
  // occurrence, so "0 8 97 8" becomes "0 97 8".
  m.addMediaFormat(8);
  EXPECT_EQ(kvText(m.getMediaFormats()), "0 8 97 8");
  m.removeMediaFormat(8);
  EXPECT_EQ(kvText(m.getMediaFormats()), "0 97 8");
  m.addMediaFormat(101);
  EXPECT_EQ(kvText(m.getMediaFormats()), "0 97 8 101");

  // The blank at the end must not be taken for a format numbered 0.
  KvSdpMediaField noZero("audio 1 RTP/AVP 8 \r\n");
  EXPECT_FALSE(noZero.isMediaFormatPresent(0));
  EXPECT_TRUE(noZero.isMediaFormatPresent(8));
}

TEST(KvSdpMediaFieldTest, AttributeLines) {
  // Without a colon there is no value at all, which hasValue tells apart from the empty value of
  // "x:" below. Both values are empty texts, so only that distinction lets the colon be written
  // back.
  KvHandle<KvSdpAttributeField> property(readSdpLine("a=sendrecv\r\n"));
  EXPECT_FALSE(property->hasValue());
  EXPECT_TRUE(property->getValue().empty());
  EXPECT_EQ(writtenSdp(*property), "a=sendrecv\r\n");

  KvHandle<KvSdpAttributeField> empty(readSdpLine("a=x:\r\n"));
  EXPECT_TRUE(empty->hasValue());
  EXPECT_TRUE(empty->getValue().empty());
  EXPECT_EQ(writtenSdp(*empty), "a=x:\r\n");

  // The name is matched by case: "RTPMAP" stays a plain attribute with its value kept as text.
  KvHandle<KvSdpAttributeField> upper(readSdpLine("a=RTPMAP:97 AMR/8000\r\n"));
  EXPECT_EQ(dynamic_cast<KvSdpRtpAttribute*>(upper->getAttribute().get()), nullptr);
  EXPECT_EQ(kvText(upper->getValue()), "97 AMR/8000");

  // An rtpmap without a value can be read, with payload type 0, but fails on writing because its
  // parts are missing.
  KvHandle<KvSdpAttributeField> bareRtpmap(readSdpLine("a=rtpmap:\r\n"));
  KvHandle<KvSdpRtpAttribute> bare(bareRtpmap->getAttribute());
  EXPECT_EQ(bare->getPayloadType(), 0u);
  EXPECT_EQ(kvThrown([&] { writtenSdp(*bareRtpmap); }), "KvSdpRtpAttribute::serialize() Incomplete Rtp Attribute Field");

  EXPECT_EQ(kvThrown([] { readSdpLine("a=\r\n"); }), "KvSdpAttributeField::parse Incomplete Attribute Field");
  // A field built without an attribute has nothing to write and throws.
  EXPECT_EQ(kvThrown([] { writtenSdp(KvSdpAttributeField()); }), "Serializing Invalid Attribute Field");
}

TEST(KvSdpMediaFieldTest, RtpmapValues) {
  struct Case {
    const char* value;
    unsigned payload;
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* parameters;
  };
  // What follows the second slash is a channel count if it is a number, as in "/1", and otherwise
  // encoding parameters, as in "/mode". The count is 0 when none was given.
  const Case cases[] = {
      {"0 PCMU/8000", 0, "PCMU", 8000, 0, ""},
      {"97 AMR/8000/1", 97, "AMR", 8000, 1, ""},
      {"98 X/16000/mode", 98, "X", 16000, 0, "mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    KvSdpRtpAttribute rtp(c.value);
    EXPECT_EQ(rtp.getPayloadType(), c.payload);
    EXPECT_STREQ(rtp.getEncodingName(), c.name);
    EXPECT_EQ(rtp.getClockRate(), c.rate);
    EXPECT_EQ(rtp.getNumberOfChannels(), c.channels);
    EXPECT_EQ(kvText(rtp.getEncodingParameters()), c.parameters);
    // The value put together from the parts must equal the text that was read.
    EXPECT_EQ(kvText(rtp.getValue()), c.value);
  }
  EXPECT_EQ(kvThrown([] { KvSdpRtpAttribute("97 AMR"); }), "RTP attribute encoding name: Slash not found or misplaced");
  // The leading space leaves no payload type in front of it, so the space counts as misplaced.
  EXPECT_EQ(kvThrown([] { KvSdpRtpAttribute(" AMR/8000"); }),
            "RTP attribute payload type: Space not found or misplaced");
}

TEST(KvSdpMediaFieldTest, ChangedClockRateShowsInValueAndLine) {
  KvHandle<KvSdpAttributeField> field(readSdpLine("a=rtpmap:97 AMR/8000/1\r\n"));
  // The handle refers to the field's own attribute object, so a rate set through it must show both
  // in the field's value and in its written line, with the channel count kept.
  KvHandle<KvSdpRtpAttribute> rtp(field->getAttribute());
  rtp->setClockRate(16000);
  EXPECT_EQ(kvText(field->getValue()), "97 AMR/16000/1");
  EXPECT_EQ(writtenSdp(*field), "a=rtpmap:97 AMR/16000/1\r\n");
}

}  // namespace
