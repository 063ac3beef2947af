/*
 * Checks how a SIP message stores its headers, carries its body, makes its transaction key and
 * copies itself, mostly by comparing the exact text it writes. Store and body tests largely start
 * from a bare request, so whatever follows the start line comes from the calls under test. The
 * others parse a sample message after a text replacement, which leaves the rest of the sample as a
 * known background. Header order in the expected strings matters: it follows the order in which
 * header kinds entered the message.
 */
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvSipContentLengthHeader.h"
#include "KvSipContentTypeHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipMessageSamples.h"
#include "KvSipParseError.h"
#include "KvSipURL.h"
#include "KvSipUnknownHeader.h"
#include "KvSipViaHeader.h"

using namespace KvSipSamples;
using Quorvel::Testing::LogCapture;

namespace {

// A request with a start line and nothing else, for the header store.
KvHandle<KvSipUnknownRequest> bareRequest() {
  KvHandle<KvSipUnknownRequest> request(new KvSipUnknownRequest("FOO"));
  request->setURI(KvHandle<KvURI>(new KvSipURL("sip:a@b")));
  return request;
}

// Ends with its own line break, so a test adds one more "\r\n" for the blank line that closes the
// headers.
const std::string kBareLine = "FOO sip:a@b SIP/2.0\r\n";

// Makes a new object at each call. A test that wants to add the same header twice has to keep the
// handle.
KvHandle<KvSipHeader> via(const char* host) { return KvHandle<KvSipHeader>(new KvSipViaHeader(host, 5060, "UDP")); }

// Has to stay in step with via(): the same port and transport, in the form the header is written.
std::string viaLine(const char* host) { return std::string("Via: SIP/2.0/UDP ") + host + ":5060\r\n"; }

TEST(KvSipMessageStoreTest, EmptyMessageWritesItsStartLineAndOneBlankLine) {
  EXPECT_EQ(wireText(*bareRequest()), kBareLine + "\r\n");
}

// The flag of addHeader picks the end of the chain within a kind: false appends, true goes to the
// top. Via enters first, so its three lines stay together ahead of From although "b" and "c" came
// after it, and "c" leads them: c, a, b.
TEST(KvSipMessageStoreTest, KindsAreWrittenInTheOrderTheyFirstEntered) {
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  request->addHeader(via("a"), false);
  request->addHeader(KvHandle<KvSipHeader>(new KvSipFromHeader("<sip:x@y>;tag=1")), false);
  request->addHeader(via("b"), false);
  request->addHeader(via("c"), true);
  EXPECT_EQ(wireText(*request),
            kBareLine + viaLine("c") + viaLine("a") + viaLine("b") + "From: <sip:x@y>;tag=1\r\n\r\n");
}

TEST(KvSipMessageStoreTest, AddingAHeaderTwiceLeavesOneAndSaysSo) {
  // The capture comes before the adds because the log lines looked for at the end are written by
  // them.
  LogCapture capture("quorvel.kv.KvSipMessage", Quorvel::DEBUG);
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  KvHandle<KvSipHeader> top = via("a");
  KvHandle<KvSipHeader> second = via("b");
  request->addHeader(top, false);
  request->addHeader(second, false);
  request->addHeader(top, false);
  // Further down the chain: ignored too, or the chain would close on itself.
  request->addHeader(second, true);
  request->addSingleHeader(top, false);
  EXPECT_EQ(wireText(*request), kBareLine + viaLine("a") + viaLine("b") + "\r\n");
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvSipMessage::addHeader : adding a header twice : Via"));
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvSipMessage::addSingleHeader : adding a header twice : Via"));
}

// Known headers are found by full or compact name, whichever form the message used. The option
// tags inside them are stricter: "100REL" does not match "100rel". Supported and Require are kept
// apart, so a required option does not count as supported.
TEST(KvSipMessageStoreTest, LookupByNameMapsFullAndCompactNamesInAnyCase) {
  KvHandle<KvSipMessage> compact = parsed(replaced(kRinging, "Via:", "v:") + "");
  EXPECT_FALSE(compact->getHeader("Via").isNil());
  EXPECT_FALSE(compact->getHeader("via").isNil());
  EXPECT_FALSE(parsed(kRinging)->getHeader("V").isNil());
  EXPECT_TRUE(parsed(kRinging)->getHeader("Supported").isNil());
  KvHandle<KvSipMessage> supported = parsed(replaced(kRinging, "Content-Length", "k: 100rel, timer\r\nContent-Length"));
  EXPECT_TRUE(supported->isSupported("100rel"));
  EXPECT_TRUE(supported->isSupported("timer"));
  EXPECT_FALSE(supported->isSupported("100REL"));
  KvHandle<KvSipMessage> required = parsed(replaced(kRinging, "Content-Length", "require: 100rel\r\nContent-Length"));
  EXPECT_TRUE(required->isRequired("100rel"));
  EXPECT_FALSE(required->isSupported("100rel"));
}

// Lookup and removal differ for unknown headers: getHeader("x-b") finds nothing, while
// removeHeader("x-b") takes out X-B. A caller can't use the lookup to predict whether a removal
// will succeed.
TEST(KvSipMessageStoreTest, UnknownHeadersAreFoundExactlyAndRemovedInAnyCase) {
  KvHandle<KvSipMessage> message = parsed(replaced(kRinging, "Content-Length", "X-A: 1\r\nX-B: 2\r\nContent-Length"));
  KvHandle<KvSipUnknownHeader> second(message->getHeader("X-B"));
  ASSERT_FALSE(second.isNil());
  EXPECT_STREQ(second->getValue(), "2");
  EXPECT_TRUE(message->getHeader("x-b").isNil());
  EXPECT_TRUE(message->removeHeader("x-b"));
  // Unknown headers share one chain whatever their names. With X-B gone, X-A is its head and has
  // no follower.
  EXPECT_TRUE(message->getHeaderByID(UNKNOWN_HEADER)->getNext().isNil());
  EXPECT_FALSE(message->removeHeader("X-B"));
  EXPECT_TRUE(message->removeHeader("X-A"));
  EXPECT_TRUE(message->getHeaderByID(UNKNOWN_HEADER).isNil());
  // With both added headers gone, the text is the sample again, byte for byte.
  EXPECT_EQ(wireText(*message), kRinging);
}

TEST(KvSipMessageStoreTest, RemoveHeaderTakesOneAtATime) {
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  request->addHeader(via("a"), false);
  request->addHeader(via("b"), false);
  // The handle is taken before the removal, so the header can still be looked at once the message
  // has let go of it.
  KvHandle<KvSipHeader> first = request->getViaHeader();
  EXPECT_TRUE(request->removeHeader("Via"));
  // The removed header keeps its own chain.
  EXPECT_FALSE(first->getNext().isNil());
  EXPECT_EQ(wireText(*request), kBareLine + viaLine("b") + "\r\n");
  // The compact name removes as well. The chain is then empty, so the next call returns false.
  EXPECT_TRUE(request->removeHeader("v"));
  EXPECT_FALSE(request->removeHeader("Via"));
  EXPECT_EQ(wireText(*request), kBareLine + "\r\n");
}

// A kind whose last header goes leaves the order: the kinds after it are
// still found and keep their order, a kind that comes back goes last, and a
// copy writes the same.
TEST(KvSipMessageStoreTest, AKindRemovedWhollyLeavesTheOthersInOrder) {
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  request->addHeader(KvHandle<KvSipHeader>(new KvSipUnknownHeader("X-A", "1")), false);
  request->addHeader(via("a"), false);
  request->addHeader(KvHandle<KvSipHeader>(new KvSipFromHeader("<sip:x@y>;tag=1")), false);
  request->addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(0)), false);
  // Via is the second of four kinds. Taking it out from the middle shows whether the lookups of
  // From and Content-Length, which entered later, still hit the right headers.
  EXPECT_TRUE(request->removeHeader("Via"));
  EXPECT_TRUE(request->getViaHeader().isNil());
  EXPECT_FALSE(request->getFromHeader().isNil());
  EXPECT_FALSE(request->getContentLengthHeader().isNil());
  EXPECT_FALSE(request->getHeader("X-A").isNil());
  request->addHeader(via("b"), false);
  const std::string expected =
      kBareLine + "X-A: 1\r\nFrom: <sip:x@y>;tag=1\r\nContent-Length: 0\r\n" + viaLine("b") + "\r\n";
  EXPECT_EQ(wireText(*request), expected);
  KvHandle<KvSipMessage> copy(static_cast<KvSipMessage*>(request->clone()));
  EXPECT_EQ(wireText(*copy), expected);
}

