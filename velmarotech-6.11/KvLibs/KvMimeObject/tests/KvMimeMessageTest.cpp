// MIME bodies: header blocks, delimiter scanning, nesting, removal, writing.
#include <gtest/gtest.h>

#include <string>

#include "KvMimeBasicPart.h"
#include "KvMimeMessage.h"
#include "KvMimeParseError.h"
#include "KvTestSupport.h"

namespace {

// Takes the text by value to have a buffer that can be changed for the char* constructor, which
// reads up to the first zero byte.
KvHandle<KvMimeMessage> messageOf(std::string text, const char* boundary) {
  return new KvMimeMessage(text.data(), const_cast<char*>(boundary));
}

// An empty string stands for a part that is not basic and for an empty body alike; the length, not
// a terminator, ends the copy.
std::string bodyOf(const KvHandle<KvMimePart>& part) {
  auto* basic = dynamic_cast<KvMimeBasicPart*>(part.get());
  if (basic == nullptr || basic->getBodyData() == nullptr) return "";
  return std::string(static_cast<const char*>(basic->getBodyData()), static_cast<size_t>(basic->getBodyLength()));
}

std::string written(KvMimePart& part) {
  return kvWritten([&](KvOutputStream& out) { part.serialize(out); });
}

const char* const kTwoParts =
    "preamble\r\n"
    "--xyz\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-ID: <sdp@x>\r\n"
    "\r\n"
    "v=0\r\n"
    "--xyz\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--xyz--\r\n"
    "epilogue\r\n";

TEST(KvMimeMessageTest, TwoPartsReadAndWriteBackWithoutPreambleAndEpilogue) {
  KvHandle<KvMimeMessage> msg = messageOf(kTwoParts, "xyz");
  ASSERT_EQ(msg->getPartCount(), 2);
  KvHandle<KvMimePart> sdp = msg->getPartNext();
  EXPECT_EQ(sdp->getHeader()->getContentType(), KV_MIME_APPLICATION);
  EXPECT_EQ(kvText(sdp->getHeader()->getContentSubtype()), "sdp");
  // The line end ahead of the delimiter is part of the body, which is why the output below needs
  // none added.
  EXPECT_EQ(bodyOf(sdp), "v=0\r\n");
  EXPECT_EQ(bodyOf(msg->getPartNext()), "hello\r\n");
  EXPECT_TRUE(msg->getPartNext().isNil());
  EXPECT_EQ(written(*msg),
            "--xyz\r\nContent-Type: application/sdp\r\nContent-ID: <sdp@x>\r\n\r\nv=0\r\n"
            "--xyz\r\nContent-Type: text/plain\r\n\r\nhello\r\n--xyz--\r\n");
}

TEST(KvMimeMessageTest, DelimitersAreMatchedAtLineStart) {
  // "--xyzzy" begins with "--xyz": a delimiter; "--xyz--more" closes.
  KvHandle<KvMimeMessage> msg = messageOf(
      "--xyz\r\nContent-Type: text/plain\r\n\r\na\r\n--xyzzy\r\nContent-Type: text/plain\r\n\r\nb\r\n--xyz--more\r\n"
      "--xyz\r\nContent-Type: text/plain\r\n\r\nnever\r\n",
      "xyz");
  // The first part ends at --xyzzy and the second at --xyz--more, so the part holding never is not
  // read.
  ASSERT_EQ(msg->getPartCount(), 2);
  EXPECT_EQ(bodyOf(msg->getPartNext()), "a\r\n");
  EXPECT_EQ(bodyOf(msg->getPartNext()), "b\r\n");

  // Longer than two pieces of 256 bytes, so the body is put together from 256, 256 and the last 88
  // with the line end.
  const std::string longLine(600, 'q');
  KvHandle<KvMimeMessage> wide =
      messageOf("--b\r\nContent-Type: text/plain\r\n\r\n" + longLine + "\r\n--b--\r\n", "b");
  EXPECT_EQ(bodyOf(wide->getPartNext()), longLine + "\r\n");
}

TEST(KvMimeMessageTest, NestedMultipartWithQuotedBoundaryAndSearches) {
  KvHandle<KvMimeMessage> msg = messageOf(
      "--outer\r\n"
      "Content-Type: Multipart/Mixed; boundary=\"in\"\r\n"
      "\r\n"
      "--in\r\nContent-Type: text/plain\r\nContent-ID: deep\r\n\r\nd\r\n--in--\r\n"
      "--outer\r\n"
      "Content-Type: text/html\r\nContent-ID: top\r\n\r\nh\r\n"
      "--outer--\r\n",
      "\"outer\"");
  EXPECT_EQ(kvText(msg->getBoundary()), "outer");
  ASSERT_EQ(msg->getPartCount(), 2);
  KvHandle<KvMimePart> nested = msg->getPartByType(KV_MIME_MULTIPART, "mixed");
  ASSERT_FALSE(nested.isNil());
  // The search ignores case, but the stored subtype keeps it.
  EXPECT_EQ(kvText(nested->getHeader()->getContentSubtype()), "Mixed");
  EXPECT_EQ(kvText(static_cast<KvMimeMultiPart*>(nested.get())->getBoundary()), "in");
  EXPECT_EQ(bodyOf(msg->getPartByID("DEEP")), "d\r\n");
  EXPECT_TRUE(msg->getPartByType(KV_MIME_TEXT, "plain").isNil());  // this level only

  // The part sits in the nested multipart, so the removal shows in that one's count and not in the
  // message's.
  EXPECT_TRUE(msg->removePartByID("deep"));
  EXPECT_EQ(static_cast<KvMimeMultiPart*>(nested.get())->getPartCount(), 0);
  // A null subtype matches text/html, the only text part at this level; its ID top is then gone
  // too.
  EXPECT_TRUE(msg->removePartByType(KV_MIME_TEXT, nullptr));
  EXPECT_FALSE(msg->removePartByID("top"));
  EXPECT_EQ(msg->getPartCount(), 1);
  msg->reset();
  EXPECT_EQ(msg->getPartNext().get(), nested.get());
  EXPECT_TRUE(msg->getPartNext().isNil());
}

// Repeated descriptions are joined, while two different unknown fields share one slot: the last
// name, both values and the parameters of either.
TEST(KvMimeMessageTest, HeaderFieldsRunTogether) {
  KvHandle<KvMimeMessage> msg = messageOf(
      "--b\r\nContent-Type: text/plain\r\nContent-Description: one\r\nContent-Description: two\r\n"
      "X-A: a1;p=1\r\nX-B: b1\r\nContent-Transfer-Encoding: BASE64\r\n\r\nz\r\n--b--\r\n",
      "b");
  KvHandle<KvMimeHeader> header = msg->getPartNext()->getHeader();
  EXPECT_EQ(kvText(header->getContentDescription()), "onetwo");
  EXPECT_EQ(kvText(header->getUnknownHeader()), "X-B");
  EXPECT_EQ(kvText(header->getUnknownHeaderValue()), "a1b1");
  EXPECT_EQ(kvText(header->getUnknownHeaderParam()->getValue("p")), "1");
  EXPECT_EQ(header->getContentTransferEncoding(), KV_MIME_BASE64);
}

TEST(KvMimeMessageTest, PartsEndAndFailures) {
  // A part without Content-Type ends the multipart; the parts before stay.
  KvHandle<KvMimeMessage> cut = messageOf(
      "--b\r\nContent-Type: text/plain\r\n\r\na\r\n--b\r\nX-Other: 1\r\n\r\nb\r\n--b--\r\n", "b");
  // The second part has only X-Other, so reading stops before its body.
  EXPECT_EQ(cut->getPartCount(), 1);
  EXPECT_EQ(messageOf("no delimiter at all\r\n", "b")->getPartCount(), 0);

  struct Case {
    std::string text;
    const char* error;
  };
  // The 300 characters without a colon exceed the name limit of 256, and the 300 of the ID exceed
  // the value limit of 254.
  const Case cases[] = {
      {"--b\r\nContent-Type: foo/bar\r\n\r\nx\r\n--b--\r\n", "KvMimeMultiPart::parse() Unknown Content Type\n"},
      {"--b\r\nContent-Type: multipart/mixed\r\n\r\nx\r\n--b--\r\n", "KvMimeMultiPart::parse() None Boundary\n"},
      {"--b\r\n" + std::string(300, 'h') + "\r\n", "KvMimeHeader::parse() No Seperate line between Header and Body\n"},
      {"--b\r\nContent-ID: " + std::string(300, 'i') + "\r\n", "KvMimeHeader::parse() Buffer Overflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(kvThrown([&] { messageOf(c.text, "b"); }), c.error);
  }
  // The boundary is checked before anything is read.
  EXPECT_EQ(kvThrown([] { KvMimeMultiPart().parse(*kvStreamOf("x"), ""); }), "KvMimeMultiPart::parse() None Boundary\n");
}

TEST(KvMimeMessageTest, NestingIsBounded) {
  std::string text;
  // Writes 12 headers, for b0 to b11, each naming the next boundary. The message is read at depth
  // 0 and the header under b10 asks for depth 11, one more than kMaxNesting, so the last header is
  // never reached.
  for (unsigned depth = 0; depth <= KvMimeMultiPart::kMaxNesting + 1; ++depth) {
    const std::string inner = "b" + std::to_string(depth + 1);
    text += "--b" + std::to_string(depth) + "\r\nContent-Type: multipart/mixed; boundary=" + inner + "\r\n\r\n";
  }
  try {
    messageOf(text, "b0");
    ADD_FAILURE() << "deep nesting was read";
  } catch (KvHandle<KvException>& e) {
    // The handle is caught by its base type, so the cast checks the class of the object thrown.
    EXPECT_NE(dynamic_cast<KvMimeParseError*>(e.get()), nullptr);
    EXPECT_STREQ(e->getExceptionMessage(), "KvMimeMultiPart::parse() Nesting Too Deep\n");
  }
}

TEST(KvMimeMessageTest, MessageWithoutBoundaryIsOneBody) {
  std::string body(300, 'x');
  // A zero byte in the middle shows that the body goes by length; the char* constructor would stop
  // here.
  body[150] = '\0';
  KvMimeMessage msg(*kvStreamOf(" \r\n\t" + body), nullptr);
  ASSERT_EQ(msg.getPartCount(), 1);
  msg.reset();
  KvHandle<KvMimePart> only = msg.getPartNext();
  EXPECT_TRUE(only->getHeader().isNil());
  EXPECT_EQ(bodyOf(only), body);
  EXPECT_EQ(written(msg), body);  // no boundary: no delimiter lines
  EXPECT_EQ(KvMimeMessage(*kvStreamOf("  \r\n"), nullptr).getPartCount(), 0);
}

TEST(KvMimeMessageTest, HeaderWriting) {
  // Type 0 is within the range serialize accepts, and X-Y has no value but its line is still
  // written.
  KvMimeHeader header(KV_MIME_UNKNOWN, nullptr, const_cast<char*>("id1"), KV_MIME_8BIT, nullptr);
  header.setContentTypeParamValue("charset", "utf-8");
  header.setUnknownHeader("X-Y");
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { header.serialize(out); }),
            "Content-Type: Unknown Type; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\nContent-ID: id1\r\n"
            "X-Y: \r\n\r\n");
  // One past KV_MIME_MULTIPART, which is 6, so the type has no name to write.
  header.setContentType(static_cast<KvMimeContentType>(7));
  EXPECT_EQ(kvThrown([&] { kvWritten([&](KvOutputStream& out) { header.serialize(out); }); }),
            "KvMimeHeader::serialize() Unknown Content Type\n");

  KvMimeBasicPart part;
  part.setBodyData(const_cast<char*>("abc"));
  KvMimeBasicPart copy(part);
  // The copy has its own bytes, so it keeps all 3 when the original drops its body.
  part.deleteBodyData();
  EXPECT_EQ(copy.getBodyLength(), 3);
  EXPECT_EQ(part.getBodyData(), nullptr);
}

}  // namespace
