// Reading and writing of single SDP lines, letter by letter.
#include <gtest/gtest.h>

#include "KvSdpBandwidthField.h"
#include "KvSdpConnectionField.h"
#include "KvSdpEmailField.h"
#include "KvSdpKeyField.h"
#include "KvSdpOriginField.h"
#include "KvSdpParseError.h"
#include "KvSdpPhoneField.h"
#include "KvSdpSessionNameField.h"
#include "KvSdpTimeField.h"
#include "KvSdpTimeZoneField.h"
#include "KvSdpUnusedField.h"
#include "KvTestSupport.h"

namespace {

struct LineCase {
  const char* line;     // as read, line end included
  const char* written;  // the line written back; null when writing fails
  const char* error;    // the failure while reading or writing; null for none
};

// The stream handle is a temporary released at the end of this statement, so the field cannot
// count on the caller to keep the stream.
KvHandle<KvSdpField> readLine(const char* line) { return KvSdpField::sConstructFrom(*kvStreamOf(line)); }

// The bytes of a text through a stream of another kind, one byte at a time.
class ByteByByteStream : public KvInputStream {
public:
  explicit ByteByByteStream(const char* text) : m_Source(kvStreamOf(text)) {}
  using KvInputStream::read;
  int read() override { return m_Source->read(); }
  unsigned available() override { return m_Source->available(); }
  // Claims mark support and passes mark and reset on, so a reader that looks ahead can step back
  // in the wrapped source.
  bool markSupported() override { return true; }
  void mark(unsigned limit) override { m_Source->mark(limit); }
  void reset() override { m_Source->reset(); }

private:
  KvHandle<KvByteArrayInputStream> m_Source;
};

// A field takes its line in place from a body's array, from a copy of it
// from any other stream: both read alike.
KvHandle<KvSdpField> readLineByteByByte(const char* line) {
  KvHandle<KvInputStream> stream(new ByteByByteStream(line));
  return KvSdpField::sConstructFrom(*stream);
}

std::string writtenLine(const KvHandle<KvSdpField>& field) {
  return kvWritten([&](KvOutputStream& out) { field->serialize(out); });
}

// Reads each line and writes it back, or expects the failure text.
void checkLines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    // Each case runs through both readers, and comparing the function pointer puts the one in use
    // into the trace.
    for (auto* read : {&readLine, &readLineByteByByte}) {
      SCOPED_TRACE(std::string(c.line) + (read == &readLine ? " (in place)" : " (copied)"));
      std::string written;
      // Reading and writing form one action, so the expected text may come from either: "v=" is
      // read without complaint and fails only in serialize.
      const std::string thrown = kvThrown([&] { written = writtenLine(read(c.line)); });
      if (c.error != nullptr) {
        EXPECT_EQ(thrown, c.error);
      } else {
        // kvThrown returns this marker when the action completes, so an unexpected exception shows
        // its own text in the report.
        EXPECT_EQ(thrown, "<nothing thrown>");
        EXPECT_EQ(written, c.written);
      }
    }
  }
}

// Whether the stack exception thrown by action is a KvSdpParseError.
bool throwsParseError(const std::function<void()>& action) {
  try {
    action();
  } catch (KvHandle<KvException>& exception) {
    // Exceptions travel as handles to the base type, so the catch clause cannot select the derived
    // one and the cast has to tell.
    return dynamic_cast<KvSdpParseError*>(exception.get()) != nullptr;
  }
  return false;
}

