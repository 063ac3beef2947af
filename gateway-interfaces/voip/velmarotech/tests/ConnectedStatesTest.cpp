// CONNECTED of both call-leg machines driven by events: its sub-states,
// the re-INVITE answers, the ends of the call, INFO both ways, the answer
// to a BYE the stack sent. The leg records what it would send; the
// media run over recording endpoints whose answers the test posts.
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Connected.h"
#include "InStateMachine.h"
#include "OutCallEvents.h"
#include "OutStateMachine.h"
#include "SipCallEvents.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {
namespace {

// Supplies the session-level lines. `mediaLines` is appended as it stands, so each line in it must
// end in CRLF.
std::string connectedSdp(const std::string& mediaLines) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + mediaLines;
}
// One audio stream with payload type 0. It ends in CRLF because the tests append to it: a further
// `a=` line such as `a=sendonly` belongs to this stream, while a further `m=` line opens a second
// one.
const std::string kPcmu = "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// What the leg would have sent, in order.
class ConnectedTestLeg : public MediaOnlyLeg {
public:
  // `sent` is kept by reference, so the vector must outlive the leg. ConnectedTestCall holds it in
  // the base class for that reason.
  ConnectedTestLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config,
                   std::vector<std::string>& sent)
      : MediaOnlyLeg(factory, config), m_sent(sent) {}
  bool hangup() override { return note("BYE"); }
  bool sendNotify(ConnectionFailureType /*failure*/) override { return note("NOTIFY failure"); }
  bool sendNotify(unsigned code) override { return note("NOTIFY " + std::to_string(code)); }
  // The parameters are dropped, so a test can tell that an INFO went out but not what it carried.
  bool sendInfoMsg(const std::vector<Parameter>& /*parameters*/) override { return note("INFO"); }
  // Only the status code is recorded; call, dialog and invite are ignored, which is why the tests
  // can pass nil handles for the call and the dialogs.
  bool respondToReinvite(const KvHandle<KvSipCall>& /*call*/, const KvHandle<KvSipDialog>& /*dialog*/,
                         const KvHandle<KvSipInviteMessage>& /*invite*/, unsigned code) override {
    return note("re-INVITE " + std::to_string(code));
  }
  bool respondToInviteReplaces(const KvHandle<KvSipCall>& /*call*/, const KvHandle<KvSipDialog>& /*replaced*/,
                               const KvHandle<KvSipDialog>& /*replacing*/,
                               const KvHandle<KvSipInviteMessage>& /*invite*/, unsigned code) override {
    return note("Replaces " + std::to_string(code));
  }
  // This override is const and so cannot call note(). It can still append, because m_sent is a
  // reference and the constness of the leg does not reach the vector behind it.
  bool respondToReferRequest(unsigned code, const KvHandle<KvSipServerTransaction>& /*transaction*/,
                             const KvHandle<KvSipRequest>& /*refer*/) const override {
    m_sent.push_back("REFER " + std::to_string(code));
    return true;
  }

private:
  // Returns true in every case, so the machine sees each send as successful. The paths for a
  // failed send are not reached with this leg.
  bool note(const std::string& what) {
    m_sent.push_back(what);
    return true;
  }
  std::vector<std::string>& m_sent;
};

// The call engine's side of either direction: what it was told.
template <class Interface>
class ConnectedCallRecord : public Interface {
public:
  // Keeps a reference to the caller's vector, as the leg does, so `told` must outlive the machine
  // that holds this record.
  explicit ConnectedCallRecord(std::vector<std::string>& told) : m_told(told) {}
  bool transfer(const CallLegInfo&) override { return note("transfer"); }
  bool remoteHungUp() override { return note("remoteHungUp"); }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  // Flattens the parameters into one string in the order they came, so that a test compares a
  // single entry. X-Digit with the value 5 becomes " X-Digit=5"; a null value becomes an empty
  // text after the "=", since appending a null pointer to a string is undefined.
  bool receivedInfoMsg(const std::vector<Parameter>& parameters) override {
    std::string text = "receivedInfoMsg";
    for (const Parameter& parameter : parameters) {
      const char* value = parameter.getValue();
      text += std::string(" ") + parameter.getName() + "=" + (value != nullptr ? value : "");
    }
    return note(text);
  }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("otherSignalingEvent"); }

protected:
  // Protected rather than private because the two direction-specific records below add their own
  // callbacks through it. It returns true, so the machine takes each callback as accepted.
  bool note(const std::string& what) {
    m_told.push_back(what);
    return true;
  }

private:
  std::vector<std::string>& m_told;
};

