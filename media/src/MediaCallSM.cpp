/*
 * Runs the media of one call as a table of endpoints that refer to each other by index.
 * addEndpoint registers an endpoint, links it to its peers and passes on the peer data they have
 * already published. Later events enter through processEvent or processTimeout, are matched to an
 * endpoint by proxy, and reports such as rxStarted and txStopped wake the peers on the other side.
 * Indices are stored in many lists, so an entry leaves the table only when its own addition fails
 * or in reset. initialize must come before the first endpoint, and reset ends the call.
 */
#include <quorvel/MediaCallSM>

#include <algorithm>
#include <memory>
#include <typeinfo>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/GlobalConfig>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallSMEndpoint>
#include <quorvel/MediaEndpointSMState>
#include <quorvel/MediaEngineEndpointNoT>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/MediaEngineNotificationEvent>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/OS>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/ROConfiguration>
#include <quorvel/RedirectRxEndpointSpec>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(callSMLogger, "quorvel.media.CallSM")

namespace {

// The fork step of updatePeerInfoSndRecv runs again for each new send-receive endpoint and would
// otherwise enter the same consumer repeatedly, which would then get each event more than once.
void appendUnique(std::vector<unsigned int>& list, unsigned int index) {
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

std::string joined(const std::vector<unsigned int>& list) {
  std::string text;
  for (unsigned int index : list) {
    if (!text.empty()) text += ' ';
    text += std::to_string(index);
  }
  return text;
}

}  // namespace

MediaCallSM::MediaCallSM() : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(callSMLogger())) {
  QUORVEL_TRACE(getLogger(), "MediaCallSM ctor");
}

MediaCallSM::~MediaCallSM() { QUORVEL_TRACE(getLogger(), "MediaCallSM dtor"); }

// Reports a failed condition and hands it back, so that callers can log and branch in one
// expression. The line is a parameter because __LINE__ used here would name this method instead of
// the caller.
bool MediaCallSM::assertion(bool condition, const char* text, int line) const {
  if (!condition) Assertion::report(text, getLogger(), QUORVEL_FILE, line);
  return condition;
}

bool MediaCallSM::initialize(const char* name, LimitedObjPtr<MediaCallSMTask> task) {
  getLogger().clearLoggingIds();
  getLogger().logCallId(name);
  TraceScope trace(getLogger(), "MediaCallSM::initialize");
  // Leftover endpoints are reported but do not stop the new call; reset is what empties the
  // vector.
  assertion(m_endpointVector.empty(), "m_endpointVector.empty()", __LINE__);
  m_strName = name;
  m_pMediaTask = task;
  // Checked before getConfig, which reads the configuration through the task.
  if (!assertion(!m_pMediaTask.isNull(), "! m_pMediaTask.isNull()", __LINE__)) return false;
  // Without the parameter a transmit side waits until one of its sources has started receiving;
  // see onePlusRxStarted.
  if (!getConfig().getBoolParameter("quorvel.media.CallSM.txDontWaitForPeer", m_bTxDontWaitForPeer)) {
    m_bTxDontWaitForPeer = false;
  }
  return true;
}

// Takes ownership of callback and engineEndpoint at once, so the early returns free both. If
// initialization or binding fails, the callback is kept under the caller's proxy in
// m_refusedProxyHash, and later requests through that proxy are answered with a failure. On
// success both proxies lead to the same endpoint.
bool MediaCallSM::addEndpoint(const TaskObjectProxyData<MediaCallSM>& callerProxy, MediaEndpointCallback* callback,
                              const TaskObjectProxyData<MediaCallSM>& engineCallbackProxy,
                              MediaEngineEndpointNoT* engineEndpoint, MediaEngineGetEndpointImpl* engine,
                              const char* eptId) {
  TraceScope trace(getLogger(), "MediaCallSM::addEndpoint");
  std::unique_ptr<MediaEndpointCallback> ownedCallback(callback);
  std::unique_ptr<MediaEngineEndpointNoT> ownedEngineEndpoint(engineEndpoint);
  if (!assertion(callback != nullptr, "! pEndpointCallback.isNull()", __LINE__) ||
      !assertion(engineEndpoint != nullptr, "! pEngineEndpoint.isNull()", __LINE__) ||
      !assertion(!m_pMediaTask.isNull(), "! m_pMediaTask.isNull()", __LINE__)) {
    return false;
  }
  EndpointPtr pEndpoint = m_pMediaTask->endpointPoolGet();
  if (!assertion(!pEndpoint.isNull(), "! pEndpoint.isNull()", __LINE__)) return false;

  std::vector<unsigned int>& engineEndpoints = m_engineDataHash[engine];
  // The number of endpoints before the insertion is the index the new one will get: with 0 and 1
  // present it is 2. The endpoint is told its index before it stands in the vector, so nothing may
  // be inserted in between.
  const unsigned int index = numEndpoint();
  // Fetched while engineEndpoint is still held here, because bindPeers needs the spec after the
  // pointer has been handed over.
  const LimitedObjPtr<MediaEndpointSpec> pSpec = engineEndpoint->getEptSpec();
  const MediaEndpointSM::CallbackPtr pCallback(ownedCallback.release());
  const MediaEndpointSM::EngineEndpointPtr pEngineEndpoint(ownedEngineEndpoint.release());
  if (!pEndpoint->initialize(getName(), index, eptId, callerProxy, engine, this, pCallback, pEngineEndpoint,
                             m_pMediaTask->getTimerScheduler())) {
    QUORVEL_ERROR(getLogger(), "failed to initialize endpoint");
    discardEndpoint(pEndpoint);
    m_refusedProxyHash[callerProxy] = pCallback;
    return false;
  }
  // Both tables must hold the endpoint before bindPeers runs: it looks endpoints up by index and
  // compares engines through m_engineDataHash.
  engineEndpoints.push_back(index);
  m_endpointVector.push_back(pEndpoint);
  if (!bindPeers(index, pSpec.get())) {
    // Half registered, it would never be final and would hold up the call.
    m_endpointVector.pop_back();
    m_engineDataHash[engine].pop_back();
    discardEndpoint(pEndpoint);
    m_refusedProxyHash[callerProxy] = pCallback;
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "caller proxy : container=" << callerProxy.getObjContainer().get()
                                                         << ",id=" << callerProxy.getProxyID());
  // Entered only after binding has succeeded, so no proxy leads to an endpoint that went back to
  // the pool.
  m_proxyHash[callerProxy] = pEndpoint;
  m_proxyHash[engineCallbackProxy] = pEndpoint;
  return sendPeerDataNewEndpoint(*pEndpoint);
}

