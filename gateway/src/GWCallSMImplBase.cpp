/*
 * Runs one call from its inbound leg to its end by passing each event to the leg or the
 * establishment it is addressed to. Standing legs are kept in one table; establishments of new out
 * legs are kept in a second under their own key, and in a third under each proxy whose events they
 * should receive. A leg that asks for an out leg moves from the first table into the establishment
 * and comes back when that ends. The extension is asked whether the call is over as legs and
 * establishments change. initialize() must come before any event, and a stop ends everything and
 * resets the machine for another call.
 */
#include "GWCallSMImplBase.h"

#include <memory>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/EnhancedAMDEvent>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "GWCallDetailRecord.h"
#include "GWCallEngineImpl.h"
#include "GWCallLegWrapper.h"
#include "GWCallOutProxyFactory.h"
#include "GWRecordingCallExtension.h"
#include "GWRoutingSessionFactory.h"

namespace Quorvel::GW {

// The name is made once and survives reset(). The engine, the out proxy factory and the routing
// session factory are all given it to identify this machine.
CallSMImplBase::CallSMImplBase(const char* loggerName)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(loggerName)),
      m_strName("SM" + std::string(UUID())),
      m_cdrLogger(newCdrLogger()) {}

CallSMImplBase::~CallSMImplBase() = default;

// Only reports. Execution goes on afterwards, so a caller that cannot continue must return by
// itself.
void CallSMImplBase::assertion(bool condition, const char* text, int line) const {
  if (!condition) Assertion::report(text, getLogger(), "GWCallSMImplBase", line);
}

// A null id becomes an empty one. The logger's ids are cleared first so that lines of this call do
// not carry the id of the previous one. It must follow reset(), which empties the id again.
void CallSMImplBase::setCallId(const char* callId) {
  m_strCallId = callId != nullptr ? callId : "";
  getLogger().clearLoggingIds();
  getLogger().logCallId(m_strCallId.c_str());
}

// Starts with reset(), so a machine used before first closes its old call record and drops its
// tables. The engine, scheduler, pool, factories and configuration are kept as plain pointers and
// must outlive their use by the call.
bool CallSMImplBase::initialize(const char* callId, InCallLeg* inLeg, const CallSMProxyData& inLegProxyData,
                                CallEngineImplNoT* engine, TimerScheduler* scheduler,
                                ObjectPool<EstablishOutLegSM>* establishPool,
                                RoutingSessionFactory* routingSessionFactory,
                                CallOutProxyFactory* callOutProxyFactory, ROConfiguration* config) {
  TraceScope trace(getLogger(), "CallSMImplBase::initialize");
  reset();
  setCallId(callId);
  m_pCallEngine = engine;
  m_pTimerScheduler = scheduler;
  m_pEstablishOutLegPool = establishPool;
  m_pRoutingSessionFactory = routingSessionFactory;
  m_pCallOutProxyFactory = callOutProxyFactory;
  m_pConfig = config;
  if (!m_callLegHash.empty()) {
    assertion(false, "m_callLegHash.empty()", __LINE__);
    return false;
  }
  // The record is opened only when INFO is enabled now. m_bCdrLogOpen remembers that, so reset()
  // closes only a record that was begun, even if the level changes during the call.
  if (m_cdrLogger.isEnabledFor(INFO)) {
    m_cdrLogger.callStart(m_strCallId.c_str());
    m_bCdrLogOpen = true;
    writeTimedCdrLine(m_cdrLogger, "Call started ");
    QUORVEL_INFO(m_cdrLogger, inLeg->getEngineName());
  }
  insertCallLeg(CallLegWrapperPtr(new CallLegWrapper(inLeg, inLegProxyData, m_strCallId.c_str())));
  m_pExtension = CallSMExtensionPtr(new BasicCallExtension(*this));
  m_pPendingExtension = CallSMExtensionPtr();
  return true;
}