class ConnectedCallIn : public ConnectedCallRecord<CallInInterface> {
public:
  using ConnectedCallRecord::ConnectedCallRecord;
  bool invite(const CallLegInfo&) override { return note("invite"); }
};

// The extra callbacks belong to the outbound interface. No test here expects one of them, so a
// call to any would show up as an unexpected entry where `told` is compared.
class ConnectedCallOut : public ConnectedCallRecord<CallOutInterface> {
public:
  using ConnectedCallRecord::ConnectedCallRecord;
  bool redirectionRequested(const CallLegInfoVector&) override { return note("redirectionRequested"); }
  bool inviteProceeding() override { return note("inviteProceeding"); }
  bool inviteAccepted(RingType) override { return note("inviteAccepted"); }
  bool inviteRejected(ConnectionFailureType) override { return note("inviteRejected"); }
  bool remoteConnected(Call::ConnectionType) override { return note("remoteConnected"); }
  bool remoteConnectionFailed(ConnectionFailureType) override { return note("remoteConnectionFailed"); }
};

class ConnectedOwner : public VoipStateMachineOwner {
public:
  void stateMachineOutOfService(const VoipStateMachineNoT&) override {}
};

// A call of either direction whose machine starts in CONNECTED.
class ConnectedTestCall {
public:
  // The tests own the calls through a pointer to this base, so deleting them needs the virtual
  // destructor to reach the machine in the derived class.
  virtual ~ConnectedTestCall() = default;
  virtual bool enter() = 0;
  virtual bool process(const VoipEvent& event) = 0;
  virtual std::string state() = 0;
  virtual std::string subState() = 0;
  virtual VoipMedia& media() = 0;
  virtual SipLeg& leg() = 0;

  // Answers the endpoints' pending requests through the machine, all or
  // all but the last.
  bool answerMedia(bool allButLast = false) {
    // The size is read anew in each round, so requests the endpoints add while an answer is
    // processed are answered too. With three pending and `allButLast` set, two are answered and
    // the loop stops at one.
    while (factory.unanswered.size() > (allButLast ? 1U : 0U)) {
      // A copy, not a reference: the entry is popped before the machine sees the answer, and a
      // reference into the queue would dangle by then.
      const EndpointRequest request = factory.unanswered.front();
      factory.unanswered.pop_front();
      // The answer echoes stream, direction and operation of the request and reports success. A
      // false return means the machine did not accept the event, and the remaining requests stay
      // in the queue.
      if (!process(VoipOpStatusMediaEvent(request.streamId, request.direction, request.operation,
                                          MediaEndpointCallback::EPT_OP_OK))) {
        return false;
      }
    }
    return true;
  }
  // Starts the media before CONNECTED is entered.
  void startMediaFirst() {
    // The answers go straight to the media with relayMediaOpEvent(), not through process(),
    // because the machine has not been put into any state yet. Call this before enter();
    // afterwards answerMedia() is the way.
    media().startAll(false);
    while (!factory.unanswered.empty()) {
      const EndpointRequest request = factory.unanswered.front();
      factory.unanswered.pop_front();
      const VoipOpStatusMediaEvent event(request.streamId, request.direction, request.operation,
                                         MediaEndpointCallback::EPT_OP_OK);
      media().relayMediaOpEvent(&event);
    }
  }

  // These members sit in the base class so that they are constructed before the machine in
  // ConnectedTestCallOf and destroyed after it. The machine, its leg and its call record refer to
  // them, so moving them behind the machine would leave dangling references on teardown.
  ManualTimerScheduler scheduler;
  ConnectedOwner owner;
  RecordingEndpointFactory factory;
  TSHandle<ROConfiguration> config{legConfig().release()};
  std::vector<std::string> sent;  // by the leg
  std::vector<std::string> told;  // to the call engine
};

