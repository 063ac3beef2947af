/*
 * Carries a call from the moment it is connected to its release, as an outer state that runs a
 * machine of inner states. Events reach the current inner state through
 * PSTNConnectedState::processEvent, and it answers by writing the name of the next state. The
 * usual path is INITIAL, STARTING_MEDIA, MEDIA_STARTED, STOPPING_MEDIA and a final state, with a
 * detour through STOPPING_MEDIA_1CHXFER and 1CHXFER for a one-channel transfer. The inner states
 * share the media endpoint, the pending transfer and the board call through m_SM, so each relies
 * on what the one before left there.
 */
#include "PSTNConnectedState.h"

#include <chrono>
#include <cstdlib>

#include <quorvel/Assertion>
#include <quorvel/NoTimeoutState>
#include <quorvel/TraceScope>

#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"

namespace Quorvel {

namespace {

// A release the board refuses ends the channel, as after the inbound and
// outbound states.
constexpr const char* kDropFailureState = "FINAL";

// The constructor registers the states under these names, and a state moves the machine by writing
// one of them to nextStateName; a name used in only one of the two places would lead nowhere.
constexpr const char* kInitial = "CONNECTED::INITIAL";
constexpr const char* kStartingMedia = "CONNECTED::STARTING_MEDIA";
constexpr const char* kStoppingMedia = "CONNECTED::STOPPING_MEDIA";
constexpr const char* kStoppingMediaOOS = "CONNECTED::STOPPING_MEDIA_OOS";
constexpr const char* kStoppingMedia1ChXfer = "CONNECTED::STOPPING_MEDIA_1CHXFER";
constexpr const char* k1ChXfer = "CONNECTED::1CHXFER";
constexpr const char* kMediaStarted = "CONNECTED::MEDIA_STARTED";

ConnectionFailureType failureOf(ConnectionFailureEnum kind) { return ConnectionFailureType(kind); }

// Does its work on entry, where the transfer type decides between the transfer and the media.
class PSTNConnectedInitial : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNConnectedStateState::PSTNConnectedStateState;
  const char* getName() const override { return kInitial; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  // Never current for long: whatever comes waits for the next state.
  bool processEvent_i(const PSTNEvent&, std::string& nextStateName) override {
    nextStateName = getName();
    unprocessedEvent();
    return true;
  }
};

// Waits for the answer to the media start command. It is entered for a new call and again after a
// failed one-channel transfer, so nothing here may assume that the call has only just begun.
class PSTNConnectedStartingMedia : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNConnectedStateState::PSTNConnectedStateState;
  const char* getName() const override { return kStartingMedia; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

// The call in progress, and the state in which a one-channel transfer request from the engine is
// accepted.
class PSTNConnectedMediaStarted : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNConnectedStateState::PSTNConnectedStateState;
  const char* getName() const override { return kMediaStarted; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

// The media closed before the release; the engine already knows.
class PSTNConnectedStoppingMediaImpl : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  // The two state names go to goToDropPSTN once the media is closed. STOPPING_MEDIA passes IDLE
  // for a successful release, while STOPPING_MEDIA_OOS passes FINAL for both outcomes, so the
  // channel ends whichever way the release goes.
  PSTNConnectedStoppingMediaImpl(PSTNBidirStateMachine& machine, const char* name, const char* successState,
                                 const char* failureState)
      : PSTNConnectedStateState(machine),
        m_strName(name),
        m_strSuccessState(successState),
        m_strFailureState(failureState) {}
  const char* getName() const override { return m_strName.c_str(); }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;

private:
  std::string m_strName;
  std::string m_strSuccessState;
  std::string m_strFailureState;
};

// The media stopped, not closed, so that it can start again after a
// failed transfer.
class PSTNConnectedStoppingMedia1ChXfer : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  using PSTNConnectedStateState::PSTNConnectedStateState;
  const char* getName() const override { return kStoppingMedia1ChXfer; }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
};

// The one inner state with a time limit, since it waits for a board answer that may not come. The
// limit is getLargeTimeout; the time-out read from the leg goes to the board only and does not
// change this timer.
class PSTNConnected1ChXfer : public PSTNConnectedStateState, public TimeoutState<PSTNEvent> {
public:
  explicit PSTNConnected1ChXfer(PSTNBidirStateMachine& machine)
      : PSTNConnectedStateState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}
  const char* getName() const override { return k1ChXfer; }
  void entryAction_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  // Reads the request's leg and asks the board; a request refused here or
  // by the board ends the transfer at once.
  void requestTransfer(const PSTN1ChannelXferRequest& request, std::string& nextStateName);
  // The time-out of the request's leg, or false when its text is invalid.
  bool readTimeout(const CallLegInfo& leg, ACE_Time_Value& timeout);

