/*
 * Drives the calls, service changes and media of one PSTN channel by handing an incoming event to
 * the part that deals with it. processEvent is the common entry: board-specific events go to the
 * board channel, media results and commands to the media machine, and what is left, timer expiries
 * included, to the current state. Channel operations that must wait sit in a queue of their own,
 * next to a count of the ones that take the channel away. An outbound call is checked first and
 * bound only then, and callStart and callEnd bracket what belongs to the call. The shared fields
 * have no lock, so these methods rely on running on one task.
 */
#include "PSTNBidirStateMachine.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/StringStringHashMap>
#include <quorvel/TraceScope>

#include "PSTNBidirState.h"
#include "PSTNChannelEvent.h"
#include "PSTNConnectedState.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"
#include "PSTNTaskChannel.h"
#include "PSTNTimeoutEvent.h"

namespace Quorvel {

// Messages that belong to no one channel; the parent of the channels'
// loggers.
QUORVEL_FILE_LOGGER(bidirClassLogger, "quorvel.pstn.BidirStateMachine")

namespace {

// One row of the state table, which feeds both the registration of the states and the status shown
// to operators, so the two cannot drift apart.
struct BidirStateName {
  const char* name;
  // Several states may share one status: WAITING_FOR_PSTN_CALL also shows as IDLE, and
  // GOING_IN_SERVICE still shows as OUT-OF-SERVICE.
  const char* oamStatus;
};

// In the order the machine registers them.
constexpr BidirStateName kBidirStates[] = {
    {"INITIALIZING", "INITIALIZING"},
    {"ALARMED", "ALARMED"},
    {"IDLE", "IDLE"},
    {"WAITING_FOR_PSTN_CALL", "IDLE"},
    {"DETECTED_PSTN", "ANSWERING"},
    {"CALLENG_INVITED", "ANSWERING"},
    {"ACCEPTING_PSTN_CALLENG_ACCEPTED", "ANSWERING"},
    {"ACCEPTING_PSTN_CALLENG_CONNECTED", "ANSWERING"},
    {"ACCEPTING_PSTN_ACCEPTED_PSTN", "ANSWERING"},
    {"ACCEPTED_PSTN", "ANSWERING"},
    {"CALLENG_ACCEPTED", "ANSWERING"},
    {"CALLENG_CONNECTED", "ANSWERING"},
    {"CALLING_PSTN", "DIALING"},
    {"PSTN_RINGING", "RINGING"},
    {"DROP_PSTN", "HANGING-UP"},
    {"CONNECTED", "CONNECTED"},
    {"GOING_OUT_OF_SERVICE", "GOING-OUT-OF-SERVICE"},
    {"OUT_OF_SERVICE", "OUT-OF-SERVICE"},
    {"GOING_IN_SERVICE", "OUT-OF-SERVICE"},
    {"FINAL", "OUT-OF-SERVICE(FINAL)"},
};

// Built on first use on a network-interface thread; read-only after.
const StringStringHashMap& oamChannelNames() {
  // Initialising a function-local static runs the lambda once, even if two threads arrive
  // together; later calls only read the map.
  static const StringStringHashMap PSTNToOAMChannelNameHash = [] {
    StringStringHashMap names;
    for (const BidirStateName& entry : kBidirStates) names.insert(entry.name, entry.oamStatus);
    return names;
  }();
  return PSTNToOAMChannelNameHash;
}

// The operations counted in m_uiNumQuiesceOOSQueued. Putting a channel in service is left out, so
// it never causes the "*" in the operator status.
bool isQuiesceOrOOS(PSTNEvent::EventType type) {
  return type == PSTNEvent::eQUIESCE_CHANNEL || type == PSTNEvent::ePUT_CHANNEL_OUT_OF_SERVICE;
}

// The events that queueEvent keeps in m_opEventQueue instead of the general event queue.
bool isChannelOpEvent(PSTNEvent::EventType type) {
  return isQuiesceOrOOS(type) || type == PSTNEvent::ePUT_CHANNEL_IN_SERVICE;
}

// Checks the class of the event, not its type value. A mismatch is reported and gives null, so
// callers must test the result before using it.
const PSTNChannelOpNetIfImpl::ChannelOpEvent* asChannelOpEvent(const PSTNEvent& event, const Logger& logger) {
  const auto* pChOpEvt = dynamic_cast<const PSTNChannelOpNetIfImpl::ChannelOpEvent*>(&event);
  if (pChOpEvt == nullptr) Assertion::report("pChOpEvt != 0", logger, QUORVEL_FILE, __LINE__);
  return pChOpEvt;
}

}  // namespace

PSTNBidirStateMachine::PSTNBidirStateMachine(PSTNBidirStateMachineNetIf& netIf, const BoardChannelPtr& boardChannel)
    : StateMachineWithEventQueue(CallLogger(bidirClassLogger(), boardChannel->getDisplayName())),
      PSTNStateMachine(netIf, boardChannel),
      m_rNetIf(netIf),
      m_cdrLogger("quorvel.cdr.pstn"),
      m_pMediaStateMachine(std::make_unique<PSTNMediaStateMachine>(&netIf, boardChannel)) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine ctor");