// Wraps the real machine of one direction so that a test can start it directly in CONNECTED,
// skipping call set-up, and can read the sub-state. Base members are reached through `this->`
// because the base class is a template parameter.
template <class Machine, class CallIfPtr, class CallRecord>
class ConnectedTestMachine : public Machine {
  using Timed = TimeoutStateMachine<VoipEvent, VoipNamedState<CallIfPtr>, CallLogger>;

public:
  explicit ConnectedTestMachine(std::vector<std::string>& told) {
    this->setCallIf(CallIfPtr(new CallRecord(told)));
    for (auto it = this->beginState(); it != this->endState(); ++it) {
      // Finds the state by its type, not by its registered name, so a different class registered
      // as CONNECTED is not mistaken for the shared one.
      if (auto* connected = dynamic_cast<Connected<CallIfPtr>*>(it->second.m_pState.get())) m_pConnected = connected;
    }
    // A machine that does not register CONNECTED yet gets it here; one
    // with another CONNECTED must register the shared state instead.
    if (m_pConnected == nullptr) {
      auto* connected = new Connected<CallIfPtr>(*this, this);
      // The pointer is remembered only if the machine accepted the state. If the name is already
      // taken by another class and addState() refuses, m_pConnected stays null and the check below
      // reports it.
      if (this->addState("CONNECTED", typename Machine::StatePtr(connected))) m_pConnected = connected;
    }
    // A constructor cannot use the ASSERT macros, which return from the function. The failure is
    // only recorded here, and enter() returns false on the null pointer so that the test stops
    // there.
    if (m_pConnected == nullptr) ADD_FAILURE() << "the machine's CONNECTED is not the shared Connected state";
  }
  bool enter(TimerScheduler& scheduler) {
    if (m_pConnected == nullptr) return false;
    this->setInitialStateName("CONNECTED");
    // The qualified name calls the initialize() of the time-out base directly and bypasses any
    // override in the concrete machine. The initial state name must be set before
    // goToInitialState(), which enters it.
    this->Timed::initialize(&scheduler, this);
    return this->goToInitialState(VoipEvent(EventType::eACK));
  }
  // Returns a readable placeholder when there is no state, because subState() of the call builds a
  // std::string from the result and must not get a null pointer.
  const char* subState() const { return m_pConnected != nullptr ? m_pConnected->getSubStateName() : "<none>"; }

private:
  // Not owned: the state belongs to the machine's own state table and lives as long as the
  // machine.
  Connected<CallIfPtr>* m_pConnected = nullptr;
};

template <class Machine, class CallIfPtr, class CallRecord>
class ConnectedTestCallOf : public ConnectedTestCall {
public:
  // Builds what a call would have by the time it reaches CONNECTED: a configured machine, and a
  // leg whose media have taken an offer, checked it and produced an answer. The steps depend on
  // that order. The machine is not started here; that is left to enter(), so that a test can start
  // the media or store an INVITE first.
  ConnectedTestCallOf() : m_machine(told) {
    m_machine.configure(config, &owner);
    m_machine.setCallId("connected-call");
    auto* leg = new ConnectedTestLeg(factory, config, sent);
    VoipMedia& legMedia = leg->getMedia();
    legMedia.initialize("connected-call", &m_machine);
    legMedia.setUserAgentIPAddress("127.0.0.1");
    EXPECT_TRUE(legMedia.configure(*legInfoWith({"sendrecv"})));
    legMedia.setCapacity(0, MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity(endpointCapacity()));
    EXPECT_EQ(VoipMedia::OfferIntake::TAKEN, legMedia.setSdpOffer(KvHandle<KvSipMessage>(inviteWith(connectedSdp(kPcmu)))));
    EXPECT_TRUE(legMedia.isSdpOfferValid(*config));
    std::string answer;
    // The answer text itself is not used. The call matters because it completes the negotiation:
    // the re-INVITE tests later compare the local SDP with the one in force before.
    EXPECT_TRUE(legMedia.generateSdpAnswer(answer));
    // The leg is handed over only after its media are set up; from here on it is reached through
    // the machine, and nothing in this class deletes it.
    m_machine.setSipLeg(leg);
  }
  bool enter() override { return m_machine.enter(scheduler); }
  bool process(const VoipEvent& event) override { return m_machine.processEvent(event); }
  std::string state() override { return m_machine.getCurrentStateName(); }
  std::string subState() override { return m_machine.subState(); }
  VoipMedia& media() override { return m_machine.getSipLeg()->getMedia(); }
  SipLeg& leg() override { return *m_machine.getSipLeg(); }

private:
  ConnectedTestMachine<Machine, CallIfPtr, CallRecord> m_machine;
};

// Everything a test needs to know about a direction, held as plain function pointers to which the
// captureless lambdas below convert. Each `make` call yields a fresh call, so cases do not
// influence one another.
struct ConnectedMachineKind {
  const char* name;
  std::unique_ptr<ConnectedTestCall> (*make)();
  // The far end's BYE as this direction's stack adapter posts it.
  std::shared_ptr<VoipEvent> (*bye)();
};