  // The engine hung up while the transfer was pending. It decides whether a failed transfer goes
  // back to the media or on to the release.
  bool m_bHangupReceived = false;
  std::string m_strPhoneNumber;
  std::string m_strTimeoutMs;
};

// Serves both inner final states, which differ only in name; events that arrive here change
// nothing.
class PSTNConnectedFinal : public PSTNConnectedStateState, public NoTimeoutState<PSTNEvent> {
public:
  PSTNConnectedFinal(PSTNBidirStateMachine& machine, const char* name)
      : PSTNConnectedStateState(machine), m_strName(name) {}
  const char* getName() const override { return m_strName.c_str(); }
  void entryAction(const PSTNEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const PSTNEvent&, std::string& nextStateName) override {
    nextStateName = getName();
    return true;
  }

private:
  std::string m_strName;
};

}  // namespace

// ---- The base of the inner states

PSTNConnectedStateState::PSTNConnectedStateState(PSTNBidirStateMachine& machine) : PSTNBidirState(machine) {
  // The outer machine hears of the events that a state passes to unprocessedEvent, so they can
  // outlast the inner state that had no use for them.
  setUnprocessedEventNotifiable(&machine);
}

// Sends the shared endpoint and the call's identifier for both directions. The outcome is not
// returned: the calling state waits for eCALLENG_MEDIA_STARTED, eCALLENG_MEDIA_STOPPED or
// eCALLENG_MEDIA_FAILED.
void PSTNConnectedStateState::mediaCommand(PSTNEvent::EventType type) {
  m_SM.m_pMediaStateMachine->processEvent(
      PSTNMediaEvent(type, m_SM.m_pMediaEndpoint, m_SM.getCallId().c_str(), MediaEndpoint::RXTX_DIRECTION));
}

// Ends the call without waiting for the media machine: the endpoint is stopped directly, the board
// call dropped, and FINAL comes next. The null test matters because INITIAL can go to 1CHXFER
// without passing STARTING_MEDIA, where the endpoint is obtained.
void PSTNConnectedStateState::killCall(std::string& nextStateName) {
  if (!m_SM.m_pMediaEndpoint.isNull()) m_SM.m_pMediaEndpoint->stop(MediaEndpoint::RXTX_DIRECTION);
  m_SM.dropBoardCall();
  nextStateName = "FINAL";
}

// Returns false and leaves nextStateName alone for other events, so the caller sets its own name
// first and goes on to its switch. Both events tell the engine that the far end hung up; a kill
// then ends the call at once, while a stop still closes the media in STOPPING_MEDIA_OOS.
bool PSTNConnectedStateState::processStopOrKill(const PSTNEvent& event, std::string& nextStateName) {
  if (event.getType() != PSTNEvent::eSTOP && event.getType() != PSTNEvent::eKILL) return false;
  m_SM.notifyRemoteHungUp();
  if (event.getType() == PSTNEvent::eKILL) {
    killCall(nextStateName);
  } else {
    nextStateName = kStoppingMediaOOS;
  }
  return true;
}

// Null when no request is pending or it has no leg. The pointer is borrowed from the request, so
// it has to be used before forgetTransfer.
CallOutInterface* PSTNConnectedStateState::transferLeg() const {
  const PSTN1ChannelXferRequest* request = m_SM.m_pPending1ChannelXfer.get();
  return request != nullptr ? request->getTransferLeg().get() : nullptr;
}

CallOutInterface* PSTNConnectedStateState::callOut() const { return m_SM.m_pCallOutInterface.get(); }

void PSTNConnectedStateState::releaseEndpoint() { m_SM.m_pMediaEndpoint = nullptr; }