// Ends an endpoint that did not become part of the call and returns it to the pool. The kill comes
// first, since an endpoint that is not final is reported and kept out of the pool. The event
// bypasses endpointProcessEvent, because m_uiNumEptInFinalState counts registered endpoints only.
void MediaCallSM::discardEndpoint(EndpointPtr& pEndpoint) {
  pEndpoint->processEvent(MediaEventWithDirImpl(MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION));
  if (!assertion(pEndpoint->isInFinalState(), "pEndpoint->isInFinalState()", __LINE__)) return;
  pEndpoint->reset();
  m_pMediaTask->endpointPoolTakeBack(pEndpoint);
}

// Picks the linking rule by endpoint type. A redirect or fork takes its target id from the spec,
// and the id must be stored before the update call, which searches by it. A send-receive endpoint
// has no target, so its spec is not looked at.
bool MediaCallSM::bindPeers(unsigned int index, const MediaEndpointSpec* pSpec) {
  MediaCallSMEndpoint& endpoint = *m_endpointVector[index];
  switch (endpoint.getEptType()) {
    case MediaEndpointSpec::eSND_RECV:
      return updatePeerInfoSndRecv(index);
    case MediaEndpointSpec::eREDIRECT_RX: {
      if (!assertion(pSpec != nullptr, "! pSpec.isNull()", __LINE__)) return false;
      const auto* pRedirect = QUORVEL_DYNCAST_ASSERT(const RedirectRxEndpointSpec, pSpec);
      if (pRedirect == nullptr) return false;
      endpoint.m_targetEptId = std::string(pRedirect->getTargetEptId());
      return updatePeerInfoRedirect(index);
    }
    case MediaEndpointSpec::eFORK_TX: {
      if (!assertion(pSpec != nullptr, "! pSpec.isNull()", __LINE__)) return false;
      const auto* pFork = QUORVEL_DYNCAST_ASSERT(const ForkTxEndpointSpec, pSpec);
      if (pFork == nullptr) return false;
      endpoint.m_targetEptId = std::string(pFork->getTargetEptId());
      return updatePeerInfoFork(index);
    }
  }
  return assertion(false, "0", __LINE__);
}