// An event with a valid destination goes to an establishment or a leg, any other to the machine
// itself. An event of the proxy data class may still carry an invalid destination, and then it is
// treated like one without.
bool CallSMImplBase::processEvent(const CallEngineEvent& event) {
  QUORVEL_DEBUG(getLogger(), "CallSMImplBase processing type=" << event.getTypeString());
  if (dynamic_cast<const AnswerNotConfirmedEvent*>(&event) != nullptr) writeNotConnected();
  const auto* withProxyData = dynamic_cast<const ProxyDataCallEngineEvent*>(&event);
  const Fallible<CallSMProxyData> destination =
      withProxyData != nullptr ? withProxyData->getProxyData() : Fallible<CallSMProxyData>();
  const bool result = destination.valid() ? processProxyDataEvent(event, destination.getConstRef())
                                          : processNoProxyDataEvent(event);
  // The extension changes only after the event has been handled. Until then the old one answers
  // callIsOver(), for instance at the end of establishFinalState() when the recovery of the
  // initiator has just asked for a recording extension.
  if (!m_pPendingExtension.isNull()) {
    QUORVEL_DEBUG(getLogger(), "CallSM changing extension");
    m_pExtension = m_pPendingExtension;
    m_pPendingExtension = CallSMExtensionPtr();
  }
  return result;
}

// Establishments are looked up before legs. A leg that has asked for an out leg is filed here
// under its own proxy, so its events, such as a hangup, reach the establishment that holds it.
bool CallSMImplBase::processProxyDataEvent(const CallEngineEvent& event, const CallSMProxyData& proxyData) {
  const auto found = m_establishProxyHash.find(proxyData);
  if (found == m_establishProxyHash.end()) return processCallLegEvent(event, proxyData);
  // A copy, because handling the event may erase the table entry. The copy keeps the establishment
  // alive and is the reference that the later steps may give back to the pool or empty.
  EstablishPtr establish = found->second;
  return processEstablishProxyDataEvent(event, establish);
}

// Without a destination only STOP and ceHANGUP mean something, and both end the whole call.
// Anything else is logged and counts as handled.
bool CallSMImplBase::processNoProxyDataEvent(const CallEngineEvent& event) {
  if (event.getType() == CallEngineEvent::STOP || event.getType() == CallEngineEvent::ceHANGUP) return stop_i();
  QUORVEL_WARN(getLogger(), "unexpected event. ignoring event type=" << event.getTypeString());
  return true;
}

bool CallSMImplBase::processCallLegEvent(const CallEngineEvent& event, const CallSMProxyData& proxyData) {
  auto position = m_callLegHash.find(proxyData);
  // An event can arrive after its leg has left the table, so an unknown destination is logged and
  // dropped without being a failure.
  if (position == m_callLegHash.end()) {
    QUORVEL_WARN(getLogger(), proxyData << " : could not find destination. ignoring event type="
                                        << event.getTypeString());
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "event for a connected CallLeg");
  // The copy keeps the wrapper alive while establishNewOutLeg() or newCallLegState() erases its
  // table entry.
  const CallLegWrapperPtr pCallLeg = position->second;
  if (pCallLeg.isNull()) {
    assertion(false, "! pCallLeg.isNull()", __LINE__);
    return false;
  }
  switch (event.getType()) {
    // Neither a timeout nor a stop is expected for a single standing leg. The timeout is reported
    // and dropped, whereas the stop is reported and still ends the whole call.
    case CallEngineEvent::TIMEOUT:
      assertion(false, "in_event.getType() != Event::TIMEOUT", __LINE__);
      return true;
    case CallEngineEvent::STOP:
    case CallEngineEvent::ceHANGUP:
      assertion(false, "0", __LINE__);
      return stop_i();
    case CallEngineEvent::INVITE:
      return establishNewOutLeg(event, position);
    case CallEngineEvent::TRANSFER:
      return establishNewOutLeg(event, position, true);
    case CallEngineEvent::RECEIVED_INFO_MSG: {
      const auto* info = QUORVEL_DYNCAST_ASSERT(const InfoMsgEvent, &event);
      if (info == nullptr) return false;
      static const std::vector<Parameter> kNoParameters;
      return relayInfoMsgToOtherParticipants(info->getParameters() != nullptr ? *info->getParameters() : kNoParameters,
                                             position);
    }
    case CallEngineEvent::OTHER_SIGNALING_EVENT: {
      const auto* signaling = QUORVEL_DYNCAST_ASSERT(const OtherSignalingEvent, &event);
      if (signaling == nullptr) return false;
      // Enhanced answering-machine detection is passed to the other legs as INFO parameters and
      // does not reach the reporting leg's own state machine. Other signalling events leave the
      // switch and go to that leg.
      if (const auto* amd = dynamic_cast<const Call::EnhancedAMDEvent*>(signaling->getEvent())) {
        return relayInfoMsgToOtherParticipants(amd->getParameters(), position);
      }
      break;
    }
    default:
      break;
  }
  // The position is used again after the leg has run, so a leg must not cause its own table entry
  // to be erased while it handles an event.
  if (!pCallLeg->processEvent(event)) return false;
  newCallLegState(event, position);
  return true;
}

