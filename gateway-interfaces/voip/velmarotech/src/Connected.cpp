/*
 * Carries a connected call, incoming or outgoing, through re-INVITEs, INVITEs with Replaces, REFER
 * transfers and the media restarts these bring, until one side ends it. Connected is a single
 * state to the machine around it and runs an inner machine of sub-states. An event reaches
 * Connected::processEvent_i first, which deals with INFO and the stack's time-out itself and hands
 * on the rest; the sub-state then tries the end-of-call rules, the responses and last its own
 * events. The sub-states share the SIP leg, its media and the owner's ACK-pending flag. Once the
 * inner machine ends in DISCONNECTING or IDLE, that name becomes the outer machine's next state.
 */
#include "Connected.h"

#include <memory>
#include <vector>

#include <ace/Time_Value.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/TraceScope>
#include <quorvel/URL>

#include "KvSipCSeqHeader.h"
#include "OutCallEvents.h"
#include "SipCallEvents.h"
#include "net/CanonicalUri.h"

namespace Quorvel {
namespace {

const Logger& connectedCanonicalLogger() {
  // Built at the first call and kept: a function-local static is initialised once, even when
  // several threads arrive together.
  static const Logger logger("quorvel.voip.canonical");
  return logger;
}

// Once a transfer has begun, a BYE that cannot be sent is logged so.
void hangupDuringTransfer(SipLeg* leg, const CallLogger& logger, std::string& next) {
  // A BYE that could not be sent still leads to DISCONNECTING, so a send failure does not leave
  // the call in its transfer state.
  if (!leg->hangup()) QUORVEL_ERROR(logger, "Could not send the BYE!!!");
  next = "DISCONNECTING";
}

// The far end's BYE, of an incoming or an outgoing call, answered 200.
void answerBye(const VoipEvent& event, SipLeg* leg) {
  // The outgoing leg's BYE comes as its own event class, with call, dialog and request at hand;
  // whatever is not of that class is left to ByeHelper, which works from the event and the leg.
  if (const auto* bye = dynamic_cast<const OutRequestEvent*>(&event)) {
    SipLeg::respondToBye(bye->getCall(), bye->getDialog(), KvHandle<KvSipMessage>(bye->getRequest()));
    return;
  }
  ByeHelper::respondToBye(event, leg);
}

// The SDP-carrying ACK of either direction; nil for another event.
KvHandle<KvSipMessage> ackMessage(const VoipEvent& event) {
  // The two directions have unrelated event classes for the same ACK, so the casts are tried in
  // turn. Callers must test for nil, the sign that neither matched.
  if (const auto* ack = dynamic_cast<const ReinviteAckWithSDPEvent*>(&event)) {
    return KvHandle<KvSipMessage>(ack->getMessage());
  }
  if (const auto* ack = dynamic_cast<const OutAckEvent*>(&event)) return KvHandle<KvSipMessage>(ack->getMessage());
  return KvHandle<KvSipMessage>();
}

// A re-INVITE, or an INVITE with Replaces, of either direction: what
// answers it. No invite for another event.
struct InviteOf {
  KvHandle<KvSipCall> call;
  // For a re-INVITE this is the dialog of the call itself.
  KvHandle<KvSipDialog> dialog;  // the replacing one for Replaces
  KvHandle<KvSipInviteMessage> invite;
  // Filled by replacesFrom alone; reinviteOf leaves it nil.
  KvHandle<KvSipDialog> replaced;
};

// Callers check `invite` before they use the other fields: it is nil both for an event of another
// class and for a matching event that carries no message.
InviteOf reinviteOf(const VoipEvent& event) {
  if (const auto* in = dynamic_cast<const ReinviteReqEvent*>(&event)) {
    return {KvHandle<KvSipCall>(in->getCall()), in->getDialog(), in->getInvite(), {}};
  }
  if (const auto* out = dynamic_cast<const OutReinviteEvent*>(&event)) {
    return {KvHandle<KvSipCall>(out->getCall()), out->getDialog(), out->getInvite(), {}};
  }
  return {};
}

// Serves both directions through the getters they have in common. The values follow the field
// order of InviteOf, so the replacing dialog lands in `dialog` and the replaced one comes last.
template <class Event>
InviteOf replacesFrom(const Event& event) {
  return {KvHandle<KvSipCall>(event.getCall()), event.getReplacingDialog(), event.getInvite(),
          event.getReplacedDialog()};
}

InviteOf replacesOf(const VoipEvent& event) {
  if (const auto* in = dynamic_cast<const ReplacesEvent*>(&event)) return replacesFrom(*in);
  if (const auto* out = dynamic_cast<const OutReplacesEvent*>(&event)) return replacesFrom(*out);
  return {};
}

// The provisional answers have event types of their own beside the general eSIP_RESPONSE, so a
// response can arrive under five types. A type left out here would reach the sub-state's own
// switch and be logged there as unexpected.
bool isResponse(EventType::eTYPE type) {
  switch (type) {
    case EventType::e200_OK:
    case EventType::eSIP_RESPONSE:
    case EventType::e100_TRYING:
    case EventType::e180_RINGING:
    case EventType::e183_SESSION_PROGRESS: return true;
    default: return false;
  }
}

}  // namespace

// What every sub-state shares: its owner, the BYE, the ends of the call and
// the answer to a BYE the stack sent by itself during a re-INVITE.
template <class CallIfPtr>
class Connected<CallIfPtr>::ConnectedSubState : public VoipNamedState<CallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  // The machine is passed twice: dereferenced it supplies the logger, as a pointer it gives access
  // to the leg and the call interface. The owner is a plain back pointer; it holds the inner
  // machine that holds this state, and so outlives it.
  ConnectedSubState(VoipStateMachine<CallIfPtr>* machine, Connected* owner)
      : VoipNamedState<CallIfPtr>(*machine, machine), m_pConnectedState(owner) {}
  const char* getName() const override { return "CONNECTED"; }