// For an unknown header, addSingleHeader does not replace the one already there: X-C follows X-A
// in the shared chain and is written ahead of Content-Length, where that chain stands.
TEST(KvSipMessageStoreTest, AddSingleHeaderJoinsTheUnknownChainOnce) {
  KvHandle<KvSipMessage> message = parsed(replaced(kRinging, "Content-Length", "X-A: 1\r\nContent-Length"));
  KvHandle<KvSipHeader> other(new KvSipUnknownHeader("X-C", "3"));
  message->addSingleHeader(other, false);
  EXPECT_EQ(wireText(*message), replaced(kRinging, "Content-Length", "X-A: 1\r\nX-C: 3\r\nContent-Length"));
  EXPECT_EQ(other->getRefCount(), 1);
}

// One call of setBody and what it leaves behind. `thrown` is the text from kvThrown, with
// "<nothing thrown>" for success; `headers` is everything written after the start line, including
// the blank line and the body.
struct SetBodyCase {
  const char* name;
  const char* body;
  const char* type;
  // Given apart from the body, so a row can announce 5 bytes and pass a null pointer.
  unsigned length;
  std::string thrown;
  std::string headers;
};

const SetBodyCase kSetBodyCases[] = {
    {"text body", "abc", "text/plain", 3, "<nothing thrown>",
     "Content-Length: 3\r\nContent-Type: text/plain\r\n\r\nabc"},
    {"null body", nullptr, "text/plain", 5, "Can't build SIP request with NULL body pointer",
     "Content-Length: 5\r\n\r\n"},
    {"no type", "abcde", nullptr, 5, "Can't build SIP request(with body) with no content-type",
     "Content-Length: 5\r\n\r\n"},
    {"nothing at all", nullptr, nullptr, 0, "<nothing thrown>", "Content-Length: 0\r\nContent-Type: */*\r\n\r\n"},
};