// Reaches standing legs only; a leg held by an establishment is not in this table. With no other
// leg there is nothing to send and the result is true.
bool CallSMImplBase::relayInfoMsgToOtherParticipants(const std::vector<Parameter>& parameters,
                                                     CallLegHash::iterator position) {
  TraceScope trace(getLogger(), "relayInfoMsgToOtherParticipants");
  bool result = true;
  for (auto it = m_callLegHash.begin(); it != m_callLegHash.end(); ++it) {
    // sendInfoMsg() stands to the left of the && so that it is called even after an earlier leg
    // has failed. One failure makes the result false without cutting off the remaining legs.
    if (it != position && !it->second.isNull()) result = it->second->sendInfoMsg(parameters) && result;
  }
  return result;
}

// Moves the leg out of the table into a new establishment, which receives the event as its first
// one. Once the leg has been taken out, the caller's position is the table's end, even if the
// attempt fails and the leg is put back. A failure on the way ends the call through
// abandonEstablishment().
bool CallSMImplBase::establishNewOutLeg(const CallEngineEvent& event, CallLegHash::iterator& position,
                                        bool transferLeg) {
  TraceScope trace(getLogger(), "CallSMImplBase::establishNewOutLeg");
  if (position == m_callLegHash.end()) {
    assertion(false, "in_callLegIter != m_callLegHash.end()", __LINE__);
    return false;
  }
  const CallLegWrapperPtr pCallLeg = position->second;
  if (pCallLeg.isNull()) {
    assertion(false, "!pCallLeg.isNull()", __LINE__);
    return false;
  }
  // The leg stays where it is: the call is being ended around it.
  if (m_bTerminating) return true;
  // The establishment's own key has no container, only a number that grows within the call: 0 for
  // the first establishment, 1 for the next. establishFinalState() checks for the missing
  // container.
  const CallSMProxyData establishProxyData(nullptr, m_uiEstablishCounter++, true);
  m_callLegHash.erase(position);
  position = m_callLegHash.end();
  EstablishPtr pEstablish = m_pEstablishOutLegPool != nullptr ? m_pEstablishOutLegPool->getObject() : EstablishPtr();
  if (pEstablish.isNull()) {
    assertion(false, "! m_pEstablishOutLegPool.isNull()", __LINE__);
    return abandonEstablishment(event, pCallLeg, establishProxyData, pEstablish, false);
  }
  // With key 0 and a leg whose proxy is P, the first table gets 0 and the proxy table gets 0 and
  // P. From then on events for P go to the establishment. The chain stops at the first key already
  // present.
  const bool inserted = m_establishOutLegHash.emplace(establishProxyData, pEstablish).second &&
                        m_establishProxyHash.emplace(establishProxyData, pEstablish).second &&
                        m_establishProxyHash.emplace(pCallLeg->getProxyData(), pEstablish).second;
  if (!inserted) {
    assertion(false, "m_establishProxyHash. insert(make_pair(pCallLeg->getProxyData(), pEstablish)).second == true",
              __LINE__);
    return abandonEstablishment(event, pCallLeg, establishProxyData, pEstablish, false);
  }
  if (m_pConfig == nullptr || !pEstablish->initialize(pCallLeg, this, m_pTimerScheduler, establishProxyData,
                                                      transferLeg, true, *m_pConfig)) {
    assertion(false,
              "pEstablish-> initialize(pCallLeg, this, m_pTimerScheduler, establishProxyData, in_bTransferLeg, true, "
              "*m_pConfig)",
              __LINE__);
    return abandonEstablishment(event, pCallLeg, establishProxyData, pEstablish, false);
  }
  // From here on the establishment has been given the event, hence the true passed below: the leg
  // must not be given it a second time.
  if (!pEstablish->processEvent(event)) {
    QUORVEL_ERROR(getLogger(), "newEstablishState failed. event = type=" << event.getTypeString());
    return abandonEstablishment(event, pCallLeg, establishProxyData, pEstablish, true);
  }
  // The establishment may already have reached its end within that first event, so its state is
  // examined at once.
  return newEstablishState(pEstablish);
}