  // Setting `next` to the state's own name means staying. iConnected relies on this version; the
  // other sub-states have their own.
  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = this->getName();
    this->internal_assert(QUORVEL_FILE, __LINE__);
  }

  // The ends of the call and the responses alike in every sub-state, then
  // the sub-state's own events.
  bool processEvent_i(const VoipEvent& event, std::string& next) override {
    TraceScope scope(this->getStateLogger(), "Connected::ConnectedSubState::processEvent_i");
    // Set before anything else, so that a branch which does not touch `next` stays in the
    // sub-state.
    next = this->getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return false;
    // The order matters: a BYE or a hang-up must end the call whatever the sub-state is busy with,
    // so no sub-state sees these events in its own switch.
    if (endRule(event, next)) return true;
    // Where takesResponses() is false the response falls through to processOwnEvent instead.
    if (takesResponses() && isResponse(event.getType())) return processResponse(event, next);
    return processOwnEvent(event, next);
  }

protected:
  virtual bool processOwnEvent(const VoipEvent& event, std::string& next) = 0;
  // Once the transfer is done, responses are unexpected.
  virtual bool takesResponses() const { return true; }

  SipLeg* leg() const { return this->m_pSM->getSipLeg(); }
  VoipMedia& media() const { return leg()->getMedia(); }
  void remoteHungUp() const {
    // The call interface may be gone by now; then there is nobody to tell.
    const CallIfPtr callIf = this->m_pSM->getCallIf();
    if (!callIf.isNull()) callIf->remoteHungUp();
  }
  // The flag lives in the owner because it outlasts a sub-state: the 200 to a re-INVITE goes out
  // in iConnected, while its ACK may come in iMediaSetup after the media were restarted.
  void setAckPending(bool pending) const { m_pConnectedState->m_bReinviteAckPending = pending; }

  // Sends our BYE and moves to DISCONNECTING, even when the sending fails. The media are not
  // stopped here, since DISCONNECTING does that on entry. `tellEngine` is true where this side
  // ends the call by itself, and false where the call engine asked for it and needs no report.
  bool hangupLeg(bool tellEngine, std::string& next) const {
    if (!leg()->hangup()) QUORVEL_ERROR(this->getStateLogger(), "Could not send the BYE!");
    if (tellEngine) remoteHungUp();
    next = "DISCONNECTING";
    return true;
  }

  // The call ends by the call engine (stop, hang-up, kill) or by the far
  // end's BYE. False for any other event.
  bool endRule(const VoipEvent& event, std::string& next) const {
    switch (event.getType()) {
      case EventType::eAPI_STOP:
      case EventType::eAPI_HANGUP: hangupOnEngineEnd(next); return true;
      case EventType::eAPI_KILL:
        // The result is not looked at: a kill goes straight to IDLE and does not wait for the
        // answer to the BYE.
        leg()->hangup();
        media().stopAll();
        next = "IDLE";
        return true;
      case EventType::eBYE:
        // Answered before the media are stopped and the engine is told. No BYE of ours is due, so
        // the call skips DISCONNECTING.
        answerBye(event, leg());
        media().stopAll();
        remoteHungUp();
        next = "IDLE";
        return true;
      default: return false;
    }
  }

  // Stop or hang-up of the call engine: our BYE, the engine not told.
  virtual void hangupOnEngineEnd(std::string& next) const { hangupLeg(false, next); }

  // The one response these states take: to the BYE the stack sent during a
  // re-INVITE answered with 200.
  bool processResponse(const VoipEvent& event, std::string& next) const {
    // With no ACK outstanding no BYE of the stack's own is expected, so the response is logged and
    // swallowed. It returns true because a stray response is no failure of the state machine.
    if (!m_pConnectedState->m_bReinviteAckPending) {
      this->logUnexpectedEvent(event);
      QUORVEL_WARN(this->getStateLogger(), "received a SIP response when no request was sent");
      return true;
    }
    const auto* responseEvent = dynamic_cast<const SipResponseEvent*>(&event);
    if (responseEvent == nullptr) return report("pRespEvent != 0", __LINE__);
    const KvHandle<KvSipResponse> response = responseEvent->getResponse();
    if (response.isNil()) return report("! hResponse.isNil()", __LINE__);
    const KvHandle<KvSipCSeqHeader> cseq = response->getCSeqHeader();
    if (cseq.isNil()) return report("! hCSeq.isNil()", __LINE__);
    // A missing method name becomes the empty string, since a std::string must not be built from
    // null; it then counts as "not BYE" and is ignored below.
    const std::string method = cseq->getMethod() != nullptr ? cseq->getMethod() : "";
    if (method != "BYE") {
      QUORVEL_WARN(this->getStateLogger(),
                   "received a response for a " << method << ". We don't send these. Ignoring");
      this->logUnexpectedEvent(event);
      return true;
    }
    QUORVEL_DEBUG(this->getStateLogger(), "received a response for a BYE kv sent during a reinvite.");
    const unsigned code = response->getStatusCode();
    // Sorts by the hundreds, with 700 and above sent to the default branch. So 200 gives 2 and 481
    // gives 4, and both end the call; 302 gives 3 and is logged as unexpected.
    switch (code >= 700 ? 0 : code / 100) {
      case 1:
        // A provisional answer changes nothing, as the final one is still to come. Ringing (180)
        // and session progress (183) make no sense for a BYE and are logged.
        if (code == 180 || code == 183) this->logUnexpectedEvent(event);
        break;
      case 2:
      case 4:
      case 5:
      case 6:
        // A refusal ends the call just as a 2xx does. The engine did not ask for this BYE, so it
        // has to be told; the answer is already here, which makes DISCONNECTING needless.
        media().stopAll();
        remoteHungUp();
        setAckPending(false);
        next = "IDLE";
        break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

  // Returns false so that a caller can report a broken expectation and fail in one statement.
  bool report(const char* condition, int line) const {
    Assertion::report(condition, this->getStateLogger(), QUORVEL_FILE, line);
    return false;
  }

  // Not owned.
  Connected* m_pConnectedState;
};

// A passing state: its entry chooses where the call begins, and it has no events of its own.
template <class CallIfPtr>
class Connected<CallIfPtr>::iInitial : public ConnectedSubState {
public:
  using ConnectedSubState::ConnectedSubState;
  const char* getName() const override { return "CONNECTED::iInitial"; }

  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return;
    // The media may be running already when the call becomes connected; then media setup is
    // skipped.
    next = this->media().isAllStarted() ? "CONNECTED::iConnected" : "CONNECTED::iMediaSetup";
  }

  // Replaces the shared handling altogether, so even a BYE is reported as a failed assertion here:
  // the entry action has normally moved on before an event can come.
  bool processEvent_i(const VoipEvent& /*event*/, std::string& next) override {
    QUORVEL_TRACE(this->getStateLogger(), "Connected::iInitial::processEvent_i");
    next = getName();
    return this->report("0", __LINE__);
  }

private:
  // Needed because the base declares it pure virtual. The base version of processEvent_i, its
  // usual caller, is overridden above.
  bool processOwnEvent(const VoipEvent& event, std::string& next) override { return processEvent_i(event, next); }
};