const ConnectedMachineKind kConnectedMachines[] = {
    {"inbound",
     [] {
       return std::unique_ptr<ConnectedTestCall>(new ConnectedTestCallOf<InStateMachine, InCallIfPtr, ConnectedCallIn>);
     },
     []() -> std::shared_ptr<VoipEvent> {
       // The BYE is of a different event class in each direction, as the outbound entry shows.
       // Swapping them would make the machine read an event of the wrong type. The handles are nil
       // because only the type of the event matters to these tests.
       return std::make_shared<BYERequestEvent>(EventType::eBYE, KvHandle<KvSipIncomingCall>(),
                                                KvHandle<KvSipServerTransaction>(), KvHandle<KvSipRequest>());
     }},
    {"outbound",
     [] {
       return std::unique_ptr<ConnectedTestCall>(
           new ConnectedTestCallOf<OutStateMachine, OutCallIfPtr, ConnectedCallOut>);
     },
     []() -> std::shared_ptr<VoipEvent> {
       return std::make_shared<OutRequestEvent>(EventType::eBYE, KvHandle<KvSipOutgoingCall>(), KvHandle<KvSipDialog>(),
                                                KvHandle<KvSipServerTransaction>(), KvHandle<KvSipRequest>());
     }},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ConnectedMachineKind& kind, std::ostream* os) { *os << kind.name; }

class ConnectedStates : public ::testing::TestWithParam<ConnectedMachineKind> {
protected:
  // The abort setting is global to the process. It is switched off so that a failed assertion ends
  // up in the log, where the tests look for it, and does not end the whole run; TearDown() puts
  // the previous value back for other tests.
  void SetUp() override {
    m_abort = Assertion::getAbortOnAssert();
    Assertion::setAbortOnAssert(false);
  }
  void TearDown() override { Assertion::setAbortOnAssert(m_abort); }

  // A call in iConnected, its media started through iMediaSetup.
  std::unique_ptr<ConnectedTestCall> connectedCall() const {
    // The checks are EXPECT and not ASSERT because the function returns a value. A call that
    // failed to connect is therefore still returned, with the failure already recorded.
    std::unique_ptr<ConnectedTestCall> call = GetParam().make();
    EXPECT_TRUE(call->enter());
    EXPECT_TRUE(call->answerMedia());
    EXPECT_EQ("CONNECTED::iConnected", call->subState());
    return call;
  }

private:
  bool m_abort = false;
};

// With an SDP of those media lines, or `body` as it is.
std::shared_ptr<VoipEvent> connectedReinvite(const std::string& mediaLines, const char* body = nullptr) {
  // `body` wins over `mediaLines` whenever it is given, which is how a text that is no SDP gets
  // in. Without it, empty `mediaLines` give an empty text and not an SDP with no streams.
  const std::string text = body != nullptr ? body : mediaLines.empty() ? "" : connectedSdp(mediaLines);
  return std::make_shared<ReinviteReqEvent>(KvHandle<KvSipIncomingCall>(),
                                            KvHandle<KvSipInviteMessage>(inviteWith(text)), nullptr, 0);
}

// The method goes into the CSeq line, which tells what the response answers: 481 with "BYE" gives
// the status line "SIP/2.0 481 Reason" and "CSeq: 2 BYE".
std::shared_ptr<VoipEvent> connectedResponse(unsigned code, const char* method) {
  return std::make_shared<SipResponseEvent>(KvHandle<KvSipResponse>(
      sipMessageOf("SIP/2.0 " + std::to_string(code) +
                   " Reason\r\n"
                   "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK776asdhds\r\n"
                   "To: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\nFrom: Alice <sip:alice@127.0.0.1>;tag=1928301774\r\n"
                   "Call-ID: a84b4c76e66710@127.0.0.1\r\nCSeq: 2 " +
                   method + "\r\nContent-Length: 0\r\n\r\n")));
}

TEST_P(ConnectedStates, OpensInMediaSetupUntilTheLastStreamStartsOrInConnectedWhenStarted) {
  LogCapture log("quorvel.voip.StateMachine", DEBUG);
  std::unique_ptr<ConnectedTestCall> call = GetParam().make();
  ASSERT_TRUE(call->enter());
  EXPECT_EQ("CONNECTED", call->state());
  EXPECT_EQ("CONNECTED::iMediaSetup", call->subState());
  // Without a pending request the two answer steps below would do nothing, and the check that one
  // open answer holds the call in iMediaSetup would prove nothing.
  ASSERT_FALSE(call->factory.unanswered.empty());
  ASSERT_TRUE(call->answerMedia(true));
  EXPECT_EQ("CONNECTED::iMediaSetup", call->subState());
  ASSERT_TRUE(call->answerMedia());
  EXPECT_EQ("CONNECTED::iConnected", call->subState());

  std::unique_ptr<ConnectedTestCall> started = GetParam().make();
  started->startMediaFirst();
  // Forgets the endpoint calls made by the early start, so that the empty list checked below means
  // that entering CONNECTED did not start the media a second time.
  started->factory.calls.clear();
  ASSERT_TRUE(started->enter());
  EXPECT_EQ("CONNECTED::iConnected", started->subState());
  EXPECT_TRUE(started->factory.calls.empty());
  EXPECT_TRUE(log.failedAssertions().empty());
}

