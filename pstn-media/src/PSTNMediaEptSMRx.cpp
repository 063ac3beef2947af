// The receive side of a PSTN media endpoint.
#include <quorvel/Assertion>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/ToneDetectedEvent>
#include <quorvel/TraceScope>

#include "PSTNMediaEptSMStates.h"
#include "PSTNMediaEventKinds.h"
#include "RFC2833CustomToneRelay.h"

namespace Quorvel {

using namespace PSTNMediaEventKinds;

namespace {

// Tone relay is opt-in: startPostConnectToneRelay reads this engine parameter, and without a true
// value no detector is acquired.
constexpr const char* s_szDoPostConnectToneRelay = "quorvel.media.PSTNEngine.doPostConnectToneRelay";
constexpr const char* s_szToneRelayPrefix = "PSTNMediaEptSM::RxSM::startPostConnectToneRelay : ";

using StatePtr = PSTNMediaEptSM::DirSM::StatePtr;

}  // namespace

// The usual path is STOPPED, EPT_STARTED, STREAMING, STREAMING_STOPPING, STREAMING_STOPPED, and
// from there back to STREAMING or STOPPED. A stop or kill while recording takes the side path
// through STREAMING_STOPPING_OOS. The handlers write these strings into nextStateName, so a key
// must match both those literals and the state's getName().
PSTNMediaEptSM::RxSM::RxSM(PSTNMediaEptSM& eptSM) : DirSM(eptSM, MediaEndpoint::RX_DIRECTION) {
  addState("STOPPED", StatePtr(new RxStoppedState(*this)));
  addState("EPT_STARTED", StatePtr(new RxEptStartedState(*this)));
  addState("STREAMING", StatePtr(new RxStreamingState(*this)));
  addState("STREAMING_STOPPING", StatePtr(new RxStreamingStoppingState(*this)));
  addState("STREAMING_STOPPING_OOS", StatePtr(new RxStreamingStoppingOOSState(*this)));
  addState("STREAMING_STOPPED", StatePtr(new RxStreamingStoppedState(*this)));
  addFinalState("OUT_OF_SERVICE", StatePtr(new OutOfServiceState(*this)));
}

// Detection stops before the detector goes: left running, it would report
// on the board to a callback whose endpoint is gone.
void PSTNMediaEptSM::RxSM::callEnd() {
  stopPostConnectToneRelay();
  DirSM::callEnd();
}

// Peer data counts as handled here and never reaches a state. The states have no case for it and
// would pass it to unprocessedEvent, which queues it.
bool PSTNMediaEptSM::RxSM::processEvent(const CloneableEvent& event) {
  if (isMediaEvent(event, MediaEvent::eSEND_PEER_DATA)) {
    QUORVEL_DEBUG(getLogger(), "RxSM not interested in any PeerData. Ignoring event.");
    return true;
  }
  return DirSM::processEvent(event);
}

// Shared by the two states that can begin a recording. nextStateName is set to the stay state
// first, so each early return leaves the machine where it was; the success state is named only
// after the device and the requester's callback have both returned true.
bool PSTNMediaEptSM::RxSM::startRecord(const CloneableEvent& event, const char* successStateName,
                                       const char* stayStateName, std::string& nextStateName) {
  const TraceScope trace(getLogger(), "RxSM::startRecord");
  nextStateName = stayStateName;
  // RxEptStartedState has already tested for this type, but RxStreamingStoppedState has checked
  // only the event's kind, so the null check matters for that caller.
  const auto* pStartStreamingEvent = dynamic_cast<const InMemoryStartStreamingEvent*>(&event);
  if (pStartStreamingEvent == nullptr) {
    Assertion::report("pStartStreamingEvent != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Stored before the device is acquired, so that a failed acquisition can already be reported to
  // the requester of this stream.
  m_pInMemoryDevCallback = pStartStreamingEvent->getOpStatusCallback();
  if (!acquireInMemoryDevice()) return notifyInMemoryOpFailure();
  if (m_pInMemoryDevCallback.isNull()) {
    Assertion::report("! m_pInMemoryDevCallback.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The && keeps the order: opSuccess is called only once the device has accepted the recording.
  if (inMemoryDevice()->startRecord(pStartStreamingEvent->getAudioCallback(), nullptr) &&
      m_pInMemoryDevCallback->opSuccess()) {
    nextStateName = successStateName;
    return true;
  }
  return m_pInMemoryDevCallback->opFailure();
}

// Runs on entry to EPT_STARTED and is best effort: it returns nothing, and a failure is only
// logged while the endpoint stays started. Once past the configuration check, a handle still held
// at the end is one whose detection has started.
void PSTNMediaEptSM::RxSM::startPostConnectToneRelay() {
  const LoggingIdLogger& relayLogger = RFC2833CustomToneRelay::getLogger();
  bool doRelay = false;
  const TSHandle<ROConfiguration>& config = engine().getEngineConfig();
  // A null configuration, a failed lookup and a false value all mean the same: no relay.
  if (config.isNull() || !config->getBoolParameter(s_szDoPostConnectToneRelay, doRelay) || !doRelay) return;
  QUORVEL_DEBUG(relayLogger, s_szToneRelayPrefix << s_szDoPostConnectToneRelay << "=true");
  const PSTNMediaEngineImpl::ToneDetectorFactoryPtr& factory = engine().getToneDetectorFactory();
  // A detector that is already held is used again without asking the factory. With no factory and
  // no detector, the null check after the switch ends the method.
  if (m_hToneDetector.isNull() && !factory.isNull()) {
    const ToneDetectorFactory::ToneTypeSet toneTypes{ToneDetector::CUSTOM_TONE_RELAY};
    switch (factory->acquireToneDetectorForMedia(m_config, toneTypes, m_hToneDetector)) {
      case ToneDetectorFactory::TONE_DETECTOR_ERROR:
        QUORVEL_ERROR(relayLogger, s_szToneRelayPrefix << "error acquiring a tone detector");
        // The factory fills the handle by reference, so each failure case clears it; the code
        // after the switch then needs to test only for null.
        m_hToneDetector = {};
        break;
      case ToneDetectorFactory::TONE_DETECTOR_NO_RESOURCE:
        QUORVEL_ERROR(relayLogger, s_szToneRelayPrefix << "failed to acquire a tone detector : no resource left");
        m_hToneDetector = {};
        break;
      case ToneDetectorFactory::TONE_DETECTOR_ACQUIRED:
        if (m_hToneDetector.isNull()) {
          Assertion::report("! m_hToneDetector.isNull()", relayLogger, QUORVEL_FILE, __LINE__);
          return;
        }
        QUORVEL_DEBUG(relayLogger, s_szToneRelayPrefix << "successfully acquired a tone detector");
        break;
      default:
        QUORVEL_ERROR(relayLogger, s_szToneRelayPrefix << "error acquiring a tone detector");
        m_hToneDetector = {};
        break;
    }
  }
  if (m_hToneDetector.isNull()) return;
  // Tones are reported to a callback that the engine looks up for this endpoint. A null callback
  // is treated like a refused start.
  ToneDetectionCallback* callback = engine().getToneDetectionCallback(eptProxyData());
  if (callback != nullptr && m_hToneDetector->startToneDetection(callback)) {
    QUORVEL_DEBUG(relayLogger, s_szToneRelayPrefix << "successfully started tone detection");
  } else {
    QUORVEL_ERROR(relayLogger, s_szToneRelayPrefix << "failed to start tone detection");
    // Dropping the handle keeps stopPostConnectToneRelay from stopping a detection that never
    // began, and lets the next start acquire a detector afresh.
    m_hToneDetector = {};
  }
}

// May be called repeatedly: it runs on entry to STOPPED and again from callEnd, and the second
// call finds a null handle and returns. Detection has to stop before the handle is cleared, since
// the call goes through it.
void PSTNMediaEptSM::RxSM::stopPostConnectToneRelay() {
  if (m_hToneDetector.isNull()) return;
  m_hToneDetector->stopToneDetection();
  QUORVEL_DEBUG(RFC2833CustomToneRelay::getLogger(), "stopped tone detection");
  m_hToneDetector = {};
}

// Filters events for all receive states. It names the current state as the next one, so a derived
// handler writes nextStateName only for a change, then relays a ToneDetectedEvent itself and
// passes everything else to processNonToneEvent_i.
bool PSTNMediaEptSM::RxState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  const auto* tone = dynamic_cast<const ToneDetectedEvent*>(&event);
  if (tone == nullptr) return processNonToneEvent_i(event, nextStateName);
  // The event is held only by const reference, so notifyEvent gets a clone instead of the
  // original.
  auto* copy = dynamic_cast<MediaNotificationEvent*>(tone->clone());
  if (!m_dirSM.callback()->notifyEvent(copy)) {
    Assertion::report("m_dirSM.m_eptSM.m_pCallback-> notifyEvent(dynamic_cast<MediaNotificationEvent*>(in_event.clone()))",
                      m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(RFC2833CustomToneRelay::getLogger(), "PSTN Media Engine relaying a detected tone to peer : " << event);
  return true;
}

// Both ways back to STOPPED, from EPT_STARTED and from STREAMING_STOPPED, end tone detection here,
// so neither handler has to do it.
void PSTNMediaEptSM::RxStoppedState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  m_rxSM.stopPostConnectToneRelay();
  nextStateName = getName();
}

bool PSTNMediaEptSM::RxStoppedState::processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxStoppedState::processNonToneEvent_i");
  // Starting the receive side needs no device, so success is reported at once; the in-memory
  // device is acquired only when streaming is requested.
  if (isMediaEvent(event, MediaEvent::eSTART_ENDPOINT)) {
    nextStateName = "EPT_STARTED";
    return m_dirSM.callback()->startStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
  }
  // ToneDetectedEvent objects were relayed before this handler was called. Any other event of that
  // kind is dropped here, as queueing it would offer it again after a later start.
  if (isMediaEvent(event, MediaEvent::eTONE_DETECTED)) return true;
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

void PSTNMediaEptSM::RxEptStartedState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  m_rxSM.startPostConnectToneRelay();
  nextStateName = getName();
}

bool PSTNMediaEptSM::RxEptStartedState::processNonToneEvent_i(const CloneableEvent& event,
                                                              std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxEptStartedState::processNonToneEvent_i");
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    nextStateName = "STOPPED";
    return m_dirSM.callback()->stopStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
  }
  // With EPT_STARTED as the stay state, a failed start of recording leaves the endpoint started
  // and streaming can be requested again.
  if (dynamic_cast<const InMemoryStartStreamingEvent*>(&event) != nullptr) {
    return m_rxSM.startRecord(event, "STREAMING", "EPT_STARTED", nextStateName);
  }
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::RxStreamingState::processNonToneEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxStreamingState::processNonToneEvent_i");
  // stopRecording dereferences the device, so it must be held before any of the cases below run.
  if (!m_dirSM.inMemoryDeviceAcquired()) {
    Assertion::report("m_dirSM.inMemoryDeviceAcquired()", m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The && order matters: the stored callback is touched only for a stop request. From then on the
  // answer goes to the requester of the stop, not of the start.
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTOP_STREAMING) &&
      takeStreamingStatusCallback(event, m_dirSM.m_pInMemoryDevCallback)) {
    // An accepted stop is not yet a finished one. The requester hears of success in
    // STREAMING_STOPPING, when the device's status arrives; a refusal is reported now and the
    // state stays STREAMING.
    if (stopRecording()) {
      nextStateName = "STREAMING_STOPPING";
      return true;
    }
    return m_dirSM.notifyInMemoryOpFailure();
  }
  // The next state is STREAMING_STOPPING_OOS and not OUT_OF_SERVICE because the device is still
  // held; it is released there when its status arrives.
  if (isStopOrKill(event)) {
    stopRecording();
    return released(event, "STREAMING_STOPPING_OOS", nextStateName);
  }
  return unprocessedEvent(event, nextStateName);
}

// The device's answer comes back through the engine.
bool PSTNMediaEptSM::RxStreamingState::stopRecording() {
  return m_dirSM.inMemoryDevice()->stopRecord(
      m_dirSM.engine().getInMemoryMediaDeviceCallback(m_dirSM.eptProxyData(), MediaEndpoint::RX_DIRECTION));
}

bool PSTNMediaEptSM::RxStreamingStoppingState::processNonToneEvent_i(const CloneableEvent& event,
                                                                     std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxStreamingStoppingState::processNonToneEvent_i");
  if (const auto* status = asOpStatus(event)) {
    if (!status->isSuccess()) return m_dirSM.notifyInMemoryOpFailure();
    // The device is given back before the requester is told of success, so a new start request
    // finds it released.
    m_dirSM.releaseInMemoryDevice();
    nextStateName = "STREAMING_STOPPED";
    return m_dirSM.notifyInMemoryOpSuccess();
  }
  // Only a kill cuts the wait short. An eSTOP_ENDPOINT arriving now is queued, offered again once
  // the device's status has led to STREAMING_STOPPED, and handled there.
  if (isBasicEvent(event, BasicEvent::eKILL)) {
    nextStateName = "OUT_OF_SERVICE";
    return true;
  }
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::RxStreamingStoppingOOSState::processNonToneEvent_i(const CloneableEvent& event,
                                                                        std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxStreamingStoppingOOSState::processNonToneEvent_i");
  // Success or failure makes no difference here: either status ends the wait, and no requester is
  // notified.
  if (asOpStatus(event) != nullptr) {
    m_dirSM.releaseInMemoryDevice();
    nextStateName = "OUT_OF_SERVICE";
    return true;
  }
  if (isBasicEvent(event, BasicEvent::eKILL)) {
    nextStateName = "OUT_OF_SERVICE";
    return true;
  }
  return unprocessedEvent(event, nextStateName);
}

// The endpoint is still started but nothing is recorded. Recording can begin again from here
// without passing through EPT_STARTED, so a tone detection begun there simply runs on.
bool PSTNMediaEptSM::RxStreamingStoppedState::processNonToneEvent_i(const CloneableEvent& event,
                                                                    std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "RxStreamingStoppedState::processNonToneEvent_i");
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    nextStateName = "STOPPED";
    return m_dirSM.callback()->stopStatus(MediaEndpoint::RX_DIRECTION, MediaEndpointCallback::EPT_OP_OK);
  }
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTART_STREAMING)) {
    return m_rxSM.startRecord(event, "STREAMING", "STREAMING_STOPPED", nextStateName);
  }
  // A repeated stop is logged and not queued; a queued one would be offered again after a restart
  // and end the new recording.
  if (isInMemoryEvent(event, InMemoryMediaEvent::eSTOP_STREAMING)) {
    return m_dirSM.logUnexpectedEvent(event, getName());
  }
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

}  // namespace Quorvel