// Clears the request and the type together: INITIAL goes by the type and then expects a request,
// so a one-channel type left behind could send a later call into 1CHXFER with nothing to transfer.
void PSTNConnectedStateState::forgetTransfer() {
  m_SM.m_pPending1ChannelXfer.reset();
  m_SM.m_eTransferType = PSTN::UNDEF_TRANSFER;
}

// The leg is told first, because forgetTransfer lets go of the request that leads to it. After
// that the call either restarts its media or, if the engine has hung up already, is released; the
// engine needs no notice of its own hang-up.
void PSTNConnectedStateState::transferFailed(const ConnectionFailureType& failure, bool hungUp,
                                             std::string& nextStateName) {
  if (CallOutInterface* leg = transferLeg()) leg->remoteConnectionFailed(failure);
  forgetTransfer();
  if (hungUp) {
    m_SM.goToDropPSTN("IDLE", kDropFailureState, nextStateName);
  } else {
    nextStateName = kStartingMedia;
  }
}

namespace {

// ---- INITIAL

void PSTNConnectedInitial::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedInitial::entryAction");
  const PSTN::TransferType type = m_SM.getTransferType();
  // With a one-channel transfer already pending no media is started, and the call goes straight to
  // 1CHXFER.
  if (PSTN::isOneChannelTransfer(type)) {
    Assertion(m_SM.getPending1ChannelXfer() != nullptr, "!m_SM.m_pPending1ChannelXfer.isNull()", logger(),
              QUORVEL_FILE, __LINE__);
    nextStateName = k1ChXfer;
    return;
  }
  // Set ahead of the returns below, so that a call with no two-channel transfer, or with no
  // supervision set for it, goes on to its media.
  nextStateName = kStartingMedia;
  const PSTN::TransferSupervision supervision = m_SM.getTransferSupervision();
  if (!PSTN::is2ChannelTransfer(type) || supervision == PSTN::UNDEF_SUPERVISION) return;
  // The second channel of a two-channel transfer joins the primary's call.
  const PSTNStateMachine::BoardChannelPtr& primary = m_SM.getPrimaryBoardChannel();
  if (primary.isNull()) {
    Assertion::report("! m_SM.m_pPrimaryBoardChannel.isNull()", logger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (board().twoChannelTransfer(type, *primary)) {
    QUORVEL_DEBUG(logger(), "PSTN 2 channel transfer successful");
    return;
  }
  QUORVEL_DEBUG(logger(), "PSTN 2 channel transfer failed");
  if (CallOutInterface* out = callOut()) out->remoteConnectionFailed(failureOf(REJECT_CONN_FAILURE));
}

// ---- STARTING_MEDIA

void PSTNConnectedStartingMedia::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStartingMedia::entryAction");
  nextStateName = getName();
  // Has to come before the command, which carries m_SM.m_pMediaEndpoint.
  m_SM.getMediaEndoint();
  mediaCommand(PSTNEvent::eMEDIA_START_CMD);
}

bool PSTNConnectedStartingMedia::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStartingMedia::processEvent_i");
  QUORVEL_DEBUG(logger(), "Processing event: " << event);
  // The default for the cases below: one that writes no other name keeps the machine in this
  // state.
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eSTOP:
      // Kept for the states after the release, which end the channel: a
      // stop dropped here would leave it serving after the release.
      unprocessedEvent();
      [[fallthrough]];
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
      m_SM.notifyRemoteHungUp();
      nextStateName = kStoppingMedia;
      break;
    case PSTNEvent::eKILL:
      m_SM.notifyRemoteHungUp();
      killCall(nextStateName);
      break;
    // The engine is not told of a remote hang-up here, because the hang-up is its own.
    case PSTNEvent::eCALLENG_HANGUP:
      nextStateName = kStoppingMedia;
      break;
    // Neither request affects the call in progress, so both are left for a later state.
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
      unprocessedEvent();
      break;
    // The call is ended for the request's sake, but the request itself is still unanswered and is
    // passed on to the states after the release.
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
      m_SM.notifyRemoteHungUp();
      unprocessedEvent();
      nextStateName = kStoppingMedia;
      break;
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      nextStateName = kMediaStarted;
      break;
    // No media is running, so the close command of STOPPING_MEDIA is skipped and the release
    // starts at once.
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      m_SM.notifyRemoteHungUp();
      m_SM.goToDropPSTN("IDLE", kDropFailureState, nextStateName);
      break;
    default:
      unexpectedEvent(event);
  }
  return true;
}

