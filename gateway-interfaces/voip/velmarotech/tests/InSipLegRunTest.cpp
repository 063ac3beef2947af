// The inbound SIP leg against a peer on the loopback address: the SIP stack
// runs in a child process of the test, a UDP socket of the test sends the
// INVITE and reads what the leg puts on the wire.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>


#include <net/HostInfo.h>
#include <quorvel/OverloadConnectionFailureType>

#include "InSipLeg.h"
#include "LegWire.h"
#include "DrivenInMachine.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallTestSupport.h"
#include "KvSipLlTestSupport.h"
#include "KvSipNewCallinterface.h"
#include "SipCallEvents.h"
#include "SipStackTestSupport.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"
#include "VoipMediaTestSupport.h"
#include "VoipStateMachine.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {
namespace {

// An inbound leg whose media (one stream) has its capacity and the
// INVITE's offer, as the machine prepares it before answering.
struct WireLeg {
  // Checks with EXPECT and not ASSERT, because a fatal gtest assertion returns from the function
  // and cannot be used in a constructor. The steps build on each other: the stream is configured
  // before its capacity is given at index 0, and the offer is taken before it is validated.
  WireLeg(const HandedCalls::Handed& handed, const TSHandle<ROConfiguration>& config)
      : leg(factory, config, handed.call, handed.invite) {
    leg.getMedia().initialize("wire-call", nullptr);
    EXPECT_TRUE(leg.getMedia().configure(*legInfoWith({"sendrecv"})));
    leg.getMedia().setCapacity(0, MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity(endpointCapacity()));
    // TAKEN is expected for an INVITE without SDP as well, as the tests build this leg from both
    // kinds. That is why the next line asks whether there is an offer before it has one validated.
    EXPECT_EQ(VoipMedia::OfferIntake::TAKEN, leg.getMedia().setSdpOffer(KvHandle<KvSipMessage>(handed.invite)));
    if (leg.getMedia().remoteHasMadeAnOffer()) EXPECT_TRUE(leg.getMedia().isSdpOfferValid(*config));
    EXPECT_TRUE(leg.initialize());
  }
  // Declared before the leg, whose constructor is given it: members are built in declaration order
  // and destroyed in reverse, so the factory is there first and goes last.
  RecordingEndpointFactory factory;
  InSipLeg leg;
};

// Runs the body with the SIP stack in a child process, the stack's lines
// quiet and failed assertions reported without ending the child.
void inWireChild(const std::function<void()>& body) {
  SipStackTest::inStackChild([&] {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    Assertion::setAbortOnAssert(false);
    body();
  });
}

// The tag parameter of a From or To line.
std::string tagOf(const std::string& line) {
  // The 5 is the length of ";tag=". The value ends at the next parameter or at the line's CR, so
  // "To: <sip:gw@h>;tag=a1;x=y" gives "a1". The position is not checked, so the line must carry a
  // tag.
  const std::size_t at = line.find(";tag=") + 5;
  return line.substr(at, line.find_first_of(";\r", at) - at);
}

// A message without a line end comes back whole, and an empty one gives an empty status line,
// which then fails the comparison at the caller.
std::string statusLine(const std::string& message) { return message.substr(0, message.find("\r\n")); }
// Asks for the header and for a body that starts with "v=0" right after the blank line, so neither
// a Content-Type without a body nor a body without the type counts. The type must stand alone on
// its line, without parameters.
bool carriesSdp(const std::string& message) {
  return message.find("\r\nContent-Type: application/sdp\r\n") != std::string::npos &&
         message.find("\r\n\r\nv=0\r\n") != std::string::npos;
}
// The text alone cannot tell an offer from an answer. It is the caller that knows the INVITE had
// no SDP, so that SDP with an audio line from the gateway has to be the offer.
bool carriesOffer(const std::string& message) {
  return carriesSdp(message) && message.find("\r\nm=audio ") != std::string::npos;
}

// One suite per group of tests: each suite is its own ctest entry, so none runs long.

TEST(InSipLegRun, ProvisionalResponsesFollowTheTwoOptionsAndTheInvitesSdp) {
  // Each response asked for, and what the peer then receives: its status
  // line, " +sdp" when it carries SDP; "" when nothing goes out.
  struct Send {
    unsigned code;
    bool withSdp;
    // Compared with the first 11 characters of the status line, "SIP/2.0 183" for instance, so the
    // reason phrase plays no part.
    const char* received;
  };
  struct Case {
    const char* name;
    bool doNotSend180After183;
    // The status that takes the place of a 1xx sent with SDP; 0 leaves the code as asked for, and
    // a negative value is treated as 0 with a warning.
    int override1XX;
    bool inviteSdp;
    // Sent in this order on one leg, since what the second response does may depend on the first.
    std::vector<Send> sends;
  };
  // In the fourth case the option against a 180 after a 183 is on, yet the second response still
  // goes out: the first was asked for as 180 and only became 183 on the wire, and the leg goes by
  // the code asked for.
  const std::vector<Case> cases = {
      {"no 180 after a 183 with SDP", true, 0, true, {{183, true, "SIP/2.0 183 +sdp"}, {180, false, ""}}},
      {"a 180 after a 183 without SDP", true, 0, true, {{183, false, "SIP/2.0 183"}, {180, false, "SIP/2.0 180"}}},
      {"180 after 183 when the option is off", false, 0, true,
       {{183, true, "SIP/2.0 183 +sdp"}, {180, false, "SIP/2.0 180"}}},
      {"override: a 180 with SDP goes as 183 and does not count as one", true, 183, true,
       {{180, true, "SIP/2.0 183 +sdp"}, {180, false, "SIP/2.0 180"}}},
      {"override leaves a 1xx without SDP alone", false, 183, true, {{180, false, "SIP/2.0 180"}}},
      {"a negative override counts as 0", false, -5, true, {{180, true, "SIP/2.0 180 +sdp"}}},
      {"no SDP in the INVITE: a 180 without body", false, 0, false, {{180, true, "SIP/2.0 180"}}},
  };
  inWireChild([&] {
    LegWire wire;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Opened for each case and before its leg is built, so warnings from the leg's construction
      // onwards are caught and none carry over from the case before.
      LogCapture log("quorvel.voip.InSipLeg", WARN);
      const HandedCalls::Handed handed = wire.invite(c.inviteSdp);
      ASSERT_FALSE(handed.call.isNil());
      WireLeg wired(handed, LegWire::optionsConfig(c.override1XX, c.doNotSend180After183));
      for (const Send& send : c.sends) {
        SCOPED_TRACE(send.code);
        // A response that is held back also reports success, so the return value cannot show
        // whether something went out; the wire has to.
        EXPECT_TRUE(wired.leg.sendProvisionalResponse(send.code, send.withSdp));
        // Held back: the marker is what comes next. Each arrival is awaited
        // before the next send, as the stack may send from several threads.
        const bool heldBack = std::string(send.received).empty();
        // Turns "nothing was sent" into something that can be received: had the 180 gone out, it
        // would arrive in place of this 182. The marker goes without SDP, so the override leaves
        // its code alone.
        if (heldBack) EXPECT_TRUE(wired.leg.sendProvisionalResponse(182, false));
        const std::string message = wire.nextOfCall(handed);
        const std::string seen = statusLine(message).substr(0, 11) + (carriesSdp(message) ? " +sdp" : "");
        // For {180, false, ""} the expected text is "SIP/2.0 182", the marker's; for {183, true,
        // "SIP/2.0 183 +sdp"} it is the entry itself.
        EXPECT_EQ(heldBack ? "SIP/2.0 182" : send.received, seen) << message;
      }
      // An equality and not a plain check, so that the warning must appear for the negative
      // override and must be absent in the other cases.
      EXPECT_EQ(c.override1XX < 0, anyMessageHas(log, WARN, "Invalid value for quorvel.sip.in.override1XXWithSDP"));
      // Holds in both directions because the one case whose INVITE has no SDP does ask for a
      // response with SDP.
      EXPECT_EQ(!c.inviteSdp, anyMessageHas(log, WARN, "No SDP received in INVITE, could not generate provisional "
                                                      "response with SDP"));
      wire.endCall(wired.leg, handed);
    }
  });
}