class KvSipSetBodyTest : public testing::TestWithParam<SetBodyCase> {};

// The text is compared after a refusal too, which pins the state a failed setBody leaves.
TEST_P(KvSipSetBodyTest, KeepsLengthAndTypeInStep) {
  const SetBodyCase& row = GetParam();
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  EXPECT_EQ(kvThrown([&] { request->setBody(row.body, row.type, row.length); }), row.thrown);
  EXPECT_EQ(wireText(*request), kBareLine + row.headers);
}

INSTANTIATE_TEST_SUITE_P(Table, KvSipSetBodyTest, testing::ValuesIn(kSetBodyCases),
                         [](const testing::TestParamInfo<SetBodyCase>& info) {
                           // GoogleTest allows no spaces in parameter names, so "nothing at all"
                           // becomes "nothingatall". Row names must stay distinct without their
                           // spaces.
                           std::string name = info.param.name;
                           std::erase(name, ' ');
                           return name;
                         });

TEST(KvSipMessageBodyTest, ContentLengthBoundsWhatIsWritten) {
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  request->setBody("abcdef", "text/plain");
  // Removing the header first lets the test put in a length that disagrees with the six bytes
  // held. The new one is written after Content-Type because its kind had left the order. A length
  // of 2 cuts the output to "ab".
  request->removeHeader("Content-Length");
  request->addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(2)), false);
  EXPECT_EQ(wireText(*request), kBareLine + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nab");
  // Never past the buffer, whatever Content-Length says.
  request->removeHeader("Content-Length");
  request->addHeader(KvHandle<KvSipHeader>(new KvSipContentLengthHeader(100)), false);
  EXPECT_EQ(wireText(*request), kBareLine + "Content-Type: text/plain\r\nContent-Length: 100\r\n\r\nabcdef");
  KvHandle<KvSipMessage> copy(static_cast<KvSipMessage*>(request->clone()));
  EXPECT_EQ(wireText(*copy), wireText(*request));
}