// Links a new send-receive endpoint in two passes. The first makes it a mutual peer of the other
// send-receive endpoints: with 0 and 1 present, a new 2 gets {0, 1} in both directions, and 0 and
// 1 each gain 2. The second attaches forks and redirects and must follow, because a fork copies a
// list that the first pass has just extended.
bool MediaCallSM::updatePeerInfoSndRecv(unsigned int in_newEptId) {
  TraceScope trace(getLogger(), "MediaCallSM::updatePeerInfoSndRecv");
  QUORVEL_DEBUG(getLogger(), "ept-id=" << in_newEptId);
  const unsigned int uiNumEpt = numEndpoint();
  if (!assertion(in_newEptId < uiNumEpt, "in_newEptId < uiNumEpt", __LINE__)) return false;
  const EndpointPtr pNewEpt = m_endpointVector[in_newEptId];
  if (!assertion(!pNewEpt.isNull(), "! pNewEpt.isNull()", __LINE__) ||
      !assertion(pNewEpt->getEptType() == MediaEndpointSpec::eSND_RECV,
                 "pNewEpt->getEptType() == MediaEndpointSpec::eSND_RECV", __LINE__)) {
    return false;
  }
  for (unsigned int i = 0; i < uiNumEpt; ++i) {
    const EndpointPtr& pEpt = m_endpointVector[i];
    if (i == in_newEptId || pEpt.isNull() || pEpt->getEptType() != MediaEndpointSpec::eSND_RECV) continue;
    QUORVEL_DEBUG(getLogger(), "MediaCallSM::updatePeerInfoSndRecv : ept" << i << " is a peer of the new Tx");
    // m_vTxPeerIndex names the endpoints whose receive side feeds this transmit side;
    // m_vRxPeerIndex names those whose transmit side consumes what this one receives. Each link is
    // entered at both ends, since starts are announced to the consumers and stops to the sources.
    pNewEpt->m_vTxPeerIndex.push_back(i);
    QUORVEL_DEBUG(getLogger(), "MediaCallSM::updatePeerInfoSndRecv : ept" << i << " is a peer of the new Rx");
    pNewEpt->m_vRxPeerIndex.push_back(i);
    pEpt->m_vTxPeerIndex.push_back(in_newEptId);
    pEpt->m_vRxPeerIndex.push_back(in_newEptId);
  }
  for (unsigned int i = 0; i < uiNumEpt; ++i) {
    const EndpointPtr& pEpt = m_endpointVector[i];
    if (i == in_newEptId || pEpt.isNull()) continue;
    if (pEpt->getEptType() == MediaEndpointSpec::eFORK_TX) {
      // Only an unbound fork looks at the id, so the first endpoint with a matching id stays its
      // target.
      if (!pEpt->m_redirectForkIndex.valid() && pEpt->m_targetEptId.getConstRef() == pNewEpt->m_strEptId) {
        QUORVEL_DEBUG(getLogger(), "New ept " << in_newEptId << " is forked to ept " << i);
        pEpt->m_redirectForkIndex = in_newEptId;
      } else {
        QUORVEL_DEBUG(getLogger(), "New ept " << in_newEptId << " is NOT forked to ept " << i);
      }
      if (!pEpt->m_redirectForkIndex.valid()) continue;
      // A fork has the same sources as its target. The list is copied again even when the new
      // endpoint is not the target, as it may be a new source of it: if fork 2 targets 0 and 3
      // joins, the list of 0 grows from {1} to {1, 3}, and the fork must follow.
      pEpt->m_vTxPeerIndex = m_endpointVector[pEpt->m_redirectForkIndex.getValue()]->m_vTxPeerIndex;
      QUORVEL_DEBUG(getLogger(), "updated the peers of a eFORK_TX ept : " << joined(pEpt->m_vTxPeerIndex));
      // Its sources must know it, wherever it joined, or they would neither
      // wake its start nor wait for its stop.
      for (unsigned int peer : pEpt->m_vTxPeerIndex) {
        if (assertion(peer < uiNumEpt, "vPeerIndex[i] < m_endpointVector.size()", __LINE__)) {
          appendUnique(m_endpointVector[peer]->m_vRxPeerIndex, i);
        }
      }
    } else if (pEpt->getEptType() == MediaEndpointSpec::eREDIRECT_RX) {
      const bool byTarget =
          !pEpt->m_redirectForkIndex.valid() && pEpt->m_targetEptId.getConstRef() == pNewEpt->m_strEptId;
      // A redirect is fed by its target and also by each new send-receive endpoint of its own
      // engine, so it can gain several sources. m_redirectForkIndex keeps the first one.
      if (!byTarget && !eptsFromSameEngine(*pEpt, *pNewEpt)) continue;
      if (!pEpt->m_redirectForkIndex.valid()) pEpt->m_redirectForkIndex = in_newEptId;
      pEpt->m_vTxPeerIndex.push_back(in_newEptId);
      pNewEpt->m_vRxPeerIndex.push_back(i);
      QUORVEL_DEBUG(getLogger(), "updated the peers of a eREDIRECT_RX ept : " << joined(pEpt->m_vTxPeerIndex));
    }
  }
  return true;
}

// Links a new redirect to a target that is already in the call. With the target at 0 and the
// redirect at 2, endpoint 2 gets 0 as a source and 0 gets 2 as a consumer, so the redirect
// transmits what the target receives.
bool MediaCallSM::updatePeerInfoRedirect(unsigned int in_newEptId) {
  TraceScope trace(getLogger(), "MediaCallSM::updatePeerInfoRedirect");
  if (!assertion(in_newEptId < m_endpointVector.size(), "in_newEptId < m_endpointVector.size()", __LINE__)) {
    return false;
  }
  const EndpointPtr pNewEndpoint = m_endpointVector[in_newEptId];
  if (!assertion(!pNewEndpoint.isNull(), "! pNewEndpoint.isNull()", __LINE__) ||
      !assertion(pNewEndpoint->getEptType() == MediaEndpointSpec::eREDIRECT_RX,
                 "pNewEndpoint->getEptType() == MediaEndpointSpec::eREDIRECT_RX", __LINE__)) {
    return false;
  }
  assertion(!pNewEndpoint->m_redirectForkIndex.valid(), "! pNewEndpoint->m_redirectForkIndex.valid()", __LINE__);
  const int target = findEptIndex(pNewEndpoint->m_targetEptId.getConstRef());
  if (target < 0) return true;   // a send-receive endpoint binds it later
  pNewEndpoint->m_redirectForkIndex = static_cast<unsigned int>(target);
  pNewEndpoint->m_vTxPeerIndex.push_back(static_cast<unsigned int>(target));
  m_endpointVector[target]->m_vRxPeerIndex.push_back(in_newEptId);
  return true;
}