// ---- MEDIA_STARTED

void PSTNConnectedMediaStarted::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedMediaStarted::entryAction");
  nextStateName = getName();
  // An out-of-service request that waited for the call to be up ends it
  // now; only the oldest held request is looked at.
  const PSTNBidirStateMachine::EventPtr held = m_SM.dequeueOpEvent();
  if (held.isNull()) return;
  if (held->getType() == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE) {
    QUORVEL_DEBUG(logger(), "Treating op event " << *held);
    m_SM.notifyRemoteHungUp();
    nextStateName = kStoppingMedia;
  }
  // The request was taken off only to be read, so it goes back whatever its type: an
  // out-of-service request still has to be carried out after the release, and another kind goes on
  // waiting.
  m_SM.queueEvent(*held);
}

bool PSTNConnectedMediaStarted::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedMediaStarted::processEvent_i");
  QUORVEL_DEBUG(logger(), "Processing event: " << event);
  nextStateName = getName();
  // A stop leads to STOPPING_MEDIA_OOS from here, whereas STARTING_MEDIA keeps the event and goes
  // through STOPPING_MEDIA.
  if (processStopOrKill(event, nextStateName)) return true;
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_HANGUP:
      nextStateName = kStoppingMedia;
      break;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
    // An alarm alone does not end the call; that takes a disconnect or a failed command from the
    // board.
    case PSTNEvent::eBOARD_CHANNEL_ALARMED:
    case PSTNEvent::eBOARD_CHANNEL_ALARM_CLEARED:
      unprocessedEvent();
      break;
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
      m_SM.notifyRemoteHungUp();
      unprocessedEvent();
      nextStateName = kStoppingMedia;
      break;
    case PSTNEvent::eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST:
      // Stored now because the request is read only in 1CHXFER, after the media has stopped and
      // this event is gone.
      m_SM.setPending1ChannelXfer(event);
      nextStateName = kStoppingMedia1ChXfer;
      break;
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
    case PSTNEvent::eBOARD_CMD_FAILURE:
      m_SM.notifyRemoteHungUp();
      nextStateName = kStoppingMedia;
      break;
    // Progress reports that can still arrive once the call is up; they are listed so that they do
    // not count as unexpected.
    case PSTNEvent::eBOARD_ALERTING:
    case PSTNEvent::eBOARD_CONNECTED:
    case PSTNEvent::eCALLENG_MEDIA_STARTED:
      break;
    default:
      unexpectedEvent(event);
  }
  return true;
}

// ---- STOPPING_MEDIA and STOPPING_MEDIA_OOS

void PSTNConnectedStoppingMediaImpl::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStoppingMediaImpl::entryAction_i");
  nextStateName = getName();
  // Either answer, stopped or failed, leads to the release.
  mediaCommand(PSTNEvent::eMEDIA_CLOSE_CMD);
}

bool PSTNConnectedStoppingMediaImpl::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStoppingMediaImpl::processEvent_i");
  QUORVEL_DEBUG(logger(), "Processing event: " << event);
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eSTOP:
      // From STOPPING_MEDIA this changes the release's target from IDLE to FINAL, and the new
      // state's entry sends the close command again. In STOPPING_MEDIA_OOS it names the current
      // state.
      nextStateName = kStoppingMediaOOS;
      break;
    case PSTNEvent::eKILL:
      killCall(nextStateName);
      break;
    // A media failure must not keep the line occupied, so it is logged and then treated like a
    // normal stop.
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      QUORVEL_ERROR(logger(), "Could not manage to stop media, dropping call anyway");
      [[fallthrough]];
    case PSTNEvent::eCALLENG_MEDIA_STOPPED:
      m_SM.goToDropPSTN(m_strSuccessState.c_str(), m_strFailureState.c_str(), nextStateName);
      break;
    default:
      // Everything else, a board disconnect included, is left for the states after the media has
      // closed.
      unprocessedEvent();
  }
  return true;
}

// ---- STOPPING_MEDIA_1CHXFER

void PSTNConnectedStoppingMedia1ChXfer::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStoppingMedia1ChXfer::entryAction_i");
  nextStateName = getName();
  // The board is asked for the transfer only after this command is answered, in the entry of
  // 1CHXFER.
  mediaCommand(PSTNEvent::eMEDIA_STOP_CMD);
}