TEST(InSipLegRun, TheAnswersToAnInviteCarryContactSdpAndTheCallProgress) {
  inWireChild([&] {
    LegWire wire;
    // The user part before the @ is optional, and the dots are escaped so that they match only
    // dots. The line ends at both sides of the pattern tie it to one whole header line with the
    // port the wire uses.
    const std::regex contact("\r\nContact: <sip:([^@>]*@)?127\\.0\\.0\\.1:" + std::to_string(wire.port()) +
                             ";transport=udp>\r\n");
    {
      SCOPED_TRACE("100, then 200 for an answering machine");
      const HandedCalls::Handed handed = wire.invite(true);
      WireLeg wired(handed, LegWire::optionsConfig());
      EXPECT_TRUE(wired.leg.send100Trying(handed.call, handed.invite));
      const std::string trying = wire.nextOfCall(handed);
      EXPECT_EQ("SIP/2.0 100 Trying", statusLine(trying));
      EXPECT_TRUE(std::regex_search(trying, contact)) << trying;
      // The caller's and called names are read back from the INVITE the leg was built with, not
      // from anything sent so far.
      EXPECT_EQ("sip:peer@127.0.0.1", wired.leg.getFromURI());
      EXPECT_EQ("Peer", wired.leg.getFromDisplayName());
      EXPECT_EQ("Gateway", wired.leg.getToDisplayName());
      EXPECT_EQ(handed.invite->getCallIdHeader()->getCallId(), wired.leg.getCallID());
      // The kind of connect chosen here decides the CPD-Result line checked below: PAMD_CONNECT
      // becomes Answering-Machine.
      EXPECT_TRUE(wired.leg.send200Ok(Call::PAMD_CONNECT));
      const std::string ok = wire.nextOfCall(handed, "SIP/2.0 200");
      // The ACK goes out ahead of the checks, because SIP repeats a 200 to an INVITE until it is
      // acknowledged.
      wire.confirm(ok, handed);
      // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
      // with". The tests use this form throughout.
      EXPECT_EQ(0U, ok.rfind("SIP/2.0 200 ", 0)) << ok;
      EXPECT_TRUE(carriesSdp(ok)) << ok;
      EXPECT_TRUE(std::regex_search(ok, contact)) << ok;
      EXPECT_NE(std::string::npos, ok.find("\r\nCPD-Result: Answering-Machine\r\n")) << ok;
      wire.hangUp(wired.leg, handed);
    }
    {
      SCOPED_TRACE("200 without call-progress detection, to an INVITE without SDP: an offer");
      const HandedCalls::Handed handed = wire.invite(false);
      WireLeg wired(handed, LegWire::optionsConfig());
      // A connect without call-progress detection has no result to report, so the header must be
      // missing altogether and not merely empty.
      EXPECT_TRUE(wired.leg.send200Ok(Call::NOTENABLED_CONNECT));
      const std::string ok = wire.nextOfCall(handed, "SIP/2.0 200");
      wire.confirm(ok, handed);
      EXPECT_EQ(0U, ok.rfind("SIP/2.0 200 ", 0)) << ok;
      EXPECT_TRUE(carriesOffer(ok)) << ok;
      EXPECT_EQ(std::string::npos, ok.find("CPD-Result")) << ok;
      wire.hangUp(wired.leg, handed);
    }
    {
      SCOPED_TRACE("a reliable 183 to an INVITE without SDP: an offer");
      // A provisional response may be sent reliably only to a caller that announces 100rel, hence
      // the extra header. With no SDP in the INVITE, this first reliable response is where the
      // gateway's offer belongs.
      const HandedCalls::Handed handed = wire.invite(false, "Supported: 100rel\r\n");
      WireLeg wired(handed, LegWire::optionsConfig());
      EXPECT_TRUE(wired.leg.sendReliableProvisionalResponse(183, true));
      const std::string progress = wire.nextOfCall(handed);
      EXPECT_EQ("SIP/2.0 183 Session Progress", statusLine(progress));
      EXPECT_TRUE(carriesOffer(progress)) << progress;
      // RSeq is the number a PRACK refers to; its presence is what marks the 183 as a reliable
      // one.
      EXPECT_NE(std::string::npos, progress.find("\r\nRSeq: ")) << progress;
      wire.endCall(wired.leg, handed);
    }
  });
}