// The resting state of a call whose media run. Offers from the far end are judged here, and a
// REFER starts a transfer from here.
template <class CallIfPtr>
class Connected<CallIfPtr>::iConnected : public ConnectedSubState {
public:
  using ConnectedSubState::ConnectedSubState;
  const char* getName() const override { return "CONNECTED::iConnected"; }

  bool processOwnEvent(const VoipEvent& event, std::string& next) override {
    switch (event.getType()) {
      // The REFER is not read here. It is the event that causes the transition, and the entry
      // action of iTransfering validates and answers it.
      case EventType::eREFER: next = "CONNECTED::iTransfering"; break;
      case EventType::eREINVITE_REQUEST: return reinvite(event, next);
      // An ACK without SDP finishes the re-INVITE: the offer came in the request and our answer in
      // the 200.
      case EventType::eREINVITE_ACK: this->setAckPending(false); break;
      case EventType::eREINVITE_ACK_WITH_SDP: return ackWithSdp(event, next);
      case EventType::eREPLACES: return replaces(event, next);
      case EventType::eACK:
        QUORVEL_DEBUG(this->getStateLogger(),
                      "ACK received in iConnected: assuming final ACK of Invite w/Replaces transaction");
        break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

private:
  // What became of an offer: taken, refused (the session as it was, for a
  // peer's offer this side does not take or cannot read), or failed here
  // (the session as it was too).
  enum class Offer { TAKEN, REFUSED, FAILED };
  // The log lines for the two kinds of refusal, so that re-INVITE and Replaces can share
  // takeOffer.
  struct OfferLines {
    const char* newStreams;
    const char* unacceptable;
  };

  // A rejected offer changes nothing (RFC 3264): the caller brings the
  // former SDP back, once it has answered, so that a refusal's Warning
  // tells what of the offer was refused.
  Offer takeOffer(const KvHandle<KvSipInviteMessage>& invite, const OfferLines& lines) {
    VoipMedia& media = this->media();
    const KvHandle<KvSipMessage> message(invite);
    const char* refusal = nullptr;
    // An offer that needs new streams is not applied at all: the intake counts as TAKEN merely to
    // reach the common refusal below.
    const bool newStreams = media.offerNeedsNewStreams(message);
    const VoipMedia::OfferIntake intake = newStreams ? VoipMedia::OfferIntake::TAKEN : media.setSdpOffer(message);
    // Anything but TAKEN and FAILED counts as a refusal, which keeps the call up; FAILED makes a
    // re-INVITE end it.
    if (intake != VoipMedia::OfferIntake::TAKEN) {
      // An unreadable offer is on the malformed-message logger already.
      return intake == VoipMedia::OfferIntake::FAILED ? Offer::FAILED : Offer::REFUSED;
    }
    // Checked after the offer was applied, as both this test and validateReInvite look at its
    // outcome. A refusal from here on therefore leaves a changed session, which the caller must
    // restore.
    if (newStreams || !media.allCapacitiesReceived()) {
      refusal = lines.newStreams;
    } else if (!this->leg()->validateReInvite(invite)) {
      refusal = lines.unacceptable;
    }
    if (refusal == nullptr) return Offer::TAKEN;
    // There may be no detail to give; then the refusal line is logged alone.
    const SdpInfo* why = media.offerRefusal();
    QUORVEL_WARN(this->getStateLogger(), refusal << (why != nullptr ? ": " + why->getRefusal() : std::string()));
    return Offer::REFUSED;
  }

  // The media restart when the new session stopped some of them.
  void restartUnlessUnchanged(std::string& next) const {
    // When the media still run, `next` is left as the caller set it, and the call stays in
    // iConnected.
    if (this->media().isAllStarted()) {
      QUORVEL_DEBUG(this->getStateLogger(), "RE-INVITE accepted, but no change");
      return;
    }
    QUORVEL_DEBUG(this->getStateLogger(), "Reinvite accepted, restarting the media");
    next = "CONNECTED::iMediaSetup";
  }

  bool reinvite(const VoipEvent& event, std::string& next) {
    const InviteOf request = reinviteOf(event);
    if (request.invite.isNil()) return this->report("pEvent != 0", __LINE__);
    const KvHandle<KvSipInviteMessage> invite = request.invite;
    const KvHandle<KvSipCall> call = request.call;
    // Must be taken before takeOffer, which may overwrite the session even when it ends up
    // refusing.
    const VoipMedia::OfferState former = this->media().saveOfferState();
    switch (takeOffer(invite, {"Not supported: reinvite requiring new media streams",
                               "Unacceptable SDP received in RE-INVITE"})) {
      case Offer::FAILED:
        // The former session comes back first, then the BYE goes out. No answer to the re-INVITE
        // is sent on this path.
        this->media().restoreOfferState(former);
        QUORVEL_ERROR(this->getStateLogger(), "Can't set SDP offer.");
        // Ending the call ourselves: the call engine must know.
        return this->hangupLeg(true, next);
      case Offer::REFUSED:
        // 488 (Not Acceptable Here) rejects this offer while the call goes on. The answer comes
        // before the restore, because its Warning is drawn from the refused offer.
        this->leg()->respondToReinvite(call, request.dialog, invite, 488);
        this->media().restoreOfferState(former);
        return true;
      case Offer::TAKEN: break;
    }
    QUORVEL_DEBUG(this->getStateLogger(), "SDP accepted");
    this->leg()->respondToReinvite(call, request.dialog, invite, 200);
    QUORVEL_DEBUG(this->getStateLogger(), "after pSipLeg->respondToReinvite");
    // From here until the ACK, a response to a BYE is accepted from the stack: processResponse
    // reads this flag.
    this->setAckPending(true);
    restartUnlessUnchanged(next);
    return true;
  }

  bool ackWithSdp(const VoipEvent& event, std::string& next) {
    // Cleared before the message is looked at: the ACK has arrived, whether or not its SDP can be
    // used.
    this->setAckPending(false);
    const KvHandle<KvSipMessage> ack = ackMessage(event);
    if (ack.isNil()) return this->report("pEvent != 0", __LINE__);
    // Here the SDP is the answer to an offer we made in the 200, as happens when the re-INVITE
    // brought none. An ACK cannot be refused with a response, so the BYE is what remains.
    if (!this->media().setSdpAnswer(ack)) {
      QUORVEL_WARN(this->getStateLogger(),
                   "Hanging-up following " << "unacceptable SDP received in ACK ending Re-INVITE");
      // Ending the call ourselves: the call engine must know.
      return this->hangupLeg(true, next);
    }
    if (!this->media().isAllStarted()) {
      QUORVEL_DEBUG(this->getStateLogger(), "Reinvite ACK with SDP, (re)starting the media");
      next = "CONNECTED::iMediaSetup";
    }
    return true;
  }

  // Taken while the media run unchanged, it stays as a re-INVITE would.
  bool replaces(const VoipEvent& event, std::string& next) {
    const InviteOf request = replacesOf(event);
    if (request.invite.isNil()) return this->report("pEvent != 0", __LINE__);
    const KvHandle<KvSipInviteMessage> invite = request.invite;
    unsigned code = 200;
    // Saved before the offer is tried, as for a re-INVITE.
    const VoipMedia::OfferState former = this->media().saveOfferState();
    switch (takeOffer(invite, {"Not supported: Invite w/Replaces requiring new media streams",
                               "Unacceptable SDP received in Invite w/Replaces"})) {
      case Offer::FAILED:
        QUORVEL_ERROR(this->getStateLogger(), "iConnected::eREPLACES: Can't set SDP offer.");
        // Unlike a failed re-INVITE this does not end the call: the INVITE gets 500 and the
        // existing session is restored.
        code = 500;
        break;
      case Offer::REFUSED: code = 488; break;
      case Offer::TAKEN: break;
    }
    // One call answers all three outcomes, and it comes before the restore for the sake of the
    // Warning. The ACK-pending flag is left alone, since the ACK of this INVITE arrives as eACK.
    this->leg()->respondToInviteReplaces(request.call, request.replaced, request.dialog, invite, code);
    if (code == 200)
      restartUnlessUnchanged(next);
    else
      this->media().restoreOfferState(former);
    return true;
  }
};

// Starts the media and waits for the reports of the media operations. Requests that would change
// the session meanwhile are put off until the call is back in iConnected.
template <class CallIfPtr>
class Connected<CallIfPtr>::iMediaSetup : public ConnectedSubState, public StartAllCallbackHelper {
public:
  using ConnectedSubState::ConnectedSubState;
  const char* getName() const override { return "CONNECTED::iMediaSetup"; }

  void entryAction(const VoipEvent& /*event*/, std::string& next) override {
    next = getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return;
    this->media().startAll(false);
  }

  // Called through StartAllCallbackHelper, to which the media events are relayed with `next`. No
  // case of processOwnEvent names iConnected itself, so this is the way out to a running call.
  void finalExecution(std::string& next, SipLeg* /*leg*/) override { next = "CONNECTED::iConnected"; }

  bool processOwnEvent(const VoipEvent& event, std::string& next) override {
    switch (event.getType()) {
      case EventType::eMEDIA_OP_STATUS:
        // A relay that fails means the media cannot be brought up; the call is ended from this
        // side and the engine is told.
        if (!StartAllCallbackHelper::relayMediaOpEvent(event, this->leg(), next)) {
          QUORVEL_ERROR(this->getStateLogger(), "Error processing media event");
          this->hangupLeg(true, next);
        }
        break;
      case EventType::eREINVITE_REQUEST: defer("Reinvite while in media setup. Queuing event for later"); break;
      case EventType::eREINVITE_CANCEL: defer("Reinvite cancel while in media setup. Queuing event for later"); break;
      case EventType::eREFER: defer("REFER while in media setup. Queuing event for later"); break;
      case EventType::eREPLACES:
        defer("INVITE w/Replaces header whilein media setup. Queuing event for later");
        break;
      // Put off as well, without a log line: its SDP must go through ackWithSdp in iConnected, and
      // the ACK-pending flag stays set until then.
      case EventType::eREINVITE_ACK_WITH_SDP: this->unprocessedEvent(); break;
      case EventType::eREINVITE_ACK: this->setAckPending(false); break;
      case EventType::eACK:
        QUORVEL_DEBUG(this->getStateLogger(),
                      "ACK received in iMediaSetup: assuming final ACK of Invite w/Replaces transaction");
        break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

private:
  // unprocessedEvent() marks the event as not consumed. Dropping that call would lose the request,
  // and the far end would get no answer to it.
  void defer(const char* line) {
    QUORVEL_DEBUG(this->getStateLogger(), line);
    this->unprocessedEvent();
  }
};

// Lives from an incoming REFER to the engine's verdict on the transfer. The far end follows the
// progress through NOTIFYs: 100 once the engine takes the request, 180 when the transfer is
// accepted, then 200 or the failure's code.
template <class CallIfPtr>
class Connected<CallIfPtr>::iTransfering : public ConnectedSubState, public CallbackHelper {
public:
  using ConnectedSubState::ConnectedSubState;
  const char* getName() const override { return "CONNECTED::iTransfering"; }

  void entryAction(const VoipEvent& event, std::string& next) override {
    // The same state object serves every REFER of the call, so the mark of an earlier failed
    // transfer has to go.
    m_bTransferFailed = false;
    next = getName();
    if (!this->internal_assert(QUORVEL_FILE, __LINE__)) return;
    // The REFER of either direction, with its server transaction.
    const auto* referEvent = dynamic_cast<const UnknownRequestEvent*>(&event);
    SipLeg::ReferTarget target;
    // A non-nil `refer` also proves that `referEvent` is not null, which the code below relies on
    // when it asks for the transaction.
    const KvHandle<KvSipRequest> refer = referEvent != nullptr ? referEvent->getRequest() : KvHandle<KvSipRequest>();
    if (refer.isNil()) {
      this->report("pEvent != 0", __LINE__);
      next = "CONNECTED::iConnected";
      return;
    }
    const unsigned code = this->leg()->validateRefer(refer, target);
    // The response goes out whatever the code is, as it is the left operand. The transfer goes on
    // only if it was sent and was 202; a refused REFER leaves the call as it was.
    if (!this->leg()->respondToReferRequest(code, referEvent->getTransaction(), refer) || code != 202) {
      next = "CONNECTED::iConnected";
      return;
    }
    if (!this->media().isAllOnHold()) {
      QUORVEL_DEBUG(this->getStateLogger(),
                    "iTransfering::entryAction REFER received without the media previously put on hold: putting "
                    "the  streams on hold ourself");
      // The hold need not be complete when this returns: its progress comes back as
      // eMEDIA_OP_STATUS, and targetStateAfterFailure checks for the end of it.
      this->media().hold();
    }
    CallLegInfoImpl legInfo;
    fillLegInfo(target, refer, legInfo);
    QUORVEL_DEBUG(this->getStateLogger(), "Transfer request done with " << "following LegInfo:\n" << legInfo);
    // Asked after the REFER was answered, so the engine's outcome can reach the far end only by
    // NOTIFY.
    const CallIfPtr callIf = this->m_pSM->getCallIf();
    if (!callIf.isNull() && callIf->transfer(legInfo)) {
      this->leg()->sendNotify(100U);
    } else {
      QUORVEL_ERROR(this->getStateLogger(), "iTransfering: call to CallInIf::transfer failed");
      this->leg()->sendNotify(500U);
    }
  }

  bool processOwnEvent(const VoipEvent& event, std::string& next) override {
    switch (event.getType()) {
      case EventType::eAPI_TRANSFER_ACCEPTED: this->leg()->sendNotify(180U); break;
      case EventType::eAPI_TRANSFER_SUCCESS:
        this->leg()->sendNotify(200U);
        next = "CONNECTED::iTransfered";
        break;
      case EventType::eAPI_TRANSFER_FAILURE: {
        const auto* failure = dynamic_cast<const TransferFailureEvent*>(&event);
        if (failure == nullptr) return this->report("pEvent != 0", __LINE__);
        this->leg()->sendNotify(failure->getTransferFailureType());
        // Remembered because the hold may still be running when the failure comes. For example,
        // with one stream not yet on hold the state stays, and a later media event looks again for
        // the way back.
        m_bTransferFailed = true;
        targetStateAfterFailure(next);
        break;
      }
      case EventType::eMEDIA_OP_STATUS:
        if (!CallbackHelper::relayMediaOpEvent(event, this->leg())) {
          QUORVEL_ERROR(this->getStateLogger(), "Error processing media event. ");
          hangupDuringTransfer(this->leg(), this->getStateLogger(), next);
          this->remoteHungUp();
        }
        if (m_bTransferFailed) targetStateAfterFailure(next);
        break;
      case EventType::eREINVITE_REQUEST: {
        const InviteOf request = reinviteOf(event);
        if (request.invite.isNil()) return this->report("pEvent != 0", __LINE__);
        // 491 (Request Pending) tells the far end that it may try again later. Once the transfer
        // is done, iTransfered answers 488 instead.
        this->leg()->respondToReinvite(request.call, request.dialog, request.invite, 491);
        break;
      }
      case EventType::eREINVITE_ACK: this->setAckPending(false); break;
      case EventType::eREINVITE_CANCEL:
      case EventType::eAPI_MEDIA_START_CMD: break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

private:
  void hangupOnEngineEnd(std::string& next) const override {
    hangupDuringTransfer(this->leg(), this->getStateLogger(), next);
  }

  // After a failed transfer: back to the call once the hold has completed.
  void targetStateAfterFailure(std::string& next) const {
    if (!this->media().isAllOnHold()) {
      QUORVEL_DEBUG(this->getStateLogger(), "Media not on hold yet, still need to wait");
      return;
    }
    // Media that are not running go through iMediaSetup, which starts them again before the call
    // is back in iConnected.
    next = this->media().isAllStarted() ? "CONNECTED::iConnected" : "CONNECTED::iMediaSetup";
  }

  // Fills the engine's view of the transfer from the validated REFER. The From, To and Refer-To
  // URIs are given both as received and in canonical form, so the engine can match on either.
  void fillLegInfo(const SipLeg::ReferTarget& target, const KvHandle<KvSipRequest>& refer,
                   CallLegInfo& legInfo) const {
    const int timeoutMs = this->leg()->getNameResolutionTimeoutMs();
    // Splits milliseconds into seconds and microseconds: 2500 ms become 2 s and 500000 us. The
    // limit is handed to each of the three resolutions, not shared out among them.
    const ACE_Time_Value limit(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
    const auto canonical = [&](const char* key, const std::string& uri, const char* header) {
      std::string text;
      if (!Net::canonicalizeURI(uri, text, limit)) {
        QUORVEL_WARN(connectedCanonicalLogger(), "Failed to resolve hostname of \"" << header << "\" URI " << uri);
        // The URI itself stands in when its host cannot be resolved, so the canonical key is
        // present in any case and the transfer does not fail over a name lookup.
        text = uri;
      }
      legInfo.setStringParameter(key, text.c_str());
    };
    legInfo.setStringParameter("sip.in.from.uri", target.fromURI.c_str());
    canonical("sip.in.from.uri.canonical", target.fromURI, "From");
    legInfo.setStringParameter("sip.in.from.displayName", target.fromDisplayName.c_str());
    legInfo.setStringParameter("sip.in.to.uri", target.toURI.c_str());
    canonical("sip.in.to.uri.canonical", target.toURI, "To");
    legInfo.setStringParameter("sip.in.to.displayName", target.toDisplayName.c_str());
    std::string referTo;
    // Decoded first, so that the plain key and the canonical one start from the same text.
    URL::decode(target.referToURL, referTo);
    legInfo.setStringParameter("sip.in.referTo", referTo.c_str());
    canonical("sip.in.referTo.canonical", referTo, "Refer-To");
    legInfo.setStringParameter("sip.in.referredBy.uri", target.referredByURI.c_str());
    legInfo.setStringParameter("sip.in.referredBy.displayName", target.referredByDisplayName.c_str());
    SipLeg::fillInLegInfoFromUnknownHeaders(KvHandle<KvSipMessage>(refer), legInfo);
  }

  // True between the engine's report of failure and the departure from this state.
  bool m_bTransferFailed = false;
};

// The transfer has succeeded and the call just waits for its end. There is no way back to
// iConnected: what leads out is the shared end rules or a failing media operation.
template <class CallIfPtr>
class Connected<CallIfPtr>::iTransfered : public ConnectedSubState, public CallbackHelper {
public:
  using ConnectedSubState::ConnectedSubState;
  const char* getName() const override { return "CONNECTED::iTransfered"; }
  // Sends responses to this state's default branch, where they are logged, even while an ACK is
  // pending.
  bool takesResponses() const override { return false; }

  void entryAction(const VoipEvent& /*event*/, std::string& next) override { next = getName(); }

  bool processOwnEvent(const VoipEvent& event, std::string& next) override {
    switch (event.getType()) {
      case EventType::eREINVITE_REQUEST: {
        const InviteOf request = reinviteOf(event);
        if (request.invite.isNil()) return this->report("pEvent != 0", __LINE__);
        QUORVEL_WARN(this->getStateLogger(), "Received RE-INVITE after succesful transfer. Cannot change media "
                                             "session once transfer is completed.");
        // Refused without looking at the offer, so the media session is not touched and nothing
        // needs restoring.
        this->leg()->respondToReinvite(request.call, request.dialog, request.invite, 488);
        break;
      }
      case EventType::eMEDIA_OP_STATUS:
        if (!CallbackHelper::relayMediaOpEvent(event, this->leg())) {
          QUORVEL_ERROR(this->getStateLogger(), "Error processing media event. ");
          hangupDuringTransfer(this->leg(), this->getStateLogger(), next);
          this->remoteHungUp();
        }
        break;
      case EventType::eREINVITE_ACK: this->setAckPending(false); break;
      case EventType::eREINVITE_CANCEL: break;
      default: this->logUnexpectedEvent(event); break;
    }
    return true;
  }

private:
  void hangupOnEngineEnd(std::string& next) const override {
    hangupDuringTransfer(this->leg(), this->getStateLogger(), next);
  }
};

template <class CallIfPtr>
Connected<CallIfPtr>::Connected(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<CallIfPtr>* machine)
    : VoipNamedState<CallIfPtr>(owner, machine), m_inner(Logger(machine->getLogger().getName())) {
  using StatePtr = typename VoipStateMachine<CallIfPtr>::StatePtr;
  m_inner.setInitialStateName("CONNECTED::iInitial");
  m_inner.setInitialState(StatePtr(new iInitial(machine, this)));
  m_inner.addState("CONNECTED::iConnected", StatePtr(new iConnected(machine, this)));
  m_inner.addState("CONNECTED::iMediaSetup", StatePtr(new iMediaSetup(machine, this)));
  m_inner.addState("CONNECTED::iTransfering", StatePtr(new iTransfering(machine, this)));
  m_inner.addState("CONNECTED::iTransfered", StatePtr(new iTransfered(machine, this)));
  // The final states have no object because they do no work here. Their names must match the outer
  // machine's states, since setOutStateName passes them on as they are.
  m_inner.addFinalState("DISCONNECTING", StatePtr());
  m_inner.addFinalState("IDLE", StatePtr());
}

template <class CallIfPtr>
Connected<CallIfPtr>::~Connected() = default;

template <class CallIfPtr>
void Connected<CallIfPtr>::entryAction(const VoipEvent& event, std::string& next) {
  TraceScope scope(this->getStateLogger(), "Connected::entryAction");
  // Reset on entry, so that no response is taken for a stack's BYE before this call has had a
  // re-INVITE.
  m_bReinviteAckPending = false;
  if (SipLeg* leg = this->m_pSM->getSipLeg()) leg->releaseInitialInviteMsg();
  m_inner.getLogger() = this->m_pSM->getLogger();
  if (!m_inner.goToInitialState(event)) {
    Assertion::report("m_stateMachine.goToInitialState(in_event)", this->getStateLogger(), QUORVEL_FILE, __LINE__);
  }
  // Comes after the inner machine has started, because it reads that machine's state.
  setOutStateName(next);
}

template <class CallIfPtr>
bool Connected<CallIfPtr>::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(this->getStateLogger(), "Connected::processEvent_i");
  // These three events are taken before the inner machine sees them, so they work alike in all
  // sub-states, media setup and transfer included.
  switch (event.getType()) {
    case EventType::eAPI_SEND_INFO_MSG: {
      next = getName();
      const auto* info = dynamic_cast<const SendInfoMsgEvent*>(&event);
      if (info == nullptr) {
        Assertion::report("pInfoEvent != 0", this->getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (SipLeg* leg = this->m_pSM->getSipLeg()) leg->sendInfoMsg(info->getInfoMsg());
      return true;
    }
    case EventType::eTERMINATED_UPON_TIMEOUT: {
      QUORVEL_WARN(this->getStateLogger(), "Hanging up following a SIP timeout");
      SipLeg* leg = this->m_pSM->getSipLeg();
      if (leg == nullptr) {
        next = getName();
        Assertion::report("pSipLeg!=0", this->getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      // No BYE is sent after a time-out, so nothing is left to wait for and the call goes directly
      // to IDLE. The inner machine is not told; the next entry sets it to its initial state again.
      leg->getMedia().stopAll();
      const CallIfPtr callIf = this->m_pSM->getCallIf();
      if (!callIf.isNull()) callIf->remoteHungUp();
      next = "IDLE";
      return true;
    }
    case EventType::eINFO: {
      next = getName();
      // This check makes the static_cast in relayInfo valid.
      if (dynamic_cast<const RequestEvent*>(&event) == nullptr) {
        Assertion::report("pRequestEvent != 0", this->getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      relayInfo(event);
      return true;
    }
    default: break;
  }
  // An inner machine that has ended gets no more events; its final name is simply given again
  // below.
  if (!m_inner.isInFinalState() && !m_inner.processEvent(event)) {
    Assertion::report("0", this->getStateLogger(), QUORVEL_FILE, __LINE__);
    next = getName();
    return false;
  }
  setOutStateName(next);
  return true;
}

// The event must be a RequestEvent, which the caller has checked. A content that cannot be
// extracted is logged and dropped, and the call goes on.
template <class CallIfPtr>
void Connected<CallIfPtr>::relayInfo(const VoipEvent& event) {
  const auto& request = static_cast<const RequestEvent&>(event);
  // The list is owned here and freed on return; the engine gets a reference that is good for the
  // duration of the call.
  const std::unique_ptr<std::vector<Parameter>> content(SipInfoMsgContent::getNewInfoMsgContent(request.getRequest()));
  if (!content) {
    QUORVEL_ERROR(this->getStateLogger(),
                  "Could not relay INFO event to Call Engine as we failed to extract message content");
    return;
  }
  const CallIfPtr callIf = this->m_pSM->getCallIf();
  if (!callIf.isNull()) callIf->receivedInfoMsg(*content);
}

template <class CallIfPtr>
void Connected<CallIfPtr>::onStateExit(const VoipEvent& /*event*/, const std::string& /*next*/) {
  m_inner.getLogger().callEnd();
}

// Hides the sub-states from the outer machine: a move from iConnected to iMediaSetup still yields
// CONNECTED, whereas an inner IDLE yields IDLE and makes the outer machine leave this state.
template <class CallIfPtr>
void Connected<CallIfPtr>::setOutStateName(std::string& next) {
  if (!m_inner.isInFinalState()) {
    next = getName();
    return;
  }
  next = m_inner.getCurrentStateName();
  QUORVEL_DEBUG(this->getStateLogger(), "InternalMachineStateImpl reached a final state : " << next);
}

// The template bodies are in this source file, so other sources can link against these two
// instances alone. A further kind of call interface needs its own line here.
template class Connected<CountedObjPtr<CallInInterface, ReferenceCount>>;
template class Connected<CountedObjPtr<CallOutInterface, ReferenceCount>>;

}  // namespace Quorvel