bool PSTNConnectedStoppingMedia1ChXfer::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnectedStoppingMedia1ChXfer::processEvent_i");
  QUORVEL_DEBUG(logger(), "Processing event: " << event);
  nextStateName = getName();
  if (processStopOrKill(event, nextStateName)) return true;
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_MEDIA_STOPPED:
      nextStateName = k1ChXfer;
      break;
    case PSTNEvent::eCALLENG_MEDIA_FAILED:
      // The media machine is idle by now: the call goes on with its media
      // started again, and the transfer's leg hears it failed.
      QUORVEL_ERROR(logger(), "Could not manage to stop media, not performing transfer and going back in "
                                  << kStartingMedia);
      transferFailed(failureOf(UNKNOWN_CONN_FAILURE), false, nextStateName);
      break;
    default:
      // A hang-up by the engine waits here too: 1CHXFER notes it in m_bHangupReceived, and
      // STARTING_MEDIA answers it by stopping the media. That is why the failure above can pass
      // false for hungUp.
      unprocessedEvent();
  }
  return true;
}

// ---- 1CHXFER

void PSTNConnected1ChXfer::entryAction_i(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnected1ChXfer::entryAction_i");
  // The state object is reused, so a hang-up noted during an earlier transfer must not decide this
  // one.
  m_bHangupReceived = false;
  const PSTN1ChannelXferRequest* request = m_SM.getPending1ChannelXfer();
  if (request == nullptr) {
    Assertion::report("! m_SM.m_pPending1ChannelXfer.isNull()", logger(), QUORVEL_FILE, __LINE__);
    m_SM.notifyRemoteHungUp();
    m_SM.goToDropPSTN("IDLE", kDropFailureState, nextStateName);
    return;
  }
  // Written before the request is made, because requestTransfer changes the name only when the
  // transfer ends at once.
  nextStateName = getName();
  requestTransfer(*request, nextStateName);
}