TEST(InSipLegRunRefusal, ARejectionCarriesAFailureStatusAndItsCallProgress) {
  inWireChild([&] {
    LegWire wire;
    struct Case {
      ConnectionFailureType failure;
      const char* status;
      // Matched with the line ends on both sides, so the value must be complete and not just a
      // prefix.
      const char* header;
      const char* retryAfter;   // null: none
    };
    {
      SCOPED_TRACE("a leg without its INVITE has no Call-ID");
      const HandedCalls::Handed handed = wire.invite(false);
      RecordingEndpointFactory factory;
      // Built on a null INVITE handle: the Call-ID is then an empty string, not a failure on the
      // missing message.
      const InSipLeg leg(factory, LegWire::optionsConfig(), handed.call, KvHandle<KvSipInviteMessage>());
      EXPECT_EQ("", leg.getCallID());
      // A second leg on the same call, this one with its INVITE, is needed to bring the call to an
      // end.
      WireLeg wired(handed, LegWire::optionsConfig());
      wire.endCall(wired.leg, handed);
    }
    // A line really busy stays 486; the far end's trunks busy is 503 with
    // no time to wait, the gateway out of room 503 with one.
    const Case cases[] = {
        {ConnectionFailureType(BUSY_CONN_FAILURE), "SIP/2.0 486 ", "\r\nCPD-Result: Busy\r\n", nullptr},
        {ConnectionFailureType(NO_ANSWER_CONN_FAILURE), "SIP/2.0 480 ", "\r\nCPD-Result: No-Answer\r\n", nullptr},
        {ConnectionFailureType(NO_RESOURCE_CONN_FAILURE), "SIP/2.0 503 ", "\r\nCPD-Result: All-Trunks-Busy\r\n",
         nullptr},
        {overloadFailure(), "SIP/2.0 503 ", "\r\nCPD-Result: Service-Unavailable\r\n", "\r\nRetry-After: 5\r\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.header);
      const HandedCalls::Handed handed = wire.invite(true);
      WireLeg wired(handed, LegWire::optionsConfig());
      // Not a failure status: nothing goes out.
      EXPECT_FALSE(wired.leg.rejectIncomingCall(399, KvHandle<KvSipHeader>()));
      // The refused 399 must leave the INVITE unanswered, or this rejection could not follow. The
      // next message read has to carry the status of this case, which also shows that nothing went
      // out for the 399.
      EXPECT_TRUE(wired.leg.rejectIncomingCall(ConnectionFailureType(c.failure)));
      const std::string rejected = wire.nextOfCall(handed);
      ASSERT_FALSE(rejected.empty());
      // The failure is acknowledged before its text is checked, and the following wait sees the
      // call end on that ACK, so a mismatch in the text does not leave the call open for the next
      // case.
      wire.ackFailure(rejected);
      EXPECT_TRUE(handed.user->log.waitFor("terminated ACK", 1, std::chrono::seconds(30)));
      EXPECT_EQ(0U, rejected.rfind(c.status, 0)) << rejected;
      EXPECT_NE(std::string::npos, rejected.find(c.header)) << rejected;
      if (c.retryAfter != nullptr) {
        // Retry-After is checked both ways, as the two 503 cases differ in just this: a gateway
        // without room names 5 seconds, busy trunks name no time.
        EXPECT_NE(std::string::npos, rejected.find(c.retryAfter)) << rejected;
      } else {
        EXPECT_EQ(std::string::npos, rejected.find("Retry-After")) << rejected;
      }
    }
  });
}

// Takes a list of pairs and not a map, so that order and repeated names survive; the INFO test
// passes Content-Type twice and relies on both.
std::vector<Parameter> infoParameters(const std::vector<std::pair<const char*, const char*>>& values) {
  std::vector<Parameter> parameters;
  for (const auto& [name, value] : values) {
    Parameter parameter;
    parameter.setName(name);
    parameter.setValue(ParameterValue(value));
    parameters.push_back(parameter);
  }
  return parameters;
}

// Within an established call: what the leg sends (INFO, NOTIFY) and how it
// answers the peer's re-INVITEs, REFER and BYE.
TEST(InSipLegRunInCall, WithinTheCallTheLegSendsAndAnswersWhatThePeerReceives) {
  inWireChild([&] {
    LegWire wire;
    const HandedCalls::Handed handed = wire.invite(true);
    WireLeg wired(handed, LegWire::optionsConfig());
    // The 200 is kept as text, since the peer's later requests in this dialog are made from it.
    const std::string ok = wire.answered(wired.leg, handed);
    ASSERT_FALSE(ok.empty());
    // The Contact of the 200 is the yardstick for the rest of the call: INFO, the re-INVITE's
    // answer and the 202 must repeat it exactly.
    const std::string contactLine = LegWire::headerLine(ok, "Contact");

    {
      SCOPED_TRACE("INFO");
      LogCapture log("quorvel.voip.SipLeg", WARN);
      // Names are told apart by case: "body" becomes the message body, "Body" an ordinary header.
      // Three entries are dropped: the name with a space, and the two values with a CR LF, which
      // would begin a header line of their own. The first Content-Type stays in force although the
      // second is dropped.
      EXPECT_TRUE(wired.leg.sendInfoMsg(infoParameters({{"X-Digit", "5"},
                                                         {"Content-Type", "application/dtmf-relay"},
                                                         {"body", "Signal=5\r\n"},
                                                         {"Body", "a header"},
                                                         {"Bad Name", "x"},
                                                         {"X-Inject", "a\r\nVia: SIP/2.0/UDP 10.0.0.1"},
                                                         {"Content-Type", "text/x\r\nX-Typed: 10.0.0.2"}})));
      const std::string info = wire.nextOfCall(handed, "INFO ");
      ASSERT_FALSE(info.empty());
      wire.answer(info);
      const std::size_t digit = info.find("\r\nX-Digit: 5\r\n");
      EXPECT_NE(std::string::npos, digit) << info;
      EXPECT_GT(info.find("\r\nBody: a header\r\n"), digit) << info;
      EXPECT_NE(std::string::npos, info.find("\r\nContent-Type: application/dtmf-relay\r\n")) << info;
      // The first and last places found are the same, so there is exactly one Content-Type line.
      EXPECT_EQ(info.find("\r\nContent-Type: "), info.rfind("\r\nContent-Type: ")) << info;
      // The 4 skips the blank line's two CR LF pairs; what follows must be the whole body, with
      // nothing before or after it.
      EXPECT_EQ("Signal=5\r\n", info.substr(info.find("\r\n\r\n") + 4));
      EXPECT_EQ(std::string::npos, info.find("Bad Name")) << info;
      EXPECT_EQ(std::string::npos, info.find("X-Inject")) << info;
      // The addresses are searched for by themselves, so that no part of the dropped values may
      // turn up under another header either.
      EXPECT_EQ(std::string::npos, info.find("10.0.0.1")) << info;
      EXPECT_EQ(std::string::npos, info.find("10.0.0.2")) << info;
      EXPECT_EQ(contactLine, LegWire::headerLine(info, "Contact"));
      // One warning for each dropped parameter: Bad Name, X-Inject and the second Content-Type.
      EXPECT_EQ(3U, log.messages(WARN).size());
    }
    {
      SCOPED_TRACE("NOTIFY");
      EXPECT_TRUE(wired.leg.sendNotify(200U));
      const std::string notify = wire.nextOfCall(handed, "NOTIFY ");
      ASSERT_FALSE(notify.empty());
      wire.answer(notify);
      EXPECT_NE(std::string::npos, notify.find("\r\nContent-Type: message/sipfrag;version=2.0\r\n")) << notify;
      EXPECT_NE(std::string::npos, notify.find("\r\nEvent: refer\r\n")) << notify;
      EXPECT_NE(std::string::npos, notify.find("\r\nSubscription-State: terminated")) << notify;
      // A sipfrag body is itself a piece of a SIP message, here the status line made from the 200
      // that was passed in.
      EXPECT_EQ(0U, notify.substr(notify.find("\r\n\r\n") + 4).rfind("SIP/2.0 200", 0)) << notify;
    }
    const std::string sdp = remoteSdp({"m=audio 30002 RTP/AVP 0", "a=sendrecv"});
    {
      SCOPED_TRACE("a re-INVITE with an offer gets the answer");
      // The INVITE that set up the call had CSeq 1, and the peer's requests in the dialog must
      // count upwards. The blocks below use 2, 3, 4 and 5, so moving or adding one means
      // renumbering them.
      wire.inDialog(ok, "INVITE", 2, "", sdp);
      const KvHandle<KvSipInviteMessage> reinvite(handed.user->await("INVITE").request);
      ASSERT_FALSE(reinvite.isNil());
      // The new offer has to be in the media before the re-INVITE is validated and answered, since
      // the SDP of the 200 is the answer to it.
      EXPECT_EQ(VoipMedia::OfferIntake::TAKEN, wired.leg.getMedia().setSdpOffer(KvHandle<KvSipMessage>(reinvite)));
      EXPECT_TRUE(wired.leg.validateReInvite(reinvite));
      EXPECT_TRUE(wired.leg.respondToReinvite(KvHandle<KvSipCall>(handed.call), KvHandle<KvSipDialog>(), reinvite, 200));
      // Picked by CSeq as well as status: the 200 to the first INVITE has the same status line
      // start but CSeq 1.
      const std::string answer = wire.nextOfCall(handed, "SIP/2.0 200", "CSeq: 2 INVITE");
      EXPECT_NE(std::string::npos, answer.find("CSeq: 2 INVITE")) << answer;
      EXPECT_TRUE(carriesSdp(answer)) << answer;
      EXPECT_EQ(contactLine, LegWire::headerLine(answer, "Contact"));
      // An ACK carries the number of the INVITE it confirms, so this one repeats 2 and does not
      // take the next number. It has no SDP, as the answer was already in the 200.
      wire.inDialog(ok, "ACK", 2);
    }
    {
      SCOPED_TRACE("488 goes without Contact and SDP");
      wire.inDialog(ok, "INVITE", 3, "", sdp);
      // The first re-INVITE was number one of its kind, so this waits for the second and does not
      // pick up the earlier one again.
      const KvHandle<KvSipInviteMessage> reinvite(handed.user->await("INVITE", 2).request);
      ASSERT_FALSE(reinvite.isNil());
      // No offer is given to the media first, because the refusal is asked for directly and must
      // not contain an answer.
      EXPECT_TRUE(wired.leg.respondToReinvite(KvHandle<KvSipCall>(handed.call), KvHandle<KvSipDialog>(), reinvite, 488));
      const std::string refused = wire.nextOfCall(handed, "SIP/2.0 488");
      EXPECT_FALSE(refused.empty());
      // The stack puts its default Contact on every answer to a re-INVITE;
      // the leg adds none of its own.
      EXPECT_EQ(refused.find("\r\nContact:"), refused.rfind("\r\nContact:")) << refused;
      EXPECT_NE(contactLine, LegWire::headerLine(refused, "Contact")) << refused;
      EXPECT_FALSE(carriesSdp(refused)) << refused;
      // Why, for the caller: the offer's media cannot be used here.
      EXPECT_EQ(0u, LegWire::headerLine(refused, "Warning").rfind("Warning: 305 ", 0)) << refused;
      wire.inDialog(ok, "ACK", 3);
    }
    {
      SCOPED_TRACE("REFER accepted");
      wire.inDialog(ok, "REFER", 4, "Refer-To: <sip:carol@127.0.0.1;user=phone>\r\n");
      const KeepingIncomingUser::Kept refer = handed.user->await("REFER");
      ASSERT_FALSE(refer.request.isNil());
      SipLeg::ReferTarget target;
      // The return value is the status to answer with, and the target is filled in on the way; the
      // caller then passes that status to the response.
      EXPECT_EQ(202U, wired.leg.validateRefer(refer.request, target));
      // The user=phone parameter stands inside the angle brackets, so it belongs to the URL and
      // must be kept; the brackets themselves are not.
      EXPECT_EQ("sip:carol@127.0.0.1;user=phone", target.referToURL);
      EXPECT_TRUE(wired.leg.respondToReferRequest(202, refer.transaction, refer.request));
      const std::string accepted = wire.nextOfCall(handed, "SIP/2.0 202");
      EXPECT_EQ("SIP/2.0 202 Accepted", statusLine(accepted));
      EXPECT_EQ(contactLine, LegWire::headerLine(accepted, "Contact"));
    }
    {
      SCOPED_TRACE("a 1xx to our re-INVITE sends nothing; the BYE gets 200");
      // The 180 is made from text and handed straight to the leg, without crossing the wire. The
      // leg is to report success and send no ACK, as only a final response to an INVITE is
      // acknowledged.
      EXPECT_TRUE(wired.leg.ackReinviteResponse(handed.call, KvHandle<KvSipDialog>(),
                                                KvHandle<KvSipResponse>(sipMessageOf("SIP/2.0 180 Ringing\r\n"
                                                                                     "Via: SIP/2.0/UDP 127.0.0.1\r\n"
                                                                                     "CSeq: 9 INVITE\r\n"
                                                                                     "Content-Length: 0\r\n\r\n"))));
      wire.inDialog(ok, "BYE", 5);
      const KeepingIncomingUser::Kept bye = handed.user->await("BYE");
      ASSERT_FALSE(bye.request.isNil());
      // As a state answers it, through the BYE helper.
      EXPECT_TRUE(ByeHelper::respondToBye(
          BYERequestEvent(EventType::eBYE, handed.call, KvHandle<KvSipServerTransaction>(), bye.request), &wired.leg));
      // The next thing the peer gets is the BYE's answer: nothing went for the 180.
      const std::string byeAnswer = wire.next();
      EXPECT_EQ(0U, byeAnswer.rfind("SIP/2.0 200 ", 0)) << byeAnswer;
      // The CSeq ties the 200 to the BYE, which rules out a late answer to one of the earlier
      // requests.
      EXPECT_NE(std::string::npos, byeAnswer.find("CSeq: 5 BYE")) << byeAnswer;
    }
    handed.user->forget();
  });
}

// An INVITE with Replaces for an answered call: accepted, the new dialog
// gets the 200 with SDP and the old one a BYE; when no SDP can be made,
// the new dialog gets 500 and the old call stays.
TEST(InSipLegRunRefusal, AnInviteWithReplacesTakesOverTheCallOrIsRefused) {
  inWireChild([&] {
    LegWire wire;
    // Each round sets up a call of its own. The body alone decides the outcome: both rounds ask
    // the leg for a 200, and the one with two m= lines ends in a 500.
    for (const bool sdpMade : {false, true}) {
      SCOPED_TRACE(sdpMade ? "accepted" : "no SDP can be made");
      const HandedCalls::Handed handed = wire.invite(true);
      WireLeg wired(handed, LegWire::optionsConfig());
      const std::string ok = wire.answered(wired.leg, handed);
      ASSERT_FALSE(ok.empty());
      const std::string oldCallId = handed.invite->getCallIdHeader()->getCallId();
      const std::string newTag = std::string("repl-") + (sdpMade ? "ok" : "ko");
      // Two m= lines where the leg has one endpoint's capacity: no answer.
      const std::string body = sdpMade ? remoteSdp({"m=audio 30004 RTP/AVP 0"})
                                       : remoteSdp({"m=audio 30004 RTP/AVP 0", "m=audio 30006 RTP/AVP 8"});
      // The to-tag names the gateway's side of the replaced dialog.
      const std::string replaces = "Replaces: " + oldCallId + ";to-tag=" + tagOf(LegWire::headerLine(ok, "To")) +
                                   ";from-tag=" + tagOf(LegWire::headerLine(ok, "From")) + "\r\n";
      wire.peer.sendTo(wire.port(), wire.inviteText(newTag, body, replaces));
      const KvHandle<KvSipInviteMessage> replacing(handed.user->await("REPLACES").request);
      ASSERT_FALSE(replacing.isNil());
      // The pair comes with the new dialog first, while respondToInviteReplaces takes the old one
      // first. Both have the same handle type at the call, so mind the order.
      const auto [newDialog, oldDialog] = handed.user->replacement();
      // The offer is set in both rounds, but its being taken is required only where SDP can be
      // made. The call must stay on the left of the ||, or the refused round would skip it.
      EXPECT_TRUE(wired.leg.getMedia().setSdpOffer(KvHandle<KvSipMessage>(replacing)) == VoipMedia::OfferIntake::TAKEN ||
                  !sdpMade);
      if (sdpMade) EXPECT_TRUE(wired.leg.getMedia().isSdpOfferValid(*LegWire::optionsConfig()));
      // False here means that the requested 200 could not be given; the leg has then sent the 500
      // itself, which is read next.
      EXPECT_EQ(sdpMade, wired.leg.respondToInviteReplaces(KvHandle<KvSipCall>(handed.call), oldDialog, newDialog,
                                                           replacing, 200));
      const std::string newCallId = newTag + "@127.0.0.1";
      const std::string answer = wire.nextOfCall(newCallId, sdpMade ? "SIP/2.0 200" : "SIP/2.0 500");
      ASSERT_FALSE(answer.empty());
      if (sdpMade) {
        EXPECT_TRUE(carriesSdp(answer)) << answer;
        // Confirms the new dialog, so it is built from the new answer and its tag, with the CSeq 1
        // of the replacing INVITE.
        wire.inDialog(answer, "ACK", 1, "", "", newTag);
        // Waits for two confirmations: the first came from the ACK of the original call, the
        // second from the ACK just sent.
        EXPECT_TRUE(handed.user->log.waitFor("callConfirmed ACK", 2, std::chrono::seconds(30)));
        const std::string bye = wire.nextOfCall(oldCallId, "BYE ");
        ASSERT_FALSE(bye.empty());
        wire.answer(bye);
        // The call goes on in the new dialog, which the leg's hang-up ends.
        EXPECT_TRUE(wired.leg.hangup());
        const std::string newBye = wire.nextOfCall(newCallId, "BYE ");
        ASSERT_FALSE(newBye.empty());
        wire.answer(newBye);
        EXPECT_TRUE(handed.user->log.waitFor("terminated 200", 1, std::chrono::seconds(30)));
      } else {
        EXPECT_FALSE(carriesSdp(answer)) << answer;
        wire.ackFailure(answer);
        // An ordinary hang-up of the old call after the refusal shows that the call was left
        // standing.
        wire.hangUp(wired.leg, handed);
      }
      handed.user->forget();
    }
  });
}

// This host as the test sees it: the loopback address only, so that a
// listen point on every address opens on the loopback address alone.
class LoopbackOnlyHost : public Net::HostQuery {
public:
  std::vector<std::string> ipv4Addresses() const override { return {"127.0.0.1"}; }
  // The interface's name is ignored: whatever is asked for, the lookup succeeds with the loopback
  // address, so the result does not depend on the network of the machine that runs the test.
  bool interfaceFor(const std::string&, std::string& address) const override { return loopback(address); }
  bool defaultRouteAddress(std::string& address) const override { return loopback(address); }

private:
  static bool loopback(std::string& address) {
    address = "127.0.0.1";
    return true;
  }
};

// What arrives on the TCP connection up to the end of one message head.
std::string receiveHead(int fd) {
  // Nothing is kept between calls, and a read may go past the blank line. Two responses arriving
  // together would thus come back as one text, so the test reads each response before it has the
  // next one sent.
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) {
    pollfd wanted{fd, POLLIN, 0};
    // Anything but 1 means a timeout or an error. The 30 seconds apply to each wait, not to the
    // whole head; the text so far is returned and the caller's checks then fail.
    if (::poll(&wanted, 1, 30000) != 1) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is the peer closing the connection, a negative value an error; both end the reading with
    // what has come.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(InSipLegRunInCall, ATcpInviteOnAWildcardListenPointGetsAContactForItsArrivalAddress) {
  inWireChild([&] {
    const LoopbackOnlyHost host;
    // Set before the wire is made, so that the wildcard listen point is opened with this view of
    // the host. The object is held by pointer, so it must outlive its use, and it is taken out
    // again at the end.
    Net::setHostQuery(&host);
    const unsigned tcpPort = freeLoopbackPort();
    LegWire wire(",INADDR_ANY:" + std::to_string(tcpPort) + "/tcp");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in gateway = KvSipLlTest::PlainSocket::address(tcpPort);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&gateway), sizeof gateway));
    // The kernel picks the local port on connecting; it is read back because the Via of the INVITE
    // has to name it.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string text = wire.inviteText("wire0", "", "", "TCP 127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    // A short send would leave the stack with half an INVITE, so the full length is required.
    // MSG_NOSIGNAL makes a closed connection an error return and not a SIGPIPE that ends the
    // process.
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
    // The INVITE went over the test's own TCP socket, so the call is awaited here and not made
    // through the wire's invite.
    const HandedCalls::Handed handed = wire.awaitCall();
    ASSERT_FALSE(handed.call.isNil());
    {
      WireLeg wired(handed, LegWire::optionsConfig());
      EXPECT_TRUE(wired.leg.send100Trying(handed.call, handed.invite));
      const std::string trying = receiveHead(fd);
      EXPECT_EQ("SIP/2.0 100 Trying", statusLine(trying));
      // The Contact must name the address the INVITE came in on, with the TCP port and transport:
      // the wildcard address of the listen point would be no use to a peer.
      EXPECT_NE(std::string::npos, trying.find("@127.0.0.1:" + std::to_string(tcpPort) + ";transport=tcp>\r\n"))
          << trying;
      EXPECT_TRUE(wired.leg.rejectIncomingCall(486, KvHandle<KvSipHeader>()));
      const std::string rejected = receiveHead(fd);
      // Fatal, because the ACK is made from this text and needs a real response.
      ASSERT_EQ(0U, rejected.rfind("SIP/2.0 486", 0)) << rejected;
      const std::string ack = wire.ackText(rejected);
      ::send(fd, ack.data(), ack.size(), MSG_NOSIGNAL);
      EXPECT_TRUE(handed.user->log.waitFor("terminated ACK", 1, std::chrono::seconds(30)));
    }
    ::close(fd);
    Net::setHostQuery(nullptr);
  });
}