// The established call answers nothing of its first INVITE: the leg lets
// go of it, so that the message is not held until the BYE.
TEST_P(ConnectedStates, TheEstablishedCallLetsGoOfItsFirstInvite) {
  std::unique_ptr<ConnectedTestCall> call = GetParam().make();
  const KvHandle<KvSipInviteMessage> invite(inviteWith(connectedSdp(kPcmu)));
  call->leg().setInitialInviteMsg(invite);
  // Two references: the test's own handle and the leg's. This shows that the leg really held the
  // message, without which the count of 1 afterwards would say nothing.
  ASSERT_EQ(2, invite->getRefCount());
  ASSERT_TRUE(call->enter());
  EXPECT_TRUE(call->leg().getInitialInviteMsg().isNil());
  EXPECT_EQ(1, invite->getRefCount()) << "only the test's own handle is left";
}

// How the call ends, alike in every sub-state.
TEST_P(ConnectedStates, EndsOfTheCallInEachSubState) {
  struct Case {
    const char* name;
    std::shared_ptr<VoipEvent> event;
    const char* next;
    std::vector<std::string> sent;
    std::vector<std::string> told;
  };
  // An end that comes from the far side or the stack tells the engine and sends nothing; one that
  // comes from this side sends a BYE and tells the engine nothing. Hang-up and stop then wait in
  // DISCONNECTING, whereas a kill goes to IDLE at once.
  const std::vector<Case> cases = {
      {"far end's BYE", GetParam().bye(), "IDLE",
       {},
       {"remoteHungUp"}},
      {"stack time-out",
       std::make_shared<VoipEvent>(EventType::eTERMINATED_UPON_TIMEOUT),
       "IDLE",
       {},
       {"remoteHungUp"}},
      {"engine hangs up", std::make_shared<VoipEvent>(EventType::eAPI_HANGUP), "DISCONNECTING", {"BYE"}, {}},
      {"plug-in stops", std::make_shared<VoipEvent>(EventType::eAPI_STOP), "DISCONNECTING", {"BYE"}, {}},
      {"killed", std::make_shared<VoipEvent>(EventType::eAPI_KILL), "IDLE", {"BYE"}, {}},
  };
  for (const bool mediaUp : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mediaUp ? " in iConnected" : " in iMediaSetup"));
      std::unique_ptr<ConnectedTestCall> call = GetParam().make();
      ASSERT_TRUE(call->enter());
      if (mediaUp) ASSERT_TRUE(call->answerMedia());
      // Both captures start after the call is set up, so they hold only what the ending event
      // itself caused.
      LogCapture log("quorvel.voip.StateMachine", DEBUG);
      LogCapture assertions("quorvel", ERROR);
      EXPECT_TRUE(call->process(*c.event));
      EXPECT_EQ(c.next, call->state());
      EXPECT_EQ(c.sent, call->sent);
      EXPECT_EQ(c.told, call->told);
      // Compares two truth values, so the warning must appear for the time-out and must be absent
      // for the other four ends.
      EXPECT_EQ(c.event->getType() == EventType::eTERMINATED_UPON_TIMEOUT,
                anyMessageHas(log, WARN, "Hanging up following a SIP timeout"));
      // The BYE is read as one of this direction's calls.
      for (const std::string& failed : assertions.failedAssertions()) {
        EXPECT_EQ(std::string::npos, failed.find("pEvent != 0")) << failed;
      }
    }
  }
}