// Undoes establishNewOutLeg() and ends the call; the result is always false so that callers can
// return it directly. The establishment may be null when the pool gave none. eventSeen tells
// whether the establishment was already given the event; if not, the leg gets it first, so that
// the rejection that follows answers a request the leg knows of.
bool CallSMImplBase::abandonEstablishment(const CallEngineEvent& event, const CallLegWrapperPtr& callLeg,
                                          const CallSMProxyData& establishProxyData, EstablishPtr& establish,
                                          bool eventSeen) {
  m_establishOutLegHash.erase(establishProxyData);
  m_establishProxyHash.erase(establishProxyData);
  m_establishProxyHash.erase(callLeg->getProxyData());
  if (!establish.isNull()) releaseEstablishment(establish);
  // The leg hears of the failure as of a refused invitation.
  if (!eventSeen) callLeg->processEvent(event);
  const ConnectionFailureType failure(UNKNOWN_CONN_FAILURE);
  callLeg->processEvent(ConnFailureEvent(CallEngineEvent::outINVITE_REJECTED, CallSMProxyData(), failure));
  // Back in the table before the call is ended, because terminateCall() stops the legs it finds
  // there.
  insertCallLeg(callLeg);
  terminateCall();
  return false;
}

bool CallSMImplBase::processEstablishProxyDataEvent(const CallEngineEvent& event, EstablishPtr& establish) {
  if (establish.isNull()) {
    assertion(false, "! in_pEstablish.isNull()", __LINE__);
    return false;
  }
  // An establishment that has ended is taken out of the tables by establishFinalState(), so an
  // event should not find one. These checks only report, and the event is still passed on.
  assertion(!establish->outLegIsConnected(), "! in_pEstablish->outLegIsConnected()", __LINE__);
  assertion(!establish->isInFinalState(), "! in_pEstablish->isInFinalState()", __LINE__);
  if (!establish->processEvent(event)) return false;
  if (newEstablishState(establish)) return true;
  QUORVEL_ERROR(getLogger(), "newEstablishState failed. event = type=" << event.getTypeString());
  return false;
}

// Called after each event given to an establishment. An ended one is wound up; for one still
// running only the extension is asked, since its progress may have settled the fate of the call.
bool CallSMImplBase::newEstablishState(EstablishPtr& establish) {
  TraceScope trace(getLogger(), "CallSM::newEstablishState");
  if (establish.isNull()) {
    assertion(false, "! in_pEstablish.isNull()", __LINE__);
    return false;
  }
  if (establish->isInFinalState()) return establishFinalState(establish);
  QUORVEL_DEBUG(getLogger(), "Leg being established is NOT in a final state");
  if (!m_pExtension.isNull() && m_pExtension->callIsOver()) {
    // The caller's reference is emptied first, because terminateCall() takes the establishment
    // from its table and returns it to the pool. The caller must not use it afterwards.
    establish = EstablishPtr();
    terminateCall();
  }
  return true;
}