  // One pass over the table registers each state, with the initial and the final one going through
  // their own calls. entry.name is passed on rather than the local string because the literal
  // outlives the loop.
  for (const BidirStateName& entry : kBidirStates) {
    const std::string name = entry.name;
    if (name == "INITIALIZING") {
      setInitialStateName(entry.name);
      setInitialState(newState(name));
    } else if (name == "FINAL") {
      addFinalState(entry.name, newState(name));
    } else {
      addState(entry.name, newState(name));
    }
  }
  // Names this object as the receiver of timer expiries, which come back through processTimeout.
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
  m_pMediaStateMachine->initialize();
}

PSTNBidirStateMachine::StatePtr PSTNBidirStateMachine::newState(const std::string& name) {
  // Points into the caller's string and is valid only as long as that string is.
  const char* entry = name.c_str();
  if (name == "INITIALIZING") return StatePtr(new Initializing(*this));
  if (name == "ALARMED") return StatePtr(new Alarmed(*this));
  if (name == "IDLE") return StatePtr(new Idle(*this));
  if (name == "WAITING_FOR_PSTN_CALL") return StatePtr(new WaitingForPSTNCall(*this));
  if (name == "DETECTED_PSTN") return StatePtr(new DetectedPSTN(*this));
  if (name == "CALLENG_INVITED") return StatePtr(new CallEngInvited(*this));
  // One class serves three rows of the table; the instances differ in their own name and in the
  // second state name they are given.
  if (name == "ACCEPTING_PSTN_CALLENG_ACCEPTED") return StatePtr(new AcceptingPSTN(*this, entry, "CALLENG_ACCEPTED"));
  if (name == "ACCEPTING_PSTN_CALLENG_CONNECTED") return StatePtr(new AcceptingPSTN(*this, entry, "CALLENG_CONNECTED"));
  if (name == "ACCEPTING_PSTN_ACCEPTED_PSTN") return StatePtr(new AcceptingPSTN(*this, entry, "ACCEPTED_PSTN"));
  if (name == "ACCEPTED_PSTN") return StatePtr(new AcceptedPSTN(*this));
  if (name == "CALLENG_ACCEPTED") return StatePtr(new CallEngAccepted(*this));
  if (name == "CALLENG_CONNECTED") return StatePtr(new CallEngConnected(*this));
  if (name == "CALLING_PSTN") return StatePtr(new CallingPSTN(*this));
  if (name == "PSTN_RINGING") return StatePtr(new PSTNRinging(*this));
  if (name == "CONNECTED") return StatePtr(new PSTNConnectedState(*this));
  if (name == "DROP_PSTN") return StatePtr(new DropPSTN(*this));
  if (name == "GOING_OUT_OF_SERVICE") return StatePtr(new GoingOutOfService(*this));
  if (name == "OUT_OF_SERVICE") return StatePtr(new OutOfService(*this));
  if (name == "GOING_IN_SERVICE") return StatePtr(new GoingInService(*this));
  // A name without a line above also ends up here, so a new row in kBidirStates needs its own line
  // or it is registered with a Final object behind it.
  return StatePtr(new Final(*this));   // the last of the table
}

PSTNBidirStateMachine::~PSTNBidirStateMachine() {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine dtor");
  // Ends the media machine before the completion callbacks below run; left to the implicit member
  // destruction, it would go only after them.
  m_pMediaStateMachine.reset();
  // A channel that goes with an operation still open (a kill ends a change
  // of service midway) fails it rather than leave its requester waiting.
  channelOpCompletion(false);
  // Held operations were never stored in m_pOpCallback, so each is failed through the callback its
  // own event carries, in the order they were queued.
  for (auto held = dequeueOpEvent(); !held.isNull(); held = dequeueOpEvent()) channelOpCompletion(*held, false);
}