TEST(KvSipMessageBodyTest, AnEmptyBodyReplacesTheOldOne) {
  KvHandle<KvSipUnknownRequest> request = bareRequest();
  request->setBody("abc", "text/plain");
  request->setBody(nullptr, nullptr, 0);
  EXPECT_FALSE(request->hasBody());
  EXPECT_EQ(request->getBody(), nullptr);
  EXPECT_EQ(wireText(*request), kBareLine + "Content-Length: 0\r\nContent-Type: text/plain\r\n\r\n");
}

// Short, distinct values, so that the pieces can be picked out of a key that has no separators.
const std::string kKeyed =
    "OPTIONS sip:u2@h2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP v:5060;branch=b1\r\n"
    "To: <sip:u2@h2>\r\n"
    "From: <sip:a1@h1:5070>;tag=x\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 7 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n";

// The key reads as To u2, h2, 5060; From a1, h1, 5070 and tag x; Via v, 5060 and branch b1;
// Call-ID c1; CSeq number 7. The To gives no port, so 5060 is filled in. A tel URI has no host or
// port and contributes just "+1555".
TEST(KvSipMessageKeyTest, KeyIsThePartsWithoutSeparators) {
  EXPECT_EQ(kvText(parsed(kKeyed)->createKey()), "u2h25060a1h15070xv5060b1c17");
  EXPECT_EQ(kvText(parsed(replaced(kKeyed, "To: <sip:u2@h2>", "To: <tel:+1555>"))->createKey()),
            "+1555a1h15070xv5060b1c17");
}

// A CSeq method that disagrees with the start line makes the message invalid, and createKey
// throws. A line of 60 characters without a colon makes it merely malformed, and the key equals
// that of the undamaged message.
TEST(KvSipMessageKeyTest, InvalidMessageHasNoKeyButAMalformedOneHas) {
  KvHandle<KvSipMessage> invalid = parsed(replaced(kKeyed, "CSeq: 7 OPTIONS", "CSeq: 7 BYE"));
  EXPECT_EQ(kvThrown([&] { invalid->createKey(); }), "Unable to create transaction key for INVALID SIP Message");
  KvHandle<KvSipMessage> malformed = parsed(replaced(kKeyed, "Call-ID", std::string(60, 'x') + "\r\nCall-ID"));
  EXPECT_EQ(malformed->getStatus(), KvSipMessage::KV_MALFORMED);
  EXPECT_EQ(kvText(malformed->createKey()), "u2h25060a1h15070xv5060b1c17");
}

// The text adds a second Via and an unknown header with a comma in its value, so the copy has to
// carry a chain and an unparsed value. The copy's Via is an object of its own. The invalid status
// is copied along with the headers.
TEST(KvSipMessageCopyTest, CopyWritesTheSameLinesAndKeepsTheStatus) {
  const std::string text =
      replaced(kInvite, "Max-Forwards", "Via: SIP/2.0/TCP second.example.com\r\nX-Odd: a, b\r\nMax-Forwards");
  KvHandle<KvSipMessage> source = parsed(text);
  KvHandle<KvSipMessage> copy(static_cast<KvSipMessage*>(source->clone()));
  EXPECT_EQ(wireText(*copy), wireText(*source));
  EXPECT_NE(copy->getViaHeader().get(), source->getViaHeader().get());
  KvHandle<KvSipMessage> invalid = parsed(replaced(text, "314159 INVITE", "314159 BYE"));
  KvHandle<KvSipMessage> invalidCopy(static_cast<KvSipMessage*>(invalid->clone()));
  EXPECT_EQ(invalidCopy->getStatus(), KvSipMessage::KV_INVALID);
}

}  // namespace