// Only the answer to a BYE the stack sent during an answered re-INVITE is
// taken; the rest is logged and changes nothing.
TEST_P(ConnectedStates, ResponsesWhileAReinviteAnswerIsPending) {
  struct Case {
    unsigned code;
    const char* method;
    const char* next;
    const char* warn;  // null: no WARN
  };
  // The final answers tried here end the call even when they are errors such as 481 or 603, except
  // for the redirect 302. The provisional ones leave it connected: 100 and 101 silently, 180 and
  // 183 with a warning.
  const std::vector<Case> cases = {
      {200, "BYE", "IDLE", nullptr},
      {481, "BYE", "IDLE", nullptr},
      {404, "BYE", "IDLE", nullptr},
      {603, "BYE", "IDLE", nullptr},
      {100, "BYE", "CONNECTED", nullptr},
      {101, "BYE", "CONNECTED", nullptr},
      {180, "BYE", "CONNECTED", "unexpected event"},
      {183, "BYE", "CONNECTED", "unexpected event"},
      {302, "BYE", "CONNECTED", "unexpected event"},
      {200, "INFO", "CONNECTED", "received a response for a INFO. We don't send these. Ignoring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    std::unique_ptr<ConnectedTestCall> call = connectedCall();
    // Being answered 200, this re-INVITE opens the wait for its ACK, and only during that wait is
    // a response to a BYE taken.
    ASSERT_TRUE(call->process(*connectedReinvite(kPcmu)));
    ASSERT_EQ(std::vector<std::string>{"re-INVITE 200"}, call->sent);
    LogCapture log("quorvel.voip.StateMachine", DEBUG);
    EXPECT_TRUE(call->process(*connectedResponse(c.code, c.method)));
    EXPECT_EQ(c.next, call->state());
    const bool ended = std::string(c.next) == "IDLE";
    EXPECT_EQ(ended ? std::vector<std::string>{"remoteHungUp"} : std::vector<std::string>{}, call->told);
    // A null `warn` demands that no WARN was logged at all, not merely that a certain text is
    // missing.
    EXPECT_EQ(c.warn != nullptr, !log.messages(WARN).empty());
    if (c.warn != nullptr) EXPECT_TRUE(anyMessageHas(log, WARN, c.warn)) << c.warn;
  }
  // With nothing pending, any response is one we never asked for.
  std::unique_ptr<ConnectedTestCall> call = connectedCall();
  LogCapture log("quorvel.voip.StateMachine", DEBUG);
  EXPECT_TRUE(call->process(*connectedResponse(200, "BYE")));
  EXPECT_EQ("CONNECTED", call->state());
  EXPECT_TRUE(anyMessageHas(log, WARN, "received a SIP response when no request was sent"));
  // The ACK of the re-INVITE ends the wait.
  ASSERT_TRUE(call->process(*connectedReinvite(kPcmu)));
  ASSERT_TRUE(call->process(VoipEvent(EventType::eREINVITE_ACK)));
  // The same response ended the call in the first case above. Here the ACK has already closed the
  // wait, so it changes nothing.
  EXPECT_TRUE(call->process(*connectedResponse(200, "BYE")));
  EXPECT_EQ("CONNECTED", call->state());
}

// A refused offer, or one that cannot be read, is answered 488 and leaves
// the negotiated session as it was.
TEST_P(ConnectedStates, RefusedReinviteOfferChangesNothing) {
  struct Case {
    const char* name;
    std::string mediaLines;
    const char* warn;
  };
  const std::vector<Case> cases = {
      {"a new stream", kPcmu + "m=audio 6002 RTP/AVP 0\r\n", "Not supported: reinvite requiring new media streams"},
      {"no common codec", "m=audio 6000 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n",
       "Unacceptable SDP received in RE-INVITE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ConnectedTestCall> call = connectedCall();
    // Taken before the offer arrives, so that the checks below can compare object identity: the
    // session must still hold the very same remote message and local description, not just equal
    // ones.
    const Sdp before = call->media().getSdp();
    call->factory.calls.clear();
    LogCapture log("quorvel.voip.StateMachine", DEBUG);
    EXPECT_TRUE(call->process(*connectedReinvite(c.mediaLines)));
    EXPECT_EQ(std::vector<std::string>{"re-INVITE 488"}, call->sent);
    EXPECT_TRUE(anyMessageHas(log, WARN, c.warn));
    EXPECT_EQ("CONNECTED::iConnected", call->subState());
    EXPECT_EQ(1U, call->media().getStreams().size());
    EXPECT_EQ(before.getRemoteSdpMsg().get(), call->media().getSdp().getRemoteSdpMsg().get());
    // The sizes must agree before element 0 of both lists is read, hence ASSERT.
    ASSERT_EQ(before.getLocalSdp().size(), call->media().getSdp().getLocalSdp().size());
    EXPECT_EQ(before.getLocalSdp()[0].get(), call->media().getSdp().getLocalSdp()[0].get());
    EXPECT_TRUE(call->media().isAllStarted());
    EXPECT_TRUE(call->factory.calls.empty());
    // The session goes on: the same offer again is taken without change.
    EXPECT_TRUE(call->process(*connectedReinvite(kPcmu)));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The lists with a single entry do without them.
    EXPECT_EQ((std::vector<std::string>{"re-INVITE 488", "re-INVITE 200"}), call->sent);
    EXPECT_TRUE(anyMessageHas(log, DEBUG, "RE-INVITE accepted, but no change"));
    EXPECT_TRUE(call->told.empty());
  }
  // An offer that does not parse is the peer's fault: 488, logged on the
  // malformed-message logger, and the call goes on.
  std::unique_ptr<ConnectedTestCall> call = connectedCall();
  LogCapture log("quorvel.voip", DEBUG);
  // A second capture is needed because this logger does not lie under "quorvel.voip". That the
  // first one has no ERROR shows that bad input from the peer is not reported as a fault of our
  // own.
  LogCapture malformed("quorvel.sip.message.malformed", DEBUG);
  EXPECT_TRUE(call->process(*connectedReinvite("", "not a session description")));
  EXPECT_TRUE(anyMessageHas(malformed, WARN, "Invalid SDP : "));
  EXPECT_TRUE(log.messages(ERROR).empty());
  EXPECT_EQ("CONNECTED::iConnected", call->subState());
  EXPECT_EQ(std::vector<std::string>{"re-INVITE 488"}, call->sent);
  EXPECT_TRUE(call->told.empty());
}

// What arrives while the media start waits for iConnected, handled there
// in the order it came; a re-INVITE's CANCEL is then unexpected there.
TEST_P(ConnectedStates, MediaSetupDefersUntilTheMediaAreUp) {
  std::unique_ptr<ConnectedTestCall> call = GetParam().make();
  ASSERT_TRUE(call->enter());
  LogCapture log("quorvel.voip.StateMachine", DEBUG);
  EXPECT_TRUE(call->process(*connectedReinvite(kPcmu)));
  EXPECT_TRUE(call->process(CallRequestEvent(EventType::eREINVITE_CANCEL, KvHandle<KvSipIncomingCall>(),
                                             KvHandle<KvSipServerTransaction>(), KvHandle<KvSipRequest>())));
  // A REFER to a number without "sip:": answered 484 once handled.
  const KvHandle<KvSipReferMessage> refer(
      sipMessageOf("REFER sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK78\r\n"
                   "To: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\nFrom: Alice <sip:alice@127.0.0.1>;tag=1928301774\r\n"
                   "Call-ID: a84b4c76e66710@127.0.0.1\r\nCSeq: 4 REFER\r\nRefer-To: <tel:+15551234>\r\n"
                   "Content-Length: 0\r\n\r\n"));
  // Stops the test if the text did not yield a REFER, since a nil handle in the event would make
  // the later results meaningless.
  ASSERT_FALSE(refer.isNil());
  EXPECT_TRUE(call->process(ReferEvent(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipServerTransaction>(), refer)));
  EXPECT_TRUE(call->sent.empty());
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "Reinvite while in media setup. Queuing event for later"));
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "Reinvite cancel while in media setup. Queuing event for later"));
  EXPECT_TRUE(anyMessageHas(log, DEBUG, "REFER while in media setup. Queuing event for later"));
  // With one answer still missing, nothing may be released yet; only the last answer moves the
  // call to iConnected and lets the queued events run.
  ASSERT_TRUE(call->answerMedia(true));
  EXPECT_TRUE(call->sent.empty());
  ASSERT_TRUE(call->answerMedia());
  // The order shows that the queue is worked off first in, first out. The CANCEL between the two
  // adds no entry: the re-INVITE has already been answered 200 when its turn comes, so it only
  // causes the warning checked below.
  EXPECT_EQ((std::vector<std::string>{"re-INVITE 200", "REFER 484"}), call->sent);
  EXPECT_TRUE(call->told.empty());
  EXPECT_EQ("CONNECTED::iConnected", call->subState());
  // The question marks are escaped because two of them followed by a closing parenthesis form a
  // trigraph, which a compiler that honours trigraphs would turn into a bracket.
  EXPECT_TRUE(
      anyMessageHas(log, WARN, "unexpected event (eREINVITE_CANCEL method=\?\?\?) in state CONNECTED::iConnected"));
}