// Winds up an ended establishment: the out leg is recovered first, then the initiator, and the
// object goes back to the pool last. The key is copied at the start because it is needed to erase
// the table entries.
bool CallSMImplBase::establishFinalState(EstablishPtr& establish) {
  TraceScope trace(getLogger(), "CallSM::establishFinalState");
  if (establish.isNull()) {
    assertion(false, "! in_pEstablish.isNull()", __LINE__);
    return false;
  }
  if (!establish->isInFinalState()) {
    assertion(false, "in_pEstablish->isInFinalState()", __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Establish OutCallLeg is in a final state : "
                                 << (establish->outLegIsConnected() ? "success" : "failure"));
  const CallSMProxyData establishProxyData = establish->getEstablishProxyData();
  if (!establishProxyData.getObjContainer().isNull()) {
    assertion(false, "establishProxyData.getObjContainer().isNull()", __LINE__);
    return false;
  }
  // The out leg joins before the initiator may start the next leg: the
  // call then holds both parties while the next one is established.
  recoverEstablishOutLeg(*establish);
  // The initiator's recovery may end the call, and this establishment with it.
  m_establishOutLegHash.erase(establishProxyData);
  m_establishProxyHash.erase(establishProxyData);
  CallLegHash::iterator position;
  recoverEstablishInitiatorLeg(*establish, position);
  // Both legs have to be taken out before this, as the release resets the establishment's data.
  // The extension is then asked with each leg either placed or gone.
  releaseEstablishment(establish);
  terminateCallIfRequired();
  return true;
}

// The caller must already have taken the establishment out of m_establishOutLegHash. The proxy
// table is searched by object rather than by key, since one establishment is filed under several:
// its own, the initiator's, a routing session's and an out leg's. An entry left behind would lead
// events to an object the pool may have given to another use.
void CallSMImplBase::releaseEstablishment(EstablishPtr& establish) {
  // Proxies it no longer uses may still name it.
  for (auto it = m_establishProxyHash.begin(); it != m_establishProxyHash.end();) {
    // erase() returns the following entry, so the iterator is advanced by hand only when nothing
    // was erased.
    it = it->second.get() == establish.get() ? m_establishProxyHash.erase(it) : std::next(it);
  }
  establish->resetStateData();
  if (m_pEstablishOutLegPool == nullptr) {
    assertion(false, "! m_pEstablishOutLegPool.isNull()", __LINE__);
    establish = EstablishPtr();
    return;
  }
  if (!m_pEstablishOutLegPool->takeBack(establish)) {
    QUORVEL_WARN(getLogger(), "m_pEstablishOutLegPool did not take back the object");
  }
}

// Takes the initiator back and either stops it, returns it to the table or starts its next routed
// leg. With A, B and C queued, a connected A is removed and B is invited; if B then fails, B is
// removed and C is discarded with it. The position is valid only when the leg stays in the table,
// and the table's end otherwise.
bool CallSMImplBase::recoverEstablishInitiatorLeg(EstablishOutLegSM& establish, CallLegHash::iterator& position) {
  position = m_callLegHash.end();
  const CallLegWrapperPtr initiator = establish.releaseInitiatorLeg();
  if (initiator.isNull()) return true;
  // Without this the initiator's events would still go to the ended establishment, because that
  // table is searched first.
  m_establishProxyHash.erase(initiator->getProxyData());
  auto* pWrapper = dynamic_cast<CallLegWrapper*>(initiator.get());
  if (pWrapper == nullptr) {
    assertion(false, "pWrapper != 0", __LINE__);
    return true;
  }
  const bool recordingRequested = pWrapper->hasRecordingLeg();
  CallLegWrapper::RoutedLegQueue& queue = pWrapper->getRoutedLegQueue();
  // The queue's front is the leg being established until its establishment
  // ends (the wrapper counts on it): each routed leg leaves here, once.
  if (!queue.empty()) queue.pop_front();
  // A failed leg of a multi-leg rule ends the rule.
  if (!establish.outLegIsConnected()) queue.clear();
  // An initiator that was never answered and has no further leg to wait for has no place in the
  // call. It is stopped and its proxy given up without going back into the table.
  if (!initiator->isConnected() && queue.empty()) {
    QUORVEL_DEBUG(getLogger(), "Initiator leg not connected and no legs left to establish");
    initiator->stop();
    if (initiator->getProxyData().proxyActive()) dropLegProxy(initiator->getProxyData());
    return true;
  }
  position = insertCallLeg(initiator);
  if (queue.empty()) return true;
  const RoutedLegInfoEvent next(CallEngineEvent::INVITE, initiator->getProxyData(), queue.front());
  if (recordingRequested) m_pPendingExtension = CallSMExtensionPtr(new RecordingCallExtension(*this, initiator));
  // While the call is being ended this returns at once and leaves the leg in the table, where
  // endEverything() then finds and stops it.
  return establishNewOutLeg(next, position, false);
}

// A connected out leg becomes a standing leg under the same proxy. For an unconnected one the
// proxy is released, and the leg object, if there is one, is destroyed with the local pointer on
// return.
void CallSMImplBase::recoverEstablishOutLeg(EstablishOutLegSM& establish) {
  std::unique_ptr<OutCallLeg> outLeg;
  CallSMProxyData proxyData;
  establish.releaseOutLeg(outLeg, proxyData);
  // The proxy leaves the establishment so that its next events find the standing leg inserted
  // below.
  if (proxyData.proxyActive()) m_establishProxyHash.erase(proxyData);
  if (!establish.outLegIsConnected()) {
    if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull()) {
      proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
    }
    return;
  }
  if (outLeg == nullptr) return;
  const RoutingResult* pRoutingResult = establish.getRoutingResult();
  // Whether the leg records is read from the first routed leg, so an absent or empty routing
  // result leaves nothing to wrap the leg with. It is reported and the leg is dropped.
  if (pRoutingResult == nullptr || pRoutingResult->getRoutedLegInfoVector().empty()) {
    assertion(pRoutingResult != nullptr, "! pRoutingResult.isNull()", __LINE__);
    assertion(false, "! pRoutingResult->getRoutedLegInfoVector().empty()", __LINE__);
    return;
  }
  const bool isRecordingLeg = pRoutingResult->getRoutedLegInfoVector().front().isRecordingLeg();
  insertCallLeg(
      CallLegWrapperPtr(new CallLegWrapper(outLeg.release(), proxyData, m_strCallId.c_str(), isRecordingLeg)));
}

