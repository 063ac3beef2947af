/*
 * Exercises SIP requests from both directions: some are parsed from the sample INVITE with pieces
 * of its text replaced, others are built through the constructors of the message classes. The
 * results are read back through getters or compared as full wire text, and refused input is
 * checked by the text of the exception that kvThrown hands back. Much of it concerns where the
 * Request-URI comes from, who owns it afterwards, and which header values a URI may bring into a
 * request. Tests share no mutable state, so their order does not matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipInviteMessage.h"
#include "KvSipMessageMessage.h"
#include "KvSipMessageSamples.h"
#include "KvSipRegisterMessage.h"
#include "KvSipSubjectHeader.h"
#include "KvSipToHeader.h"
#include "KvSipViaHeader.h"

using namespace KvSipSamples;

namespace {

// The tag is chosen to be recognised again: a test below looks for 88 to prove that the caller's
// From header survived a URL that carries its own.
KvHandle<KvSipFromHeader> fromAlice() { return new KvSipFromHeader("Alice <sip:alice@atlanta.example.com>;tag=88"); }
KvHandle<KvSipToHeader> toBob() { return new KvSipToHeader("Bob <sip:bob@biloxi.example.com>"); }

TEST(KvSipRequestLineTest, RequestURIAndPortsOfTheLine) {
  KvHandle<KvSipRequest> request(parsed(kInvite));
  EXPECT_STREQ(request->getMethod(), "INVITE");
  EXPECT_TRUE(request->getURI()->isSipURL());
  EXPECT_STREQ(request->getRequestURIHost(), "biloxi.example.com");
  EXPECT_EQ(request->getRequestURIPort(), 5060U);
  // Without a port in the Request-URI the getter falls back to 5060, as the check before shows; an
  // explicit 5070 must win over that default. Including " SIP" in the searched text ties the
  // replacement to the request line.
  EXPECT_EQ(
      KvHandle<KvSipRequest>(parsed(replaced(kInvite, "example.com SIP", "example.com:5070 SIP")))->getRequestURIPort(),
      5070U);
  // A tel URI names no host, so the getters report port 0 and a null host instead of the SIP
  // default of 5060. Callers have to check for null before using the host.
  KvHandle<KvSipRequest> tel(parsed(replaced(kInvite, "sip:bob@biloxi.example.com SIP", "tel:+15551234 SIP")));
  EXPECT_EQ(tel->getRequestURIPort(), 0U);
  EXPECT_EQ(tel->getRequestURIHost(), nullptr);
  // Spaces between the version and the line end are ignored.
  EXPECT_EQ(parsed(replaced(kInvite, "SIP/2.0\r", "SIP/2.0   \r"))->getStatus(), KvSipMessage::KV_VALID);
}

TEST(KvSipRequestLineTest, IsValidComparesTheCSeqMethodWithCase) {
  EXPECT_TRUE(parsed(kInvite)->isValid());
  // Parsing and validity are separate checks. The lower-case method is well formed, so the status
  // stays KV_VALID, and it takes isValid() to notice that "invite" differs from the INVITE of the
  // request line.
  KvHandle<KvSipMessage> lower = parsed(replaced(kInvite, "314159 INVITE", "314159 invite"));
  EXPECT_EQ(lower->getStatus(), KvSipMessage::KV_VALID);
  EXPECT_FALSE(lower->isValid());
}

TEST(KvSipRequestBuildTest, TextFormAddsTheMandatoryHeadersInOrder) {
  // No Request-URI is passed here, so the request line takes the URL of the To header without its
  // angle brackets. The comparison covers the complete text, which pins the header order as well:
  // Content-Length comes before Content-Type, and no Via is added.
  KvHandle<KvSipInviteMessage> invite(
      new KvSipInviteMessage("<sip:alice@a.example.com>;tag=1", "<sip:bob@b.example.com>", "<sip:alice@10.0.0.1>",
                             "call-1", 5, "application/sdp", kSdp.data(), static_cast<unsigned>(kSdp.size())));
  EXPECT_EQ(wireText(*invite),
            "INVITE sip:bob@b.example.com SIP/2.0\r\n"
            "From: <sip:alice@a.example.com>;tag=1\r\n"
            "To: <sip:bob@b.example.com>\r\n"
            "Contact: <sip:alice@10.0.0.1>\r\n"
            "Call-ID: call-1\r\n"
            "CSeq: 5 INVITE\r\n"
            "Content-Length: " +
                std::to_string(kSdp.size()) +
                "\r\n"
                "Content-Type: application/sdp\r\n\r\n" +
                kSdp);
}

TEST(KvSipRequestBuildTest, GeneratedCallIdAndCSeqWhenNoneIsGiven) {
  // A null Call-ID and a sequence number of 0 ask for generated values. The nil Contact handle is
  // accepted and leaves the request without that header, and no Via appears until one is inserted.
  KvHandle<KvSipRequest> request(
      new KvSipInviteMessage(fromAlice(), toBob(), KvHandle<KvSipContactHeader>(), nullptr, 0, nullptr, nullptr, 0));
  EXPECT_GT(std::string(request->getCallIdHeader()->getCallId()).size(), 0U);
  EXPECT_STREQ(request->getCSeqHeader()->getMethod(), "INVITE");
  EXPECT_EQ(request->getBodyLength(), 0U);
  EXPECT_TRUE(request->getContactHeader().isNil());
  EXPECT_TRUE(request->getViaHeader().isNil());
}

TEST(KvSipRequestBuildTest, MethodMustBeGiven) {
  // The two constructors refuse a missing method with different messages, so both are covered:
  // null among otherwise usable arguments, and an empty string given alone.
  EXPECT_EQ(
      kvThrown([] { KvSipUnknownRequest(nullptr, "<sip:a@b>", "<sip:c@d>", nullptr, "x", 1, nullptr, nullptr, 0); }),
      "The SIP Method cannot be NULL or EMPTY");
  EXPECT_EQ(kvThrown([] { KvSipUnknownRequest(""); }), "KvSipRequest constructor expects a Method Name");
}

TEST(KvSipRequestBuildTest, URLHeadersBecomeHeadersButNeverIdentityOrFraming) {
  // The URL carries five headers. %3C and %3E are escaped angle brackets, so its From would read
  // <sip:evil@x> if it were taken over. Subject alone reaches the request; From, Call-ID,
  // Content-Length and Max-Forwards are dropped, which keeps a URL from changing who sends the
  // request or how its body is measured.
  KvHandle<KvSipURL> url(
      new KvSipURL("sip:bob@b.example.com?Subject=hello;From=%3Csip:evil@x%3E;Call-ID=evil"
                   ";Content-Length=99;Max-Forwards=1"));
  KvHandle<KvSipRequest> request(new KvSipInviteMessage(
      KvHandle<KvURI>(url), fromAlice(), toBob(), KvHandle<KvSipContactHeader>(), "call-2", 3, nullptr, nullptr, 0));
  ASSERT_FALSE(request->getSubjectHeader().isNil());
  EXPECT_EQ(kvText(request->getSubjectHeader()->getText()), "hello");
  EXPECT_EQ(kvText(request->getFromHeader()->getTag()), "88");
  EXPECT_STREQ(request->getCallIdHeader()->getCallId(), "call-2");
  EXPECT_EQ(request->getBodyLength(), 0U);
  EXPECT_TRUE(request->getHeader("Max-Forwards").isNil());
  // The caller's URL is the request's and has lost its headers.
  EXPECT_EQ(request->getURI().get(), url.get());
  EXPECT_FALSE(url->hasHeaders());
}

TEST(KvSipRequestBuildTest, TextFormWithRequestURIAddressesThatURL) {
  KvHandle<KvSipRequest> message(new KvSipMessageMessage("sip:relay@r.example.com", "<sip:a@a.example.com>",
                                                         "<sip:b@b.example.com>", nullptr, "m-1", 1, nullptr, nullptr,
                                                         0));
  EXPECT_EQ(kvText(message->getURI()->getString()), "sip:relay@r.example.com");
  KvHandle<KvSipRequest> registration(new KvSipRegisterMessage("sip:registrar.example.com", "<sip:a@a.example.com>",
                                                               "<sip:a@a.example.com>", "<sip:a@10.0.0.1>", "r-1", 2,
                                                               nullptr, nullptr, 0));
  EXPECT_EQ(kvText(registration->getURI()->getString()), "sip:registrar.example.com");
  EXPECT_STREQ(registration->getCSeqHeader()->getMethod(), "REGISTER");
}

TEST(KvSipRequestBuildTest, SetURICopiesAndDropsBrackets) {
  KvHandle<KvSipRequest> request(parsed(kInvite));
  KvHandle<KvURI> uri(new KvSipURL("sip:carol@c.example.com"));
  // Unlike the constructor tested above, which keeps the caller's URL object, setURI stores a
  // copy, so later changes to uri do not reach the request.
  request->setURI(uri);
  EXPECT_NE(request->getURI().get(), uri.get());
  EXPECT_EQ(kvText(request->getURI()->getString()), "sip:carol@c.example.com");
}

TEST(KvSipRequestBuildTest, SetURIDropsTheBracketsOfSchemeAndSchemeData) {
  struct Case {
    const char* text;
    const char* outcome;  // scheme | data
  };
  // Brackets are removed wherever they stand, in both halves: "u<r:a<b" splits at the colon into
  // "u<r" and "a<b", which become "ur" and "ab". In "u<>:<" the data is nothing but a bracket and
  // ends up empty.
  const Case cases[] = {
      {"u<r:a<b", "ur|ab"}, {"urn:plain", "urn|plain"}, {"urn:", "urn|"}, {"<urn:x>", "urn|x"}, {"u<>:<", "u|"},
  };
  KvHandle<KvSipRequest> request(parsed(kInvite));
  for (const Case& c : cases) {
    KvHandle<KvURI> uri(new KvURI(nullptr));
    uri->parse(c.text);
    request->setURI(uri);
    EXPECT_EQ(kvText(request->getURI()->getScheme()) + "|" + kvText(request->getURI()->getSchemeData()), c.outcome)
        << c.text;
  }
  // A parsed request's own URI keeps its scheme.
  KvHandle<KvSipRequest> invite(parsed(kInvite));
  EXPECT_EQ(kvText(invite->getURI()->getScheme()), "sip");
}

TEST(KvSipRequestBuildTest, InsertedViaIsTheTopOne) {
  KvHandle<KvSipRequest> request(parsed(kInvite));
  // The parsed INVITE already has a Via, so reading back gw.example.com shows that the new one
  // went in front of it. An empty host is refused with an exception.
  request->insertViaHeader("gw.example.com", 5062, "tcp");
  EXPECT_STREQ(request->getViaHeader()->getHost(), "gw.example.com");
  EXPECT_EQ(kvThrown([&] { request->insertViaHeader("", 5060, "UDP"); }), "Invalid Via header");
}

}  // namespace