bool PSTNBidirStateMachine::goToInitialState(const PSTNEvent& event) {
  return StateMachineWithEventQueue::goToInitialState(event);
}

bool PSTNBidirStateMachine::processEvent(const PSTNEvent& event) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::processEvent");
  const PSTNEvent::EventType eventType = event.getType();
  const bool finalReached = isFinalReached();
  // availableForOutCall refuses an IN channel, so an invite from the call engine is expected only
  // on OUT and BIDIR channels.
  Assertion((eventType != PSTNEvent::eCALLENG_INVITE) || (getDirection() != PSTNChannel::IN),
            "(eventType != Event::eCALLENG_INVITE) || (getChannelDirection() != PSTNChannel::IN_DIRECTION)",
            getLogger(), QUORVEL_FILE, __LINE__);
  switch (eventType) {
    case PSTNEvent::eBOARD_SPECIFIC: {
      if (finalReached) {
        QUORVEL_DEBUG(getLogger(), "Board channel did NOT process the event because sm is in a final state");
        // True means the event is dealt with: a board report arriving after the final state is
        // dropped, not treated as a failure.
        return true;
      }
      const bool processed = getBoardChannel()->processEvent(event);
      if (!processed) QUORVEL_ERROR(getLogger(), "Board channel object failed to process event " << event);
      return processed;
    }
    case PSTNEvent::eBOARD_OTHER_SIGNALING_EVENT:
      if (finalReached) {
        QUORVEL_DEBUG(getLogger(), "Board channel did NOT process the event because sm is in a final state");
        return true;
      }
      return processOtherSignalingEvent(event);
    case PSTNEvent::eMEDIA_CONFIG_STATUS:
    case PSTNEvent::eMEDIA_START_STATUS:
    case PSTNEvent::eMEDIA_STOP_STATUS:
      QUORVEL_DEBUG(getLogger(), "Event routed to PSTNMediaStateMachine");
      // Results go straight to the media machine; the current call state is not asked.
      return m_pMediaStateMachine->processEvent(event);
    case PSTNEvent::eMEDIA_START_CMD:
    case PSTNEvent::eMEDIA_STOP_CMD:
      return routeMediaCommand(event);
    default:
      // There is no check for the final state on this path, so channel operations and timeouts
      // still reach the current state after it.
      return StateMachineWithEventQueue::processEvent(event);
  }
}

// Turns a bare media command into one that carries the endpoint and call id, then hands it to the
// media machine. A start command may end earlier, at the board or because there is no call; a stop
// command skips those checks and is forwarded even with no call going on.
bool PSTNBidirStateMachine::routeMediaCommand(const PSTNEvent& event) {
  // PSTNMediaEvent is the form built at the end of this method, so a command that already has it
  // did not come the expected way and is refused.
  if (dynamic_cast<const PSTNMediaEvent*>(&event) != nullptr) {
    Assertion::report("pEvent == 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (event.getType() == PSTNEvent::eMEDIA_START_CMD) {
    // The class of the event tells two start commands apart: a plain one asks the board to signal
    // early media and ends here, while a PSTNChannelEvent is the board's own report and goes on to
    // start the media.
    if (dynamic_cast<const PSTNChannelEvent*>(&event) == nullptr) {
      QUORVEL_DEBUG(getLogger(), "Asking channel to signal early media");
      return getBoardChannel()->signalMedia();
    }
    // A late report of the board: no call, or one being released, whose
    // endpoint may already be gone, is given no new media. A call refused
    // while its early media is on the way leaves one: no fault.
    if (!m_bCallOngoing || getCurrentStateName() == std::string("DROP_PSTN")) {
      QUORVEL_DEBUG(getLogger(), "ignoring " << event << " : no call to start the media of");
      return true;
    }
    if (!m_pCallOutInterface.isNull()) {
      QUORVEL_DEBUG(getLogger(), "Notifying call engine that early media is available");
      m_pCallOutInterface->mediaAvailable();
    }
  }
  QUORVEL_DEBUG(getLogger(), "Event augmented and routed to PSTNMediaStateMachine");
  getMediaEndoint();
  const PSTNMediaEvent command(event.getType(), m_pMediaEndpoint, getCallId().c_str(),
                               MediaEndpoint::RXTX_DIRECTION);
  return m_pMediaStateMachine->processEvent(command);
}

// Wraps the expiry as an event so that it takes the same route as the others; the default branch
// of processEvent passes it to the current state.
bool PSTNBidirStateMachine::processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) {
  const PSTNTimeoutEvent timeout(timeValue, data);
  return processEvent(timeout);
}