// The key is the leg's proxy data. For a key already present the table keeps the old wrapper, the
// new one is not stored, and the position returned is that of the old one.
CallSMImplBase::CallLegHash::iterator CallSMImplBase::insertCallLeg(const CallLegWrapperPtr& callLeg) {
  if (callLeg.isNull()) {
    assertion(false, "! in_pCallLeg.isNull()", __LINE__);
    return m_callLegHash.end();
  }
  const auto [position, inserted] = m_callLegHash.emplace(callLeg->getProxyData(), callLeg);
  assertion(inserted, "insertionResult.second == true", __LINE__);
  return position;
}

void CallSMImplBase::newCallLegState(const CallEngineEvent& /*event*/, CallLegHash::iterator position) {
  TraceScope trace(getLogger(), "CallSM::newCallLegState");
  // Only a leg that has reached its end leaves the call; the inbound leg
  // before its invitation is not connected either.
  if (!position->second->isInFinalState()) {
    QUORVEL_DEBUG(getLogger(), "CallLeg is still connected");
    return;
  }
  QUORVEL_DEBUG(getLogger(), "CallLeg is disconnected");
  m_callLegHash.erase(position);
  // For example, A and B talk and B asks for a transfer: B is held by the establishment and A is
  // the only standing leg. When A ends, the table is empty, but the transfer is told of it instead
  // of the call being judged here. newEstablishState() asks the extension itself, hence the early
  // return.
  if (m_callLegHash.empty() && m_establishOutLegHash.size() == 1 &&
      m_establishOutLegHash.begin()->second->isTransferLeg()) {
    EstablishPtr transfer = m_establishOutLegHash.begin()->second;
    transfer->processEvent(TransferLegAHungupCallEngineEvent());
    newEstablishState(transfer);
    return;
  }
  terminateCallIfRequired();
}

bool CallSMImplBase::terminateCallIfRequired() {
  if (m_pExtension.isNull() || !m_pExtension->callIsOver()) return false;
  terminateCall();
  return true;
}

// Ends the call from within and gives up the legs' proxies. It does not reset, so the call id and
// an open call record remain until stop_i() or the next initialize().
void CallSMImplBase::terminateCall() {
  TraceScope trace(getLogger(), "CallSMImplBase::terminateCall");
  endEverything(true);
}

bool CallSMImplBase::stop_i() {
  TraceScope trace(getLogger(), "CallSM::stop_i");
  // Ending comes first because it still needs the pool and the tables that reset() clears.
  endEverything(false);
  reset();
  return true;
}

// Stops establishments before legs, because recovering an establishment can put its legs into the
// leg table. With one standing leg and one establishment whose initiator is connected, two legs
// are stopped. Both tables are emptied into local lists first, so that calls made back into the
// machine cannot disturb the loops. The flag turns a nested call into a no-op and keeps new out
// legs from being started.
void CallSMImplBase::endEverything(bool cleanup) {
  if (m_bTerminating) return;
  m_bTerminating = true;
  m_establishProxyHash.clear();
  std::vector<EstablishPtr> establishments;
  establishments.reserve(m_establishOutLegHash.size());
  for (auto& entry : m_establishOutLegHash) establishments.push_back(std::move(entry.second));
  m_establishOutLegHash.clear();
  for (EstablishPtr& establish : establishments) {
    if (establish.isNull()) {
      assertion(false, "! pEstablish.isNull()", __LINE__);
      continue;
    }
    establish->processEvent(EventImpl(CallEngineEvent::STOP));
    CallLegHash::iterator position;
    recoverEstablishInitiatorLeg(*establish, position);
    recoverEstablishOutLeg(*establish);
    releaseEstablishment(establish);
  }
  m_establishProxyHash.clear();
  std::vector<CallLegWrapperPtr> legs;
  legs.reserve(m_callLegHash.size());
  for (auto& entry : m_callLegHash) legs.push_back(entry.second);
  m_callLegHash.clear();
  for (const CallLegWrapperPtr& leg : legs) {
    if (leg.isNull()) {
      assertion(false, "! pCallLeg.isNull()", __LINE__);
      continue;
    }
    leg->stop();
    // Only terminateCall() asks for this; on a stop from outside the proxies are left as they are.
    if (cleanup && leg->getProxyData().proxyActive()) dropLegProxy(leg->getProxyData());
  }
  m_bTerminating = false;
}

