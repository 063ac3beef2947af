/*
 * Covers headers that carry free text, product names or URIs: how a line is split into fields, and
 * what is written back, which often differs from what was read. The main test parses each table
 * line into a chain of headers, describes every header of it as one string and serializes the
 * chain. Others start from constructed headers, check that copies are independent, and compare
 * header IDs and tokens. Refused input is compared by exception text in the same tables as the
 * accepted input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipAlertInfoHeader.h"
#include "KvSipCallInfoHeader.h"
#include "KvSipErrorInfoHeader.h"
#include "KvSipInReplyToHeader.h"
#include "KvSipOrganizationHeader.h"
#include "KvSipResponseKeyHeader.h"
#include "KvSipServerHeader.h"
#include "KvSipSubjectHeader.h"
#include "KvSipTimestampHeader.h"
#include "KvSipUserAgentHeader.h"
#include "KvSipWarningHeader.h"
#include "KvTestSupport.h"

namespace {

// Maps null to an empty text, because a std::string must not be built from a null pointer. The
// tables therefore do not tell an absent field from an empty one: "version=" stands for both.
std::string textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Serializing the first header writes its successors too, which is how an Alert-Info line with two
// values comes back as two lines.
std::string writtenChain(const KvSipHeader& header) {
  return kvWritten([&](KvOutputStream& out) { header.serialize(out); });
}

// What a text or URI header holds, in one line, by class.
std::string describeTextHeader(const KvSipHeader& header) {
  // The header ID leads the text because the class alone is not enough: Alert-Info and Error-Info
  // are both described through the KvSipInfoHeader branch below and differ here as 10 and 24.
  std::string text = std::to_string(header.getHeaderID()) + " ";
  if (const auto* subject = dynamic_cast<const KvSipSubjectHeader*>(&header)) {
    return text + "text=" + textOrEmpty(subject->getText());
  }
  if (const auto* organization = dynamic_cast<const KvSipOrganizationHeader*>(&header)) {
    return text + "organization=" + textOrEmpty(organization->getOrganization());
  }
  if (const auto* inReplyTo = dynamic_cast<const KvSipInReplyToHeader*>(&header)) {
    return text + "call-id=" + textOrEmpty(inReplyTo->getCallId());
  }
  if (const auto* timestamp = dynamic_cast<const KvSipTimestampHeader*>(&header)) {
    return text + "timestamp=" + textOrEmpty(timestamp->getTimestamp()) + " delay=" + textOrEmpty(timestamp->getDelay());
  }
  if (const auto* warning = dynamic_cast<const KvSipWarningHeader*>(&header)) {
    return text + "code=" + textOrEmpty(warning->getCode()) + " agent=" + textOrEmpty(warning->getAgent()) +
           " text=" + textOrEmpty(warning->getText());
  }
  if (const auto* server = dynamic_cast<const KvSipServerHeader*>(&header)) {
    return text + "product=" + textOrEmpty(server->getProductName()) + " version=" +
           textOrEmpty(server->getProductVersion()) + " comment=" + textOrEmpty(server->getComment());
  }
  if (const auto* agent = dynamic_cast<const KvSipUserAgentHeader*>(&header)) {
    return text + "product=" + textOrEmpty(agent->getProductName()) + " version=" +
           textOrEmpty(agent->getProductVersion());
  }
  if (const auto* key = dynamic_cast<const KvSipResponseKeyHeader*>(&header)) {
    return text + "scheme=" + kvText(key->getScheme()) + " params=" + kvText(key->getParameter()->getString());
  }
  // Matches through a shared base class, so a class derived from it that needs its own description
  // has to be tested before this point.
  if (const auto* info = dynamic_cast<const KvSipInfoHeader*>(&header)) {
    return text + "uri=" + kvText(info->getURIString()) + " sip=" + (info->getURI()->isSipURL() ? "yes" : "no") +
           " params=" + kvText(info->getParameters()->getString());
  }
  // Reached when the parser made a header of some other class; no table row expects this text, so
  // the row fails and shows the ID.
  return text + "unexpected class";
}

// One row of the parsing table. An error row has a single entry in fields and an empty written
// form, since nothing is serialized after a throw.
struct TextHeaderCase {
  std::string line;
  std::vector<std::string> fields;  // one a header of the chain, or {"error: <text>"}
  std::string written;
};

}  // namespace

TEST(KvSipTextHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  // The two product headers split differently. A Server name ends at white space, so "Quorvel
  // Other/1" keeps just "Quorvel", while a User-Agent name runs up to the first slash and may hold
  // spaces: "Phone X /  1.0 beta" gives "Phone X " with its trailing space and "1.0 beta" without
  // the leading ones. In-Reply-To keeps the first run up to a space, comma included, and drops the
  // rest. An empty info URI is written as ":", the separator between an empty scheme and empty
  // data.
  const std::vector<TextHeaderCase> cases = {
      // Free text: commas stay in the value.
      {"Subject:   Hello world, how are you  \r\n", {"51 text=Hello world, how are you"},
       "Subject: Hello world, how are you\r\n"},
      {"s: lunch\r\n", {"51 text=lunch"}, "s: lunch\r\n"},
      {"Subject:\r\n", {"51 text="}, "Subject: \r\n"},
      {"Organization:  Velmaro, Inc. \r\n", {"33 organization=Velmaro, Inc."}, "Organization: Velmaro, Inc.\r\n"},
      {"In-Reply-To: abc123, def456\r\n", {"28 call-id=abc123,"}, "In-Reply-To: abc123,\r\n"},
      {"In-Reply-To: 70710@saturn.bell-tel.com\r\n", {"28 call-id=70710@saturn.bell-tel.com"},
       "In-Reply-To: 70710@saturn.bell-tel.com\r\n"},
      {"In-Reply-To:   \r\n", {"error: Invalid Call-ID header"}, ""},
      // Time stamps and warnings keep their texts.
      {"Timestamp: 54.3 1.5\r\n", {"54 timestamp=54.3 delay=1.5"}, "Timestamp: 54.3 1.5\r\n"},
      {"Timestamp: 54.3\r\n", {"54 timestamp=54.3 delay="}, "Timestamp: 54.3\r\n"},
      {"Timestamp: 1, 2 3\r\n", {"error: Comma in a header that is not a list"}, ""},
      {"Timestamp:  \r\n", {"error: Invalid Timestamp header, blank timestamp"}, ""},
      {"Warning: 301 gw1 \"Incompatible network, try later\"\r\n",
       {"59 code=301 agent=gw1 text=Incompatible network, try later"},
       "Warning: 301 gw1 \"Incompatible network, try later\"\r\n"},
      {"Warning: 399 gw1 \"\"\r\n", {"59 code=399 agent=gw1 text="}, "Warning: 399 gw1 \"\"\r\n"},
      {"Warning: 3990 gw1 plain words\r\n", {"59 code=3990 agent=gw1 text=plain words"},
       "Warning: 3990 gw1 \"plain words\"\r\n"},
      // Without an agent the line would be written back as another one.
      {"Warning: 399\r\n", {"error: Invalid Warning header"}, ""},
      // Products keep what their syntax reads.
      {"Server: Quorvel/6.11 (Linux)\r\n", {"48 product=Quorvel version=6.11 (Linux) comment="},
       "Server: Quorvel/6.11 (Linux)\r\n"},
      {"Server: Quorvel Other/1\r\n", {"48 product=Quorvel version= comment="}, "Server: Quorvel\r\n"},
      // Around the usual name and version read straight from the line's bytes.
      {"Server:\tQuorvel/ 6.11 \r\n", {"48 product=Quorvel version=6.11 comment="}, "Server: Quorvel/6.11\r\n"},
      // White space after the name ends the product: the version is not kept.
      {"Server: Quorvel\t/6.11\r\n", {"48 product=Quorvel version= comment="}, "Server: Quorvel\r\n"},
      {"Server: Quorvel/\r\n", {"48 product=Quorvel version= comment="}, "Server: Quorvel\r\n"},
      {"Server: Quo\x01rvel/a/b, c", {"48 product=Quo\x01rvel version=a/b, c comment="},
       "Server: Quo\x01rvel/a/b, c\r\n"},
      // A comment right after the product: the name stays, the comment is
      // written alone.
      {"Server: Quorvel(lab build) Other\r\n", {"48 product=Quorvel version= comment=(lab build)"},
       "Server: (lab build)\r\n"},
      {"Server: (lab build)\r\n", {"48 product= version= comment=(lab build)"}, "Server: (lab build)\r\n"},
      {"Server: Quorvel(unclosed\r\n", {"48 product=Quorvel version= comment=(unclosed"}, "Server: (unclosed\r\n"},
      // Without a product or a comment there is nothing to write back.
      {"Server: /1.0\r\n", {"error: Invalid Server header"}, ""},
      {"Server:\r\n", {"error: Invalid Server header"}, ""},
      {"User-Agent: Softphone Beta/2.0 (Linux)\r\n", {"57 product=Softphone Beta version=2.0 (Linux)"},
       "User-Agent: Softphone Beta/2.0 (Linux)\r\n"},
      {"User-Agent: Softphone\r\n", {"57 product=Softphone version="}, "User-Agent: Softphone\r\n"},
      // Around the usual name and version read straight from the line's bytes.
      {"User-Agent:anchor-bench/1.0\r\n", {"57 product=anchor-bench version=1.0"}, "User-Agent: anchor-bench/1.0\r\n"},
      {"User-Agent: \tPhone X /  1.0 beta \t\r\n", {"57 product=Phone X  version=1.0 beta"},
       "User-Agent: Phone X /1.0 beta\r\n"},
      {"User-Agent: a/b/c\x80\r\n", {"57 product=a version=b/c\x80"}, "User-Agent: a/b/c\x80\r\n"},
      {"User-Agent: Phone/ \r\n", {"57 product=Phone version="}, "User-Agent: Phone\r\n"},
      {"User-Agent: /1.0\r\n", {"57 product= version=1.0"}, "User-Agent: /1.0\r\n"},
      {"User-Agent: Phone/1.0", {"57 product=Phone version=1.0"}, "User-Agent: Phone/1.0\r\n"},
      // Not a list: a comma in the comment is the value's.
      {"User-Agent: Phone/1.0 (Linux, ARM)\r\n", {"57 product=Phone version=1.0 (Linux, ARM)"},
       "User-Agent: Phone/1.0 (Linux, ARM)\r\n"},
      {"Response-Key: pgp version=5.5\r\n", {"45 scheme=pgp params=version=5.5"}, "Response-Key: pgp version=5.5\r\n"},
      {"Response-Key: pgp\r\n", {"45 scheme=pgp params="}, "Response-Key: pgp\r\n"},
      // Info URIs are written between double quotes.
      {"Alert-Info: <http://www.example.com/sounds/moo.wav>\r\n",
       {"10 uri=http://www.example.com/sounds/moo.wav sip=no params="},
       "Alert-Info: \"http://www.example.com/sounds/moo.wav\"\r\n"},
      {"Alert-Info: \"http://h/ring.wav\" ;appearance=2\r\n", {"10 uri=http://h/ring.wav sip=no params=appearance=2"},
       "Alert-Info: \"http://h/ring.wav\";appearance=2\r\n"},
      {"Alert-Info: <http://a/1.wav>;x=1, <http://b/2.wav>\r\n",
       {"10 uri=http://a/1.wav sip=no params=x=1", "10 uri=http://b/2.wav sip=no params="},
       "Alert-Info: \"http://a/1.wav\";x=1\r\nAlert-Info: \"http://b/2.wav\"\r\n"},
      {"Error-Info: <sip:not-in-service-recording@atlanta.com>\r\n",
       {"24 uri=sip:not-in-service-recording@atlanta.com sip=yes params="},
       "Error-Info: \"sip:not-in-service-recording@atlanta.com\"\r\n"},
      {"Error-Info: \"\"\r\n", {"24 uri=: sip=no params="}, "Error-Info: \":\"\r\n"},
  };
  for (const TextHeaderCase& c : cases) {
    KvHandle<KvByteArrayInputStream> stream = kvStreamOf(c.line);
    std::vector<std::string> fields;
    std::string written;
    // Parsing, describing and writing all run inside kvThrown, so an exception from any of these
    // steps becomes this row's result and the loop goes on to the next row.
    const std::string error = kvThrown([&] {
      KvHandle<KvSipHeader> first = KvSipHeader::sConstructFrom(*stream);
      // The walk uses plain pointers and relies on the handle first to keep the chain alive. The
      // descriptions are copied into strings, so they outlast the chain, which goes out of scope
      // with the lambda.
      for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
        fields.push_back(describeTextHeader(*header));
      }
      written = writtenChain(*first);
    });
    // kvThrown reports success with this marker text. On a failure the assignment also discards
    // descriptions gathered before the throw, leaving one entry to compare.
    if (error != "<nothing thrown>") fields = {"error: " + error};
    EXPECT_EQ(fields, c.fields) << c.line;
    EXPECT_EQ(written, c.written) << c.line;
  }
}

TEST(KvSipTextHeaderTest, BuiltHeadersAreWrittenOrRefused) {
  // Holds a header made in code together with its expected line. Text and error share a field
  // because a row can produce just one of them.
  struct Case {
    KvHandle<KvSipHeader> header;
    std::string written;  // or the error
  };
  // Parameters come out with the latest one first: a is set before b, and the line reads
  // "b=2;a=1".
  KvHandle<KvSipResponseKeyHeader> key(new KvSipResponseKeyHeader("pgp"));
  key->setParameter("a", "1");
  key->setParameter("b", "2");
  // A comment replaces the product when a Server header is written, so "(lab)" appears without
  // "Quorvel/6.11"; a version without product or comment is refused. The table is built outside
  // kvThrown, which means the constructors must accept incomplete values such as the null
  // timestamp. The refusal comes later, from serialize().
  const std::vector<Case> cases = {
      {new KvSipServerHeader("Quorvel", "6.11", nullptr), "Server: Quorvel/6.11\r\n"},
      {new KvSipServerHeader("Quorvel", "6.11", "(lab)"), "Server: (lab)\r\n"},
      {new KvSipServerHeader("", "6.11", ""), "Error serializing KvSipServerHeader"},
      {new KvSipUserAgentHeader("Quorvel Gateway", nullptr), "User-Agent: Quorvel Gateway\r\n"},
      {new KvSipTimestampHeader(nullptr, "1.5"), "Can't serialize Timestamp header, empty timestamp"},
      {new KvSipWarningHeader("370", "gw", "Insufficient bandwidth"), "Warning: 370 gw \"Insufficient bandwidth\"\r\n"},
      {key, "Response-Key: pgp b=2;a=1\r\n"},
      {new KvSipCallInfoHeader("<http://www.example.com/alice/photo.jpg> ;purpose=icon"),
       "Call-Info: \"http://www.example.com/alice/photo.jpg\";purpose=icon\r\n"},
      {new KvSipAlertInfoHeader(), "Alert-Info: \":\"\r\n"},
  };
  for (const Case& c : cases) {
    std::string written;
    const std::string error = kvThrown([&] { written = writtenChain(*c.header); });
    // Picks the written line when nothing was thrown and the exception text otherwise, so a row
    // that should fail but does not shows its line in the failure message.
    EXPECT_EQ(error == "<nothing thrown>" ? written : error, c.written);
  }
}

TEST(KvSipTextHeaderTest, CopiesOwnTheirListsAndURIs) {
  KvHandle<KvSipResponseKeyHeader> key(new KvSipResponseKeyHeader("pgp"));
  key->setParameter("a", "1");
  KvHandle<KvSipResponseKeyHeader> keyCopy(static_cast<KvSipResponseKeyHeader*>(key->clone()));
  // Sets the same name in the copy. If both headers shared one parameter list, the original would
  // now answer "2" as well.
  keyCopy->setParameter("a", "2");
  EXPECT_EQ(kvText(key->getParameter("a")), "1");
  EXPECT_EQ(kvText(keyCopy->getScheme()), "pgp");

  KvHandle<KvSipErrorInfoHeader> info(new KvSipErrorInfoHeader("<sip:a@h>;x=1"));
  KvHandle<KvSipErrorInfoHeader> infoCopy(static_cast<KvSipErrorInfoHeader*>(info->clone()));
  // These compare the objects behind the handles, not their text: a clone needs a URI and a
  // parameter list of its own, or editing one header would alter the other. The written line then
  // shows that the content was copied too.
  EXPECT_NE(infoCopy->getURI().get(), info->getURI().get());
  EXPECT_NE(infoCopy->getParameters().get(), info->getParameters().get());
  EXPECT_EQ(writtenChain(*infoCopy), "Error-Info: \"sip:a@h\";x=1\r\n");

  // The temporary stream lives until the end of this statement, long enough for the parse. The
  // constructor used next must copy the URI, so the caller can go on changing the one it passed
  // in.
  KvHandle<KvURI> uri = KvURI::sConstructFrom(*kvStreamOf("http://h/r.wav"), true);
  KvHandle<KvSipAlertInfoHeader> alert(new KvSipAlertInfoHeader(uri));
  EXPECT_NE(alert->getURI().get(), uri.get());
  EXPECT_EQ(kvText(alert->getURIString()), "http://h/r.wav");

  KvHandle<KvSipInReplyToHeader> reply(new KvSipInReplyToHeader("abc@h"));
  KvHandle<KvSipInReplyToHeader> replyCopy(static_cast<KvSipInReplyToHeader*>(reply->clone()));
  // Compares the two char pointers as addresses, so it fails if both headers return the same
  // buffer. The comparison by content follows separately.
  EXPECT_NE(replyCopy->getCallId(), reply->getCallId());
  EXPECT_STREQ(replyCopy->getCallId(), "abc@h");
}

TEST(KvSipTextHeaderTest, CallInfoLinesStayUnknownAndSubjectHasItsCompactName) {
  // A parsed Call-Info line is given the unknown ID, while a header built from the class reports
  // CALL_INFO_HEADER. Code that handles received messages therefore cannot find this header by
  // that ID.
  KvHandle<KvSipHeader> callInfo = KvSipHeader::sConstructFrom(*kvStreamOf("Call-Info: <http://h/p.jpg>\r\n"));
  EXPECT_EQ(callInfo->getHeaderID(), UNKNOWN_HEADER);
  KvHandle<KvSipCallInfoHeader> built(new KvSipCallInfoHeader());
  EXPECT_EQ(built->getHeaderID(), CALL_INFO_HEADER);
  KvHandle<KvSipSubjectHeader> subject(new KvSipSubjectHeader("x"));
  // The short name is the one that the "s: lunch" row above is read and written with; a Subject
  // line that arrives in the long form keeps the long form.
  EXPECT_EQ(kvText(subject->getCompactToken()), "s");
  EXPECT_EQ(kvText(subject->getExpandedToken()), "Subject");
}