// Gives a new fork the sources of its target instead of linking it to the target itself. If 0 is
// fed by 1, fork 2 with target 0 gets source 1, and 1 gets consumer 2. The list is a copy, so
// updatePeerInfoSndRecv has to renew it when further sources join.
bool MediaCallSM::updatePeerInfoFork(unsigned int in_newEptId) {
  TraceScope trace(getLogger(), "MediaCallSM::updatePeerInfoFork");
  if (!assertion(in_newEptId < m_endpointVector.size(), "in_newEptId < m_endpointVector.size()", __LINE__)) {
    return false;
  }
  const EndpointPtr pNewEndpoint = m_endpointVector[in_newEptId];
  if (!assertion(!pNewEndpoint.isNull(), "! pNewEndpoint.isNull()", __LINE__) ||
      !assertion(pNewEndpoint->getEptType() == MediaEndpointSpec::eFORK_TX,
                 "pNewEndpoint->getEptType() == MediaEndpointSpec::eFORK_TX", __LINE__)) {
    return false;
  }
  assertion(!pNewEndpoint->m_redirectForkIndex.valid(), "! pNewEndpoint->m_redirectForkIndex.valid()", __LINE__);
  const int target = findEptIndex(pNewEndpoint->m_targetEptId.getConstRef());
  if (target < 0) return true;   // bound when its target arrives
  pNewEndpoint->m_redirectForkIndex = static_cast<unsigned int>(target);
  pNewEndpoint->m_vTxPeerIndex = m_endpointVector[target]->m_vTxPeerIndex;
  for (unsigned int peer : pNewEndpoint->m_vTxPeerIndex) {
    if (!assertion(peer < m_endpointVector.size(), "vPeerIndex[i] < m_endpointVector.size()", __LINE__)) {
      return false;
    }
    // No test for duplicates is needed: the index is new, so no other endpoint lists it yet.
    m_endpointVector[peer]->m_vRxPeerIndex.push_back(in_newEptId);
  }
  return true;
}

// Returns the first match in index order, or -1 for none; callers must test the sign before they
// convert the result to an unsigned index.
int MediaCallSM::findEptIndex(const std::string& eptId) const {
  for (unsigned int i = 0; i < numEndpoint(); ++i) {
    if (!m_endpointVector[i].isNull() && m_endpointVector[i]->m_strEptId == eptId) return static_cast<int>(i);
  }
  return -1;
}

// Searches the index of b in the list kept for the engine of a, so both endpoints must already be
// filed in m_engineDataHash.
bool MediaCallSM::eptsFromSameEngine(const MediaCallSMEndpoint& a, const MediaCallSMEndpoint& b) const {
  TraceScope trace(getLogger(), "MediaCallSM::eptsFromSameEngine");
  const auto found = m_engineDataHash.find(a.getEngine());
  if (!assertion(found != m_engineDataHash.end(), "found != m_engineDataHash.end()", __LINE__)) return false;
  const std::vector<unsigned int>& list = found->second;
  const bool same = std::find(list.begin(), list.end(), b.getEptIndex()) != list.end();
  QUORVEL_DEBUG(getLogger(), "Ept " << a.getEptIndex() << " and Ept " << b.getEptIndex()
                                    << (same ? " are from the same engine" : " are NOT from the same engine"));
  return same;
}

// Brings an endpoint that joins late up to date, since processSendPeerDataEvent reached only the
// peers linked at that time. Its receive side gets what its consumers published for TX, and its
// transmit side what its sources published for RX. A peer that has published nothing is skipped,
// and this does not count as a failure.
bool MediaCallSM::sendPeerDataNewEndpoint(const MediaCallSMEndpoint& newEndpoint) {
  TraceScope trace(getLogger(), "MediaCallSM::sendPeerDataNewEndpoint");
  MediaEngineGetEndpointImpl* engine = newEndpoint.getEngine();
  const auto deliver = [&](const std::vector<unsigned int>& peers, MediaEndpoint::Direction side,
                           MediaEndpoint::Direction published) {
    MediaEngineEndpointNoT* engineEndpoint = newEndpoint.getSM(side).getEngineEndpoint();
    for (unsigned int peer : peers) {
      if (!assertion(peer < m_endpointVector.size(), "m_scratchEptIdVector[i] < m_endpointVector.size()", __LINE__)) {
        continue;
      }
      const CloneableObjPtr<MediaPeerData> copy = m_endpointVector[peer]->getPeerData(published);
      if (!copy.isNull() && engineEndpoint != nullptr && engine != nullptr) {
        engine->sendPeerData(*engineEndpoint, side, *copy);
      }
    }
  };
  deliver(newEndpoint.m_vRxPeerIndex, MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION);
  deliver(newEndpoint.m_vTxPeerIndex, MediaEndpoint::TX_DIRECTION, MediaEndpoint::RX_DIRECTION);
  return true;
}

