/*
 * Parses whole SIP messages from text and checks what comes out: the message class and status, or
 * the exception when no message can be made. Most of the inputs are rows of one table, built by
 * small edits to the sample INVITE and 180 response, and each row runs as its own test. A broken
 * header leaves a message with a non-zero status, while a start line that cannot be read throws.
 * The separate tests after the table cover what a class and a status cannot show: how a long chain
 * is freed, where the body ends, the fields of the status line, headers inside the Request-URI and
 * writing the message back.
 */
#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

#include "KvSipCSeqHeader.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipMessageSamples.h"
#include "KvSipParseKeepAliveException.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSipSubjectHeader.h"

using namespace KvSipSamples;

namespace {

// "<class> <status>" for a message that came out, "thrown: <text>"
// otherwise.
std::string outcomeOf(const std::string& text) {
  // The parser throws a handle to the base exception class, so this one handler catches the
  // keep-alive case as well as the start-line errors. The status is printed as a number; KV_VALID
  // appears as 0.
  try {
    KvHandle<KvSipMessage> message = parsed(text);
    return message->getClassName() + " " + std::to_string(message->getStatus());
  } catch (KvHandle<KvException>& exception) {
    return std::string("thrown: ") + exception->getExceptionMessage();
  }
}

// An INVITE whose request line holds `size` bytes after the method, up to
// its LF (CR included).
std::string inviteWithLineOf(std::size_t size) {
  // The size counts from the blank after the method to the CR. Prefix and suffix take 30 and 9
  // bytes, so a size of 1023 gets 984 filler letters. A size below 39 would wrap the unsigned
  // subtraction and ask for an impossibly long string.
  const std::string prefix = " sip:bob@biloxi.example.com;x=";
  const std::string suffix = " SIP/2.0\r";
  const std::string line = prefix + std::string(size - prefix.size() - suffix.size(), 'a') + suffix;
  return replaced(kInvite, " sip:bob@biloxi.example.com SIP/2.0\r", line);
}

std::string inviteWithBody(const std::string& typeAndAccept, const std::string& body) {
  // The first argument must hold complete lines with their CR LF, since the length line follows it
  // directly. The length is computed from the body, so the two always agree.
  return kInviteHead + typeAndAccept + lengthLine(body) + "\r\n" + body;
}

// Uses the one-letter name for each header here except CSeq, and has no Max-Forwards line; the
// table still expects it to be valid.
const std::string kCompactInvite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "v: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\r\n"
    "t: Bob <sip:bob@biloxi.example.com>\r\n"
    "f: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "i: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "m: <sip:alice@pc33.atlanta.example.com>\r\n"
    "c: application/sdp\r\n"
    "l: " +
    std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;

// The INVITE with extra header lines before its Content-Length.
std::string inviteWith(const std::string& lines) { return replaced(kInvite, "Content-Length:", lines + "Content-Length:"); }

// `lines` Supported lines of `values` values each.
std::string supportedLines(unsigned lines, unsigned values, const std::string& value = "a") {
  // Two lines of three values give "Supported: a,a,a" twice. The first value is written outside
  // the inner loop, so a count of 0 still gives one value.
  std::string text;
  for (unsigned line = 0; line < lines; ++line) {
    text += "Supported: " + value;
    for (unsigned i = 1; i < values; ++i) text += "," + value;
    text += "\r\n";
  }
  return text;
}

// One row: a text and what parsing it must give. Rows that differ from the sample in one place
// show which part of the message causes the outcome.
struct WholeMessageCase {
  const char* name;
  std::string text;
  // In these rows status 1 goes with a header line that could not be read or that went over a
  // limit, and 2 with a message that lacks something or contradicts itself, such as a CSeq naming
  // another method. The larger numbers 414, 416 and 505 come from the request line.
  std::string outcome;
  // For a discarded request: the status its request line left.
  int discardedStatus = -1;
};

// Several rows sit on both sides of a limit. A request line of 1023 bytes is valid and one of 1024
// gives 414; cut to 1030 characters, which is the 6 of the method plus 1024, it ends just before
// its LF and throws instead. One line may hold 256 values but not 257; four lines of 250 pass and
// five do not. The status code 4294967295 still fits 32 bits and only marks the response as bad,
// while 4294967296 cannot be read as a number and throws. Texts with a zero byte pass their length
// explicitly.
const WholeMessageCase kWholeMessages[] = {
    {"INVITE with SDP", kInvite, "KvSipInviteMessage 0"},
    {"INVITE in compact forms", kCompactInvite, "KvSipInviteMessage 0"},
    {"INVITE ended by lone LFs", replaced(replaced(kInvite, "70\r\n", "70\n"), "\r\n\r\nv=0", "\r\n\nv=0"),
     "KvSipInviteMessage 0"},
    {"leading CR LF before the request line", "\r\n" + kInvite, "KvSipInviteMessage 0"},
    {"no From", replaced(kInvite, "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n", ""),
     "KvSipInviteMessage 2"},
    {"Via without host", replaced(kInvite, "SIP/2.0/UDP pc33.atlanta.example.com;", "SIP/2.0/UDP ;"),
     "KvSipInviteMessage 1"},
    {"header line without name", replaced(kInvite, "Max-Forwards: 70\r\n", std::string(60, 'x') + "\r\n"),
     "KvSipInviteMessage 1"},
    {"two Call-IDs", replaced(kInvite, "CSeq:", "Call-ID: second@example.com\r\nCSeq:"), "KvSipInviteMessage 2"},
    {"CSeq method of another request", replaced(kInvite, "314159 INVITE", "314159 BYE"), "KvSipInviteMessage 2"},
    {"CSeq method in lower case", replaced(kInvite, "314159 INVITE", "314159 invite"), "KvSipInviteMessage 0"},
    {"request line of 1023 bytes", inviteWithLineOf(1023), "KvSipInviteMessage 0"},
    {"request line of 1024 bytes", inviteWithLineOf(1024), "KvSipInviteMessage 414"},
    {"request line of 1024 bytes without line feed", inviteWithLineOf(1024).substr(0, 1030),
     "thrown: Invalid Start-Line for SIP request: too long", 414},
    {"SIP/2.1", replaced(kInvite, "SIP/2.0\r", "SIP/2.1\r"), "KvSipInviteMessage 505"},
    {"SIP/2.1 with a broken Request-URI", replaced(kInvite, "sip:bob@biloxi.example.com SIP/2.0\r", "sip:bob@\" SIP/2.1\r"),
     "thrown: Invalid SIP URI", 505},
    {"sip/2.0", replaced(kInvite, "SIP/2.0\r", "sip/2.0\r"), "thrown: Invalid SIP Version", 2},
    {"SIP/2.00", replaced(kInvite, "SIP/2.0\r", "SIP/2.00\r"), "thrown: Invalid SIP Version", 2},
    {"no version", replaced(kInvite, " SIP/2.0\r", "\r"), "thrown: Invalid Start-Line for SIP request", 2},
    {"zero byte in the Request-URI", replaced(kInvite, "sip:bob@biloxi", std::string("sip:bob\0@biloxi", 15)),
     "thrown: Invalid Start-Line for SIP request", 2},
    {"header line with a zero byte", replaced(kInvite, "Max-Forwards: 70", std::string("Max-Forwards: 7\0", 16)),
     "KvSipInviteMessage 1"},
    {"request line without line feed", "INVITE sip:bob@biloxi.example.com SIP/2.0",
     "thrown: Invalid Start-Line for SIP request: reached end of message looking for end-of-line", 2},
    {"mailto Request-URI", replaced(kInvite, "sip:bob@biloxi.example.com SIP", "mailto:bob@biloxi.example.com SIP"),
     "KvSipInviteMessage 416"},
    // Taken to the line end, the URL would be written back as a broken line.
    {"unclosed quote in the From URL", replaced(kInvite, "<sip:alice@atlanta", "<sip:alice@at\"lanta"),
     "KvSipInviteMessage 1"},
    {"a To whose '<' the line never closes", replaced(kInvite, "To: Bob <sip:bob@biloxi.example.com>", "To: Bob <sip:bob@biloxi.example.com"),
     "KvSipInviteMessage 1"},
    {"unclosed quote in the Request-URI", replaced(kInvite, "sip:bob@biloxi.example.com SIP", "sip:bob@\" SIP"),
     "thrown: Invalid SIP URI", 2},
    {"SIP scheme in capitals", replaced(kInvite, "sip:bob@biloxi.example.com SIP", "SIP:bob@biloxi.example.com SIP"),
     "KvSipInviteMessage 0"},
    {"tel Request-URI", replaced(kInvite, "sip:bob@biloxi.example.com SIP", "tel:+15551234 SIP"),
     "KvSipInviteMessage 0"},
    {"CR LF CR LF", "\r\n\r\n", "thrown: Keep-alive datagram encountered"},
    {"spaces only", "    ", "thrown: Keep-alive datagram encountered"},
    {"empty datagram", "", "thrown: Keep-alive datagram encountered"},
    {"a method of 43 characters",
     replaced(replaced(kInvite, "INVITE sip", std::string(43, 'A') + " sip"), "314159 INVITE",
              "314159 " + std::string(43, 'A')),
     "KvSipUnknownRequest 0"},
    {"a method longer than the request line", std::string(1100, 'A') + " sip:bob@b SIP/2.0\r\n\r\n",
     "thrown: SIP Method Token Expected"},
    {"a header name of 90 characters", inviteWith(std::string(90, 'x') + ": 1\r\n"), "KvSipInviteMessage 0"},
    {"first token of 32 characters",
     replaced(replaced(kInvite, "INVITE sip", std::string(32, 'A') + " sip"), "314159 INVITE",
              "314159 " + std::string(32, 'A')),
     "KvSipUnknownRequest 0"},
    {"method in lower case", replaced(replaced(kInvite, "INVITE sip", "invite sip"), "314159 INVITE", "314159 invite"),
     "KvSipUnknownRequest 0"},
    {"body shorter than Content-Length", replaced(kInvite, lengthLine(kSdp), "Content-Length: 400\r\n"),
     "KvSipInviteMessage 2"},
    {"Content-Length of 4000000000", replaced(kInvite, lengthLine(kSdp), "Content-Length: 4000000000\r\n"),
     "KvSipInviteMessage 2"},
    {"Accept and Content-Type alike",
     inviteWithBody("Accept: application/sdp\r\nContent-Type: application/sdp\r\n", kSdp), "KvSipInviteMessage 0"},
    // The Accept of a request speaks of its response: its own body is the
    // user agent's to refuse.
    {"Content-Type not in the Accept", inviteWithBody("Accept: application/sdp\r\nContent-Type: text/plain\r\n", "hello"),
     "KvSipInviteMessage 0"},
    {"Accept */*", inviteWithBody("Accept: */*\r\nContent-Type: application/sdp\r\n", kSdp), "KvSipInviteMessage 0"},
    {"Accept application/* and a type in capitals",
     inviteWithBody("Accept: text/plain, application/*\r\nContent-Type: APPLICATION/SDP\r\n", kSdp),
     "KvSipInviteMessage 0"},
    {"compact Content-Type not in the Accept", inviteWithBody("Accept: application/sdp\r\nc: text/plain\r\n", "hello"),
     "KvSipInviteMessage 0"},
    {"180 response", kRinging, "KvSipResponse 0"},
    {"response without From", replaced(kRinging, "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n", ""),
     "KvSipResponse 2"},
    {"status code 700", replaced(kRinging, "180 Ringing", "700 Beyond"), "KvSipResponse 2"},
    {"status code 99", replaced(kRinging, "180 Ringing", "99 Below"), "KvSipResponse 2"},
    {"status line without dot", replaced(kRinging, "SIP/2.0 180", "SIP/2-0 180"),
     "thrown: '.' expected in response start line"},
    {"status line with blanks in its version", replaced(kRinging, "SIP/2.0 180", "SIP/ 2. 0  180"), "KvSipResponse 0"},
    {"status code of ten digits", replaced(kRinging, "180 Ringing", "4294967295 Big"), "KvSipResponse 2"},
    {"status code past the unsigned range", replaced(kRinging, "180 Ringing", "4294967296 Over"),
     "thrown: unsigned number expected"},
    {"zero byte in the reason phrase", replaced(kRinging, "Ringing", std::string("Ring\0ing", 8)),
     "thrown: Invalid response start line"},
    {"a line of 256 values", inviteWith(supportedLines(1, 256)), "KvSipInviteMessage 0"},
    {"a line of 257 values", inviteWith(supportedLines(1, 257)), "KvSipInviteMessage 1"},
    {"49 KB of values in one line", inviteWith(supportedLines(1, 24500)), "KvSipInviteMessage 1"},
    {"64 KiB of empty values", inviteWith("Supported: " + std::string(65536, ',') + "\r\n"), "KvSipInviteMessage 1"},
    {"values up to the message's limit", inviteWith(supportedLines(4, 250)), "KvSipInviteMessage 0"},
    {"values over the message's limit", inviteWith(supportedLines(5, 250)), "KvSipInviteMessage 1"},
    {"lines over the message's limit", inviteWith(supportedLines(1100, 1)), "KvSipInviteMessage 1"},
    {"a tab before the colon", replaced(kInvite, "Content-Length:", "Content-Length\t:"), "KvSipInviteMessage 0"},
    {"Authorization of an unknown scheme", inviteWith("Authorization: NoOneKnowsThisScheme opaque-data=here\r\n"),
     "KvSipInviteMessage 0"},
    {"User-Agent with a comma", inviteWith("User-Agent: Phone/1.0 (Linux, ARM)\r\n"), "KvSipInviteMessage 0"},
    {"two values in a Max-Forwards line", replaced(kInvite, "Max-Forwards: 70", "Max-Forwards: 70, 69"),
     "KvSipInviteMessage 1"},
    {"reason phrase of 129 characters", replaced(kRinging, "Ringing", std::string(129, 'r')),
     "thrown: unexpected end of response start line"},
};

// Each row is a separate test case, so a failing row does not keep the others from running.
class KvSipWholeMessageTest : public testing::TestWithParam<WholeMessageCase> {};

TEST_P(KvSipWholeMessageTest, ParsesToItsOutcome) {
  EXPECT_EQ(outcomeOf(GetParam().text), GetParam().outcome);
  // When parsing throws, the caller gets no message to ask for a status. These rows are therefore
  // parsed a second time into an ExposedRequest, which outlives the exception. For SIP/2.1 with a
  // broken Request-URI this shows that 505 was already set when the URI error was thrown. The
  // default of -1 skips the check.
  if (GetParam().discardedStatus >= 0)
    EXPECT_EQ(ExposedRequest::sStatusAfter(GetParam().text), GetParam().discardedStatus);
}

// The generator gives each case a readable name in place of its index, so a failure report points
// to the row.
INSTANTIATE_TEST_SUITE_P(Table, KvSipWholeMessageTest, testing::ValuesIn(kWholeMessages),
                         [](const testing::TestParamInfo<WholeMessageCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             // Test names may not hold blanks or punctuation, so "INVITE with SDP"
                             // becomes "INVITEwithSDP". The cast is needed because isalnum is
                             // undefined for negative char values.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A message with the longest chain of values allowed is freed on a thread
// with a small stack: the chain is not freed one stack frame per value.
TEST(KvSipMessageParseTest, ALongChainOfValuesIsFreedWithoutDeepRecursion) {
  // Four lines of 250 values make 1000 Supported headers, the same text as the table's row that
  // just stays within the message's limit.
  KvHandle<KvSipMessage> message = parsed(inviteWith(supportedLines(4, 250)));
  // If the limit were lowered, the message would no longer hold the whole chain and the test would
  // pass without testing anything; this stops it first.
  ASSERT_EQ(message->getStatus(), KvSipMessage::KV_VALID);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // With 128 KiB of stack, freeing that used a nested call for each of the 1000 values would be
  // likely to overflow. The size must be set before the thread is created, as it has no effect on
  // a running one.
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t freeing;
  // The handle itself is put on the heap so that the thread can own and delete it.
  auto* held = new KvHandle<KvSipMessage>(message);
  // Gives up this thread's handle, so that the one on the heap is the last. Otherwise the delete
  // in the thread would only drop a reference, and the chain would be freed here on the large
  // stack.
  message = KvHandle<KvSipMessage>();
  ASSERT_EQ(0, pthread_create(
                   &freeing, &attributes,
                   [](void* handle) -> void* {
                     // The message and its chain are destroyed inside this delete, on the small
                     // stack.
                     delete static_cast<KvHandle<KvSipMessage>*>(handle);
                     return nullptr;
                   },
                   held));
  // Waits until the freeing is done, so that an overflow happens while this test is running and
  // the attributes are no longer needed.
  pthread_join(freeing, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(KvSipMessageParseTest, KeepAliveIsItsOwnExceptionClass) {
  try {
    parsed("\r\n\r\n");
    // Reached only when nothing was thrown; without it a parser that accepted the text would pass
    // the test.
    FAIL() << "no exception";
  } catch (KvHandle<KvException>& exception) {
    // The handler's type names only the base class, so the real class of the exception has to be
    // checked at run time.
    EXPECT_NE(dynamic_cast<KvSipParseKeepAliveException*>(exception.get()), nullptr);
  }
}

TEST(KvSipMessageParseTest, ContentLengthCutsTheBodyAndLeavesTheRest) {
  // The length says 2 while five bytes follow, so "ab" is the body and "cde" has to stay unread.
  const std::string text = replaced(kRinging, "Content-Length: 0", "Content-Length: 2") + "abcde";
  // The stream is made here, not through the parsed helper, because that helper drops its stream
  // and the rest could not be read afterwards.
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(text);
  KvHandle<KvSipMessage> message = KvSipMessage::sConstructFrom(*stream);
  // Has to stop the test on a mismatch, because the next check reads two bytes from the body
  // pointer.
  ASSERT_EQ(message->getBodyLength(), 2U);
  EXPECT_EQ(std::string(static_cast<const char*>(message->getBody()), 2), "ab");
  EXPECT_EQ(kvRest(*stream), "cde");
}

TEST(KvSipMessageParseTest, MissingContentLengthIsAddedAsTheLastLine) {
  // With no length line the body runs to the end of the input, here 7 bytes.
  const std::string withBody = replaced(kRinging, "Content-Length: 0\r\n", "") + "1234567";
  KvHandle<KvSipMessage> message = parsed(withBody);
  EXPECT_EQ(message->getBodyLength(), 7U);
  // The first empty line is the end of the headers, so the expected text gets the added line after
  // the last header and before the body.
  EXPECT_EQ(wireText(*message), replaced(withBody, "\r\n\r\n", "\r\nContent-Length: 7\r\n\r\n"));
  KvHandle<KvSipMessage> empty = parsed(replaced(kRinging, "Content-Length: 0\r\n", ""));
  EXPECT_FALSE(empty->hasBody());
  // Without a body the added length is 0. Content-Length is the last header of the sample, so the
  // expected text is the same as the sample itself.
  EXPECT_EQ(wireText(*empty), kRinging.substr(0, kRinging.find("Content-Length")) + "Content-Length: 0\r\n\r\n");
}

TEST(KvSipMessageParseTest, StatusLineGivesCodePhraseAndVersion) {
  KvHandle<KvSipResponse> ringing(parsed(kRinging));
  EXPECT_EQ(ringing->getStatusCode(), 180U);
  EXPECT_EQ(kvText(ringing->getReasonPhrase()), "Ringing");
  // Packs both parts of the version into one number: 2 and 0 give 20, and the 3.5 below gives 35.
  EXPECT_EQ(ringing->getVersionHigh() * 10 + ringing->getVersionLow(), 20U);
  // A version other than 2.0 in a status line does not throw, and its numbers are kept as
  // received.
  KvHandle<KvSipResponse> odd(parsed(replaced(kRinging, "SIP/2.0 180 Ringing", "SIP/3.5 200 Ok")));
  EXPECT_EQ(odd->getVersionHigh() * 10 + odd->getVersionLow(), 35U);
  // A line that ends after the code has an empty phrase; the next line
  // stays a header.
  KvHandle<KvSipResponse> bare(parsed(replaced(kRinging, "180 Ringing", "180")));
  EXPECT_EQ(kvText(bare->getReasonPhrase()), "");
  // Looking for a phrase past the line end would swallow the Via line that follows, so its
  // presence shows that reading stopped in time.
  EXPECT_FALSE(bare->getViaHeader().isNil());
  EXPECT_EQ(bare->getStatus(), KvSipMessage::KV_VALID);
}

TEST(KvSipMessageParseTest, URLHeadersOfAReceivedRequestAreDropped) {
  // The URI carries its own Subject, From and Content-Length, with %3C and %3E standing for the
  // angle brackets. Taken over into the message, they would add a subject, replace the From and
  // its tag, or cut the body to nothing; the checks below look at each of these.
  const std::string text =
      replaced(kInvite, "INVITE sip:bob@biloxi.example.com SIP",
               "INVITE sip:bob@biloxi.example.com?Subject=hi;From=%3Csip:evil@x%3E;Content-Length=0 SIP");
  KvHandle<KvSipRequest> request(parsed(text));
  EXPECT_EQ(request->getStatus(), KvSipMessage::KV_VALID);
  EXPECT_TRUE(request->getSubjectHeader().isNil());
  EXPECT_EQ(kvText(request->getFromHeader()->getTag()), "1928301774");
  EXPECT_EQ(request->getBodyLength(), kSdp.size());
  // The headers must be gone from the URL object too, not just be ignored when the message is
  // filled.
  EXPECT_FALSE(request->getURL()->hasHeaders());
}

TEST(KvSipMessageParseTest, ParsedMessageWritesItsLinesAgain) {
  // The comparison is byte for byte, so header order, spacing and letter case must survive. The
  // temporary handle keeps the message alive until the whole statement has ended.
  EXPECT_EQ(wireText(*parsed(kInvite)), kInvite);
  // Names received in compact form are written in compact form again: "v:" does not turn into
  // "Via:".
  EXPECT_EQ(wireText(*parsed(kCompactInvite)), kCompactInvite);
  EXPECT_EQ(wireText(*parsed(kRinging)), kRinging);
}

}  // namespace