TEST(KvSdpFieldTest, SimpleLettersReadAndWriteBack) {
  // An empty value means different things by letter: "s=" is written back as "s=empty", while
  // "v=", "i=" and "u=" fail. A line that ends in LF alone is accepted and comes back with CR LF.
  checkLines({
      {"v=0\r\n", "v=0\r\n", nullptr},
      {"v=\r\n", nullptr, "KvSdpProtocolVersionField::serialize() Incomplete Protocol Version Field"},
      {"v=1a\r\n", nullptr, "KvSdpProtocolVersionField::parse()Invalid character in Sdp Protocol Version Field"},
      {"o=- 1 2 IN IP4 10.0.0.1\r\n", "o=- 1 2 IN IP4 10.0.0.1\r\n", nullptr},
      {"o=- 1 2 IN IP4\r\n", nullptr, "KvSdpOriginField::serialize() Incomplete Origin Field"},
      {"s=\r\n", "s=empty\r\n", nullptr},
      {"s=Talk\r\n", "s=Talk\r\n", nullptr},
      {"i=\r\n", nullptr, "KvSdpInformationField::parse() Empty Information Field"},
      {"i=About it\n", "i=About it\r\n", nullptr},
      {"u=\r\n", nullptr, "KvSdpUriField::serialize() Incomplete URI Field"},
      {"u=http://a/b\r\n", "u=http://a/b\r\n", nullptr},
      {"x=anything at all\r\n", "x=anything at all\r\n", nullptr},
      {"abcd=1\r\n", nullptr, "Invalid format generic SDP field in KvSdpField::sConstructFrom()"},
  });
}

TEST(KvSdpFieldTest, ConnectionKeepsAddressWholeAndNamesTheMissingPart) {
  // The first part missing gives the message: "c=IN" lacks both type and address and reports the
  // type, while "c=IN IP4" reports the address.
  checkLines({
      {"c=IN IP4 224.2.1.1/127/3\r\n", "c=IN IP4 224.2.1.1/127/3\r\n", nullptr},
      {"c=IN\r\n", nullptr, "KvSdpConnectionField::parse() Incomplete AddressType Field"},
      {"c=IN IP4\r\n", nullptr, "KvSdpConnectionField::parse() Incomplete Address Field"},
      {"c=\r\n", nullptr, "KvSdpConnectionField::parse() Incomplete Connection Field"},
  });
  KvHandle<KvSdpConnectionField> c(readLine("c=IN IP4 224.2.1.1/127/3\r\n"));
  EXPECT_STREQ(c->getAddress(), "224.2.1.1/127/3");
  // A single space counts as blank here, just as an empty text would.
  EXPECT_EQ(kvThrown([] { KvSdpConnectionField("IN", " ", "1.2.3.4"); }),
            "Error creating Connection field with blank Address Type");
}

TEST(KvSdpFieldTest, BandwidthAmountZeroOnlyAsSingleDigit) {
  // A bad amount and a missing colon have separate messages, so "AS:x" and "AS64" fail
  // differently.
  checkLines({
      {"b=AS:64\r\n", "b=AS:64\r\n", nullptr},
      {"b=AS:0\r\n", "b=AS:0\r\n", nullptr},
      {"b=AS:00\r\n", nullptr, "Invalid value for Amount in Bandwidth field"},
      {"b=AS:x\r\n", nullptr, "Invalid value for Amount in Bandwidth field"},
      {"b=AS64\r\n", nullptr, "KvSdpBandwidthField::parse() Invalid Bandwidth Field"},
  });
  // The message alone does not show the exception's type, which is therefore checked apart.
  EXPECT_TRUE(throwsParseError([] { readLine("b=AS64\r\n"); }));
}

TEST(KvSdpFieldTest, TimeNeedsOneBlankBetweenDigitRuns) {
  // The longest run accepted has 127 digits, so one of that length must round-trip and one digit
  // more must fail.
  const std::string digits128(128, '1');
  const std::string long128 = "t=" + digits128 + " 0\r\n";
  const std::string digits127 = "t=" + std::string(127, '2') + " 0\r\n";
  const std::string written127 = digits127;
  // The tab fails the check for a blank. With two blanks that check passes, the stop time is read
  // as an empty run, and the error comes from the text left over behind the value.
  checkLines({
      {"t=3034423619 3042462419\r\n", "t=3034423619 3042462419\r\n", nullptr},
      {"t=0 0\n", "t=0 0\r\n", nullptr},
      {"t=0\t0\r\n", nullptr, "KvSdpTimeField::Invalid Time Field"},
      {"t=0  0\r\n", nullptr, "Text after the value of an SDP field"},
      {"t=\r\n", nullptr, "KvSdpTimeField::parse Incomplete Time Field"},
      {long128.c_str(), nullptr, "KvSdpTimeField::Invalid Time Field"},
      {digits127.c_str(), written127.c_str(), nullptr},
  });
}