// An index off the table gives a null pointer, so the result must be tested before use.
MediaCallSM::EndpointPtr MediaCallSM::getEndpoint(unsigned int index) const {
  return index < m_endpointVector.size() ? m_endpointVector[index] : EndpointPtr();
}

bool MediaCallSM::processEvent(const MediaEvent& event) {
  TraceScope trace(getLogger(), "MediaCallSM::processEvent");
  QUORVEL_DEBUG(getLogger(), "MediaCallSM processing " << event);
  const auto* pProxyEvent = dynamic_cast<const ProxyMediaEvent*>(&event);
  // Comes before the final-state test, because the caller of a refused endpoint still needs its
  // status when the other endpoints have ended.
  if (pProxyEvent != nullptr && answerRefusedProxy(*pProxyEvent)) return true;
  if (allEndpointInFinalState()) {
    QUORVEL_DEBUG(getLogger(), "not processing event because all endpoints are in a final State");
    return true;
  }
  const bool result = pProxyEvent != nullptr ? processProxyEvent(*pProxyEvent) : processOtherEvent(event);
  // The early return above has ruled out that all were final before this event, so false is passed
  // as a known value.
  reportAllFinal(false);
  return result;
}

// Tells the task only about the change to all final. A caller that passes true, because they were
// final before its event, causes no second report.
void MediaCallSM::reportAllFinal(bool wasAllFinal) {
  if (!wasAllFinal && allEndpointInFinalState() && !m_pMediaTask.isNull()) m_pMediaTask->allEndpointInFinalState();
}

// Answers in place of an endpoint that was refused, so that its caller is not left waiting. A
// request for RXTX_DIRECTION is failed once for each side, receive first. False means that the
// proxy was not refused and normal processing should go on.
bool MediaCallSM::answerRefusedProxy(const ProxyMediaEvent& event) {
  const auto found = m_refusedProxyHash.find(event.getProxyData());
  if (found == m_refusedProxyHash.end()) return false;
  QUORVEL_DEBUG(getLogger(), event << " : the endpoint of this proxy was refused, failing the request");
  MediaEndpointCallback& callback = *found->second;
  const MediaEndpoint::Direction direction = event.getDirection();
  for (const MediaEndpoint::Direction side : {MediaEndpoint::RX_DIRECTION, MediaEndpoint::TX_DIRECTION}) {
    if (direction != side && direction != MediaEndpoint::RXTX_DIRECTION) continue;
    switch (event.getType()) {
      case MediaEvent::eCONFIGURE:
        callback.configureStatus(side, MediaEndpointCallback::EPT_OP_FAILED);
        break;
      case MediaEvent::eSTART_ENDPOINT:
        callback.startStatus(side, MediaEndpointCallback::EPT_OP_FAILED);
        break;
      case MediaEvent::eSTOP_ENDPOINT:
        callback.stopStatus(side, MediaEndpointCallback::EPT_OP_FAILED);
        break;
      case MediaEvent::eGET_CAPACITY:
        callback.getCapacityFailure(side);
        break;
      default:
        break;
    }
  }
  // callback refers to the object held by this entry, so the entry is erased only after the last
  // use of it.
  if (event.getType() == MediaEvent::eMEDIA_PROXY_DTOR) m_refusedProxyHash.erase(found);
  return true;
}

// Routes an event to the endpoint behind its proxy. Peer data is stored and forwarded without
// reaching that endpoint's state machine; a notification goes to the peers and then to the
// endpoint as well; other types go to the endpoint alone. An unknown proxy is logged and counts as
// handled.
bool MediaCallSM::processProxyEvent(const ProxyMediaEvent& event) {
  TraceScope trace(getLogger(), "MediaCallSM::processProxyEvent");
  const auto found = m_proxyHash.find(event.getProxyData());
  if (found == m_proxyHash.end()) {
    QUORVEL_WARN(getLogger(), event << " : invalid proxy data event. Ignoring");
    return true;
  }
  const EndpointPtr pEndpoint = found->second;
  switch (event.getType()) {
    case MediaEvent::eSEND_PEER_DATA: {
      const auto* pEvent = dynamic_cast<const PeerDataMediaEvent*>(&event);
      if (!assertion(pEvent != nullptr && pEvent->getPeerData() != nullptr, "pEvent != 0", __LINE__)) return false;
      return processSendPeerDataEvent(event.getDirection(), *pEvent->getPeerData(), *pEndpoint);
    }
    case MediaEvent::eNOTIFICATION: {
      const auto* pEvent = QUORVEL_DYNCAST_ASSERT(const MediaEngineNotificationEvent, &event);
      if (!assertion(pEvent != nullptr && pEvent->getNotification() != nullptr, "pEvent != 0", __LINE__)) {
        return false;
      }
      for (unsigned int peer : pEndpoint->getPeers(event.getDirection())) {
        if (!assertion(peer < m_endpointVector.size(), "m_scratchEptIdVector[i] < m_endpointVector.size()",
                       __LINE__)) {
          continue;
        }
        // A peer that cannot take the notification is logged, and the remaining peers still get
        // it.
        if (!m_endpointVector[peer]->forwardPeerEvent(event.getDirection(), *pEvent->getNotification())) {
          QUORVEL_ERROR(getLogger(), "MediaCallSM::processProxyEvent : notifyPeerEvent failed");
        }
      }
      break;
    }
    default:
      break;
  }
  return endpointProcessEvent(*pEndpoint, event);
}

