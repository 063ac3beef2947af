// The transmit side of a PSTN media endpoint.
#include <typeinfo>

#include <quorvel/Assertion>
#include <quorvel/CTBusPeerData>
#include <quorvel/DynCastAssert>
#include <quorvel/MediaCallDataEventImpl>
#include <quorvel/OS>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/TraceScope>

#include "PSTNMediaEptSMStates.h"
#include "PSTNMediaEventKinds.h"

namespace Quorvel {

using namespace PSTNMediaEventKinds;

namespace {

using TxStatePtr = PSTNMediaEptSM::DirSM::StatePtr;

// The result is what the callback returned, not `ok`: a handler that reports a failed start can
// still return true for the event.
bool txStartStatus(PSTNMediaEptSM::DirSM& dirSM, bool ok) {
  return dirSM.callback()->startStatus(MediaEndpoint::TX_DIRECTION,
                                       ok ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
}

// As with txStartStatus, the result tells how the notification went, not whether the stop
// succeeded.
bool txStopStatus(PSTNMediaEptSM::DirSM& dirSM, bool ok) {
  return dirSM.callback()->stopStatus(MediaEndpoint::TX_DIRECTION,
                                      ok ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
}

// Asks the device to stop playing; the answer comes through the engine.
bool stopPlayback(PSTNMediaEptSM::DirSM& dirSM) {
  return dirSM.inMemoryDevice()->stopPlayback(
      dirSM.engine().getInMemoryMediaDeviceCallback(dirSM.eptProxyData(), MediaEndpoint::TX_DIRECTION));
}

// A request to stop streaming: its status callback is kept for the answer.
const InMemoryStopStreamingEvent* takeStopRequest(PSTNMediaEptSM::DirSM& dirSM, const CloneableEvent& event) {
  const CloneableEvent* pInMemoryEvent = &event;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const InMemoryStopStreamingEvent, pInMemoryEvent);
  // Replaced only when the cast succeeds, so an event of the wrong type leaves the earlier
  // callback in place.
  if (request != nullptr) dirSM.m_pInMemoryDevCallback = request->getOpStatusCallback();
  return request;
}

// Gives null when the event's kind says start but its type does not match, so callers check the
// result before using it.
const InMemoryStartStreamingEvent* asStartRequest(const CloneableEvent& event) {
  const CloneableEvent* pInMemoryEvent = &event;
  return QUORVEL_DYNCAST_ASSERT(const InMemoryStartStreamingEvent, pInMemoryEvent);
}

}  // namespace

// Two paths lead out of STOPPED. If the endpoint starts first, it listens to the CT bus. If
// streaming starts first, FAKE_STREAMING_STARTED holds the audio until the endpoint starts, and
// then STREAMING_EPT_STARTED plays it. From there a stop of the endpoint ends in
// FAKE_STREAMING_STARTED again, and a stop of the stream in FAKE_EPT_STARTED, each after a state
// that waits for the device.
PSTNMediaEptSM::TxSM::TxSM(PSTNMediaEptSM& eptSM) : DirSM(eptSM, MediaEndpoint::TX_DIRECTION) {
  addState("STOPPED", TxStatePtr(new TxStoppedState(*this)));
  addState("LISTENING_CTBUS", TxStatePtr(new TxListeningCTBusState(*this)));
  addState("FAKE_STREAMING_STARTED", TxStatePtr(new TxFakeStreamingStartedState(*this)));
  addState("STREAMING_EPT_STARTED", TxStatePtr(new TxStreamingEptStartedState(*this)));
  addState("STREAMING_STOPPING_EPT_STOPPING", TxStatePtr(new TxStreamingStoppingEptStoppingState(*this)));
  addState("STREAMING_STOPPING_EPT_STARTED", TxStatePtr(new TxStreamingStoppingEptStartedState(*this)));
  addState("FAKE_EPT_STARTED", TxStatePtr(new TxFakeEptStartedState(*this)));
  addState("STREAMING_STOPPING_OOS", TxStatePtr(new TxStreamingStoppingOOSState(*this)));
  addFinalState("OUT_OF_SERVICE", TxStatePtr(new OutOfServiceState(*this)));
}

// The pending audio belongs to the transmit side alone, so it is cleared here in addition to what
// the base resets.
void PSTNMediaEptSM::TxSM::reset() {
  DirSM::reset();
  m_pInMemAudioCallback = AudioCallbackPtr();
}

// Peer data ends here whatever its type and never reaches a state; only a missing payload makes
// the event fail. The peer's timeslot is not taken from this event: startListening looks it up in
// the call data when the endpoint starts.
bool PSTNMediaEptSM::TxSM::processEvent(const CloneableEvent& event) {
  const TraceScope trace(getLogger(), "TxSM::processEvent");
  QUORVEL_DEBUG(getLogger(), "Event typeid name : " << OS::typeIdName(typeid(event).name()));
  const auto* pPeerDataEvent = dynamic_cast<const PeerDataMediaEvent*>(&event);
  if (pPeerDataEvent == nullptr) return DirSM::processEvent(event);
  const MediaPeerData* peerData = pPeerDataEvent->getPeerData();
  if (peerData == nullptr) {
    Assertion::report("! pPeerDataEvent->m_pPeerData.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (dynamic_cast<const CTBusPeerData*>(peerData) == nullptr) {
    QUORVEL_DEBUG(getLogger(), "Ignored Peer data type : " << OS::typeIdName(typeid(*peerData).name()));
  }
  return true;
}

// A stream stopped before its endpoint started leaves audio that was never played. Dropping it on
// entry keeps it from outliving the stream.
void PSTNMediaEptSM::TxStoppedState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  m_txSM.m_pInMemAudioCallback = AudioCallbackPtr();
  nextStateName = getName();
}

bool PSTNMediaEptSM::TxStoppedState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxStoppedState::processEvent_i");
  nextStateName = getName();
  // This only logs; the event is handled in the same way whether or not peer data was sent.
  if (!m_dirSM.m_bInMemoryPeerDataSent) {
    QUORVEL_DEBUG(m_dirSM.getLogger(), "No InMemoryPeerData was sent. Potential Deadlock");
  }
  if (isMediaEvent(event, MediaEvent::eSTART_ENDPOINT)) return startListening(event, nextStateName);
  // The endpoint is already stopped, so a further stop is confirmed and changes nothing.
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) return txStopStatus(m_dirSM, true);
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTART_STREAMING)) {
    const InMemoryStartStreamingEvent* request = asStartRequest(event);
    if (request == nullptr) return false;
    // The audio is only remembered: no device is acquired and nothing plays until the endpoint
    // starts. The requester is told of success right away, so a later playback failure is reported
    // through the endpoint's start status.
    m_txSM.m_pInMemAudioCallback = request->getAudioCallback();
    m_dirSM.m_pInMemoryDevCallback = request->getOpStatusCallback();
    nextStateName = "FAKE_STREAMING_STARTED";
    return m_dirSM.notifyInMemoryOpSuccess();
  }
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTOP_STREAMING)) {
    // With no stream running there is nothing to stop, so the request is confirmed at once. The &&
    // withholds that answer when the event has the wrong type and no callback was taken from it.
    return takeStopRequest(m_dirSM, event) != nullptr && m_dirSM.notifyInMemoryOpSuccess();
  }
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::TxStoppedState::startListening(const CloneableEvent& event, std::string& nextStateName) {
  const CloneableEvent* pMediaEvent = &event;
  const auto* pCallDataEvent = QUORVEL_DYNCAST_ASSERT(const MediaCallDataEventImpl, pMediaEvent);
  if (pCallDataEvent == nullptr) return false;
  // The zero is just an initial value, not a fallback: the variable is used only after the lookup
  // has succeeded.
  unsigned long ulTimeslot = 0;
  if (!CTBusPeerData::getStartedRxPeerTimeslot(m_dirSM.eptIndex(), pCallDataEvent->getMediaCallData(), ulTimeslot)) {
    Assertion::report("CTBusPeerData:: getStartedRxPeerTimeslot(m_dirSM.m_eptSM.getIndex(), "
                      "pCallDataEvent->m_mediaCallData, ulTimeslot)",
                      m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  PSTNMediaEngineImpl::CTBusDeviceHandle& device = m_dirSM.ctBusDevice();
  if (device.isNull()) {
    Assertion::report("! m_dirSM.m_eptSM. m_hCTBusDevice.isNull()", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // If the device refuses, nextStateName still holds STOPPED from the caller, the start is
  // reported as failed, and the endpoint can be started again.
  const bool listening = device->listen(ulTimeslot);
  if (listening) {
    nextStateName = "LISTENING_CTBUS";
    QUORVEL_DEBUG(m_dirSM.getLogger(), "PSTNMediaEndPoint success listen to timeslot " << ulTimeslot);
  } else {
    QUORVEL_ERROR(m_dirSM.getLogger(), "PSTNMediaEndPoint failed to listen to timeslot " << ulTimeslot);
  }
  return txStartStatus(m_dirSM, listening);
}

bool PSTNMediaEptSM::TxListeningCTBusState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxListeningCTBusState::processEvent_i");
  nextStateName = getName();
  PSTNMediaEngineImpl::CTBusDeviceHandle& device = m_dirSM.ctBusDevice();
  // Both cases below call unlisten on the device, so the handle is checked once for the two of
  // them.
  if (device.isNull()) {
    Assertion::report("! m_dirSM.m_eptSM.m_hCTBusDevice.isNull()", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    // STOPPED is named only after the device has let go of the timeslot. If unlisten fails, the
    // state stays LISTENING_CTBUS, which still matches the device, and the stop is reported as
    // failed.
    const bool unlistened = device->unlisten();
    if (unlistened) nextStateName = "STOPPED";
    return txStopStatus(m_dirSM, unlistened);
  }
  // A stop or kill sends no stop status; the outcome of unlisten is returned as the handler's own
  // result.
  if (isStopOrKill(event)) {
    const bool unlistened = device->unlisten();
    if (unlistened) nextStateName = "OUT_OF_SERVICE";
    return unlistened;
  }
  // A start of streaming has no case here and is queued. Once an eSTOP_ENDPOINT has led to
  // STOPPED, it is offered again and leads to FAKE_STREAMING_STARTED.
  return unprocessedEvent(event, nextStateName);
}

// Entered in two ways: from STOPPED with audio waiting to be played, or after the endpoint was
// stopped during playback, when the audio is already used up. startPlayback tells them apart by
// the stored callback.
bool PSTNMediaEptSM::TxFakeStreamingStartedState::processEvent_i(const CloneableEvent& event,
                                                                 std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxFakeStreamingStartedState::processEvent_i");
  nextStateName = getName();
  if (isMediaEvent(event, MediaEvent::eSTART_ENDPOINT)) return startPlayback(nextStateName);
  // The endpoint has not started, so the stop is logged and not queued. If queued, it would be
  // offered again after the next start and end the playback just begun.
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) return m_dirSM.logUnexpectedEvent(event, getName());
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTOP_STREAMING)) {
    const CloneableEvent* pStopStreamingEvent = &event;
    // The type is checked before takeStopRequest, so its result needs no check further down.
    if (dynamic_cast<const InMemoryStopStreamingEvent*>(pStopStreamingEvent) == nullptr) {
      Assertion::report("pStopStreamingEvent != 0", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    takeStopRequest(m_dirSM, event);
    nextStateName = "STOPPED";
    return m_dirSM.notifyInMemoryOpSuccess();
  }
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

// The streaming request was answered already; the start is answered here.
// After a stop of the endpoint during playback nothing is left to play: the
// start fails rather than staying unanswered.
bool PSTNMediaEptSM::TxFakeStreamingStartedState::startPlayback(std::string& nextStateName) {
  if (m_txSM.m_pInMemAudioCallback.isNull()) {
    QUORVEL_ERROR(m_dirSM.getLogger(), "no in-memory audio to play : the stream was stopped with the endpoint");
    return txStartStatus(m_dirSM, false);
  }
  // The && order is needed: inMemoryDevice() is dereferenced only after it has been acquired.
  const bool ok = m_dirSM.acquireInMemoryDevice() &&
                  m_dirSM.inMemoryDevice()->startPlayback(m_txSM.m_pInMemAudioCallback, nullptr);
  // The audio is good for one attempt, whether or not playback began. For example, after start,
  // stop and start of the endpoint within one stream, the first start plays and the second finds a
  // null callback and reports EPT_OP_FAILED.
  m_txSM.m_pInMemAudioCallback = AudioCallbackPtr();
  if (ok) nextStateName = "STREAMING_EPT_STARTED";
  return txStartStatus(m_dirSM, ok);
}

bool PSTNMediaEptSM::TxStreamingEptStartedState::processEvent_i(const CloneableEvent& event,
                                                                std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxStreamingEptStartedState::processEvent_i");
  nextStateName = getName();
  // stopPlayback dereferences the device, so the cases below rely on this check.
  if (!m_dirSM.inMemoryDeviceAcquired()) {
    Assertion::report("m_dirSM.inMemoryDeviceAcquired()", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Both the endpoint and the stream are running, so a second start of either is logged; queued,
  // it would come up again after a stop and start something nobody asked for any more.
  if (isMediaEvent(event, MediaEvent::eSTART_ENDPOINT) || isInMemoryEvent(event, InMemoryMediaEvent::eSTART_STREAMING)) {
    return m_dirSM.logUnexpectedEvent(event, getName());
  }
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    // No stop status is sent yet. STREAMING_STOPPING_EPT_STOPPING sends it when the device has
    // answered, with the result that the device reports.
    if (stopPlayback(m_dirSM)) {
      nextStateName = "STREAMING_STOPPING_EPT_STOPPING";
    } else {
      QUORVEL_ERROR(m_dirSM.getLogger(), "failed to stop playback");
    }
    return true;
  }
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTOP_STREAMING)) {
    const CloneableEvent* pStopStreamingEvent = &event;
    if (dynamic_cast<const InMemoryStopStreamingEvent*>(pStopStreamingEvent) == nullptr) {
      Assertion::report("pStopStreamingEvent != 0", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // The callback has to be stored before the next state is reached, because
    // STREAMING_STOPPING_EPT_STARTED answers the requester through it.
    takeStopRequest(m_dirSM, event);
    if (stopPlayback(m_dirSM)) {
      nextStateName = "STREAMING_STOPPING_EPT_STARTED";
    } else {
      QUORVEL_ERROR(m_dirSM.getLogger(), "failed to stop playback");
    }
    return true;
  }
  // The device is still held, so the machine waits for its answer in STREAMING_STOPPING_OOS before
  // it goes out of service.
  if (isStopOrKill(event)) {
    stopPlayback(m_dirSM);
    return released(event, "STREAMING_STOPPING_OOS", nextStateName);
  }
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::TxStreamingStoppingEptStoppingState::processEvent_i(const CloneableEvent& event,
                                                                         std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxStreamingStoppingEptStoppingState::processEvent_i");
  nextStateName = getName();
  if (const auto* status = asOpStatus(event)) {
    // The device is released whatever the status says; the status decides only the next state and
    // the result reported for the endpoint.
    m_dirSM.releaseInMemoryDevice();
    // Not STOPPED, because the endpoint was stopped but the stream's requester has not ended the
    // stream. An eSTOP_STREAMING queued during the wait is offered again in FAKE_STREAMING_STARTED
    // and leads on to STOPPED.
    if (status->isSuccess()) nextStateName = "FAKE_STREAMING_STARTED";
    return txStopStatus(m_dirSM, status->isSuccess());
  }
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTART_STREAMING)) return m_dirSM.logUnexpectedEvent(event, getName());
  // Playback has already been told to stop, so a release only changes which state receives the
  // device's answer.
  if (released(event, "STREAMING_STOPPING_OOS", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

// Ends a wait for the device's stop of playback: with success the machine
// goes on to `successStateName`; the stream's requester is answered.
static bool endPlaybackStop(PSTNMediaEptSM::DirSM& dirSM, const OpStatusCallbackProxy::Event& status,
                            const char* successStateName, std::string& nextStateName) {
  // Released before the status is examined, so the device is given back after a failed stop too.
  // In that case nextStateName keeps the caller's own state.
  dirSM.releaseInMemoryDevice();
  if (!status.isSuccess()) return dirSM.notifyInMemoryOpFailure();
  nextStateName = successStateName;
  return dirSM.notifyInMemoryOpSuccess();
}

bool PSTNMediaEptSM::TxStreamingStoppingEptStartedState::processEvent_i(const CloneableEvent& event,
                                                                        std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxStreamingStoppingEptStartedState::processEvent_i");
  nextStateName = getName();
  // Events without a case here wait in the queue. An eSTOP_ENDPOINT, for instance, is offered
  // again in FAKE_EPT_STARTED and confirmed there, after the stream's requester has had its
  // answer.
  if (const auto* status = asOpStatus(event)) return endPlaybackStop(m_dirSM, *status, "FAKE_EPT_STARTED", nextStateName);
  if (released(event, "STREAMING_STOPPING_OOS", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::TxFakeEptStartedState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxFakeEptStartedState::processEvent_i");
  nextStateName = getName();
  // The device was released when playback ended, so the stop can be confirmed at once without
  // waiting for an answer.
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    nextStateName = "STOPPED";
    return txStopStatus(m_dirSM, true);
  }
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTART_STREAMING)) return restartPlayback(event, nextStateName);
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

// Here the endpoint is already started, so the audio goes straight to the device and
// m_pInMemAudioCallback is not used. The answer goes to the stream's requester, whereas
// startPlayback answers the start of the endpoint.
bool PSTNMediaEptSM::TxFakeEptStartedState::restartPlayback(const CloneableEvent& event, std::string& nextStateName) {
  const InMemoryStartStreamingEvent* request = asStartRequest(event);
  if (request == nullptr) return false;
  // Stored before the device is tried, so that both outcomes below reach the requester of this
  // stream and not of the previous one.
  m_dirSM.m_pInMemoryDevCallback = request->getOpStatusCallback();
  if (m_dirSM.acquireInMemoryDevice() && m_dirSM.inMemoryDevice()->startPlayback(request->getAudioCallback(), nullptr)) {
    nextStateName = "STREAMING_EPT_STARTED";
    return m_dirSM.notifyInMemoryOpSuccess();
  }
  // nextStateName still holds FAKE_EPT_STARTED, so the endpoint stays started and streaming can be
  // requested again.
  return m_dirSM.notifyInMemoryOpFailure();
}

bool PSTNMediaEptSM::TxStreamingStoppingOOSState::processEvent_i(const CloneableEvent& event,
                                                                 std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "TxStreamingStoppingOOSState::processEvent_i");
  nextStateName = getName();
  if (const auto* status = asOpStatus(event)) return endPlaybackStop(m_dirSM, *status, "OUT_OF_SERVICE", nextStateName);
  // The shutdown is already under way, so a repeated stop is simply accepted and not queued.
  if (isBasicEvent(event, BasicEvent::eSTOP)) return true;
  // A kill does not wait for the device's answer.
  if (isBasicEvent(event, BasicEvent::eKILL)) {
    nextStateName = "OUT_OF_SERVICE";
    return true;
  }
  return unprocessedEvent(event, nextStateName);
}

}  // namespace Quorvel