void PSTNConnected1ChXfer::requestTransfer(const PSTN1ChannelXferRequest& request, std::string& nextStateName) {
  // The leg information is reached through the pending request, so neither reference may be used
  // after transferFailed or forgetTransfer.
  const CallLegInfo& leg = *request.getLegInfo();
  // Emptied first because the member outlives a transfer: without the parameter, the number of the
  // previous attempt could remain.
  m_strPhoneNumber.clear();
  if (!leg.getStringParameter("pstn.out.phoneNumber", m_strPhoneNumber)) {
    QUORVEL_ERROR(logger(), "pstn.out.phoneNumber not set in CallInfo");
  }
  // Stays "0" when the leg has no pstn.out.ani; unlike the phone number, a missing calling number
  // has a default.
  std::string ani = "0";
  if (!leg.getStringParameter("pstn.out.ani", ani)) {
    QUORVEL_INFO(logger(), "Using default ANI (Calling number) of "
                               << ani << " for one channel transfer attempt (pstn.out.ani CallInfoparameter not set)");
  }
  QUORVEL_INFO(logger(), "Attempting one channel transfer to phone number \"" << m_strPhoneNumber
                                                                                << "\" using ANI (Calling Number) \""
                                                                                << ani << "\"");
  const PSTN::TransferType type = m_SM.getTransferType();
  // A programmable transfer may carry text that is not a dialable number, so only the other types
  // are checked. A refusal comes before the board is involved, and the call therefore returns to
  // its media.
  if (type != PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER &&
      !PSTN::isDialableNumber(m_strPhoneNumber)) {
    QUORVEL_ERROR(logger(), "refusing one channel transfer to \"" << m_strPhoneNumber
                                                                  << "\": not a phone number");
    transferFailed(failureOf(INVALID_NUMBER_CONN_FAILURE), false, nextStateName);
    return;
  }
  // Stands when the leg gives no time-out; readTimeout overwrites it only with a valid one.
  ACE_Time_Value timeout = PSTNStateMachine::getLargeTimeout();
  if (!readTimeout(leg, timeout)) {
    transferFailed(failureOf(REJECT_CONN_FAILURE), false, nextStateName);
    return;
  }
  // A steady clock, so that a change of the system time does not distort the elapsed time logged
  // below.
  const auto asked = std::chrono::steady_clock::now();
  // True means only that the board took the request; the outcome comes later as a transfer success
  // or failure event, or the state times out.
  if (!board().oneChannelTransfer(type, m_strPhoneNumber.c_str(), ani.c_str(), m_SM.getTransferSupervision(),
                                  timeout)) {
    QUORVEL_ERROR(logger(), "One channel xfer failed");
    // Unlike a refusal before the board was asked, this one releases the call instead of
    // restarting the media, so transferFailed is not used. The leg still has to be told before
    // forgetTransfer.
    if (CallOutInterface* transfer = transferLeg()) transfer->remoteConnectionFailed(failureOf(REJECT_CONN_FAILURE));
    forgetTransfer();
    m_SM.notifyRemoteHungUp();
    m_SM.goToDropPSTN("IDLE", kDropFailureState, nextStateName);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - asked;
  QUORVEL_DEBUG(logger(), "Elapsed time to transfer : " << elapsed.count() << "s");
}

bool PSTNConnected1ChXfer::readTimeout(const CallLegInfo& leg, ACE_Time_Value& timeout) {
  m_strTimeoutMs.clear();
  if (!leg.getStringParameter("pstn.out.transfer.timeoutMs", m_strTimeoutMs)) {
    QUORVEL_DEBUG(logger(),
                  "pstn.out.transfer.timeoutMs not set via rules: using PSTNBidirStateMachine::getLargeTimeout()");
    // A missing parameter is no error: the caller's default is left in place.
    return true;
  }
  // strtol reads the leading digits and gives 0 when there are none, so "abc" is refused below
  // with zero and negative values, while "1500ms" counts as 1500.
  const long timeoutMs = std::strtol(m_strTimeoutMs.c_str(), nullptr, 10);
  if (timeoutMs <= 0) {
    QUORVEL_ERROR(logger(), "pstn.out.transfer.timeoutMs: \"" << m_strTimeoutMs << "\" is invalid in rules");
    return false;
  }
  QUORVEL_DEBUG(logger(), "Using " << timeoutMs << " ms as one channel transfer timeout");
  // Split into seconds and microseconds: 2500 ms becomes 2 s and 500 * 1000 = 500000 microseconds.
  timeout = ACE_Time_Value(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
  return true;
}

bool PSTNConnected1ChXfer::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnected1ChXfer::processEvent_i");
  QUORVEL_DEBUG(logger(), "Processing event: " << event);
  nextStateName = getName();
  switch (event.getType()) {
    case PSTNEvent::eCALLENG_HANGUP:
      m_bHangupReceived = true;   // acted on once the transfer's outcome is known
      break;
    case PSTNEvent::eQUIESCE_CHANNEL:
    case PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE:
    case PSTNEvent::ePUT_CHANNEL_IN_SERVICE:
    case PSTNEvent::eBOARD_CALL_DISCONNECTED:
    case PSTNEvent::eSTOP:
      // Not even a stop or a disconnect cuts the transfer short; these events wait for the state
      // that follows its outcome.
      unprocessedEvent();
      break;
    case PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS:
      // The leg hears a connect and then a hang-up, in that order, so that it ends as an answered
      // call and not as a failed one. The original call is released afterwards, whether or not the
      // engine has hung up.
      if (CallOutInterface* leg = transferLeg()) {
        leg->remoteConnected(Call::NOTENABLED_CONNECT);
        leg->remoteHungUp();
      }
      forgetTransfer();
      m_SM.goToDropPSTN("IDLE", kDropFailureState, nextStateName);
      break;
    case PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE: {
      // The cast gives null when the event carries no failure details, and the leg then hears an
      // unknown failure.
      const auto* failed = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(&event);
      transferFailed(failed != nullptr ? failed->getFailure() : failureOf(UNKNOWN_CONN_FAILURE), m_bHangupReceived,
                     nextStateName);
      break;
    }
    case PSTNEvent::eKILL:
      // A kill does not wait for the board's answer, so the leg is told here that its connection
      // failed.
      if (CallOutInterface* leg = transferLeg()) leg->remoteConnectionFailed(failureOf(UNKNOWN_CONN_FAILURE));
      m_SM.notifyRemoteHungUp();
      killCall(nextStateName);
      break;
    default:
      unexpectedEvent(event);
  }
  return true;
}

bool PSTNConnected1ChXfer::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNConnected1ChXfer::processTimeout_i");
  QUORVEL_ERROR(logger(), "timeout in state " << getName());
  // A transfer with no outcome in time counts as unanswered. The call goes back to its media
  // unless a hang-up was noted meanwhile.
  transferFailed(failureOf(NO_ANSWER_CONN_FAILURE), m_bHangupReceived, nextStateName);
  return true;
}