// Releases the identifier before marking the proxy inactive. Callers test proxyActive() first, and
// since the wrapper's own data is changed here, the same proxy is not released twice by this
// route.
void CallSMImplBase::dropLegProxy(CallSMProxyData& proxyData) {
  if (!proxyData.getObjContainer().isNull()) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  proxyData.setProxyActive(false);
  if (m_pCallEngine != nullptr) m_pCallEngine->cleanupCall(m_strName.c_str());
}

void CallSMImplBase::writeNotConnected() {
  // The answer the callee gave, and its "Call Connected" line, went no
  // further than the gateway: this line tells the record's readers so.
  if (m_bCdrLogOpen && m_cdrLogger.isEnabledFor(INFO)) {
    writeTimedCdrLine(m_cdrLogger, "Call Not Connected (caller never confirmed the answer) ");
  }
}

// Drops references without stopping anything, so a running call has to go through endEverything()
// first. The name, engine, configuration and extension are kept until initialize() sets the last
// three again. A second reset writes no second end line, as the record is already marked closed.
void CallSMImplBase::reset() {
  if (m_bCdrLogOpen) {
    if (m_cdrLogger.isEnabledFor(INFO)) writeTimedCdrLine(m_cdrLogger, "Call ended ");
    m_cdrLogger.callEnd();
    m_bCdrLogOpen = false;
  }
  m_pTimerScheduler = nullptr;
  m_strCallId.clear();
  m_pRoutingSessionFactory = nullptr;
  m_pCallOutProxyFactory = nullptr;
  m_callLegHash.clear();
  // Numbering can begin again at 0 only because both establishment tables are cleared here too; a
  // key left in them would collide with the next call's first one.
  m_uiEstablishCounter = 0;
  m_establishOutLegHash.clear();
  m_establishProxyHash.clear();
  m_pEstablishOutLegPool = nullptr;
  getLogger().clearLoggingIds();
}

// Releases the proxy and then tells its user, which is a standing leg or an establishment. A
// standing leg is removed and the extension is asked whether the call goes on, while an
// establishment loses only this proxy and has its state examined.
void CallSMImplBase::disableProxy(CallSMProxyData& proxyData) {
  TraceScope trace(getLogger(), "CallSMImplBase::disableProxy");
  QUORVEL_DEBUG(getLogger(), "disabling " << proxyData);
  if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull()) {
    proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  }
  proxyData.setProxyActive(false);
  const auto leg = m_callLegHash.find(proxyData);
  if (leg != m_callLegHash.end()) {
    const CallLegWrapperPtr wrapper = leg->second;
    wrapper->processEvent(ProxyDisabledEvent(proxyData));
    QUORVEL_DEBUG(getLogger(), "erasing " << proxyData << " from the CallLegHash");
    m_callLegHash.erase(leg);
    // Stopped only when this is the last reference to the wrapper; if something else still holds
    // it, the leg is left running.
    if (wrapper.unique()) wrapper->stop();
    terminateCallIfRequired();
    return;
  }
  const auto found = m_establishProxyHash.find(proxyData);
  if (found != m_establishProxyHash.end()) {
    EstablishPtr establish = found->second;
    if (establish.isNull()) {
      assertion(false, "! pEstablish.isNull()", __LINE__);
      return;
    }
    establish->processEvent(ProxyDisabledEvent(proxyData));
    // Erased by key and not through the iterator found above, because the establishment may have
    // changed the table while handling the event, for example through establishProxyDisabled().
    m_establishProxyHash.erase(proxyData);
    if (!newEstablishState(establish)) {
      QUORVEL_ERROR(getLogger(), "newEstablishState failed. caller = disableProxy()");
    }
    return;
  }
  QUORVEL_DEBUG(getLogger(), "did not find the proxy data in the Establish hash : " << proxyData);
  for (const auto& entry : m_establishProxyHash) QUORVEL_DEBUG(getLogger(), entry.first);
}

void CallSMImplBase::establishProxyDisabled(const CallSMProxyData& proxyData) {
  m_establishProxyHash.erase(proxyData);
  if (m_pCallEngine != nullptr) m_pCallEngine->cleanupCall(m_strName.c_str());
}