// The engine's answers that come before the media's capacity wait in the
// machine's queue and are handled, in order, once the capacity is in: the
// caller gets nothing from them until then.
TEST(InSipLegRunEngine, TheInboundMachineHoldsTheEnginesAnswersUntilTheMediaCapacityIsIn) {
  struct Case {
    const char* name;
    // Held by shared pointer so that events of different types fit one list; accepted and
    // connected are shared between cases and passed on by reference.
    std::vector<std::shared_ptr<VoipEvent>> early;  // the engine's, before the capacity
    const char* state;                              // once the capacity is in
    std::vector<std::string> received;              // by the caller, after the 100
    // An answered call can only be ended by a BYE. One that was merely accepted has had no final
    // answer, so its INVITE gets a 503.
    const char* ending;                             // what the kill then sends
  };
  const auto accepted = std::make_shared<InviteAcceptedEvent>(RingType(1));
  const auto connected = std::make_shared<RemoteConnEvent>(Call::PVD_CONNECT);
  const std::vector<Case> cases = {
      {"accepted then connected", {accepted, connected}, "ANSWERING", {"SIP/2.0 180", "SIP/2.0 200"}, "BYE "},
      {"connected", {connected}, "ANSWERING", {"SIP/2.0 200"}, "BYE "},
      {"accepted", {accepted}, "ACCEPTING", {"SIP/2.0 180"}, "SIP/2.0 503"},
  };
  inWireChild([&] {
    LegWire wire;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const HandedCalls::Handed handed = wire.invite(true);
      DrivenInMachine driven(LegWire::optionsConfig());
      InStateMachine& machine = *driven.machine;
      LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
      ASSERT_TRUE(driven.called(handed.call, handed.invite));
      EXPECT_EQ(0U, statusLine(wire.nextOfCall(handed)).rfind("SIP/2.0 100", 0));
      // True means that the machine took the event, not that it acted on it: the state and queue
      // checks below show it is still waiting.
      for (const auto& event : c.early) ASSERT_TRUE(machine.processEvent(*event));
      EXPECT_STREQ("INVITING_OUT", machine.getCurrentStateName());
      EXPECT_EQ(c.early.size(), machine.getEventQueueSize());
      // One such line is logged for each queued event. The words run together in the log text, and
      // it must be matched as it is.
      EXPECT_TRUE(log.waitForCount(DEBUG, "Media has not received all its capacitesLeaving in InvitingOut",
                                   c.early.size()));

      // This one event empties the queue. With accepted and connected waiting, the first gives the
      // 180 and the second the 200, and the machine is in ANSWERING when the call returns.
      ASSERT_TRUE(driven.giveCapacity());
      EXPECT_STREQ(c.state, machine.getCurrentStateName());
      EXPECT_EQ(0U, machine.getEventQueueSize());
      std::string last;
      for (const std::string& status : c.received) {
        // Asks for any response and not for the expected status, so a wrong order shows up in the
        // check and is not skipped over.
        last = wire.nextOfCall(handed, "SIP/2.0 ");
        EXPECT_EQ(0U, last.rfind(status, 0)) << last;
      }
      // Only a 200 is confirmed with an ACK. In the "accepted" case the last response is a 180,
      // and the INVITE stays open until the kill.
      if (last.rfind("SIP/2.0 200", 0) == 0) wire.confirm(last, handed);

      ASSERT_TRUE(machine.kill());
      // The machine is idle as soon as the kill returns, before the peer has answered what was
      // sent.
      EXPECT_STREQ("IDLE", machine.getCurrentStateName());
      const std::string end = wire.nextOfCall(handed, c.ending);
      ASSERT_FALSE(end.empty());
      wire.closeEnded(end, handed);
      EXPECT_TRUE(log.failedAssertions().empty());
    }
  });
}

