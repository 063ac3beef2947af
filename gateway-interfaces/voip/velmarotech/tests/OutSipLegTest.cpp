// The outbound SIP leg on the plug-in task of a started plug-in (its SIP
// stack on the loopback, in a child process per test): the INVITE built
// from the routed leg's parameters, what sipp as the callee receives and how
// the leg ends the call, and the stack callback object of the outgoing call
// that classifies each answer for the outbound machine.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <net/HostInfo.h>

#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>

#include "KvSipAckMessage.h"
#include "KvSipDialog.h"
#include "KvSipLlTestSupport.h"
#include "KvSipUnknownHeader.h"
#include "KvWritten.h"
#include "OutSipLeg.h"
#include "OutSipLegInterfaceProxy.h"
#include "SdpTestSupport.h"
#include "SipRedirection.h"
#include "SipNetIfTestSupport.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::Testing {
namespace {

using LegParameters = std::vector<std::pair<std::string, std::string>>;

// A per-call logger that counts its deletions. The stack may delete one it
// took as late as its own shutdown: the count lives as long as the process.
std::atomic<int> g_loggerDeletes{0};
// Counts in its destructor, so a test sees whether a logger handed over with new was deleted. The
// count is never reset: tests read it before and after a call and compare the difference, not the
// total.
class CountingLogger : public CallLogger {
public:
  // The name lies below quorvel.voip.OutSipLeg, the logger whose lines these tests capture.
  CountingLogger() : CallLogger("quorvel.voip.OutSipLeg.call") {}
  ~CountingLogger() override { ++g_loggerDeletes; }
};

// Builds a call with exactly one leg that carries the given routing parameters. An empty list
// still gives a call with a leg, which is not the same as a bare CallInfoImpl, the call without
// legs that invite() refuses.
CallInfoImpl callWith(const LegParameters& parameters) {
  CallLegInfoImpl leg;
  for (const auto& [name, value] : parameters) leg.setStringParameter(name.c_str(), value.c_str());
  CallInfoImpl call;
  call.addLegInfo(leg);
  return call;
}

// An outbound machine acquired on the plug-in task for the call, and its leg.
struct OutMachine {
  // The key of the machine in the hash of active outbound machines. invite() and
  // newSipOutgoingCallinterface() are given this identifier, not the call id.
  std::string id;
  // Borrowed from the machine and not deleted here. It stays null when no active machine has the
  // call id, or when the machine's leg is not an OutSipLeg.
  OutSipLeg* leg = nullptr;
};

// acquireOutStateMachine() gives back only a status, so the new machine is found again by its call
// id among the active ones. The call id must therefore be unique within a run: with two machines
// of one id, the last one visited would be returned. The lambda fills locals by reference, which
// relies on onTask() returning only after the lambda has run.
OutMachine acquireOut(NetIfRun& run, const std::string& callId, std::vector<ConnectionFailureEnum>& rejections,
                      bool withMedia = true) {
  auto& slot = run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_CALL_LEG_PROXIES);
  OutMachine out;
  run.onTask([&] {
    EXPECT_EQ(MOCALL_SUCCESS, run.calls().acquireOutStateMachine(slot, slot.getIDGenerator().getID(),
                                                                new RecordingCallOut(rejections), callId));
    for (const auto& [uuid, machine] : run.calls().getActiveOutSMHash()) {
      if (callId == machine->getCallId()) out = {uuid, dynamic_cast<OutSipLeg*>(machine->getSipLeg())};
    }
    // This leaves the lambda only, so the check on the leg below still runs. A test that never
    // invites passes withMedia as false and needs no stream.
    if (out.leg == nullptr || !withMedia) return;
    // One stream with its capacity, as the machine prepares it before inviting.
    EXPECT_TRUE(out.leg->getMedia().configure(*legInfoWith({"sendrecv"})));
    // Index 0 is the single stream that configure() has just set up, so the capacity can only be
    // set after it.
    out.leg->getMedia().setCapacity(0, MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity(endpointCapacity()));
  });
  // An ASSERT cannot be used in a function that returns a value. Callers that go on to use the leg
  // therefore assert on it themselves.
  EXPECT_NE(nullptr, out.leg);
  return out;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The size test has to come first: with a text shorter than the ending, the unsigned subtraction
  // would wrap around to a huge position. An empty ending matches every text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A call logger puts the call's id before the message.
bool loggedEnding(const LogCapture& log, LogLevel level, const std::string& end) {
  // Stops at the first match, so a true result says that the line was logged at least once, not
  // that it was the only one.
  for (const std::string& message : log.messages(level)) {
    if (endsWith(message, end)) return true;
  }
  return false;
}

// The lines of a message as the stack writes it, without their line ends.
std::vector<std::string> writtenLines(const KvSipMessage& message) {
  std::vector<std::string> lines;
  std::istringstream text(kvWritten(message));
  for (std::string line; std::getline(text, line);) {
    // getline() splits at the line feed and leaves the carriage return of a SIP line end in place.
    // The blank line that ends the headers stays in the result as an empty string.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Searching backwards from position 0 can match only at the start of a line, which makes this a
// prefix test. It is case-sensitive, and a longer line counts too: "X-Attempt: 2" would also count
// "X-Attempt: 25".
std::size_t linesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// Each setting ends with a line feed, so that a test can append settings of its own, as the listen
// point test does.
constexpr const char* kOutMedia = "quorvel.rtp.encodingList = pcmu G729 pcma\nquorvel.media.rtp.packetSizeMs = 20\n";

// The value of the INVITE's header of that name, "<absent>" without one.
std::string headerValue(const KvSipInviteMessage& invite, const char* name) {
  const KvHandle<KvSipHeader> header = invite.getHeader(name);
  if (header.isNil()) return "<absent>";
  // Only a header the stack keeps as an unknown one gives its text. A header of another type
  // yields "<known>", so the tables can expect a value for custom names such as X-Account but only
  // "<absent>" for one such as Route.
  const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header.get());
  return unknown != nullptr ? unknown->getValue() : "<known>";
}

struct ParameterCase {
  const char* name;
  LegParameters parameters;  // "{callee}" stands for a loopback URI nobody answers
  // Decides three expectations at once: what invite() returns, whether the logger is deleted on
  // return, and whether the leg has an outgoing call.
  bool invited;
  std::vector<std::pair<LogLevel, std::string>> lines;  // every WARN and ERROR of the leg
  std::string transport = "";                           // of the Request-URI, when invited
  // Header names with the expected result of headerValue(), so "<absent>" demands that the header
  // is missing. Looked at only when the row is invited.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// Each row gets a machine of its own in one running plug-in. After the table come a call with
// display names, redirected attempts that copy the INVITE of that call, and a call without a leg.
// The test then waits for the unanswered INVITEs to time out before it stops the plug-in, so an
// INVITE added anywhere here changes the number of time-outs to wait for.
TEST(OutSipLegInvite, EachParameterOfTheRoutedLegShapesOrStopsTheInvite) {
  // The port is free, so no answer comes back and each accepted call stays pending until its
  // time-out.
  const std::string callee = "sip:callee@127.0.0.1:" + std::to_string(freeLoopbackPort());
  const std::vector<ParameterCase> cases = {
      {"the request-URI alone", {{"sip.out.requestUri", callee}}, true, {}, "udp"},
      {"a transport the parser refuses",
       {{"sip.out.requestUri", callee}, {"sip.out.transport", "xyz"}},
       true,
       {{WARN, "xyz : invalid sip transport. Valid values are udp or tcp. Using the default (udp)"}},
       "udp"},
      {"TCP without a TCP listen point",
       {{"sip.out.requestUri", callee}, {"sip.out.transport", "tcp"}},
       false,
       {{ERROR, "failed to find a listen port with transport tcp to send an INVITE. The sip.out.transport routing "
                "rule parameter can be used to configure the transport to use (udp/tcp"}}},
      {"request-URI and redirect Contact: the request-URI wins",
       {{"sip.out.requestUri", callee}, {"sip.out.redirect.Contact", "<sip:other@127.0.0.1>"}},
       true,
       {},
       "udp"},
      {"request-URI without scheme",
       {{"sip.out.requestUri", "callee@127.0.0.1"}},
       false,
       {{ERROR, "The value for sip.out.requestUri --> callee@127.0.0.1 <-- is invalid. You MUST provide a valid sip "
                "URI (including the sip: prefix)."}}},
      {"a To URI that is no URI",
       {{"sip.out.requestUri", callee}, {"sip.out.to.uri", "no uri"}},
       false,
       {{ERROR, "The value for sip.out.to.uri --> no uri <-- is not valid for a sip To header."}}},
      {"a From URI that is no URI",
       {{"sip.out.requestUri", callee}, {"sip.out.from.uri", "no uri"}},
       false,
       {{ERROR, "The value for sip.out.from.uri --> no uri <-- is not valid for a sip From header."}}},
      {"neither request-URI nor redirect Contact",
       {{"sip.out.to.uri", callee}},
       false,
       {{ERROR, "Either sip.out.requestUri or sip.out.redirect.Contactmust be set by rules that route to the sip "
                "interface"}}},
      {"custom headers: only one-line values under token names",
       {{"sip.out.requestUri", callee},
        {"sip.out.header.X-Account", "42"},
        {"sip.out.header.X-Inject", "1\r\nRoute: <sip:evil@127.0.0.1>"},
        {"sip.out.header.X(Bad)", "1"}},
       true,
       {{WARN, "OutSipLeg::addCustomHeaders : header X-Inject skipped: not a header name or a one-line value"},
        {WARN, "OutSipLeg::addCustomHeaders : header X(Bad) skipped: not a header name or a one-line value"}},
       "udp",
       {{"X-Account", "42"}, {"X-Inject", "<absent>"}, {"X(Bad)", "<absent>"}, {"Route", "<absent>"}}},
  };
  // The captures are created before the plug-in starts. The one of the machine is not cleared in
  // this test, because the wait at the end counts time-outs over the whole run.
  inChild([&] {
    LogCapture legLog("quorvel.voip.OutSipLeg", WARN);
    LogCapture cdrLog("quorvel.cdr.voip", INFO);
    LogCapture machineLog("quorvel.voip.StateMachine.Out", DEBUG);
    NetIfRun run(nullptr, kOutMedia);
    ASSERT_TRUE(run.start());
    std::vector<ConnectionFailureEnum> rejections;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const ParameterCase& c = cases[i];
      SCOPED_TRACE(c.name);
      const std::string callId = "row-" + std::to_string(i);
      const OutMachine machine = acquireOut(run, callId, rejections);
      ASSERT_NE(nullptr, machine.leg);
      // Cleared after the machine is acquired, so that the lines compared below stem from invite()
      // alone.
      legLog.clear();
      run.onTask([&] {
        const int before = g_loggerDeletes;
        const bool invited =
            machine.leg->invite(machine.id.c_str(), callWith(c.parameters), callId.c_str(), new CountingLogger);
        EXPECT_EQ(c.invited, invited);
        // invite() takes over the logger in both outcomes. When it refuses, it has deleted the
        // logger exactly once by the time it returns; when it accepts, the logger is still alive
        // at this point.
        EXPECT_EQ(c.invited ? 0 : 1, g_loggerDeletes - before);
        EXPECT_EQ(c.invited, !machine.leg->getOutCall().isNil());
        // Leaves only the lambda: the log lines of a refused row are still compared below.
        if (!c.invited) return;
        const KvHandle<KvSipInviteMessage> invite = machine.leg->getInitialInviteMsg();
        ASSERT_FALSE(invite.isNil());
        // The Request-URI names the transport even though the routed URI does not. For the refused
        // value "xyz" it is the default, udp.
        EXPECT_EQ(c.transport, std::string(kvText(invite->getURL()->getParameter("transport").c_str())));
        for (const auto& [name, value] : c.headers) EXPECT_EQ(value, headerValue(*invite, name.c_str())) << name;
      });
      const std::vector<CapturedEvent> logged = legLog.events();
      // The count must match before the loop indexes both lists. The message guards against an
      // empty list, because this check can fail with nothing logged at all.
      ASSERT_EQ(c.lines.size(), logged.size()) << (logged.empty() ? "" : logged.front().message);
      for (std::size_t line = 0; line < logged.size(); ++line) {
        EXPECT_EQ(c.lines[line].first, logged[line].level);
        EXPECT_TRUE(endsWith(logged[line].message, c.lines[line].second)) << logged[line].message;
      }
    }
    // The call detail log names the URIs as given, display names aside.
    const OutMachine named = acquireOut(run, "named", rejections);
    run.onTask([&] {
      // The Request-URI and the To header come from different parameters here: the request is
      // addressed to the callee, with ";transport=udp" appended, while To names bob.
      EXPECT_TRUE(named.leg->invite(named.id.c_str(),
                                    callWith({{"sip.out.requestUri", callee},
                                              {"sip.out.to.uri", "sip:bob@127.0.0.1"},
                                              {"sip.out.to.displayName", "Bob"},
                                              {"sip.out.from.uri", "sip:alice@127.0.0.1"},
                                              {"sip.out.from.displayName", "Alice"}}),
                                    "named", new CountingLogger));
      const KvHandle<KvSipInviteMessage> invite = named.leg->getInitialInviteMsg();
      EXPECT_EQ("Bob", std::string(kvText(invite->getToHeader()->getNameAddress()->getDisplayName().c_str())));
      EXPECT_EQ(callee + ";transport=udp", std::string(kvText(invite->getURI()->getString().c_str())));
    });
    EXPECT_TRUE(loggedEnding(cdrLog, INFO, "OUT From Header= sip:alice@127.0.0.1"));
    EXPECT_TRUE(loggedEnding(cdrLog, INFO, "OUT To Header= sip:bob@127.0.0.1"));
    // Redirected attempts: copies of that first INVITE, each addressed to a
    // Contact of a 3xx; the transport comes from the Contact.
    KvHandle<KvSipInviteMessage> first;
    // This INVITE is the template of the redirected attempts below, so it has to be fetched after
    // the invite above has succeeded.
    run.onTask([&] { first = named.leg->getInitialInviteMsg(); });
    const std::string target = "sip:carol@127.0.0.1:" + std::to_string(freeLoopbackPort());
    // The Contact is given in angle brackets, as a 3xx would carry it. The Request-URI expected
    // later is the same text without them.
    struct RedirectCase {
      std::string contact;
      bool invited;
    };
    // Without a transport in the Contact, the Request-URI gets none either, unlike the routed
    // INVITE with its appended ";transport=udp". The tls row is accepted and its parameter kept.
    // The TCP row is refused because no listen point matches, and the logged line names the
    // transport in lower case.
    const std::vector<RedirectCase> redirects = {
        {"<" + target + ";transport=tls>", true},
        {"<" + target + ">", true},
        // The only listen point is UDP.
        {"<" + target + ";transport=TCP>", false},
    };
    for (std::size_t i = 0; i < redirects.size(); ++i) {
      const RedirectCase& r = redirects[i];
      SCOPED_TRACE(r.contact);
      const std::string callId = "redirect-" + std::to_string(i);
      const OutMachine machine = acquireOut(run, callId, rejections);
      ASSERT_NE(nullptr, machine.leg);
      // The attempt carries the first INVITE with it, which is how invite() comes by the message
      // to copy.
      SipRedirectionLegInfo attempt(SipRedirectionTargetDataPtr(new SipRedirectionTargetData(first)));
      attempt.setContact(new KvSipContactHeader(r.contact.c_str()));
      // The Contact is passed both as a header object and as a routing parameter. No request-URI
      // is set, since that would take precedence over the Contact, as the table above shows.
      attempt.setStringParameter("sip.out.redirect.Contact", r.contact.c_str());
      attempt.setStringParameter("sip.out.header.X-Attempt", "2");
      CallInfoImpl call;
      call.addLegInfo(attempt);
      legLog.clear();
      run.onTask([&] {
        EXPECT_EQ(r.invited, machine.leg->invite(machine.id.c_str(), call, callId.c_str(), new CountingLogger));
        if (!r.invited) return;
        const KvHandle<KvSipInviteMessage> invite = machine.leg->getInitialInviteMsg();
        // The attempt has to work on a message of its own. The comparisons below would mean
        // nothing if both handles led to the same object.
        ASSERT_NE(first.get(), invite.get());
        const std::vector<std::string> before = writtenLines(*first);
        const std::vector<std::string> after = writtenLines(*invite);
        EXPECT_EQ(r.contact.substr(1, r.contact.size() - 2),
                  std::string(kvText(invite->getURI()->getString().c_str())));
        // The attempt keeps the identity of the first INVITE, its CSeq number included. Each of
        // these headers must occur once in the original, and its full line must start exactly one
        // line of the copy.
        for (const char* kept : {"Call-ID: ", "CSeq: ", "From: ", "Contact: "}) {
          ASSERT_EQ(1U, linesStartingWith(before, kept)) << kept;
          const auto line = std::find_if(before.begin(), before.end(),
                                         [&](const std::string& l) { return l.rfind(kept, 0) == 0; });
          EXPECT_EQ(1U, linesStartingWith(after, *line)) << *line;
        }
        // With the same Call-ID and CSeq as the first INVITE, the Via branch is what tells the two
        // transactions apart, so the copy needs a new one.
        EXPECT_NE(std::string(kvText(first->getViaHeader()->getBranch().c_str())),
                  std::string(kvText(invite->getViaHeader()->getBranch().c_str())));
        // A copy that kept the Date of the first INVITE and added its own would have two such
        // lines.
        EXPECT_EQ(1U, linesStartingWith(after, "Date: "));
        EXPECT_EQ(1U, linesStartingWith(after, "X-Attempt: 2"));
        EXPECT_TRUE(invite->hasBody());
      });
      const std::vector<CapturedEvent> logged = legLog.events();
      if (r.invited) {
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(logged.empty()) << logged.front().message;
      } else {
        ASSERT_EQ(1U, logged.size());
        EXPECT_TRUE(endsWith(logged.front().message, "failed to find a listen port with transport tcp to send an "
                                                     "INVITE. The sip.out.transport routing rule parameter can be "
                                                     "used to configure the transport to use (udp/tcp"))
            << logged.front().message;
      }
    }
    // A call without a leg.
    run.onTask([&] {
      LogCapture assertions("quorvel.voip.OutSipLeg", ERROR);
      // This leg is built directly and belongs to no machine. It lives and dies inside the lambda,
      // on the plug-in task.
      OutSipLeg leg(run.calls(), run.config, &run.calls());
      const int before = g_loggerDeletes;
      // The missing leg is caught by an assertion that logs and lets the method return false. The
      // logger is deleted here too, as in any refusal, and no outgoing call is left behind.
      EXPECT_FALSE(leg.invite("none", CallInfoImpl(), "none", new CountingLogger));
      EXPECT_EQ(1, g_loggerDeletes - before);
      EXPECT_TRUE(leg.getOutCall().isNil());
      const std::vector<std::string> failed = assertions.failedAssertions();
      ASSERT_EQ(1U, failed.size());
      EXPECT_EQ(0U, failed.front().find("Assertion failed (in_callInfo.getNumLeg() > 0)")) << failed.front();
      // Nothing to hang up, notify or inform.
      EXPECT_FALSE(leg.hangup());
      // Without an outgoing call there is no dialog to send a request in, so these return false
      // and do not crash.
      EXPECT_FALSE(leg.sendNotify(180U));
      EXPECT_FALSE(leg.sendInfoMsg({}));
    });
    // Nobody answers the INVITEs sent: each call ends when its transaction
    // times out (scaled-down timers), and lets go of its dialog.
    const auto invited = std::count_if(cases.begin(), cases.end(), [](const ParameterCase& c) { return c.invited; });
    // Four rows of the table are invited. The call with display names and the two accepted
    // redirects add the 3, so seven time-outs are expected.
    EXPECT_TRUE(machineLog.waitForCount(DEBUG, "processing event eTERMINATED_UPON_TIMEOUT",
                                        static_cast<std::size_t>(invited) + 3));
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
  });
}

// One callee behaviour. The fields follow the order of a call: the answer sipp gives, whether the
// leg acknowledges it, and what sipp then sends on its own.
struct CalleeCase {
  const char* name;
  const char* scenario;  // the callee: checks every header of the INVITE
  const char* answer;    // the event that tells the machine got sipp's answer
  bool acknowledge;      // the answer is a 2xx the leg acknowledges
  const char* request;   // what sipp sends within the call before the hang-up, as the machine gets it
};

TEST(OutSipLegRun, TheCalleeSeesTheRoutedInviteAndHowTheLegEndsTheCall) {
  // Decided before the child is started, so that the skip is reported by the test process itself.
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  // The moment of the hang-up makes the difference between the rows. The first hangs up on a 180
  // alone, before any final answer; the second only after the 200, the ACK and an INFO from sipp.
  const std::vector<CalleeCase> cases = {
      {"cancelled while ringing", "out_leg_cancelled.xml", "e180_RINGING code=180", false, nullptr},
      {"answered, informed, then hung up", "out_leg_answered.xml", "e200_OK code=200", true, "eINFO method=INFO"},
  };
  // One child for the table: a child runs its test from the start.
  inChild([&] {
    LogCapture machineLog("quorvel.voip.StateMachine.Out", DEBUG);
    LogCapture cdrLog("quorvel.cdr.voip", INFO);
    NetIfRun run(nullptr, kOutMedia);
    ASSERT_TRUE(run.start());
    std::vector<ConnectionFailureEnum> rejections;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const CalleeCase& c = cases[i];
      SCOPED_TRACE(c.name);
      const std::string callId = "out-call-" + std::to_string(i);
      const OutMachine machine = acquireOut(run, callId, rejections);
      ASSERT_NE(nullptr, machine.leg);
      // Without clearing, an event or a URI line left by the previous row could satisfy the waits
      // and checks of this one.
      machineLog.clear();
      cdrLog.clear();
      const unsigned sippPort = freeLoopbackPort();
      auto sipp = KvSipLlTest::startSipp(c.scenario, false, sippPort);
      // The INVITE may be sent only once sipp listens on its port, otherwise the first
      // transmission could find nobody there.
      ASSERT_TRUE(KvSipLlTest::sippListens(sippPort, false));
      const std::string callee = "sip:callee@127.0.0.1:" + std::to_string(sippPort);
      run.onTask([&] {
        EXPECT_TRUE(machine.leg->invite(
            machine.id.c_str(), callWith({{"sip.out.requestUri", callee}, {"sip.out.header.X-Account", "42"}}),
            callId.c_str(), new CountingLogger));
        const KvHandle<KvSipInviteMessage> invite = machine.leg->getInitialInviteMsg();
        ASSERT_FALSE(invite.isNil());
        unsigned dates = 0;
        // Walks the chain of headers of that name, since getHeader() alone would not show a second
        // Date.
        for (KvHandle<KvSipHeader> date = invite->getHeader("Date"); !date.isNil(); date = date->getNext()) ++dates;
        EXPECT_EQ(1U, dates);
      });
      // The leg may acknowledge or hang up only after the machine has seen the answer. For the
      // first row the awaited text is "VoipStateMachine processing event e180_RINGING code=180".
      EXPECT_TRUE(machineLog.waitForCount(DEBUG, std::string("VoipStateMachine processing event ") + c.answer, 1));
      run.onTask([&] {
        if (c.acknowledge) {
          const KvSipOutgoingCall::DialogList dialogs = machine.leg->getOutCall()->getDialog();
          // The 200 has created the dialog the ACK is sent in. The list must not be empty when
          // front() is called on it below.
          ASSERT_FALSE(dialogs.empty());
          // A 180 is refused before anything is sent: sipp's scenario takes no stray ACK.
          LogCapture legLog("quorvel.voip.OutSipLeg", ERROR);
          EXPECT_FALSE(machine.leg->send2XXAck(dialogs.front(), responseWith(180, "Ringing")));
          const std::vector<std::string> failed = legLog.failedAssertions();
          ASSERT_EQ(1U, failed.size());
          EXPECT_EQ(0U, failed.front().find("Assertion failed (Sip::isSuccessResponse(hResponse->getStatusCode()))"))
              << failed.front();
          // The response is built here and is not the one sipp sent.
          EXPECT_TRUE(machine.leg->send2XXAck(dialogs.front(), responseWith(200, "OK")));
        }
      });
      // sipp's request within the call is answered (its scenario waits for the 200) and reaches the machine.
      if (c.request != nullptr) {
        EXPECT_TRUE(machineLog.waitForCount(DEBUG, std::string("VoipStateMachine processing event ") + c.request, 1));
      }
      run.onTask([&] { EXPECT_TRUE(machine.leg->hangup()); });
      // Waits for sipp to finish. Exit code 0 means that its scenario ran to the end, including
      // the checks it makes on the INVITE and on how the call was ended.
      const ChildResult sippRun = sipp.get();
      EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
      // No From or To URI is routed here. From falls back to the anonymous address, and To to the
      // request-URI as it was given, without the transport parameter.
      EXPECT_TRUE(loggedEnding(cdrLog, INFO, "OUT From Header= sip:anonymous@anonymous.invalid"));
      EXPECT_TRUE(loggedEnding(cdrLog, INFO, "OUT To Header= " + callee));
    }
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
  });
}

// The leg's answers that need no peer.
TEST(OutSipLegAnswers, OnlyAnSdpBodyIsTakenAndOnlyA2xxAcknowledged) {
  // The first half checks which bodies of a 200 are taken as an SDP answer, the second that an ACK
  // needs a dialog. The refusal of a response other than a 2xx is checked in the test with sipp,
  // where a real dialog exists.
  inChild([] {
    NetIfRun run(nullptr, kOutMedia);
    ASSERT_TRUE(run.start());
    std::vector<ConnectionFailureEnum> rejections;
    const OutMachine machine = acquireOut(run, "answers", rejections);
    ASSERT_NE(nullptr, machine.leg);
    LogCapture legLog("quorvel.voip.OutSipLeg", DEBUG);
    run.onTask([&] {
      std::string offer;
      machine.leg->getMedia().setUserAgentIPAddress("127.0.0.1");
      // The offer has to be generated first, because the SDP validated below is an answer to it.
      // That answer chooses PCMU, payload type 0, which is among the encodings of kOutMedia.
      ASSERT_TRUE(machine.leg->getMedia().generateSdpOffer(*run.config, offer));
      const std::string answer = remoteSdp({"m=audio 4002 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"});
      // The body is the same each time and only the content type varies, so a refusal can be due
      // to the type alone.
      const auto typed = [&](const std::string& type) {
        KvHandle<KvSipResponse> response = responseWith(200, "OK");
        response->setBody(answer.data(), type.c_str(), static_cast<unsigned>(answer.size()));
        return response;
      };
      // Drops what the offer logged, so that the silence checked below concerns the refusals only.
      legLog.clear();
      EXPECT_FALSE(machine.leg->validateSdpInResponse(KvHandle<KvSipResponse>()));
      EXPECT_FALSE(machine.leg->validateSdpInResponse(responseWith(200, "OK")));
      EXPECT_FALSE(machine.leg->validateSdpInResponse(typed("text/plain")));
      // Refusals are silent: the machine logs its own line.
      EXPECT_TRUE(legLog.messages(WARN).empty());
      EXPECT_TRUE(legLog.messages(ERROR).empty());
      // The content type is compared without regard to case: this spelling is accepted just like
      // "application/sdp" would be.
      EXPECT_TRUE(machine.leg->validateSdpInResponse(typed("Application/SDP")));

      const KvHandle<KvSipDialog> noDialog;
      // The response is a proper 200, so the missing dialog is the only reason for the refusal.
      EXPECT_FALSE(machine.leg->send2XXAck(noDialog, responseWith(200, "OK")));
      const std::vector<std::string> failed = legLog.failedAssertions();
      ASSERT_EQ(1U, failed.size());
      EXPECT_EQ(0U, failed.front().find("Assertion failed (!hDialog.isNil())")) << failed.front();
    });
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
  });
}

// A request of the far end within the call, with an SDP body when one is given.
KvHandle<KvSipRequest> requestOf(const std::string& method, const std::string& sdp = "") {
  // Content-Length is computed from the SDP: requestOf("ACK") writes 0 and no Content-Type, while
  // a body adds both its type and its size. The length must fit the body exactly, as the parser
  // uses it to find the end of the message.
  return sipMessageOf(method + " sip:gw@127.0.0.1 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK9fx\r\n"
                               "To: <sip:gw@127.0.0.1>;tag=1928301774\r\n"
                               "From: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\n"
                               "Call-ID: a84b4c76e66710@127.0.0.1\r\n"
                               "CSeq: 2 " + method + "\r\n"
                               "Max-Forwards: 70\r\n" +
                      (sdp.empty() ? std::string() : std::string("Content-Type: Application/SDP\r\n")) +
                      "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
}

// One value for each callback of the stack that report() can play. A new value needs its case
// there.
enum class Callback { PROVISIONAL, FAILED, REDIRECT, SUCCEEDED, DIALOG_ENDED, REINVITE_ACK };

struct CallbackCase {
  Callback callback;
  // Either a response or a request. Only DIALOG_ENDED hands a request on as it is, and
  // REINVITE_ACK expects an ACK.
  KvHandle<KvSipMessage> message;  // nil: the stack gave none
  // The whole text after the "processing event" prefix, code or method included. It is compared
  // for equality, not as a prefix.
  std::string event;               // as the machine logs it
  std::string line = "";           // the adapter's one line at WARN, or at DEBUG for a time-out
};

// Plays the stack and calls the adapter directly. A message that is a request, or none at all,
// turns into a nil response, which the adapter takes as a time-out in failedToConnect().
// dialogTerminated() gets the message itself, because a dialog can end with a BYE as well as with
// a response. The other handles are left empty.
void report(KvSipOutgoingCallinterface& adapter, const CallbackCase& c) {
  const KvHandle<KvSipResponse> response = !c.message.isNil() && !c.message->isRequest()
                                               ? KvHandle<KvSipResponse>(c.message)
                                               : KvHandle<KvSipResponse>();
  switch (c.callback) {
    case Callback::PROVISIONAL: adapter.provisionalResponse({}, {}, response); break;
    case Callback::FAILED: adapter.failedToConnect({}, {}, response); break;
    case Callback::REDIRECT: adapter.redirect({}, {}, response); break;
    case Callback::SUCCEEDED: adapter.succeeded({}, {}, response); break;
    case Callback::DIALOG_ENDED: adapter.dialogTerminated({}, {}, c.message); break;
    case Callback::REINVITE_ACK: adapter.reinviteAck({}, {}, KvHandle<KvSipAckMessage>(c.message)); break;
  }
}

// The events the machine was handed since the capture was cleared.
std::vector<std::string> handedEvents(const LogCapture& machineLog) {
  static const std::string kProcessing = "VoipStateMachine processing event ";
  std::vector<std::string> events;
  for (const std::string& message : machineLog.messages(DEBUG)) {
    // Keeps what follows the prefix: a message ending in "VoipStateMachine processing event
    // e200_OK code=200" gives "e200_OK code=200". Other messages of the machine are skipped, and
    // the order of the events is kept.
    const std::size_t at = message.find(kProcessing);
    if (at != std::string::npos) events.push_back(message.substr(at + kProcessing.size()));
  }
  return events;
}

TEST(OutSipLegCallbacks, EachAnswerOfTheStackReachesTheMachineClassified) {
  const std::string sdp = remoteSdp({"m=audio 4002 RTP/AVP 0"});
  const char* timedOut = "Client transaction timed out and terminated by Velmarotech";
  // The same status can mean different events depending on the callback: 487 is eINVALID_NUMBER
  // with a warning from failedToConnect(), but e487_REQUEST_CANCELLED from dialogTerminated().
  // Where several codes share one event, as 181 and 182 do with e183_SESSION_PROGRESS, the event
  // still carries the original code.
  const std::vector<CallbackCase> cases = {
      {Callback::PROVISIONAL, responseWith(100, "Trying"), "e100_TRYING code=100"},
      {Callback::PROVISIONAL, responseWith(180, "Ringing"), "e180_RINGING code=180"},
      {Callback::PROVISIONAL, responseWith(181, "Call Is Being Forwarded"), "e183_SESSION_PROGRESS code=181"},
      {Callback::PROVISIONAL, responseWith(182, "Queued"), "e183_SESSION_PROGRESS code=182"},
      {Callback::PROVISIONAL, responseWith(183, "Session Progress"), "e183_SESSION_PROGRESS code=183"},
      {Callback::FAILED, responseWith(302, "Moved Temporarily"), "e3XX_REDIRECTION code=302"},
      {Callback::FAILED, responseWith(404, "Not Found"), "eINVALID_NUMBER code=404"},
      {Callback::FAILED, responseWith(408, "Request Timeout"), "eNO_ANSWER code=408"},
      {Callback::FAILED, responseWith(486, "Busy Here"), "eREMOTE_BUSY code=486"},
      {Callback::FAILED, responseWith(487, "Request Terminated"), "eINVALID_NUMBER code=487",
       "Unknown status code received as answer to INVITE: 487 Request Terminated"},
      {Callback::FAILED, responseWith(500, "Server Internal Error"), "eINVALID_NUMBER code=500",
       "Unknown status code received as answer to INVITE: 500 Server Internal Error"},
      {Callback::FAILED, responseWith(600, "Busy Everywhere"), "eREMOTE_BUSY code=600"},
      {Callback::FAILED, responseWith(603, "Decline"), "eREMOTE_BUSY code=603"},
      {Callback::FAILED, responseWith(604, "Does Not Exist Anywhere"), "eINVALID_NUMBER code=604"},
      {Callback::FAILED, {}, "eTERMINATED_UPON_TIMEOUT", timedOut},
      {Callback::REDIRECT, responseWith(302, "Moved Temporarily"), "e3XX_REDIRECTION code=302"},
      {Callback::SUCCEEDED, responseWith(200, "OK", sdp), "e200_OK code=200"},
      {Callback::DIALOG_ENDED, responseWith(200, "OK"), "e200_OK code=200"},
      {Callback::DIALOG_ENDED, responseWith(481, "Call/Transaction Does Not Exist"),
       "e481_CALLEG_DOESNOTEXIST code=481"},
      {Callback::DIALOG_ENDED, responseWith(487, "Request Terminated"), "e487_REQUEST_CANCELLED code=487"},
      {Callback::DIALOG_ENDED, responseWith(404, "Not Found"), "eSIP_RESPONSE code=404"},
      {Callback::DIALOG_ENDED, requestOf("BYE"), "eBYE method=BYE"},
      {Callback::DIALOG_ENDED, requestOf("INFO"), "eINVALID"},
      {Callback::DIALOG_ENDED, {}, "eTERMINATED_UPON_TIMEOUT", timedOut},
      {Callback::REINVITE_ACK, requestOf("ACK"), "eREINVITE_ACK"},
      {Callback::REINVITE_ACK, requestOf("ACK", sdp), "eREINVITE_ACK_WITH_SDP"},
  };
  inChild([&] {
    LogCapture machineLog("quorvel.voip.StateMachine.Out", DEBUG);
    LogCapture adapterLog("quorvel.voip.OutSipLegInterfaceProxy", DEBUG);
    NetIfRun run;
    ASSERT_TRUE(run.start());
    std::vector<ConnectionFailureEnum> rejections;
    // No media is set up, since this test sends no INVITE and only needs the machine's identifier.
    const OutMachine machine = acquireOut(run, "callbacks", rejections, false);
    // These are the bindings of the stack's callback objects, apart from the call leg proxies that
    // acquireOut() uses.
    auto& slot = run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_STACK_PROXIES);
    KvHandle<KvSipOutgoingCallinterface> adapter;
    run.onTask([&] {
      LogCapture netIfLog("quorvel.voip", ERROR);
      // An identifier without an active machine yields no adapter and one failed assertion.
      EXPECT_EQ(nullptr, run.calls().newSipOutgoingCallinterface("no such machine"));
      EXPECT_EQ(1U, netIfLog.failedAssertions().size());
      adapter = run.calls().newSipOutgoingCallinterface(machine.id.c_str());
    });
    ASSERT_FALSE(adapter.isNil());
    // Kept as a number because the binding is looked up again after the adapter has gone.
    const unsigned id = dynamic_cast<OutSipLegInterfaceProxy&>(*adapter).getID();
    for (const CallbackCase& c : cases) {
      SCOPED_TRACE(c.event);
      machineLog.clear();
      adapterLog.clear();
      // Called from the test's own thread, not through onTask(). The machine handles the event
      // later, hence the wait that follows.
      report(*adapter, c);
      EXPECT_TRUE(machineLog.waitForCount(DEBUG, "VoipStateMachine processing event " + c.event, 1));
      // The wait proves that the event arrived; this equality proves that it was the only one.
      EXPECT_EQ(std::vector<std::string>{c.event}, handedEvents(machineLog));
      std::vector<std::string> lines = adapterLog.messages(WARN);
      // A time-out is reported at DEBUG, not at WARN. Its rows therefore take the expected text
      // here, and the check that counts for them is the search at DEBUG below.
      if (c.line == timedOut) lines = {c.line};
      EXPECT_EQ(c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}, lines);
      if (c.line == timedOut) EXPECT_TRUE(adapterLog.contains(DEBUG, timedOut));
    }
    // What the adapter ignores reaches no machine: the FIFO queue hands
    // over the last report alone.
    machineLog.clear();
    // Of the reports below, terminated() and notifyResponse() are ignored without a warning, and
    // the next four with one each. The 180 at the end is the marker: once it is processed, an
    // event queued before it would already be in the log.
    adapterLog.clear();
    adapter->terminated({}, {});
    adapter->notifyResponse({}, {}, responseWith(200, "OK"));
    adapter->reliableProvisionalResponse({}, {}, responseWith(183, "Session Progress"));
    adapter->referResponse({}, {}, responseWith(202, "Accepted"));
    adapter->notifyRequest({}, {}, {}, {});
    adapter->multipleResponse({}, {}, responseWith(200, "OK"));
    adapter->provisionalResponse({}, {}, responseWith(180, "Ringing"));
    EXPECT_TRUE(machineLog.waitForCount(DEBUG, "VoipStateMachine processing event e180_RINGING", 1));
    EXPECT_EQ(std::vector<std::string>{"e180_RINGING code=180"}, handedEvents(machineLog));
    EXPECT_EQ((std::vector<std::string>{"OutSipLegInterfaceProxy::reliableProvisionalResponse : ignored",
                                        "OutSipLegInterfaceProxy::referResponse : ignored",
                                        "OutSipLegInterfaceProxy::notifyRequest : ignored",
                                        "OutSipLegInterfaceProxy::multipleResponse : ignored"}),
              adapterLog.messages(WARN));
    // The stack lets go: the binding goes, then the identifier returns to
    // the generator, both on the plug-in task.
    run.onTask([&] { EXPECT_FALSE(slot.getObject(id).isNull()); });
    // This must be the last handle to the adapter. Another one still held would keep the object
    // alive and its binding in place.
    adapter = KvHandle<KvSipOutgoingCallinterface>();
    run.onTask([&] {
      EXPECT_TRUE(slot.getObject(id).isNull());
      const unsigned next = slot.getIDGenerator().getID();
      // The generator hands out a returned identifier again, so getting the same number shows that
      // it was given back. It is returned at once, as nothing gets bound to it here.
      EXPECT_EQ(id, next);
      slot.getIDGenerator().takeBack(next);
    });
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
  });
}