bool MediaCallSM::processSendPeerDataEvent(MediaEndpoint::Direction direction, const MediaPeerData& peerData,
                                           MediaCallSMEndpoint& source) {
  TraceScope trace(getLogger(), "MediaCallSM::processSendPeerDataEvent");
  // Stored before it is forwarded, because sendPeerDataNewEndpoint reads it for endpoints that
  // join later. The clone is needed as the event owns its data only for as long as it lives.
  source.setPeerData(direction, peerData.clone());
  const MediaPeerData& kept = *source.getPeerData(direction);
  bool result = true;
  for (unsigned int peer : source.getPeers(direction)) {
    if (!assertion(peer < m_endpointVector.size(), "m_scratchEptIdVector[i] < m_endpointVector.size()", __LINE__)) {
      continue;
    }
    // The call stands to the left of &&, so one failing peer makes the result false without
    // keeping the data from the others.
    result = m_endpointVector[peer]->forwardPeerData(direction, kept) && result;
  }
  return result;
}

// Passes an event to a registered endpoint and raises m_uiNumEptInFinalState when the endpoint
// becomes final. One that is already final is skipped with true, so later events do not count it
// again. An event sent to a registered endpoint past this method leaves the count behind, which
// only reset can afford.
bool MediaCallSM::endpointProcessEvent(MediaCallSMEndpoint& endpoint, const MediaEvent& event) {
  TraceScope trace(getLogger(), "MediaCallSM::endpointProcessEvent");
  if (endpoint.isInFinalState()) return true;
  const bool result = endpoint.processEvent(event);
  if (endpoint.isInFinalState()) {
    QUORVEL_DEBUG(getLogger(), "endpoint has reached a final state");
    ++m_uiNumEptInFinalState;
  }
  assertion(m_uiNumEptInFinalState <= numEndpoint(), "m_uiNumEptInFinalState <= numEndpoint()", __LINE__);
  return result;
}

// Without a proxy there is no single endpoint to address, so only stop and kill, which concern the
// whole call, are passed on; other types are logged and dropped.
bool MediaCallSM::processOtherEvent(const MediaEvent& event) {
  TraceScope trace(getLogger(), "MediaCallSM::processOtherEvent");
  const MediaEvent::Type type = event.getType();
  if (type != MediaEvent::eSTOP && type != MediaEvent::eKILL) {
    QUORVEL_WARN(getLogger(), "Ignoring unexpected event " << event);
    return true;
  }
  for (const EndpointPtr& pEndpoint : m_endpointVector) {
    if (!endpointProcessEvent(*pEndpoint, event)) break;
  }
  return true;
}

// The timeout data is the endpoint state itself, and its state machine supplies the proxy and
// direction that turn the timeout into an ordinary proxy event. This path does not run through
// processEvent, so it notes whether all were final beforehand and reports the change itself.
bool MediaCallSM::processTimeout(const ACE_Time_Value& now, const TimeoutData* in_pTimeoutData) {
  TraceScope trace(getLogger(), "MediaCallSM::processTimeout");
  if (!assertion(in_pTimeoutData != nullptr, "in_pTimeoutData != 0", __LINE__)) return false;
  QUORVEL_DEBUG(getLogger(), "typeid(*in_pTimeoutData)=" << OS::typeIdName(typeid(*in_pTimeoutData).name()));
  const auto* pState = dynamic_cast<const MediaEndpointSMState*>(in_pTimeoutData);
  if (!assertion(pState != nullptr, "pState != 0", __LINE__)) return false;
  const MediaEndpointSM& sm = pState->getSM();
  const bool wasAllFinal = allEndpointInFinalState();
  const bool result =
      processProxyEvent(TimeoutProxyMediaEvent(now, in_pTimeoutData, sm.getDirection(), sm.getProxyData()));
  reportAllFinal(wasAllFinal);
  return result;
}

// Null means that the index is off the table or its slot is empty. This has been reported by then,
// under the line the caller passed in, so the caller only has to give up.
MediaCallSMEndpoint* MediaCallSM::checkedEndpoint(unsigned int in_uiEndpointIndex, int line) const {
  if (!assertion(in_uiEndpointIndex < numEndpoint(), "in_uiEndpointIndex < numEndpoint()", line)) return nullptr;
  MediaCallSMEndpoint* pEndpoint = m_endpointVector[in_uiEndpointIndex].get();
  if (!assertion(pEndpoint != nullptr, "! pEndpoint.isNull()", line)) return nullptr;
  return pEndpoint;
}