// The caller's PRACK of the reliable 183 with the answer to our offer: on
// the wire (the stack answers it), then to the machine.
void prackAnswer(LegWire& wire, const HandedCalls::Handed& handed, const std::string& progress,
                 const std::string& answer, InStateMachine& machine) {
  // The 6 is the length of "RSeq: ". The rest is cut at the CR, so "RSeq: 17" leads to "RAck: 17 1
  // INVITE", where 1 INVITE is the CSeq of the request the 183 answered.
  const std::string rseq = LegWire::headerLine(progress, "RSeq").substr(6);
  wire.inDialog(progress, "PRACK", 2, "RAck: " + rseq.substr(0, rseq.find('\r')) + " 1 INVITE\r\n", answer);
  // A failed assertion here leaves this helper but not the test that called it, which goes on to
  // its own checks. The CSeq keeps this 200 apart from one to the INVITE.
  ASSERT_FALSE(wire.nextOfCall(handed, "SIP/2.0 200", "CSeq: 2 PRACK").empty());
  // A second PRACK made from text for the machine, with a Via and Call-ID of its own; the event
  // names the call through its handle. The length is computed from the SDP, so the body is read in
  // full whatever answer is passed.
  const KvHandle<KvSipPrackMessage> pracked(sipMessageOf(
      "PRACK sip:gw@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-p\r\nCall-ID: p@127.0.0.1\r\n"
      "CSeq: 2 PRACK\r\nContent-Type: application/sdp\r\nContent-Length: " +
      std::to_string(answer.size()) + "\r\n\r\n" + answer));
  ASSERT_TRUE(machine.processEvent(PrackEvent(EventType::ePRACK, handed.call, pracked)));
}