// Files the new proxy under the establishment that asked for it, which is how the plug-in's
// reports find their way back there. The establishment must already be in its table, and
// establishNewOutLeg() sees to that before initializing it.
CallOutInterface* CallSMImplBase::newCallOutProxy(const CallSMProxyData& establishProxyData,
                                                  CallSMProxyData& outProxyData) {
  TraceScope trace(getLogger(), "CallSMImplBase::newCallOutProxy");
  const auto establish = m_establishOutLegHash.find(establishProxyData);
  if (establish == m_establishOutLegHash.end()) {
    QUORVEL_ERROR(getLogger(), "did not find the EstablishOutLegSM in the hash");
    return nullptr;
  }
  if (m_pCallOutProxyFactory == nullptr) return nullptr;
  // Held by a smart pointer until it is filed, so a proxy that cannot be filed is destroyed. On
  // success the caller becomes the owner.
  std::unique_ptr<CallOutInterface> proxy(m_pCallOutProxyFactory->newCallOutProxy(m_strName.c_str(), outProxyData));
  if (proxy == nullptr) return nullptr;
  QUORVEL_DEBUG(getLogger(), outProxyData << " is a CallOut proxy");
  if (!m_establishProxyHash.emplace(outProxyData, establish->second).second) {
    assertion(false,
              "m_establishProxyHash. insert(make_pair(out_proxyData, establishOutLegIter->second)). second == true",
              __LINE__);
    return nullptr;
  }
  return proxy.release();
}

// Works like newCallOutProxy(), with the session's proxy data filed so that routing events reach
// the establishment. A missing factory is treated as a failure to get a session.
RoutingEngineSession* CallSMImplBase::newRoutingSession(const CallSMProxyData& establishProxyData,
                                                        const CallInfo& callInfo, const CallLegInfoVector& inLegs,
                                                        CallSMProxyData& outProxyData) {
  TraceScope trace(getLogger(), "CallSMImplBase::newRoutingSession");
  const auto establish = m_establishOutLegHash.find(establishProxyData);
  if (establish == m_establishOutLegHash.end()) {
    QUORVEL_ERROR(getLogger(), "did not find the EstablishOutLegSM in the hash");
    return nullptr;
  }
  std::unique_ptr<RoutingEngineSession> session(
      m_pRoutingSessionFactory != nullptr
          ? m_pRoutingSessionFactory->newSession(m_strName.c_str(), callInfo, inLegs, m_strCallId.c_str(), outProxyData)
          : nullptr);
  if (session == nullptr) {
    QUORVEL_ERROR(getLogger(), "failed to get a routing session");
    return nullptr;
  }
  QUORVEL_DEBUG(getLogger(), outProxyData << " is a routing proxy");
  if (!m_establishProxyHash.emplace(outProxyData, establish->second).second) {
    assertion(false,
              "m_establishProxyHash. insert(make_pair(out_proxyData, establishOutLegIter->second)). second == true",
              __LINE__);
    return nullptr;
  }
  return session.release();
}

// Turns a timer's data into an event addressed to whoever the timer was set for. False means that
// the data had the wrong type or no destination; once the event has been passed on the result is
// true, whatever its handling returned.
bool CallSMImplBase::processTimeout(const ACE_Time_Value& time, const TimeoutData* data) {
  const auto* state = QUORVEL_DYNCAST_ASSERT(const GWTimeoutState, data);
  if (state == nullptr) return false;
  const Fallible<CallSMProxyData> destination = state->getProxyData();
  if (!destination.valid()) {
    QUORVEL_ERROR(getLogger(), "can't determine the destination for a timeout. ignoring");
    return false;
  }
  processEvent(TmoutEvent(time, data, destination));
  return true;
}

// Sent without a destination, so processEvent() leads it to stop_i().
void CallSMImplBase::stop() { processEvent(EventImpl(CallEngineEvent::STOP)); }

namespace {

// A constant, so that the build lists it: the base makes the logger.
constexpr char kCallSMLoggerName[] = "quorvel.gw.CallSM";

}  // namespace

CallSM::CallSM() : CallSMImplBase(kCallSMLoggerName) { TraceScope trace(getLogger(), "CallSM ctor"); }

CallSM::~CallSM() { TraceScope trace(getLogger(), "CallSM dtor"); }

}  // namespace Quorvel::GW