TEST(KvSdpFieldTest, TimeZonePairsNeedLineEndAndNoLastUnit) {
  // Without a line end the last offset meets the end of input, which has the message ending in 1.
  // In the "0h" case a CR stands where the unit needs a blank after it. The time 288284452 has
  // nine digits, one short of the minimum of ten.
  checkLines({
      {"z=2882844526 -1h 2898848070 0\r\n", "z=2882844526 -1h 2898848070 0\r\n", nullptr},
      {"z=2882844526 -1h 2898848070 0 2898848071 -2\n", "z=2882844526 -1h 2898848070 0 2898848071 -2\r\n", nullptr},
      {"z=2882844526 -1h 2898848070 0", nullptr, "KvSdpTimeField::Invalid Time Zone Field 1"},
      {"z=2882844526 -1h 2898848070 0h\r\n", nullptr, "KvSdpTimeField::Invalid Time Zone Field"},
      {"z=288284452 -1h\r\n", nullptr, "KvSdpTimeField::Invalid Time Zone Field"},
      {"z=\r\n", nullptr, "KvSdpTimeZoneField::parse() Incomplete Time Zone Field"},
  });
  KvHandle<KvSdpTimeZoneField> z(readLine("z=2882844526 -1h 2898848070 0 2898848071 -2\r\n"));
  EXPECT_EQ(kvText(z->getTimeZoneElements()), "2882844526 -1h 2898848070 0 2898848071 -2");
  // The setter does not check digit counts, so times that parse would refuse are stored. The four
  // words make two elements, "1 2" and "3 4".
  z->setTimeZoneElements("1 2 3 4");
  EXPECT_EQ(writtenLine(z), "z=1 2 3 4\r\n");
}

TEST(KvSdpFieldTest, KeyMethods) {
  // Method words must match whole, so "prompts" is refused although it begins with "prompt", and a
  // URI is given bare, without "uri:" before it.
  checkLines({
      {"k=prompt\r\n", "k=prompt\r\n", nullptr},
      {"k=clear:a:b\r\n", "k=clear:a:b\r\n", nullptr},
      {"k=base64:QUJD\r\n", "k=base64:QUJD\r\n", nullptr},
      {"k=http://keys.example/k1\r\n", "k=http://keys.example/k1\r\n", nullptr},
      {"k=uri:http://keys.example/k1\r\n", nullptr, "KvSdpKeyField::parse() Invalid Key Field"},
      {"k=prompts\r\n", nullptr, "KvSdpKeyField::parse() Invalid Key Field"},
  });
  // Only the first colon separates method from key; later ones belong to the key.
  KvHandle<KvSdpKeyField> k(readLine("k=clear:a:b\r\n"));
  EXPECT_STREQ(k->getMethod(), "clear");
  EXPECT_STREQ(k->getKey(), "a:b");
  // A bare URI is the method as a whole, colon included, and leaves the key null rather than
  // empty.
  KvHandle<KvSdpKeyField> uri(readLine("k=http://keys.example/k1\r\n"));
  EXPECT_STREQ(uri->getMethod(), "http://keys.example/k1");
  EXPECT_EQ(uri->getKey(), nullptr);
}