// Sends one event to each listed peer and returns false if an index is bad or a peer fails, but
// still serves the rest. A peer that is already final counts as a success.
bool MediaCallSM::sendToPeers(const std::vector<unsigned int>& peers, const MediaEvent& event) {
  bool result = true;
  // By position: the list may not move while its peers process the event,
  // but a copy would cost an allocation per call.
  for (std::size_t k = 0; k < peers.size(); ++k) {
    const unsigned int peer = peers[k];
    if (!assertion(peer < m_endpointVector.size(), "*eptIdIter < m_endpointVector.size()", __LINE__)) {
      result = false;
      continue;
    }
    result = endpointProcessEvent(*m_endpointVector[peer], event) && result;
  }
  return result;
}

// Sets the flag before waking the consumers, so that onePlusRxStarted already sees this source as
// started when they handle the event. If 0 feeds 1 and 2, the transmit sides of both get the
// event.
bool MediaCallSM::rxStarted(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::rxStarted");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  assertion(!pEndpoint->m_bRxStarted, "pEndpoint->m_bRxStarted == false", __LINE__);
  pEndpoint->m_bRxStarted = true;
  return sendToPeers(pEndpoint->m_vRxPeerIndex,
                     MediaEventWithDirImpl(MediaEvent::eONEPLUS_RX_STARTED, MediaEndpoint::TX_DIRECTION));
}

// Only clears the flag. From here this endpoint no longer counts as a started source in
// onePlusRxStarted; transmit sides already running are not told, which is the task of stopAllTx.
bool MediaCallSM::rxStopping(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::rxStopping");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  assertion(pEndpoint->m_bRxStarted, "pEndpoint->m_bRxStarted == true", __LINE__);
  pEndpoint->m_bRxStarted = false;
  return true;
}

// From here allTxStopped is false for the sources that list this endpoint as a consumer, and it
// stays so until txStopped sets the flag again.
bool MediaCallSM::txStarting(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::txStarting");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  assertion(pEndpoint->m_bTxStopped, "pEndpoint->m_bTxStopped == true", __LINE__);
  pEndpoint->m_bTxStopped = false;
  return true;
}

// Tells each source whose consumers have now all stopped. If 0 feeds 1 and 2, the stop of 1 sends
// nothing while 2 still runs, and the stop of 2 then sends eALL_TX_STOPPED to the receive side of
// 0. The flag is set before the loop because allTxStopped reads it.
bool MediaCallSM::txStopped(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::txStopped");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  assertion(!pEndpoint->m_bTxStopped, "pEndpoint->m_bTxStopped == false", __LINE__);
  pEndpoint->m_bTxStopped = true;
  const MediaEventWithDirImpl allStopped(MediaEvent::eALL_TX_STOPPED, MediaEndpoint::RX_DIRECTION);
  const std::vector<unsigned int>& sources = pEndpoint->m_vTxPeerIndex;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const unsigned int source = sources[k];
    if (!allTxStopped(source)) continue;
    // A source whose own request made this side end looks again itself.
    if (m_endpointVector[source]->getSM(MediaEndpoint::RX_DIRECTION).isProcessing()) continue;
    if (!endpointProcessEvent(*m_endpointVector[source], allStopped)) return false;
  }
  return true;
}

// An unknown or empty slot counts as stopped, so that nobody waits for an endpoint that cannot
// report.
bool MediaCallSM::isTxStopped(unsigned int in_uiEndpointIndex) const {
  return in_uiEndpointIndex >= m_endpointVector.size() || m_endpointVector[in_uiEndpointIndex].isNull() ||
         m_endpointVector[in_uiEndpointIndex]->m_bTxStopped;
}

// Looks at the transmit sides that consume this endpoint, not at its own. With no consumers the
// result is true: there is nothing to wait for. A bad index gives false, the same answer as a
// consumer that still runs.
bool MediaCallSM::allTxStopped(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::allTxStopped");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  for (unsigned int consumer : pEndpoint->m_vRxPeerIndex) {
    if (!assertion(consumer < numEndpoint(), "m_scratchEptIdVector[i] < numEndpoint()", __LINE__)) return false;
    if (!m_endpointVector[consumer]->m_bTxStopped) {
      QUORVEL_DEBUG(getLogger(), "allTxStopped result : false");
      return false;
    }
  }
  QUORVEL_DEBUG(getLogger(), "allTxStopped result : true");
  return true;
}

// Asks the consumers of this endpoint to stop transmitting. Their end is reported through
// txStopped, possibly while this call is still running; the isProcessing test there then spares
// the source a nested event, so the source has to check allTxStopped itself afterwards.
bool MediaCallSM::stopAllTx(unsigned int in_uiEndpointIndex) {
  TraceScope trace(getLogger(), "MediaCallSM::stopAllTx");
  MediaCallSMEndpoint* pEndpoint = checkedEndpoint(in_uiEndpointIndex, __LINE__);
  if (pEndpoint == nullptr) return false;
  return sendToPeers(pEndpoint->m_vRxPeerIndex,
                     MediaEventWithDirImpl(MediaEvent::ePEER_STOP_TXENDPOINT, MediaEndpoint::TX_DIRECTION));
}

