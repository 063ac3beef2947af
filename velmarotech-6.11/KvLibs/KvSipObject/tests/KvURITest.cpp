/*
 * Checks how SIP, tel and other URIs are read from a stream, written back, compared, cloned and
 * logged. The helpers turn a parse into plain text: parseUri and parsedFrom build the URI,
 * describe flattens it to one line, and the text of a thrown error takes the place of that line,
 * so a test compares strings whichever way the parse went. Since describe also checks the written
 * form, each parse that succeeds through it tests serialization too. The later tests cover lists
 * that two threads ask for at once, and what the log shows.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <sip/Sip.h>

#include "KvByteArrayOutputStream.h"
#include "KvByteByByteStream.h"
#include "KvSipParseError.h"
#include "KvSipURL.h"
#include "KvTelURL.h"
#include "KvTestSupport.h"

using Quorvel::Testing::LogCapture;

namespace {

// A null becomes the empty string, because building a std::string from a null pointer is
// undefined; a field that is absent and one that is empty therefore look the same in the expected
// texts.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// What the URI writes to a stream; a SIP URL writes it without building
// its text, so it is checked against the text.
std::string written(const KvURI& uri) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(0));
  uri.serialize(*out);
  if (out->size() == 0) return "";
  const KvHandle<KvByteArray> bytes = out->toByteArray();
  // The length comes from the stream and not from a terminator, so a NUL among the written bytes
  // would show up as a difference instead of cutting the text short.
  return std::string(reinterpret_cast<const char*>(bytes->getBytes()), out->size());
}

// The fields of a parsed URI in one line.
std::string describe(const KvURI& uri) {
  // Not fatal: on a mismatch the test is marked as failed and the fields are still described.
  EXPECT_EQ(written(uri), text(uri.getString()));
  // The concrete type decides the format, and the leading word (sip, tel or uri) puts it in the
  // result, so a URI built as the wrong class fails the comparison as well. A missing port shows
  // as "-", which no number can be mistaken for.
  if (const auto* sip = dynamic_cast<const KvSipURL*>(&uri)) {
    return "sip user=" + text(sip->getUser()) + " password=" + text(sip->getUserPassword()) +
           " host=" + text(sip->getHost()) + " port=" + (sip->hasPort() ? std::to_string(sip->getPort()) : "-") +
           " params=" + text(sip->getParameters()->getString()) + " headers=" + text(sip->getHeaders()->getString()) +
           " | " + text(sip->getString());
  }
  if (const auto* tel = dynamic_cast<const KvTelURL*>(&uri)) {
    return std::string("tel number=") + text(tel->getPhoneNumber()) + (tel->isGlobalNumber() ? " global" : " local") +
           " params=" + text(tel->getParameters()->getString()) + " | " + text(tel->getString());
  }
  return "uri scheme=" + text(uri.getScheme()) + " data=" + text(uri.getSchemeData()) + " | " +
         text(uri.getString());
}

struct UriOutcome {
  // Starts with "error: " in the second case, so that it cannot pass for a described URI.
  std::string fields;  // or the error text
  std::string rest;
};

UriOutcome parseUri(const std::string& input, bool uriParameters) {
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(input);
  UriOutcome outcome;
  // describe runs inside the guarded call, so an exception from reading the fields is reported
  // like one from the parse. The assignment is then never reached and the fields stay empty until
  // the error text fills them.
  const std::string error = kvThrown([&] { outcome.fields = describe(*KvURI::sConstructFrom(*stream, uriParameters)); });
  if (error != "<nothing thrown>") outcome.fields = "error: " + error;
  // Read after a failure too: where a refused URI leaves the stream is part of what the table pins
  // down.
  outcome.rest = kvRest(*stream);
  return outcome;
}

KvSipURL sipURL(const char* input) { return KvSipURL(input); }

// The outcome, then the rest of the stream and the rest from its mark.
std::string parsedFrom(KvInputStream& stream, bool uriParameters) {
  std::string fields;
  const std::string error = kvThrown([&] { fields = describe(*KvURI::sConstructFrom(stream, uriParameters)); });
  if (error != "<nothing thrown>") fields = "error: " + error;
  // This has to come before the reset: reading the rest uses up the stream, and reset() then takes
  // it back to its mark for the second reading. Two streams give equal results only if the fields,
  // the position and the mark all agree.
  fields += " rest=" + kvRest(stream);
  stream.reset();
  return fields + " from mark=" + kvRest(stream);
}

}  // namespace

TEST(KvURITest, TextsGiveTheirFieldsTheirWrittenFormOrTheirError) {
  struct Case {
    std::string input;
    // When false, a ";" outside angle brackets ends the URI and is itself consumed:
    // "sip:u:p@h:5070;transport=tcp" leaves "transport=tcp" and no parameters. Inside the brackets
    // parameters belong to the URL even then, as "<sip:h;transport=tcp;lr>" shows.
    bool uriParameters;
    std::string fields;
    std::string rest;
  };
  // Order matters in the expected texts. A parameter list gives its newest entry first, so
  // "transport=tcp;lr" comes back as "lr;transport=tcp". The header list's own text does the same,
  // but the URL writes headers oldest first: "?a=1;b=2" reads as "b=2;a=1" in the list and as
  // "?a=1&b=2" in the URL. After a closing ">" blanks and one ";" are skipped, while a "," stays
  // in the stream for whoever reads the next address.
  const std::vector<Case> cases = {
      {"sip:u:p@h:5070;transport=tcp", true,
       "sip user=u password=p host=h port=5070 params=transport=tcp headers= | sip:u:p@h:5070;transport=tcp", ""},
      {"sip:u:p@h:5070;transport=tcp", false, "sip user=u password=p host=h port=5070 params= headers= | sip:u:p@h:5070",
       "transport=tcp"},
      {"<sip:h>", false, "sip user= password= host=h port=- params= headers= | sip:h", ""},
      {" <sip:h>, next", false, "sip user= password= host=h port=- params= headers= | sip:h", ", next"},
      {"<sip:h> ;tag=1", false, "sip user= password= host=h port=- params= headers= | sip:h", "tag=1"},
      {"SIP:h", true, "sip user= password= host=h port=- params= headers= | sip:h", ""},
      {"sips:h", true, "error: Scheme is not SIP", "h"},
      {"sIp:h", true, "sip user= password= host=h port=- params= headers= | sip:h", ""},
      {"SIPS:h", true, "error: Scheme is not SIP", "h"},
      {"sip:@h", true, "error: Sip URL wrong format (\"@\" present without a user part)", "h"},
      {"sip::p@h", true, "error: Sip URL wrong format (\"@\" present without a user part)", "p@h"},
      {"sip::h;@o>", false, "error: Sip URL wrong format (\"@\" present without a user part)", "h;@o>"},
      {"sip:h>;x", false, "error: Sip URL wrong format", ";x"},
      {"sip:u@h:5>", true, "error: Sip URL wrong format", ""},
      {"sip:u@v@h", true, "error: Sip URL wrong format", "h"},
      {"sip:u@", true, "error: Sip URL wrong format", ""},
      {"sip;x:h", false, "error: Illegal URL construct", "x:h"},
      {"sip:+1555;phone-context=x@h;user=phone", true,
       "sip user=+1555;phone-context=x password= host=h port=- params=user=phone headers= | "
       "sip:+1555;phone-context=x@h;user=phone",
       ""},
      {"<sip:h?a=1;b=2>", false, "sip user= password= host=h port=- params= headers=b=2;a=1 | sip:h?a=1&b=2", ""},
      {"<sip:h?a=1&b=2>", false, "sip user= password= host=h port=- params= headers=b=2;a=1 | sip:h?a=1&b=2", ""},
      {"<sip:h?a%3D1%3bb=2>x", false,
       "sip user= password= host=h port=- params= headers=a%3D1%3bb=2 | sip:h?a%3D1%3bb=2", "x"},
      {"<sip:h?a=%3E%3d=x>y", false, "sip user= password= host=h port=- params= headers=a=%3E%3d=x | sip:h?a=%3E%3d%3dx",
       "y"},
      {"<sip:h?a>", false, "error: SIP URL Header doesn't have Key/Value pair (1)\n", ""},
      {"<sip:h?a=>", false, "error: SIP URL Header key doesn't have a value (1)\n", ""},
      {"<sip:h?=1;b=2>", false, "error: SIP URL Header doesn't have Key/Value pair (2)\n", "b=2>"},
      {"<sip:h?a=;b=2>", false, "error: SIP URL Header key doesn't have a value (2)\n", "b=2>"},
      {"<sip:h;transport=tcp;lr>", false,
       "sip user= password= host=h port=- params=lr;transport=tcp headers= | sip:h;lr;transport=tcp", ""},
      {"<sip:a&b@h;x=1:2>", false, "sip user=a&b password= host=h port=- params=x=1:2 headers= | sip:a&b@h;x=1:2", ""},
      {"<sip:h1:5060>, <sip:u@h2>", false, "sip user= password= host=h1 port=5060 params= headers= | sip:h1:5060",
       ", <sip:u@h2>"},
      {"<sip:\"a@b\"@h>", false, "sip user=\"a@b\" password= host=h port=- params= headers= | sip:\"a@b\"@h", ""},
      {"<tel:+1-555-0100;ext=12>", false,
       "tel number=+1-555-0100 global params=ext=12 | tel:+1-555-0100;ext=12", ""},
      {"tel:555;ext=12", false, "tel number=555 local params= | tel:555", "ext=12"},
      {"<mailto:x>y", false, "uri scheme=mailto data=x | mailto:x", "y"},
      // A '>' or a '<' alone would not be written back.
      {"mailto:x>y", false, "error: INVALID URI", "y"},
      {"<mailto:x", false, "error: INVALID URI", ""},
      {"mailto", false, "error: INVALID URI", ""},
      {"<:>", false, "error: INVALID URI", ">"},
      {".:\"", false, "error: INVALID URI", ""},
      {"<a\"b:c>", false, "error: INVALID URI", ">"},
      {" :x", false, "error: INVALID URI", "x"},
      // A space after the '<' does not make it another scheme.
      {"< sip:h:5070>", false, "sip user= password= host=h port=5070 params= headers= | sip:h:5070", ""},
      {"<sip:u@h:50x1>", false, "error: Sip URL wrong format (port is not a number up to 65535)", ""},
      {"sip:h:65536", true, "error: Sip URL wrong format (port is not a number up to 65535)", ""},
      {"sip:h:123456", true, "error: Sip URL wrong format (port is not a number up to 65535)", ""},
      {"sip:h:00080", true, "sip user= password= host=h port=80 params= headers= | sip:h:80", ""},
  };
  for (const Case& c : cases) {
    const UriOutcome outcome = parseUri(c.input, c.uriParameters);
    // The input is printed with a failure, since the line number is the same for all rows; the
    // loop then goes on to the remaining rows.
    EXPECT_EQ(outcome.fields, c.fields) << c.input;
    EXPECT_EQ(outcome.rest, c.rest) << c.input;
  }
}

TEST(KvURITest, AURLReadWhereItsBytesLieGivesWhatTheByteLoopGives) {
  // Each way out of the in-place reading and each case it leaves to the
  // loop, then every one-byte change of them.
  const std::vector<std::string> inputs = {
      "<sip:+15551230001@192.0.2.10;user=phone>;tag=1928301774\r\n",
      "<sip:192.0.2.31:5060;transport=udp;lr>\r\n",
      "sip:gw@192.0.2.20:5060 SIP/2.0\r\n",
      " sip:+15551230002@192.0.2.20:5060;user=phone",
      "sip:u@h:5;a=b:c@d,next",
      "sip:h;x\nrest",
      "<sip:h:1>  \r\n ;p",
      "sip:u:p@h",
      "sip:a;b@h;c",
      "sip:h:;x",
      "sip:h:65536>",
      "<sip:h>>",
      "<sip:u@h\n",
      std::string("sip:u\0v@h;a\0b", 13),
      "sip:" + std::string(1100, 'h') + ">",
      "sip:u@" + std::string(1010, 'h') + ";a=b>",
  };
  // The third argument of sChangedTexts below; with 0 only the long input itself is meant to be
  // tried.
  for (const std::string& input : inputs) {
    // The long ones as they are: their changes would test nothing more.
    const std::size_t positions = input.size() < 100 ? 48 : 0;
    for (const std::string& variant : KvByteByByteStream::sChangedTexts(input, "<>:@;?,\" \r\n=S0", positions)) {
      for (const bool uriParameters : {false, true}) {
        // Made from size and data, so NUL bytes go in as content. The input with NULs is given its
        // length of 13 for the same reason: without it the literal would end after "sip:u".
        KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(variant.size()), variant.data());
        KvHandle<KvInputStream> inPlace(new KvByteArrayInputStream(bytes.get(), 0, 0));
        // Reads the same array as the stream above but through its own object, so neither parse
        // moves the other's position.
        KvHandle<KvInputStream> byteByByte(new KvByteByByteStream(bytes.get(), 0, 0));
        // Fatal, so the first difference ends the test instead of repeating itself for a long run
        // of similar variants.
        ASSERT_EQ(parsedFrom(*inPlace, uriParameters), parsedFrom(*byteByByte, uriParameters))
            << variant << (uriParameters ? " (URI parameters)" : "");
      }
    }
  }
}

TEST(KvURITest, OverlongTextsAreRefused) {
  const std::string host(2000, 'h');
  EXPECT_EQ(parseUri("sip:" + host, true).fields, "error: Invalid SIP URL - Buffer overflow");
  // The same refusal applies to a long header value, not just to a long host; a tel URL has an
  // error text of its own.
  EXPECT_EQ(parseUri("<sip:h?a=" + host + ">", true).fields, "error: Invalid SIP URL - Buffer overflow");
  EXPECT_EQ(parseUri("tel:" + host, true).fields, "error: Invalid TelURL");
}

TEST(KvURITest, HeaderValuesAreWrittenEscaped) {
  KvSipURL url("sip:h");
  // "b" is set before "a" on purpose: the written URL keeps that order, and setting "a" again
  // further down replaces its value without moving it.
  url.getHeaders()->setValue("b", "z");
  url.getHeaders()->setValue("a", "x;y");
  EXPECT_EQ(text(url.getString()), "sip:h?b=z&a=x%3by");
  // "@" is escaped, "/" and ":" are not, and a "%" already in the value is left alone. So "%41" is
  // written unchanged and not as "%2541".
  url.getHeaders()->setValue("a", "x/y:1@2%41");
  EXPECT_EQ(text(url.getString()), "sip:h?b=z&a=x/y:1%402%41");
  EXPECT_EQ(parseUri(text(url.getString()), true).fields,
            "sip user= password= host=h port=- params= headers=a=x/y:1%402%41;b=z | sip:h?b=z&a=x/y:1%402%41");
  // getHeader decodes what the list keeps escaped: "%40" becomes "@" and "%41" becomes "A". A
  // value set with "%41" in it thus does not come back as it was set once the URL has been written
  // and read again.
  EXPECT_EQ(text(KvSipURL(text(url.getString()).c_str()).getHeader("a")), "x/y:1@2A");
}

TEST(KvURITest, ParametersReadAsTransportTtlAndUser) {
  // 1 is the value without a ttl parameter; in the next line the digits count up to the first
  // other character, so "7x" gives 7.
  EXPECT_EQ(sipURL("sip:h").getTTL(), 1);
  EXPECT_EQ(sipURL("sip:h;ttl=7x").getTTL(), 7);
  EXPECT_EQ(sipURL("sip:h;user=phone").getUserParam(), KV_USER_PHONE);
  // The value of user is compared with its case, unlike that of transport, where "TCP" is
  // recognized.
  EXPECT_EQ(sipURL("sip:h;user=Phone").getUserParam(), KV_USER_OTHER);
  EXPECT_EQ(sipURL("sip:h;transport=TCP").getTransportParam(), KvSocketImpl::KV_TCP);
  EXPECT_EQ(sipURL("sip:h;transport=udp").getTransportParam(), KvSocketImpl::UDP);

  // The capture has to exist before the call that warns. Comparing the whole vector also proves
  // that the warning comes exactly once.
  LogCapture capture(Quorvel::Sip::getUAInteropLogger().getName() + ".UnknownTransportInContact");
  EXPECT_EQ(sipURL("sip:h;transport=SCTP").getTransportParam(), KvSocketImpl::UDP);
  EXPECT_EQ(capture.messages(Quorvel::WARN),
            std::vector<std::string>{"Contact header contains unknown transport : SCTP. Using default UDP transport"});

  KvSipURL url("sip:h");
  url.setTransportParam(KvSocketImpl::KV_TCP);
  url.setMAddrParam("10.0.0.1");
  EXPECT_EQ(text(url.getString()), "sip:h;maddr=10.0.0.1;transport=tcp");
  // MULTICAST is written as "udp". The parameter is replaced where it stands, so maddr, added
  // after it and therefore listed before it, stays in front.
  url.setTransportParam(KvSocketImpl::MULTICAST);
  EXPECT_EQ(text(url.getString()), "sip:h;maddr=10.0.0.1;transport=udp");
}

TEST(KvURITest, SipURLsCompareByTheirParts) {
  struct Case {
    const char* other;
    bool equal;
  };
  // A missing port equals 5060 and a missing transport equals udp. One extra parameter on one side
  // is tolerated, two are not; a header on one side only, a password or a different case in the
  // host makes the URLs unequal.
  const KvSipURL base("sip:u@h");
  for (const Case& c : std::vector<Case>{{"sip:u@h:5060", true},
                                         {"sip:u@h;transport=udp", true},
                                         {"sip:u@h;a=1", true},
                                         {"sip:u@H", false},
                                         {"sip:u@h;a=1;b=2", false},
                                         {"sip:u@h?a=1", false},
                                         {"sip:u:p@h", false},
                                         {"sip:u@h:5070", false},
                                         {"sip:u@h;transport=tcp", false}}) {
    EXPECT_EQ(base == KvSipURL(c.other), c.equal) << c.other;
    // Both directions are checked, because operator== is a member of one side's logic and could
    // treat an extra part on the left unlike one on the right.
    EXPECT_EQ(KvSipURL(c.other) == base, c.equal) << c.other;
  }
  // Parameter names and values compare without case, and the extra "b=1" does no harm. For headers
  // below, the ones both sides have must agree, while "b=2" on one side alone is ignored as long
  // as both have headers.
  EXPECT_TRUE(KvSipURL("sip:h;a=x") == KvSipURL("sip:h;A=X;b=1"));
  EXPECT_FALSE(KvSipURL("sip:h;a=x") == KvSipURL("sip:h;a=y"));
  EXPECT_TRUE(KvSipURL("<sip:h?a=1;b=2>") == KvSipURL("<sip:h?a=1>"));
  EXPECT_FALSE(KvSipURL("<sip:h?a=1;b=2>") == KvSipURL("<sip:h?a=2>"));
  EXPECT_TRUE(KvTelURL("<tel:+1;a=b>") == KvTelURL(" <tel:+1;a=b>"));
  EXPECT_FALSE(KvTelURL("<tel:+1;a=b>") == KvTelURL("<tel:+1;a=c>"));
  EXPECT_TRUE(KvURI("x") == KvURI("x"));
}

TEST(KvURITest, ClonesShareNothingAChangeReaches) {
  const KvSipURL original("sip:u:p@h:5070;a=1?b=2");
  // clone() returns a base type, hence the cast; it holds only because the copy has the class of
  // the original, which the next line checks for SIP URLs.
  KvHandle<KvSipURL> copy(static_cast<KvSipURL*>(original.clone()));
  EXPECT_TRUE(copy->isSipURL());
  copy->setParameter("a", "9");
  copy->getHeaders()->setValue("b", "9");
  // The original is read after both changes: a list shared with the copy would show "9" here.
  EXPECT_EQ(text(original.getString()), "sip:u:p@h:5070;a=1?b=2");
  EXPECT_EQ(text(copy->getString()), "sip:u:p@h:5070;a=9?b=9");

  const KvTelURL tel("<tel:+1;a=b>");
  KvHandle<KvTelURL> telCopy(static_cast<KvTelURL*>(tel.clone()));
  telCopy->getParameters()->setValue("a", "c");
  EXPECT_EQ(text(tel.getString()), "tel:+1;a=b");

  // The constructor takes a bare word as the scheme, whereas parsing "mailto" from a stream
  // without a ":" is an error.
  const KvURI generic("mailto");
  KvHandle<KvURI> genericCopy(static_cast<KvURI*>(generic.clone()));
  EXPECT_FALSE(genericCopy->isSipURL());
  EXPECT_EQ(text(genericCopy->getScheme()), "mailto");
}

TEST(KvURITest, TheSchemeKeepsItsSpelling) {
  // Only getScheme keeps the spelling; the written URL starts with a lower-case "sip:", as the
  // "SIP:h" row of the table shows.
  EXPECT_EQ(text(KvSipURL("SIP:h").getScheme()), "SIP");
  EXPECT_EQ(text(KvSipURL("sIp:h").getScheme()), "sIp");
  EXPECT_EQ(text(KvSipURL("sip:h").getScheme()), "sip");
}

TEST(KvURITest, AURLWithoutHeadersGivesOneHeaderListToWhicheverThreadAsksFirst) {
  // A new URL each round, because the first request for its list can happen only once per URL;
  // repeating it gives the two threads more chances to collide.
  for (int round = 0; round < 20; ++round) {
    KvHandle<KvSipURL> url(new KvSipURL("sip:a@h;p=1"));
    EXPECT_FALSE(url->hasHeaders());
    EXPECT_EQ(url->numHeaders(), 0u);
    url->clearHeaders();
    url->removeHeader("x");
    EXPECT_EQ(text(url->getHeader("x")), "");
    // Cloned before anyone asks for the headers, so that the end of the round can show that the
    // list made later did not reach the copy.
    KvHandle<KvSipURL> plainCopy(static_cast<KvSipURL*>(url->clone()));
    KvHandle<KvParameters> seen[2];
    // Each thread writes its own slot, and join() comes before seen[0] is read, so the only thing
    // the threads contend for is the URL itself.
    std::thread other([&] { seen[0] = url->getHeaders(); });
    seen[1] = url->getHeaders();
    other.join();
    // Two different lists would mean that one thread holds a list the URL does not use, and a
    // header set there would be lost.
    ASSERT_EQ(seen[0].get(), seen[1].get());
    seen[0]->setValue("h", "v");
    EXPECT_EQ(text(url->getString()), "sip:a@h;p=1?h=v");
    EXPECT_EQ(written(*url), "sip:a@h;p=1?h=v");
    EXPECT_EQ(text(plainCopy->getString()), "sip:a@h;p=1");
    EXPECT_FALSE(*url == *plainCopy);
  }
}

TEST(KvURITest, AURLWithoutParametersGivesOneListToWhicheverThreadAsksFirst) {
  for (int round = 0; round < 20; ++round) {
    KvHandle<KvSipURL> url(new KvSipURL("sip:a@h:5070"));
    EXPECT_FALSE(url->hasParameters());
    EXPECT_EQ(url->numParameters(), 0u);
    url->clearParameters();
    url->removeParameter("x");
    // Removing, clearing and reading must all cope with a URL that has no list yet; the getters
    // below then give their defaults.
    url->removeParameters({"x", "y"});
    EXPECT_EQ(text(url->getParameter("x")), "");
    EXPECT_EQ(url->getTransportParam(), KvSocketImpl::UDP);
    EXPECT_EQ(url->getTTL(), 1);
    EXPECT_EQ(url->getUserParam(), KV_USER_OTHER);
    KvHandle<KvSipURL> plainCopy(static_cast<KvSipURL*>(url->clone()));
    EXPECT_TRUE(*url == *plainCopy);
    KvHandle<KvParameters> seen[2];
    std::thread other([&] { seen[0] = url->getParameters(); });
    seen[1] = url->getParameters();
    other.join();
    ASSERT_EQ(seen[0].get(), seen[1].get());
    // Set through the list and not through the URL, so the checks below show that the text, the
    // stream form and getTransportParam all follow the shared list.
    seen[0]->setValue("transport", "tcp");
    EXPECT_EQ(text(url->getString()), "sip:a@h:5070;transport=tcp");
    EXPECT_EQ(written(*url), "sip:a@h:5070;transport=tcp");
    EXPECT_EQ(url->getTransportParam(), KvSocketImpl::KV_TCP);
    EXPECT_EQ(text(plainCopy->getString()), "sip:a@h:5070");
    EXPECT_TRUE(plainCopy->getParameters()->empty());
  }
}

TEST(KvURITest, TheParsedURLIsLoggedWithoutItsPassword) {
  LogCapture capture("quorvel.kv.KvURI");
  parseUri("sip:u:secret@h", true);
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvURI: parsed sip URL: sip:u:****@h"));
  parseUri("tel:1", true);
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "KvURI: parsed tel URL"));
  // Looks through the messages of all levels, so a password logged outside the expected DEBUG line
  // fails as well.
  for (const std::string& message : capture.messages()) EXPECT_EQ(message.find("secret"), std::string::npos);
}