// After the reliable 183 with our offer no final answer has gone: the
// engine's hang-up or refusal gets one at once, before or after the PRACK,
// and its answer waits for the PRACK and then follows it.
TEST(InSipLegRunEngine, TheEarlyStatesGiveTheEnginesEndAtOnceAndItsAnswerAfterThePrack) {
  // A step: an event of the engine, or (null) the caller's PRACK with the
  // answer to our offer.
  using Step = std::shared_ptr<VoipEvent>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* final;  // its status, then the call-progress line it carries
    const char* cpd;
    // In the cases with one step this is also the last state, so both columns say the same.
    const char* firstState;  // after the first step
    const char* state;       // after the last
  };
  // An empty pointer stands for the PRACK in the step lists, as it is not an event of the engine
  // and has to go over the wire first.
  const Step prack;
  const auto hangUp = std::make_shared<VoipEvent>(EventType::eAPI_HANGUP);
  const auto busy = std::make_shared<InviteRejectedEvent>(ConnectionFailureType(BUSY_CONN_FAILURE));
  const auto connected = std::make_shared<RemoteConnEvent>(Call::PVD_CONNECT);
  // In the last case the connect leaves the state as it was, since the answer to our offer is
  // still missing. The PRACK brings it, and the waiting connect then takes the machine to
  // ANSWERING with a 200.
  const std::vector<Case> cases = {
      {"hang-up before the PRACK", {hangUp}, "SIP/2.0 403", "CPD-Result: Unknown", "IDLE", "IDLE"},
      {"busy before the PRACK", {busy}, "SIP/2.0 486", "CPD-Result: Busy", "IDLE", "IDLE"},
      {"hang-up in the early dialog", {prack, hangUp}, "SIP/2.0 403", "CPD-Result: Unknown", "EARLY_DIALOG",
       "IDLE"},
      {"answered before the PRACK", {connected, prack}, "SIP/2.0 200", "CPD-Result: Voice",
       "PROGRESSING_WITH_SDP_OFFER", "ANSWERING"},
  };
  const std::string answer = remoteSdp({"m=audio 30000 RTP/AVP 0"});
  inWireChild([&] {
    LegWire wire;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Both conditions for the offer in a reliable 183 are set here: the INVITE has no SDP, and
      // the caller supports 100rel.
      const HandedCalls::Handed handed = wire.invite(false, "Supported: 100rel\r\n");
      DrivenInMachine driven(LegWire::optionsConfig());
      InStateMachine& machine = *driven.machine;
      LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
      ASSERT_TRUE(driven.called(handed.call, handed.invite));
      ASSERT_TRUE(driven.giveCapacity());
      // The engine's media start is what makes the machine send the 183; it comes after the
      // capacity, from which the offer is made.
      ASSERT_TRUE(machine.processEvent(VoipEvent(EventType::eAPI_MEDIA_START_CMD)));
      ASSERT_EQ("PROGRESSING_WITH_SDP_OFFER", driven.state());
      const std::string progress = wire.nextOfCall(handed, "SIP/2.0 183");
      ASSERT_TRUE(carriesOffer(progress)) << progress;
      for (const Step& step : c.steps) {
        if (step != nullptr) {
          ASSERT_TRUE(machine.processEvent(*step));
        } else {
          prackAnswer(wire, handed, progress, answer, machine);
        }
        // The first step is known by its address, which works because the loop takes the steps by
        // reference; a copy would have an address of its own and the check would never run.
        if (&step == &c.steps.front()) EXPECT_EQ(c.firstState, driven.state());
      }
      EXPECT_EQ(c.state, driven.state());
      // The CSeq is needed because the PRACK has its own 200 with CSeq 2; this has to be the final
      // answer to the INVITE.
      const std::string final = wire.nextOfCall(handed, c.final, "CSeq: 1 INVITE");
      ASSERT_FALSE(final.empty());
      EXPECT_NE(std::string::npos, final.find("\r\n" + std::string(c.cpd) + "\r\n")) << final;
      // An answered call still has to be confirmed and ended with a BYE, while a 403 or 486 is
      // itself the end and needs only to be closed.
      if (final.rfind("SIP/2.0 200", 0) == 0) {
        wire.confirm(final, handed);
        ASSERT_TRUE(machine.kill());
        const std::string bye = wire.nextOfCall(handed, "BYE ");
        ASSERT_FALSE(bye.empty());
        wire.closeEnded(bye, handed);
      } else {
        wire.closeEnded(final, handed);
      }
      EXPECT_TRUE(log.failedAssertions().empty());
    }
  });
}

}  // namespace
}  // namespace Quorvel::Testing