// ---- The final states

void PSTNConnectedFinal::entryAction(const PSTNEvent&, std::string& nextStateName) {
  nextStateName = getName();
  // The endpoint is kept until now because the media commands and killCall still need it on the
  // way here.
  releaseEndpoint();
}

}  // namespace

// ---- The inner machine and CONNECTED

bool PSTNInternalStateStateMachine::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  // Time-outs are not expected at this entry: PSTNConnectedState::initialize gives the inner
  // machine the processor it receives itself.
  Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

// The outer state gets the longest possible time, so that a wait is limited by the inner states
// alone.
PSTNConnectedState::PSTNConnectedState(PSTNBidirStateMachine& machine)
    : PSTNBidirState(machine), TimeoutState<PSTNEvent>(ACE_Time_Value::max_time), Inner(machine.getLogger()) {
  const TraceScope trace(PSTNBidirState::logger(), "PSTNConnectedState ctor");
  using StatePtr = PSTNInternalStateStateMachine::StatePtr;
  m_stateMachine.setInitialStateName(kInitial);
  m_stateMachine.setInitialState(StatePtr(new PSTNConnectedInitial(machine)));
  for (auto* state : std::initializer_list<PSTNConnectedStateState*>{
           new PSTNConnectedStartingMedia(machine),
           new PSTNConnectedStoppingMediaImpl(machine, kStoppingMedia, "IDLE", kDropFailureState),
           new PSTNConnectedStoppingMediaImpl(machine, kStoppingMediaOOS, "FINAL", "FINAL"),
           new PSTNConnectedStoppingMedia1ChXfer(machine), new PSTNConnected1ChXfer(machine),
           new PSTNConnectedMediaStarted(machine)}) {
    // The key comes from the state's own getName, so the name a state writes to stay where it is
    // matches its entry in the table.
    m_stateMachine.addState(state->getName(), StatePtr(state));
  }
  // killCall writes FINAL as the next state, so that name has to be registered here.
  for (const char* name : {"DROP_PSTN", "FINAL"}) {
    m_stateMachine.addFinalState(name, StatePtr(new PSTNConnectedFinal(machine, name)));
  }
}

void PSTNConnectedState::initialize(LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor) {
  // Both levels get the same scheduler and processor: the outer state for itself, the inner
  // machine for 1CHXFER's timer.
  TimeoutState<PSTNEvent>::initialize(scheduler, processor);
  m_stateMachine.initialize(scheduler, processor);
}

void PSTNConnectedState::entryAction(const PSTNEvent& event, std::string& nextStateName) {
  // Renewed on each entry, and before Inner::entryAction, so that the inner machine already uses
  // the outer machine's current logger when its first state is entered.
  m_stateMachine.useLogger(m_SM.getLogger());
  Inner::entryAction(event, nextStateName);
}

bool PSTNConnectedState::processEvent(const PSTNEvent& event, std::string& nextStateName) {
  // Sends the event to the inner machine, bypassing this state's own processEvent_i, which only
  // reports an assertion.
  return Inner::processEvent(event, nextStateName);
}

void PSTNConnectedState::onStateExit(const PSTNEvent&, const std::string&) { m_stateMachine.getLogger().callEnd(); }

bool PSTNConnectedState::processEvent_i(const PSTNEvent&, std::string&) {
  Assertion::report("false", PSTNBidirState::logger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool PSTNConnectedState::processTimeout_i(const TimeoutEvent*, std::string&) {
  // The outer state's time is unlimited, so a time-out arriving here instead of in an inner state
  // breaks that rule.
  Assertion::report("false", PSTNBidirState::logger(), QUORVEL_FILE, __LINE__);
  return false;
}

}  // namespace Quorvel