// A redirect Contact URL and what becomes of a request formed from it. For a URL that is refused,
// only the return value and the logged line are checked.
struct ContactUrlCase {
  const char* url;
  bool formed;
  std::string requestUri;                            // when formed
  std::vector<std::string> lines;                    // present in the request, when formed
  std::vector<std::string> absent;                   // no line starts so, when formed
  // An empty text means that nothing may be logged at all; the level is then not looked at.
  std::pair<LogLevel, std::string> logged = {INFO, ""};  // the one WARN or ERROR line
};

// A header part in the Contact URL may add a Subject or replace To, but Call-ID, From, CSeq, Via
// and the route headers it names are passed over without a log line. The method is compared with
// case, so "invite" is refused like BYE. A header whose name is not a token, such as X-Tag(1), is
// skipped with a warning and the request is still formed.
TEST(OutSipLegRedirection, AContactUrlBecomesTheRequestButNeverItsIdentityOrPath) {
  const std::vector<ContactUrlCase> cases = {
      {"sip:carol@127.0.0.1;method=INVITE?Subject=moved&Call-ID=other@127.0.0.1", true, "sip:carol@127.0.0.1",
       {"Subject: moved", "Call-ID: a84b4c76e66710@127.0.0.1"}, {}},
      {"sip:carol@127.0.0.1;method=invite", false, "", {}, {},
       {WARN, "Received a redirection request with a Contact header that has an unsupported method : invite. Only "
              "INVITE is supported"}},
      {"sip:carol@127.0.0.1;method=BYE", false, "", {}, {},
       {WARN, "Received a redirection request with a Contact header that has an unsupported method : BYE. Only "
              "INVITE is supported"}},
      {"sip:carol@127.0.0.1?From=sip:mallory@127.0.0.1&CSeq=1&Via=SIP/2.0/UDP 127.0.0.9&Record-Route=sip:"
       "127.0.0.9&Route=sip:127.0.0.9",
       true, "sip:carol@127.0.0.1",
       {"From: Alice <sip:alice@127.0.0.1>;tag=1928301774", "CSeq: 314159 INVITE"},
       {"Route:", "Record-Route:"}},
      {"sip:carol@127.0.0.1?To=sip:carol@127.0.0.1&Contact=sip:dave@127.0.0.1", true, "sip:carol@127.0.0.1",
       {"To: sip:carol@127.0.0.1"}, {"To: Bob"}},
      {"sip:carol@127.0.0.1?X-Tag(1)=a", true, "sip:carol@127.0.0.1", {}, {"X-Tag(1)"},
       {WARN, "OutSipLeg::formRequestFromURI : header X-Tag(1) skipped: not a header name or a one-line value"}},
  };
  RecordingEndpointFactory factory;
  const TSHandle<ROConfiguration> config(legConfig().release());
  // No plug-in is started and no call is made: forming a request works on the URL and the message
  // alone, so this test needs no child process.
  OutSipLeg leg(factory, config, nullptr);
  LogCapture log("quorvel.voip.OutSipLeg", WARN);
  for (const ContactUrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    log.clear();
    // Each row needs a fresh request, because formRequestFromURI() changes the one it is given.
    const KvHandle<KvSipRequest> request = inviteWith("");
    EXPECT_EQ(c.formed, leg.formRequestFromURI(new KvSipURL(c.url), request));
    const std::vector<CapturedEvent> events = log.events();
    if (c.logged.second.empty()) {
      EXPECT_TRUE(events.empty()) << events.front().message;
    } else {
      ASSERT_EQ(1U, events.size());
      EXPECT_EQ(c.logged.first, events.front().level);
      EXPECT_TRUE(endsWith(events.front().message, c.logged.second)) << events.front().message;
    }
    if (!c.formed) continue;
    // The Request-URI is the bare address: the method parameter and everything after the question
    // mark are gone from it.
    EXPECT_EQ(c.requestUri, std::string(kvText(request->getURI()->getString().c_str())));
    const std::vector<std::string> lines = writtenLines(*request);
    for (const std::string& line : c.lines) EXPECT_EQ(1U, linesStartingWith(lines, line)) << line;
    for (const std::string& start : c.absent) EXPECT_EQ(0U, linesStartingWith(lines, start)) << start;
    // Checked for each formed request: a Via or Call-ID in the URL must neither replace the one of
    // the request nor add a second.
    EXPECT_EQ(1U, linesStartingWith(lines, "Via: "));
    EXPECT_EQ(1U, linesStartingWith(lines, "Call-ID: a84b4c76e66710@127.0.0.1"));
  }
  // A nil URL is refused by the return value.
  EXPECT_FALSE(leg.formRequestFromURI(KvHandle<KvSipURL>(), inviteWith("")));
}

