/*
 * Checks which class the parser makes for a request method, and how ACK, PRACK, CANCEL and BYE are
 * built from an earlier message. The builders take address, dialog headers and sequence number
 * from a parsed INVITE or response, and the tests follow these values from source to result.
 * Pointer comparisons show where the new request shares a URI object with its source and where it
 * has a copy.
 */
#include <string>

#include <gtest/gtest.h>

#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCancelMessage.h"
#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipInviteMessage.h"
#include "KvSipMessageSamples.h"
#include "KvSipPrackMessage.h"
#include "KvSipToHeader.h"
#include "KvSipViaHeader.h"

using namespace KvSipSamples;

namespace {

KvHandle<KvSipResponse> response(const std::string& text) { return KvHandle<KvSipResponse>(parsed(text)); }

// The Contact gets a port and a transport here, so a request addressed to it can't be confused
// with one addressed to the To header.
const std::string kOk = replaced(replaced(kRinging, "180 Ringing", "200 OK"), "Contact: <sip:bob@192.0.2.4>",
                                 "Contact: <sip:bob@192.0.2.4:5070;transport=tcp>");
// A final response that is not a 2xx and has no Contact, which makes the builders fall back to the
// To address.
const std::string kBusy =
    replaced(replaced(kRinging, "180 Ringing", "486 Busy Here"), "Contact: <sip:bob@192.0.2.4>\r\n", "");

// Joins number and method, as in "314159 ACK", so one comparison covers both.
std::string cseqOf(const KvSipMessage& message) {
  return std::to_string(message.getCSeqHeader()->getSeqNumber()) + " " + message.getCSeqHeader()->getMethod();
}

TEST(KvSipMethodMessageTest, ParserMakesTheClassOfTheMethod) {
  const std::pair<const char*, const char*> methods[] = {
      {"ACK", "KvSipAckMessage"},        {"BYE", "KvSipByeMessage"},           {"CANCEL", "KvSipCancelMessage"},
      {"INFO", "KvSipInfoMessage"},      {"INVITE", "KvSipInviteMessage"},     {"MESSAGE", "KvSipMessageMessage"},
      {"NOTIFY", "KvSipNotifyMessage"},  {"OPTIONS", "KvSipOptionsMessage"},   {"PRACK", "KvSipPrackMessage"},
      {"REFER", "KvSipReferMessage"},    {"REGISTER", "KvSipRegisterMessage"}, {"SUBSCRIBE", "KvSipSubscribeMessage"},
      {"PUBLISH", "KvSipUnknownRequest"}};
  // PUBLISH has no class of its own: it becomes a KvSipUnknownRequest and is still valid.
  for (const auto& [method, className] : methods) {
    // The method is changed in the start line and in CSeq, since a mismatch would make the message
    // invalid. Searching for "INVITE sip" singles out the start line.
    const std::string text = replaced(replaced(kInvite, "INVITE sip", std::string(method) + " sip"), "314159 INVITE",
                                      std::string("314159 ") + method);
    KvHandle<KvSipMessage> message = parsed(text);
    EXPECT_EQ(message->getClassName(), className) << method;
    EXPECT_EQ(message->getStatus(), KvSipMessage::KV_VALID) << method;
    KvHandle<KvSipMessage> copy(static_cast<KvSipMessage*>(message->clone()));
    EXPECT_EQ(copy->getClassName(), className) << method;
    EXPECT_FALSE(KvHandle<KvSipRequest>(copy)->useLocalOutboundProxy()) << method;
  }
}

// The flag has to be set here, as a copy that lost it would look the same as one made from an
// INVITE without it.
TEST(KvSipMethodMessageTest, InviteCopiesKeepTheOutboundProxyFlag) {
  KvHandle<KvSipInviteMessage> invite(parsed(kInvite));
  invite->setUseLocalOutboundProxy(true);
  KvHandle<KvSipInviteMessage> copy(static_cast<KvSipInviteMessage*>(invite->clone()));
  EXPECT_TRUE(copy->useLocalOutboundProxy());
}

TEST(KvSipAckBuilderTest, AddressedToTheContactOfA2xx) {
  KvHandle<KvSipResponse> ok = response(kOk);
  // A body length of 0 wins over the body and type passed with it: neither gets into the ACK.
  KvHandle<KvSipAckMessage> ack(new KvSipAckMessage(ok, "ignored", "text/plain", 0));
  EXPECT_EQ(kvText(ack->getURI()->getString()), "sip:bob@192.0.2.4:5070;transport=tcp");
  // Changes the ACK's URL to show that it is a copy, for the response's Contact must stay as it
  // was.
  ack->getURL()->setParameter("x", "1");
  EXPECT_EQ(kvText(ok->getContactHeader()->getURL()->getString()), "sip:bob@192.0.2.4:5070;transport=tcp");
  EXPECT_EQ(cseqOf(*ack), "314159 ACK");
  EXPECT_EQ(kvText(ack->getToHeader()->getTag()), "a6c85cf");
  // The ACK has no Via yet, though it counts as valid. The sender inserts its own before the
  // request goes out.
  EXPECT_TRUE(ack->getViaHeader().isNil());
  EXPECT_TRUE(ack->getContentTypeHeader().isNil());
  EXPECT_EQ(ack->getBodyLength(), 0U);
  EXPECT_EQ(ack->getStatus(), KvSipMessage::KV_VALID);
}

TEST(KvSipAckBuilderTest, AddressedToItsOwnToOtherwise) {
  KvHandle<KvSipAckMessage> ack(new KvSipAckMessage(response(kBusy), nullptr, nullptr, 0));
  // Here the URI is the very object inside the ACK's To header, unlike the copy made from a
  // Contact, so a change to one shows in the other.
  EXPECT_EQ(ack->getURI().get(), ack->getToHeader()->getNameAddress()->getURL().get());
  KvHandle<KvSipAckMessage> withBody(new KvSipAckMessage(response(kOk), "v=0\r\n", "application/sdp", 5));
  EXPECT_EQ(withBody->getBodyLength(), 5U);
  EXPECT_EQ(kvText(withBody->getBodyType()), "application/sdp");
}

// The method is compared with case: "invite" is refused just like "BYE".
TEST(KvSipAckBuilderTest, OnlyForInviteResponses) {
  for (const char* method : {"BYE", "invite"}) {
    const std::string text = replaced(kOk, "314159 INVITE", std::string("314159 ") + method);
    EXPECT_EQ(kvThrown([&] { KvSipAckMessage(response(text), nullptr, nullptr, 0); }),
              "The SIP ACK Request is only for INVITE Response");
    EXPECT_EQ(kvThrown([&] { KvSipPrackMessage(response(text), nullptr, nullptr, 0); }),
              "The SIP PRACK Request is only for INVITE Response");
  }
}

// The ACK takes over port 5098 only when the response's transport is set to TCP. Without that the
// port stays 0, and a PRACK leaves it at 0 even for TCP.
TEST(KvSipAckBuilderTest, LeavesOnTheResponsesTcpConnection) {
  KvHandle<KvSipResponse> tcp = response(kOk);
  tcp->setConnectionPort(5098);
  tcp->setConnectionTransport(KvSocketImpl::KV_TCP);
  EXPECT_EQ(KvSipAckMessage(tcp, nullptr, nullptr, 0).getConnectionPort(), 5098U);
  EXPECT_EQ(KvSipPrackMessage(tcp, nullptr, nullptr, 0).getConnectionPort(), 0U);
  KvHandle<KvSipResponse> udp = response(kOk);
  udp->setConnectionPort(5098);
  EXPECT_EQ(KvSipAckMessage(udp, nullptr, nullptr, 0).getConnectionPort(), 0U);
}

// PRACK is a new request in the dialog and takes the next number, 314159 + 1. An ACK keeps the
// number of its INVITE.
TEST(KvSipPrackBuilderTest, NextSequenceNumber) {
  KvHandle<KvSipPrackMessage> prack(new KvSipPrackMessage(response(kOk), nullptr, nullptr, 0));
  EXPECT_EQ(cseqOf(*prack), "314160 PRACK");
  EXPECT_TRUE(prack->getHeader("RAck").isNil());
}

// A server matches a CANCEL to its INVITE by the branch of the top Via, so that one is kept and
// the two below it are dropped. The number stays 314159 as well. The URI has the same text but is
// a separate object.
TEST(KvSipCancelBuilderTest, TakesTheTopViaOnly) {
  const std::string threeVias = replaced(kInvite, "Max-Forwards",
                                         "Via: SIP/2.0/UDP b.example.com;branch=z9hG4bKb\r\n"
                                         "Via: SIP/2.0/UDP c.example.com;branch=z9hG4bKc\r\nMax-Forwards");
  KvHandle<KvSipRequest> invite(parsed(threeVias));
  KvHandle<KvSipCancelMessage> cancel(new KvSipCancelMessage(invite));
  EXPECT_EQ(cseqOf(*cancel), "314159 CANCEL");
  EXPECT_TRUE(cancel->getViaHeader()->getNext().isNil());
  EXPECT_EQ(kvText(cancel->getViaHeader()->getBranch()), "z9hG4bK776asdhds");
  EXPECT_EQ(kvText(cancel->getURI()->getString()), kvText(invite->getURI()->getString()));
  EXPECT_NE(cancel->getURI().get(), invite->getURI().get());
  EXPECT_EQ(cancel->getStatus(), KvSipMessage::KV_VALID);
}

// The callee hangs up, so the caller's From, tag included, becomes the To, and the INVITE's To
// becomes the From. That To had no tag, so the BYE's From has none either. The URI is the From's
// own URL object, not a copy.
TEST(KvSipByeBuilderTest, FromAReceivedInviteSwapsTheSides) {
  KvHandle<KvSipInviteMessage> invite(parsed(kInvite));
  KvHandle<KvSipByeMessage> bye(new KvSipByeMessage(invite));
  EXPECT_EQ(bye->getURI().get(), invite->getFromHeader()->getNameAddress()->getURL().get());
  EXPECT_EQ(kvText(bye->getFromHeader()->getURL()), "sip:bob@biloxi.example.com");
  EXPECT_FALSE(bye->getFromHeader()->isTagPresent());
  EXPECT_EQ(kvText(bye->getToHeader()->getTag()), "1928301774");
  EXPECT_EQ(cseqOf(*bye), "314160 BYE");
  EXPECT_STREQ(bye->getCallIdHeader()->getCallId(), "a84b4c76e66710@pc33.atlanta.example.com");
}

// Built from a response, the BYE comes from the caller, so the sides are not swapped and To keeps
// the callee's tag.
TEST(KvSipByeBuilderTest, FromAResponseGoesToTheContactElseTheTo) {
  KvHandle<KvSipByeMessage> bye(new KvSipByeMessage(response(kOk)));
  EXPECT_EQ(kvText(bye->getURI()->getString()), "sip:bob@192.0.2.4:5070;transport=tcp");
  EXPECT_EQ(cseqOf(*bye), "314160 BYE");
  KvHandle<KvSipByeMessage> noContact(new KvSipByeMessage(response(kBusy)));
  EXPECT_EQ(kvText(noContact->getURI()->getString()), "sip:bob@biloxi.example.com");
  EXPECT_EQ(kvText(noContact->getToHeader()->getTag()), "a6c85cf");
}

}  // namespace