TEST(KvSdpFieldTest, EmailAndPhoneForms) {
  // Blanks around a plain email address are dropped, but a phone number may not end in one. An
  // opening angle bracket must be closed. A single digit passes without a plus sign, while "1 617
  // 555" does not, and two hyphens in a row are refused.
  checkLines({
      {"e=j@x.org (Jane)\r\n", "e=j@x.org (Jane)\r\n", nullptr},
      {"e=Jane <j@x.org>\r\n", "e=Jane <j@x.org>\r\n", nullptr},
      {"e=  j@x.org  \r\n", "e=j@x.org\r\n", nullptr},
      {"e=Jane <j@x.org\r\n", nullptr, "Parsing Error(blank EmailId) in KvSdpEmailField::parse()"},
      {"e=\r\n", nullptr, "KvSdpEmailField::serialize() Incomplete Email Field"},
      {"p=+1 617 555-6011\r\n", "p=+1 617 555-6011\r\n", nullptr},
      {"p=+44-20-7946 (desk)\r\n", "p=+44-20-7946 (desk)\r\n", nullptr},
      {"p=Desk <+1 617 555>\r\n", "p=Desk <+1 617 555>\r\n", nullptr},
      {"p=Desk <+1 617\r\n", nullptr, "Invalid character in Phone Number - KvSdpPhoneField::parse()"},
      {"p=1 617 555\r\n", nullptr, "Invalid character in Phone Number - KvSdpPhoneField::parse()"},
      {"p=+1 617 \r\n", nullptr, "Invalid character in Phone Number - KvSdpPhoneField::parse()"},
      {"p=+1--2\r\n", nullptr, "Invalid character in Phone Number - KvSdpPhoneField::parse()"},
      {"p=7\r\n", "p=7\r\n", nullptr},
  });
  KvHandle<KvSdpEmailField> e(readLine("e=j@x.org (Jane)\r\n"));
  // The form records how address and comment were arranged: 2 is expected here for a comment in
  // parentheses, and 1 below for a phone number in angle brackets.
  EXPECT_EQ(e->getForm(), 2);
  EXPECT_STREQ(e->getEmailId(), "j@x.org");
  EXPECT_STREQ(e->getComment(), "Jane");
  KvHandle<KvSdpPhoneField> p(readLine("p=Desk <+1 617 555>\r\n"));
  EXPECT_EQ(p->getForm(), 1);
  EXPECT_STREQ(p->getPhoneNumber(), "+1 617 555");
  EXPECT_TRUE(throwsParseError([] { readLine("p=1 2\r\n"); }));
}

// Between them the cases cover null, empty, a space and a tab, all of which count as blank.
TEST(KvSdpFieldTest, ConstructorsFromPartsRefuseBlanks) {
  EXPECT_EQ(kvThrown([] { KvSdpSessionNameField(" "); }), "Attempting to create KvSdpSessionNameField with blank string");
  EXPECT_EQ(kvThrown([] { KvSdpTimeField("0", ""); }), "Attempting to create Time field with blank stop time");
  EXPECT_EQ(kvThrown([] { KvSdpBandwidthField(nullptr, 3); }), "Trying to create Bandwidth field with blank type field");
  EXPECT_EQ(kvThrown([] { KvSdpPhoneField("", "c"); }), "Attempting to create Phone Field with blank phone number");
  EXPECT_TRUE(throwsParseError([] { KvSdpEmailField("\t", "c"); }));
  KvHandle<KvSdpField> t(new KvSdpTimeField("0", "0"));
  EXPECT_EQ(writtenLine(t), "t=0 0\r\n");
  // The constructor fills its members directly and not through the setters, so a new field does
  // not count as changed.
  EXPECT_FALSE(t->getChangedFlag());
}

// A session version read equal to the session id shares its text: a change
// of either leaves the other as read.
TEST(KvSdpFieldTest, OriginIdAndVersionChangeAlone) {
  // Pairs a setter with the line expected after calling it with "8".
  struct Case {
    void (KvSdpOriginField::*set)(const char*);
    const char* written;
  };
  for (const Case& c : {Case{&KvSdpOriginField::setSessionVersion, "o=- 7 8 IN IP4 h\r\n"},
                        Case{&KvSdpOriginField::setSessionId, "o=- 8 7 IN IP4 h\r\n"}}) {
    // Id and version are both read as 7. If a setter wrote into text the two have in common, the
    // line would show 8 8 instead of one 7 and one 8.
    KvHandle<KvSdpOriginField> origin(readLine("o=- 7 7 IN IP4 h\r\n"));
    ASSERT_FALSE(origin.isNil());
    (origin.get()->*c.set)("8");
    EXPECT_EQ(writtenLine(origin), c.written);
  }
}

TEST(KvSdpFieldTest, UnknownLetterIsKeptWithItsToken) {
  KvHandle<KvSdpUnusedField> x(readLine("y=raw value\r\n"));
  // Stops the test here, before the lines below would go through a nil handle.
  ASSERT_FALSE(x.isNil());
  EXPECT_STREQ(x->getToken(), "y");
  EXPECT_STREQ(x->getField(), "raw value");
}

}  // namespace