// The interface towards any next hop is the one the test names.
class NamedInterface : public Net::HostQuery {
public:
  // Ignores the destination. An empty address means that no interface reaches it, which is
  // reported by returning false.
  bool interfaceFor(const std::string& /*destination*/, std::string& address) const override {
    address = m_address;
    return !m_address.empty();
  }
  // Changed by the test from row to row, before the invite that asks for it.
  std::string m_address;
};

TEST(OutSipLegListenPoint, TheInviteLeavesFromTheListenPointOfTheInterfaceTowardsTheNextHop) {
  struct Case {
    std::string interface;  // empty: no interface reaches the next hop
    std::string transport;  // "sip.out.transport"
    std::string contactHost;
    unsigned listenIndex;   // of the listen point the Contact names
  };
  inChild([] {
    NamedInterface interfaces;
    // Installed before the plug-in starts. Only the address of a local object is handed over, so
    // it must stay in scope until the query is reset at the end.
    Net::setHostQuery(&interfaces);
    const unsigned ports[] = {freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()};
    NetIfRun run(nullptr, std::string(kOutMedia) + "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" +
                              std::to_string(freeLoopbackPort()) + "/udp 127.0.0.2:" + std::to_string(ports[0]) +
                              "/udp 127.0.0.3:" + std::to_string(ports[1]) + "/udp INADDR_ANY:" +
                              std::to_string(ports[2]) + "/tcp\n");
    ASSERT_TRUE(run.start());
    LogCapture legLog("quorvel.voip.OutSipLeg", ERROR);
    LogCapture machineLog("quorvel.voip.StateMachine.Out", DEBUG);
    const std::vector<Case> cases = {
        {"127.0.0.2", "udp", "127.0.0.2", 0},
        // No listen point on that interface: the last one of the transport.
        {"127.0.0.9", "udp", "127.0.0.3", 1},
        // The only TCP listen point is a wildcard: it takes the address of
        // the interface towards the next hop.
        {"127.0.0.3", "tcp", "127.0.0.3", 2},
        {"127.0.0.4", "tcp", "127.0.0.4", 2},
        {"", "udp", "", 0},
    };
    std::vector<ConnectionFailureEnum> rejections;
    std::size_t invited = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.interface);
      interfaces.m_address = c.interface;
      legLog.clear();
      const std::string callId = "listen-" + std::to_string(i);
      const OutMachine machine = acquireOut(run, callId, rejections);
      ASSERT_NE(nullptr, machine.leg);
      run.onTask([&] {
        const bool sent = machine.leg->invite(machine.id.c_str(),
                                              callWith({{"sip.out.requestUri", "sip:callee@127.0.0.1:" +
                                                                                   std::to_string(freeLoopbackPort())},
                                                        {"sip.out.transport", c.transport}}),
                                              callId.c_str(), new CountingLogger);
        // Only the row without an interface is refused.
        EXPECT_EQ(!c.interface.empty(), sent);
        if (!sent) return;
        // Counts the INVITEs that will have to time out before the plug-in is stopped.
        ++invited;
        const KvHandle<KvSipURL> contact = machine.leg->getInitialInviteMsg()->getContactHeader()->getURL();
        EXPECT_EQ(c.contactHost, std::string(kvText(contact->getHost().c_str())));
        EXPECT_EQ(ports[c.listenIndex], contact->getPort());
        EXPECT_EQ(c.transport, std::string(kvText(
                                   machine.leg->getInitialInviteMsg()->getURL()->getParameter("transport").c_str())));
        // The offer's origin announces the same address; its media lines
        // name the endpoint's own.
        EXPECT_EQ(c.contactHost, machine.leg->getListenAddrPort().getAddress());
        const KvHandle<KvSipInviteMessage> invite = machine.leg->getInitialInviteMsg();
        // The body is read by its length and not as a terminated string.
        const std::string offer(static_cast<const char*>(invite->getBody()), invite->getBodyLength());
        const std::size_t origin = offer.find("o=");
        ASSERT_NE(std::string::npos, origin) << offer;
        // Cuts the origin line out, from "o=" up to but not including its line end, so that the
        // address can be compared at its very end.
        const std::string originLine = offer.substr(origin, offer.find("\r\n", origin) - origin);
        EXPECT_TRUE(endsWith(originLine, " IN IP4 " + c.contactHost)) << originLine;
      });
      if (c.interface.empty()) {
        ASSERT_EQ(1U, legLog.messages(ERROR).size());
        // The host named in the line is the next hop, taken from the request-URI, not an address
        // of the gateway.
        EXPECT_TRUE(endsWith(legLog.messages(ERROR).front(), "Can not find an interface to reach 127.0.0.1"));
      } else {
        EXPECT_TRUE(legLog.messages(ERROR).empty());
      }
    }
    // Four of the five rows are invited. The wait lets their transactions end before the plug-in
    // is stopped.
    EXPECT_TRUE(machineLog.waitForCount(DEBUG, "processing event eTERMINATED_UPON_TIMEOUT", invited));
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    // The query is reset only once the plug-in has stopped and cannot ask again, and before the
    // local object goes out of scope.
    Net::setHostQuery(nullptr);
  });
}

}  // namespace
}  // namespace Quorvel::Testing