bool PSTNBidirStateMachine::queueEvent(const PSTNEvent& event) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::queueEvent");
  const PSTNEvent::EventType type = event.getType();
  if (!isChannelOpEvent(type)) return StateMachineWithEventQueue::queueEvent(event);
  // The event belongs to the caller, so a copy is kept. The unique_ptr owns it until the cast has
  // succeeded, which frees the copy on the failure path.
  std::unique_ptr<Cloneable> copy(event.clone());
  auto* pEvent = dynamic_cast<PSTNEvent*>(copy.get());
  if (pEvent == nullptr) {
    Assertion::report("pEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Counted only once held, so that the mark always has a request behind it.
  if (isQuiesceOrOOS(type)) {
    QUORVEL_DEBUG(getLogger(), "PSTNBidirStateMachine::queueEvent : QUIESCE or OOS event queued. old_count="
                                   << m_uiNumQuiesceOOSQueued);
    ++m_uiNumQuiesceOOSQueued;
  }
  // The counted pointer in the queue takes over the copy; without the release it would be deleted
  // twice.
  copy.release();
  m_opEventQueue.emplace_back(pEvent);
  return true;
}

// Takes the oldest held operation, or a null pointer if there is none, and keeps the count in
// step. With quiesce, in service and out of service held, the count is 2 and goes 1, 1, 0 as they
// are taken out.
PSTNBidirStateMachine::EventPtr PSTNBidirStateMachine::dequeueOpEvent() {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::dequeueOpEvent");
  if (m_opEventQueue.empty()) return EventPtr();
  EventPtr event = m_opEventQueue.front();
  m_opEventQueue.pop_front();
  if (isQuiesceOrOOS(event->getType())) {
    QUORVEL_DEBUG(getLogger(), "PSTNBidirStateMachine::dequeueOpEvent : QUIESCE or OOS event DEqueued. old_count="
                                   << m_uiNumQuiesceOOSQueued);
    // The count is unsigned: decrementing 0 would wrap to 4294967295 and leave the "*" in the
    // operator status.
    if (m_uiNumQuiesceOOSQueued == 0) {
      Assertion::report("m_uiNumQuiesceOOSQueued > 0", getLogger(), QUORVEL_FILE, __LINE__);
    } else {
      --m_uiNumQuiesceOOSQueued;
    }
  }
  return event;
}

// Keeps the callback for an operation that finishes later, through channelOpCompletion(bool). It
// overwrites what was stored, so an earlier operation has to be reported first.
bool PSTNBidirStateMachine::storeOpCallback(const PSTNEvent& event) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::storeOpCallback");
  const auto* pChOpEvt = asChannelOpEvent(event, getLogger());
  if (pChOpEvt == nullptr) return false;
  m_pOpCallback = pChOpEvt->getChannelOp();
  return true;
}

// False means only that the event was of the wrong class; an event without an operation counts as
// reported.
bool PSTNBidirStateMachine::channelOpCompletion(const PSTNEvent& event, bool success) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::channelOpCompletion");
  const auto* pChOpEvt = asChannelOpEvent(event, getLogger());
  if (pChOpEvt == nullptr) return false;
  // The channels' initial service request carries no operation.
  if (!pChOpEvt->getChannelOp().isNull()) pChOpEvt->getChannelOp()->completion(getName(), success);
  return true;
}

bool PSTNBidirStateMachine::channelOpCompletion(bool success) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::channelOpCompletion");
  if (m_pOpCallback.isNull()) return true;
  // The local pointer keeps the callback alive during the call, and clearing the member first
  // means that a nested call or the destructor finds nothing left to report.
  const PSTNChannelOpNetIfImpl::ChannelOpCallbackPtr callback = m_pOpCallback;
  m_pOpCallback = nullptr;
  callback->completion(getName(), success);
  return true;
}

