/*
 * Builds responses from parsed requests and checks what is carried over: the Via chain, dialog
 * headers, Record-Route, body and connection data. A table pairs response codes with the expected
 * reason phrase and header order, and one parameterised test runs through it. Separate tests cover
 * refused arguments, a request that lacks a CSeq, and cloning.
 */
#include <string>

#include <gtest/gtest.h>

#include "KvSipCSeqHeader.h"
#include "KvSipMessageSamples.h"
#include "KvSipParseError.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSipViaHeader.h"

using namespace KvSipSamples;

namespace {

// Inserting the lines before Max-Forwards gives the sample a second Via and two Record-Routes. Two
// of each are needed to see that repeated headers are copied completely and in order. The
// replacement text ends in Max-Forwards again, so that header is kept.
const std::string kRoutedInvite =
    replaced(kInvite, "Max-Forwards",
             "Via: SIP/2.0/UDP second.example.com;branch=z9hG4bK2\r\nRecord-Route: <sip:p1.example.com;lr>\r\n"
             "Record-Route: <sip:p2.example.com;lr>\r\nMax-Forwards");

KvHandle<KvSipRequest> request(const std::string& text) { return KvHandle<KvSipRequest>(parsed(text)); }

// Lists the header names in wire order, each followed by a space. It starts after the first line
// end, which skips the status line, and stops at the empty line before the body. For example,
// "Via: x\r\nTo: y\r\n\r\n" after a status line gives "Via To ".
std::string headerNames(const KvSipMessage& message) {
  std::string text = wireText(message);
  std::string names;
  for (std::size_t line = text.find("\r\n") + 2; line < text.size() && text.compare(line, 2, "\r\n") != 0;
       line = text.find("\r\n", line) + 2) {
    names += text.substr(line, text.find(':', line) - line) + " ";
  }
  return names;
}

// The headers column leaves out Content-Type; the test adds it for rows whose response carries a
// body.
struct ResponseCase {
  int code;
  std::string request;
  std::string phrase;
  std::string headers;
};

// Record-Route is echoed for 180, 199 and 200 to an INVITE, but not for 100, 486, 499 or 699, nor
// for the 200 to a BYE. Codes without a phrase of their own get one by class: 499 becomes "Unknown
// 400 Class Response". The BYE row changes the CSeq along with the request line so that the two
// methods still agree.
const ResponseCase kResponses[] = {
    {100, kRoutedInvite, "Trying", "Via Via From To Call-ID CSeq Content-Length "},
    {180, kRoutedInvite, "Ringing", "Via Via From To Call-ID CSeq Content-Length Record-Route Record-Route "},
    {200, kRoutedInvite, "Ok", "Via Via From To Call-ID CSeq Content-Length Record-Route Record-Route "},
    {486, kRoutedInvite, "Busy Here", "Via Via From To Call-ID CSeq Content-Length "},
    {499, kRoutedInvite, "Unknown 400 Class Response", "Via Via From To Call-ID CSeq Content-Length "},
    {199, kRoutedInvite, "Unknown 100 Class Response",
     "Via Via From To Call-ID CSeq Content-Length Record-Route Record-Route "},
    {699, kRoutedInvite, "Unknown 600 Class Response", "Via Via From To Call-ID CSeq Content-Length "},
    {200, replaced(replaced(kRoutedInvite, "INVITE sip", "BYE sip"), "314159 INVITE", "314159 BYE"), "Ok",
     "Via Via From To Call-ID CSeq Content-Length "},
};

class KvSipResponseTableTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(KvSipResponseTableTest, EchoesTheRequestsHeaders) {
  const ResponseCase& row = GetParam();
  // Every row is given the one-byte body "x", so a BYE row shows that the constructor drops the
  // body itself.
  KvHandle<KvSipResponse> response(new KvSipResponse(row.code, request(row.request), "x", "text/plain", 1));
  EXPECT_EQ(kvText(response->getReasonPhrase()), row.phrase);
  const bool bye = row.request.rfind("BYE", 0) == 0;
  // A body for all but BYE and CANCEL.
  EXPECT_EQ(headerNames(*response),
            bye ? row.headers : replaced(row.headers, "Content-Length ", "Content-Length Content-Type "));
  EXPECT_EQ(response->getBodyLength(), bye ? 0U : 1U);
  EXPECT_EQ(response->getStatus(), KvSipMessage::KV_VALID);
}

INSTANTIATE_TEST_SUITE_P(Table, KvSipResponseTableTest, testing::ValuesIn(kResponses));

TEST(KvSipResponseTest, VIAsAreCopiedInOrder) {
  KvHandle<KvSipResponse> response(new KvSipResponse(200, request(kRoutedInvite), nullptr, nullptr, 0));
  EXPECT_STREQ(response->getViaHeader()->getHost(), "pc33.atlanta.example.com");
  // Removing the top Via uncovers the next one, which proves the copied order. Taking off a single
  // Record-Route must leave the other in place.
  response->removeViaHeader();
  EXPECT_STREQ(response->getViaHeader()->getHost(), "second.example.com");
  response->removeRecordRouteHeader();
  EXPECT_EQ(headerNames(*response), "Via From To Call-ID CSeq Content-Length Record-Route ");
}

TEST(KvSipResponseTest, CodesOutsideTheRangeAndNullRequestsAreRefused) {
  // 700 and 99 lie just outside the accepted range; the table above covers its ends, or near them,
  // with 100 and 699.
  EXPECT_EQ(kvThrown([] { KvSipResponse(700, request(kInvite), nullptr, nullptr, 0); }), "Invalid Response code");
  EXPECT_EQ(kvThrown([] { KvSipResponse(99, request(kInvite), nullptr, nullptr, 0); }), "Invalid Response code");
  EXPECT_EQ(kvThrown([] { KvSipResponse(200, KvHandle<KvSipRequest>(), nullptr, nullptr, 0); }),
            "Handle to request is NIL");
}

TEST(KvSipResponseTest, TcpConnectionDataIsCopied) {
  KvHandle<KvSipRequest> tcp = request(kInvite);
  // Address, port and transport are copied when the request came over TCP. The second request has
  // the same port but is not marked as TCP, so its response keeps port 0.
  tcp->setConnectionAddress(KvInetAddress("127.0.0.1", 0));
  tcp->setConnectionPort(5099);
  tcp->setConnectionTransport(KvSocketImpl::KV_TCP);
  KvHandle<KvSipResponse> overTcp(new KvSipResponse(180, tcp, nullptr, nullptr, 0));
  EXPECT_EQ(overTcp->getConnectionPort(), 5099U);
  EXPECT_EQ(overTcp->getConnectionTransport(), KvSocketImpl::KV_TCP);
  EXPECT_TRUE(overTcp->getConnectionAddress() == tcp->getConnectionAddress());
  KvHandle<KvSipRequest> udp = request(kInvite);
  udp->setConnectionPort(5099);
  KvHandle<KvSipResponse> overUdp(new KvSipResponse(180, udp, nullptr, nullptr, 0));
  EXPECT_EQ(overUdp->getConnectionPort(), 0U);
}

TEST(KvSipResponseTest, RequestWithoutCSeqGivesAnInvalidResponse) {
  // A missing CSeq does not make the constructor throw. The caller gets an object whose CSeq
  // handle is nil and has to look at the status to learn that it is unusable.
  KvHandle<KvSipResponse> response(
      new KvSipResponse(400, request(replaced(kInvite, "CSeq: 314159 INVITE\r\n", "")), nullptr, nullptr, 0));
  EXPECT_TRUE(response->getCSeqHeader().isNil());
  EXPECT_EQ(response->getStatus(), KvSipMessage::KV_INVALID);
}

TEST(KvSipResponseTest, CopyWritesTheSameStatusLine) {
  KvHandle<KvSipMessage> ringing = parsed(kRinging);
  // clone() returns a base type, hence the cast. Comparing with the sample text byte for byte
  // covers the status line and the headers at once.
  KvHandle<KvSipMessage> copy(static_cast<KvSipMessage*>(ringing->clone()));
  EXPECT_EQ(wireText(*copy), kRinging);
}

}  // namespace