// INFO both ways in each sub-state, the sub-state unchanged.
TEST_P(ConnectedStates, InfoBothWaysInEachSubState) {
  // Content-Length must match the body: "Signal=5" has 8 characters. Change both together, or the
  // body would be cut or read wrongly.
  const KvHandle<KvSipRequest> info(
      sipMessageOf("INFO sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK77\r\n"
                   "To: Bob <sip:bob@127.0.0.1>;tag=a6c85cf\r\nFrom: Alice <sip:alice@127.0.0.1>;tag=1928301774\r\n"
                   "Call-ID: a84b4c76e66710@127.0.0.1\r\nCSeq: 3 INFO\r\nX-Digit: 5\r\n"
                   "Content-Type: application/dtmf-relay\r\nContent-Length: 8\r\n\r\nSignal=5"));
  for (const bool mediaUp : {false, true}) {
    SCOPED_TRACE(mediaUp ? "iConnected" : "iMediaSetup");
    std::unique_ptr<ConnectedTestCall> call = GetParam().make();
    ASSERT_TRUE(call->enter());
    if (mediaUp) ASSERT_TRUE(call->answerMedia());
    const std::string subState = call->subState();
    EXPECT_TRUE(call->process(RequestEvent(EventType::eINFO, info)));
    // Of the headers, X-Digit and Content-Type reach the engine, but not Via, To, From, Call-ID or
    // CSeq. The body follows as a last parameter named "body".
    EXPECT_EQ(std::vector<std::string>{"receivedInfoMsg X-Digit=5 Content-Type=application/dtmf-relay body=Signal=5"},
              call->told);
    EXPECT_TRUE(call->process(SendInfoMsgEvent({})));
    EXPECT_EQ(std::vector<std::string>{"INFO"}, call->sent);
    EXPECT_EQ(subState, call->subState());
  }
}