// Tells whether a transmit side may go ahead. One started source is enough: with sources {0, 2}
// and only 2 receiving, the result is true. If m_bTxDontWaitForPeer is set, the result is true
// before the index or the sources are looked at.
bool MediaCallSM::onePlusRxStarted(unsigned int in_uiEndpointIndex) {
  if (m_bTxDontWaitForPeer) return true;
  if (!assertion(in_uiEndpointIndex < m_endpointVector.size(), "in_uiEndpointIndex < m_endpointVector.size()",
                 __LINE__)) {
    return false;
  }
  const std::vector<unsigned int>& sources = m_endpointVector[in_uiEndpointIndex]->m_vTxPeerIndex;
  if (sources.empty()) {
    QUORVEL_DEBUG(getLogger(), "onePlusRxStarted is false because this Tx endpoint has no peers");
    return false;
  }
  for (unsigned int source : sources) {
    if (!assertion(source < numEndpoint(), "m_scratchEptIdVector[i] < numEndpoint()", __LINE__)) return false;
    if (m_endpointVector[source]->m_bRxStarted) return true;
  }
  return false;
}

// Copies the data of each endpoint to the same position in the output, so the peer indices inside
// the copies stay valid there. Flags that change afterwards do not show in the copy.
bool MediaCallSM::initMediaCallData(MediaCallData& data) const {
  TraceScope trace(getLogger(), "MediaCallSM::initMediaCallData");
  data.m_vEptData.resize(numEndpoint());
  for (unsigned int i = 0; i < numEndpoint(); ++i) data.m_vEptData[i] = *m_endpointVector[i];
  return true;
}

// Falls back to the global configuration when the task or its cache is null, since a reference has
// to be returned; the failed expectation is reported but does not stop the caller.
const ROConfiguration& MediaCallSM::getConfig() const {
  const ROConfiguration* config = m_pMediaTask.isNull() ? nullptr : m_pMediaTask->getConfigCache();
  if (config != nullptr) return *config;
  Assertion::report("! m_pMediaTask->m_hConfigCache.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  return *GlobalConfig::getInstance();
}

void MediaCallSM::logAdditionalDebugInfo() const {
  if (!assertion(!m_pMediaTask.isNull(), "!m_pMediaTask.isNull()", __LINE__)) return;
  const Logger& logger = MediaEndpointSM::getBug1022Logger();
  // Leaves before the task is written out when debug output is off.
  if (!logger.isEnabledFor(DEBUG)) return;
  QUORVEL_DEBUG(logger, "Additionnal debug information:" << *m_pMediaTask);
}

std::ostream& MediaCallSM::write(std::ostream& os) const {
  // The flag is turned into 1 or 0 by hand, so the text does not depend on the stream's boolalpha
  // setting.
  os << "MediaCallSM for call-id=" << m_strName << ",m_bTxDontWaitForPeer=" << (m_bTxDontWaitForPeer ? 1 : 0)
     << ",m_uiNumEptInFinalState=" << m_uiNumEptInFinalState;
  for (unsigned int i = 0; i < numEndpoint(); ++i) {
    if (!assertion(!m_endpointVector[i].isNull(), "!(m_endpointVector[i]).isNull()", __LINE__)) continue;
    os << ",endpoint " << i << ":" << *m_endpointVector[i];
  }
  return os;
}

// Ends the call and puts the machine back to a state in which initialize can be called again.
// Remaining endpoints are killed directly instead of through endpointProcessEvent, so the
// final-state count does not follow and is simply set to 0 at the end.
void MediaCallSM::reset() {
  TraceScope trace(getLogger(), "MediaCallSM::reset");
  m_strName.clear();
  m_engineDataHash.clear();
  // Emptied before the endpoints go back to the pool, so that no proxy still leads to one that may
  // serve another call.
  m_proxyHash.clear();
  m_refusedProxyHash.clear();
  // All are killed before any is given back: an ending transmit side
  // still tells the receive sides that feed it.
  for (EndpointPtr& pEndpoint : m_endpointVector) {
    if (!pEndpoint->isInFinalState()) {
      pEndpoint->processEvent(MediaEventWithDirImpl(MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION));
      assertion(pEndpoint->isInFinalState(), "(*eptIter)->isInFinalState()", __LINE__);
    }
  }
  for (EndpointPtr& pEndpoint : m_endpointVector) {
    pEndpoint->reset();
    assertion(m_pMediaTask->endpointPoolTakeBack(pEndpoint), "endpointPoolTakeBack(*eptIter)", __LINE__);
  }
  m_endpointVector.clear();
  // Dropped only now, because the loop above needs the task to take the endpoints back.
  m_pMediaTask = nullptr;
  getLogger().clearLoggingIds();
  m_uiNumEptInFinalState = 0;
}

}  // namespace Quorvel