// The flags say where the channel rests: an OUT channel waits for work in IDLE, a BIDIR one in
// WAITING_FOR_PSTN_CALL, so a BIDIR channel that is merely in IDLE is refused.
bool PSTNBidirStateMachine::availableForOutCall() const {
  if (!PSTNStateMachine::availableForOutCall()) return false;
  switch (getDirection()) {
    case PSTNChannel::OUT:
      return m_bInIdle;
    case PSTNChannel::BIDIR:
      return m_bInWaitingForPSTNCall;
    default:
      return false;
  }
}

bool PSTNBidirStateMachine::initOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::initOutCall");
  if (!canTakeOutCall()) return false;
  bindOutCall(callOut, callId, proxyData);
  return true;
}

bool PSTNBidirStateMachine::init2ChannelTransfer(CallOutInterface* callOut, const char* callId,
                                                 const ProxyData& proxyData, PSTN::TransferType type,
                                                 PSTN::TransferSupervision supervision, const TaskChannelPtr& primary) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::init2ChannelTransfer");
  if (!PSTN::is2ChannelTransfer(type)) {
    Assertion::report("PSTN::is2ChannelTransfer(in_transferType)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Tested before the engine is told anything, since the primary's board channel is needed once
  // the call is bound.
  if (primary.isNull() || primary->getBoardChannel().isNull()) {
    Assertion::report("! m_pPrimaryBoardChannel.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!canTakeOutCall()) return false;
  // The engine hears of the transfer before the call is bound: an engine
  // that refuses it leaves the call with the caller, which rejects it.
  if (!callOut->inviteProceeding()) return false;
  bindOutCall(callOut, callId, proxyData);
  // Must follow bindOutCall, which resets the transfer type to UNDEF_TRANSFER.
  m_eTransferType = type;
  m_eTransferSupervision = supervision;
  m_pPrimaryBoardChannel = primary->getBoardChannel();
  return true;
}

// A refused call stays with the caller, which rejects the invite on it, and
// nothing of it is bound here.
bool PSTNBidirStateMachine::canTakeOutCall() {
  if (!availableForOutCall()) {
    Assertion::report("availableForOutCall()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // An active proxy means that a call engine is still registered, and bindOutCall would overwrite
  // that registration.
  if (getCallEngProxyData().proxyActive()) {
    Assertion::report("! m_callEngProxyData.proxyActive()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return true;
}

void PSTNBidirStateMachine::bindOutCall(CallOutInterface* callOut, const char* callId, const ProxyData& proxyData) {
  // From here on the machine holds the interface, so no check that can refuse the call may come
  // after this line.
  m_pCallOutInterface = CallOutPtr(callOut);
  getCallEngProxyData() = proxyData;
  m_eTransferType = PSTN::UNDEF_TRANSFER;
  callStart(callId);
}

void PSTNBidirStateMachine::callStart(const char* callId) {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::callStart");
  // Makes a repeated start harmless: the call already going on keeps its id, and the new one is
  // ignored.
  if (m_bCallOngoing) return;
  m_bCallOngoing = true;
  // Set before the steps below, which all read the id back through getCallId.
  setCallId(callId);
  m_rNetIf.newCallChannel(getCallId().c_str(), getName());
  getLogger().callStart(getCallId().c_str());
  m_cdrLogger.callStart(getCallId().c_str());
  getBoardChannel()->callStart(getCallId().c_str());
}

// Undoes callStart and does nothing without a call, so more than one path may end the same call.
void PSTNBidirStateMachine::callEnd() {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::callEnd");
  if (!m_bCallOngoing) return;
  m_bCallOngoing = false;
  forgetCallParties();
  getLogger().callEnd();
  // The CDR logger can leave the call earlier than the channel does, so it is asked first.
  if (m_cdrLogger.isInCall()) m_cdrLogger.callEnd();
  getBoardChannel()->callEnd();
  resetCallData();
}

// Brings the machine back to a state with no call and no resting place. Held channel operations,
// their count and the stored callback are not touched here.
void PSTNBidirStateMachine::resetStateData() {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::resetStateData");
  resetCallData();
  callEnd();
  QUORVEL_ASSERT_LOG(m_bCallOngoing == false, getLogger());
  m_bInIdle = false;
  m_bInWaitingForPSTNCall = false;
  m_bFinalReached = false;
  m_dropFailureType.invalidate();
  // callEnd returns early when no call is going on, so the parties are cleared here for that case
  // too.
  forgetCallParties();
}

void PSTNBidirStateMachine::forgetCallParties() {
  m_pPending1ChannelXfer.reset();
  m_eTransferType = PSTN::UNDEF_TRANSFER;
  m_eTransferSupervision = PSTN::UNDEF_SUPERVISION;
  m_pPrimaryBoardChannel = nullptr;
  m_pCallInInterface = nullptr;
  m_pCallOutInterface = nullptr;
}

bool PSTNBidirStateMachine::getMediaEndoint() {
  const TraceScope trace(getLogger(), "PSTNBidirStateMachine::getMediaEndoint");
  if (getMediaProxyData().proxyActive()) {
    // An active media proxy means that the endpoint was fetched earlier in the call, so it is
    // reused; an active proxy without an endpoint is reported as a broken invariant.
    if (!m_pMediaEndpoint.isNull()) return true;
    Assertion::report("! m_mediaProxyData.proxyActive()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  MediaEndpointCallback* callback = m_rNetIf.getMediaCallback(getName(), getCallId(), getMediaProxyData());
  if (callback == nullptr) {
    QUORVEL_ERROR(getLogger(), "failed to get MediaEndpointCallback from the PSTN engine");
    // Clears any older endpoint so that a failed lookup cannot leave it in use.
    m_pMediaEndpoint = nullptr;
    return false;
  }
  m_pMediaEndpoint = getBoardChannel()->getMediaEndpoint(callback, getCallId().c_str());
  return !m_pMediaEndpoint.isNull();
}

void PSTNBidirStateMachine::getOAMChannelStateName(const char* stateName, std::string& status) const {
  const StringStringHashMap& names = oamChannelNames();
  const auto found = names.find(stateName != nullptr ? stateName : "");
  if (found == names.end()) {
    QUORVEL_WARN(bidirClassLogger(),
                 "Looks like the " << stateName << " state was not added to PSTNToOAMChannelNameHash");
    // An unknown state returns here, before the "*" could be added.
    status = "?";
    return;
  }
  status = found->second;
  // For example, CALLING_PSTN shows as DIALING, and as DIALING* while a quiesce is held.
  if (m_uiNumQuiesceOOSQueued != 0) status += '*';
}

void PSTNBidirStateMachine::releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId) {
  // Container and id must both match, because an id is only looked up within its container.
  const auto registeredAs = [&](ProxyData& data) {
    return data.getObjContainer().get() == &container && data.getProxyID() == proxyId;
  };
  if (registeredAs(getCallEngProxyData()) || registeredAs(getMediaProxyData())) {
    PSTNStateMachine::releaseProxy(&container, proxyId);
    return;
  }
  // A proxy the call does not hold, such as the media machine's for its
  // reports: the container lets the channel go all the same.
  QUORVEL_DEBUG(getLogger(), "releasing proxy " << proxyId << " that no call registration holds");
  container.releaseObject(proxyId);
}

bool PSTNBidirStateMachine::dropBoardCall() {
  // Forgets the cause of an earlier drop, so that m_dropFailureType describes the latest one.
  m_dropFailureType.invalidate();
  return getBoardChannel()->dropCall();
}

bool PSTNBidirStateMachine::dropBoardCall(const ConnectionFailureType& failure) {
  m_dropFailureType = failure;
  return getBoardChannel()->dropCall(failure);
}

// Releases nothing itself: it records which state should follow a successful or a failed drop and
// names DROP_PSTN as the next state through nextStateName.
void PSTNBidirStateMachine::goToDropPSTN(const char* successState, const char* failureState,
                                         std::string& nextStateName) {
  m_dropFailureType.invalidate();
  m_strDropSuccessState = successState;
  m_strDropFailureState = failureState;
  nextStateName = "DROP_PSTN";
}

void PSTNBidirStateMachine::goToDropPSTN(const ConnectionFailureType& failure, const char* successState,
                                         const char* failureState, std::string& nextStateName) {
  // The shared part comes first because it invalidates the failure type, which is then set below.
  goToDropPSTN(successState, failureState, nextStateName);
  m_dropFailureType = failure;
}

// Tells one side only: the inbound interface if it is bound, otherwise the outbound one. With
// neither bound, nothing happens.
void PSTNBidirStateMachine::notifyRemoteHungUp() {
  if (!m_pCallInInterface.isNull()) {
    m_pCallInInterface->remoteHungUp();
  } else if (!m_pCallOutInterface.isNull()) {
    m_pCallOutInterface->remoteHungUp();
  }
}

}  // namespace Quorvel