// An INVITE that replaces the call's dialog: answered like a re-INVITE on
// the new dialog; taken while the media run unchanged it stays, as a
// re-INVITE without change does; a refused one changes nothing.
TEST_P(ConnectedStates, InviteWithReplacesIsAnsweredOnTheNewDialog) {
  struct Case {
    const char* name;
    // A complete message body, unlike the `mediaLines` of the re-INVITE cases, so that the
    // unreadable text fits in the same table.
    std::string body;
    const char* answer;
    const char* subState;
    LogLevel level;
    const char* line;
  };
  // An accepted offer restarts the media only if it changes them: the same stream stays in
  // iConnected, while `a=sendonly` sends the call back to iMediaSetup until the endpoints answer
  // again. Refused offers stay in iConnected.
  const std::vector<Case> cases = {
      {"same media", connectedSdp(kPcmu), "Replaces 200", "CONNECTED::iConnected", DEBUG,
       "RE-INVITE accepted, but no change"},
      {"held by the new party", connectedSdp(kPcmu + "a=sendonly\r\n"), "Replaces 200", "CONNECTED::iMediaSetup", DEBUG,
       "Reinvite accepted, restarting the media"},
      {"a new stream", connectedSdp(kPcmu + "m=audio 6002 RTP/AVP 0\r\n"), "Replaces 488", "CONNECTED::iConnected",
       WARN, "Not supported: Invite w/Replaces requiring new media streams"},
      {"no common codec", connectedSdp("m=audio 6000 RTP/AVP 3\r\n"), "Replaces 488", "CONNECTED::iConnected", WARN,
       "Unacceptable SDP received in Invite w/Replaces"},
      {"unreadable", "not a session description", "Replaces 488", "CONNECTED::iConnected", WARN,
       "Invalid SDP : not a session description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ConnectedTestCall> call = connectedCall();
    const Sdp before = call->media().getSdp();
    // The state machine's lines and the malformed-message logger's.
    LogCapture log("quorvel", DEBUG);
    EXPECT_TRUE(
        call->process(ReplacesEvent(KvHandle<KvSipIncomingCall>(), KvHandle<KvSipInviteMessage>(inviteWith(c.body)),
                                    KvHandle<KvSipDialog>(), KvHandle<KvSipDialog>())));
    EXPECT_EQ(std::vector<std::string>{c.answer}, call->sent);
    EXPECT_EQ(c.subState, call->subState());
    EXPECT_TRUE(anyMessageHas(log, c.level, c.line)) << c.line;
    EXPECT_TRUE(log.failedAssertions().empty());
    // Only a refusal must leave the remote message untouched; an accepted offer may replace it, so
    // those cases are left out.
    if (std::string(c.answer) != "Replaces 200") {
      EXPECT_EQ(before.getRemoteSdpMsg().get(), call->media().getSdp().getRemoteSdpMsg().get());
    }
    // Its final ACK only logs.
    EXPECT_TRUE(call->process(VoipEvent(EventType::eACK)));
    EXPECT_TRUE(anyMessageHas(log, DEBUG, "assuming final ACK of Invite w/Replaces transaction"));
    EXPECT_TRUE(call->told.empty());
  }
}

// Runs each test once per direction. The empty prefix leaves the suite name as it is, and the
// kind's name becomes the suffix, as in "/inbound"; it must therefore be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, ConnectedStates, ::testing::ValuesIn(kConnectedMachines),
                         [](const ::testing::TestParamInfo<ConnectedMachineKind>& info) { return info.param.name; });

}  // namespace
}  // namespace Quorvel::Testing
