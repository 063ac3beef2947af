/*
 * Drives one endpoint at a time over a borrowed IP media device and sends the peer's tones to IP
 * as RFC 2833 events. initialize stores what the call needs and enters INITIAL; from there the
 * states pick the next state by name and call back into the machine for the device, the time slot
 * and the capacity. The tone relay runs beside the states: a queue of records, at most one record
 * marked as on its way, and a timer that bounds its wait. Completion, error and time-out each
 * clear that mark and send the next record. The transmit state gates the relay, and leaving
 * STREAMING empties it.
 */
#include "DialogicIPMLEptSM.h"

#include <ace/OS_NS_sys_time.h>

#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/CTBusPeerData>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/TimeoutEvent>
#include <quorvel/ToneDetectedEvent>
#include <quorvel/TraceScope>

#include "ASCIItoRFC2833eventMap.h"
#include "DialogicIPMLEptConfiguringState.h"
#include "DialogicIPMLEptMediaStates.h"
#include "DialogicIPMLMediaEngine.h"
#include "DialogicObjects.h"
#include "RFC2833CustomToneRelay.h"

namespace Quorvel::Dialogic {

namespace {

// Must be present in the configuration: initialize fails without it, whereas a value of false only
// turns the recording off.
constexpr const char* kRecordPstnOutParameter = "quorvel.tsrecorder.client.record.pstn.out";
constexpr const char* kRfc2833PayloadTypeParameter = "quorvel.media.rtp.rfc2833DefaultPayloadType";
constexpr const char* kToneRelayFileParameter = "quorvel.media.postConnectToneRelay.configFilename";
// Announced in the capacity when the configuration gives no payload type.
constexpr int kDefaultRfc2833PayloadType = 101;

// A state timer's expiry, as the machine's states receive it.
class IPMLEptTimeoutEvent : public CloneableEvent, public TimeoutEvent {
public:
  // Joins both bases because processEvent takes only a CloneableEvent, while the timers recognise
  // their expiry as a TimeoutEvent.
  IPMLEptTimeoutEvent(const ACE_Time_Value& now, const TimeoutData* data) : TimeoutEvent(now, data) {}
  IPMLEptTimeoutEvent* clone() const override { return new IPMLEptTimeoutEvent(*this); }
};

// "RFC2833 digit 0x<code> start" or "... end".
std::string digitText(const IPMLEptSM::ToneRelayRecord& record) {
  // A record {11, 1} gives "RFC2833 digit 0xb start"; a state other than 1 reads as an end.
  std::ostringstream text;
  text << "RFC2833 digit 0x" << std::hex << record.signalId << std::dec << (record.state == 1 ? " start" : " end");
  return text.str();
}

// What the initial state is entered with: no event of its own.
class NullEvent : public CloneableEvent {
public:
  NullEvent* clone() const override { return new NullEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return os << "NULL"; }
};

}  // namespace

std::atomic<unsigned> IPMLEptSM::s_uiClassCount{0};

// Registers the states under the names that they write into nextStateName to change state, so a
// name changed here must change there too. IPMLEptConfiguringState serves twice: CONFIGURING is
// given IDLE and OUT_OF_SERVICE, CONFIGURING_STREAMING is given STREAMING for both. OUT_OF_SERVICE
// is added as the final state, which getCapacity tests before it answers.
IPMLEptSM::IPMLEptSM() : Base(CallLogger("quorvel.pstn.dialogic.IPML.eptSM")) {
  ++s_uiClassCount;
  const TraceScope trace(getLogger(), "IPMLEptSM ctor");
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new IPMLEptInitialState(*this)));
  addState("CONFIGURE_QOS_ALARMS", StatePtr(new IPMLEptConfigureQOSAlarms(*this)));
  addState("ENABLE_EVENTS", StatePtr(new IPMLEptEnableEvents(*this)));
  addState("IDLE", StatePtr(new IPMLEptIdleState(*this)));
  addState("CONFIGURING", StatePtr(new IPMLEptConfiguringState(*this, "CONFIGURING", "IDLE", "OUT_OF_SERVICE")));
  addState("STARTING_MEDIA", StatePtr(new IPMLEptStartingMediaState(*this)));
  addState("STREAMING", StatePtr(new IPMLEptStreamingState(*this)));
  addState("CONFIGURING_STREAMING",
           StatePtr(new IPMLEptConfiguringState(*this, "CONFIGURING_STREAMING", "STREAMING", "STREAMING")));
  addState("MODIFYING_STREAMING_MEDIA", StatePtr(new IPMLEptModifyingStreamingMedia(*this)));
  addState("MODIFYING_MEDIA", StatePtr(new IPMLEptModifyingMediaState(*this)));
  addState("STOPPING_MEDIA", StatePtr(new IPMLEptStoppingMediaState(*this)));
  addState("STOP_MEDIA_AND_GO_TO_FINAL_STATE", StatePtr(new IPMLEptStopMediaAndGoToFinalState(*this)));
  addFinalState("OUT_OF_SERVICE", StatePtr(new IPMLEptOutOfServiceState(*this)));
}

IPMLEptSM::~IPMLEptSM() {
  const TraceScope trace(getLogger(), "IPMLEptSM dtor");
  // The count is unsigned, so a decrement at zero would wrap to a huge number.
  assertion(s_uiClassCount > 0, "s_uiClassCount > 0");
  --s_uiClassCount;
}

// Reports a failed condition and hands the result back, so a caller can use it as a guard or go on
// regardless. The text is what tells one check from another in the report.
bool IPMLEptSM::assertion(bool condition, const char* text) const {
  if (!condition) Assertion::report(text, getLogger(), QUORVEL_FILE, __LINE__);
  return condition;
}

bool IPMLEptSM::initialize(const TSHandle<ROConfiguration>& config, IPMLMediaEngine* engine, const char* callId,
                           unsigned eptId, MediaEngineEndpointCallback* callback, const ProxyData& proxyData) {
  CallLogger& logger = getLogger();
  logger.callStart(callId);
  logger.addLoggingId(("ept-id=" + std::to_string(eptId)).c_str());
  const TraceScope trace(logger, "IPMLEptSM::initialize");
  m_hConfig = config;
  m_pEngine = engine;
  m_uiEptId = eptId;
  // Has to stay ahead of the first return below: the machine owns the callback even when
  // initialize fails.
  m_pEptCallback.reset(callback);
  m_proxyData = proxyData;
  // A pooled machine never sends the digits of its previous call.
  emptyToneRelayQueue();
  if (config.isNull() || !config->getBoolParameter(kRecordPstnOutParameter, m_bTSRecordPSTNOut)) {
    m_bTSRecordPSTNOut = false;
    assertion(false, "in_hConfig->getBoolParameter( s_szTSRECORDER_CLIENT_RECORD_PSTN_OUT_PARAM, m_bTSRecordPSTNOut)");
    return false;
  }
  // Call id "42" gives the recording name "42-pstn-out".
  m_strTSRecordFileName = std::string(callId) + "-pstn-out";
  m_rxState = IDLE;
  m_txState = IDLE;
  m_initTime = ACE_OS::gettimeofday();
  // Both timer set-ups below get their scheduler through this pointer, and INITIAL asks the device
  // manager for a device, so the two are checked first.
  if (!assertion(m_pEngine != nullptr, "! m_pEngine.isNull()")) return false;
  if (!assertion(!m_pEngine->getDeviceManager().isNull(), "! m_pEngine->m_pDeviceManager.isNull()")) return false;
  if (!TimeoutStateMachine<CloneableEvent, IPMLEptState, CallLogger>::initialize(m_pEngine->getTimerScheduler(), this)) {
    return false;
  }
  m_toneRelaySendTimer.initialize(m_pEngine->getTimerScheduler(), this);
  // Entering INITIAL already acquires the device and sends its time slot to the peer. The engine,
  // callback, proxy data and recording settings must therefore all be in place by now.
  return goToInitialState(NullEvent());
}

// Gets a device through the engine's manager, with a new event processor proxy made from the
// stored proxy data. INITIAL calls it on entry and goes to OUT_OF_SERVICE on false. Recording
// starts last, because it needs the device, and a recording that fails to start fails the whole
// step.
bool IPMLEptSM::acquireIPMLDevice() {
  const TraceScope trace(getLogger(), "IPMLEptSM::acquireIPMLDevice");
  IPMLMediaEngine::EvtProcessorProxy* proxy = m_pEngine->newEvtProcessorProxy(m_proxyData);
  if (!assertion(proxy != nullptr, "! pEvtProcessor.isNull()")) return false;
  if (!m_pIPMLDevice.isNull()) {
    assertion(false, "false");
    // The device already held is kept, so this proxy was never passed on and is deleted here. The
    // checks below then apply to the held device.
    delete proxy;
  } else if (!m_pEngine->getDeviceManager()->acquireDevice(proxy, m_pIPMLDevice)) {
    std::ostringstream dump;
    dump << *m_pEngine;
    QUORVEL_DEBUG(Logger("quorvel.bug1022"), "No more IPML media devices available when handling call "
                                                 << getLogger().getCallId()
                                                 << ", Additionnal debug information: \n"
                                                 << dump.str());
    return false;
  }
  if (!assertion(!m_pIPMLDevice.isNull(), "! m_pIPMLDevice.isNull()")) return false;
  if (!assertion(m_pIPMLDevice->staticInfoValid(), "m_pIPMLDevice->staticInfoValid()")) return false;
  if (m_bTSRecordPSTNOut &&
      !assertion(m_pEngine->getDeviceManager()->startRecordOfRxTimeslot(*m_pIPMLDevice.get(), m_strTSRecordFileName.c_str()),
                 "m_pEngine->m_pDeviceManager-> startRecordOfRxTimeslot(*m_pIPMLDevice, "
                 "m_strTSRecordFileName.c_str())")) {
    return false;
  }
  return true;
}

// Its result counts for INITIAL as much as the device does: a time slot that can't be read or
// delivered sends the endpoint to OUT_OF_SERVICE.
bool IPMLEptSM::sendRxTimeslotToPeer() {
  const TraceScope trace(getLogger(), "IPMLEptSM::sendRxTimeslotToPeer");
  if (!assertion(!m_pIPMLDevice.isNull(), "! m_pIPMLDevice.isNull()")) return false;
  unsigned long timeslot = 0;
  if (!m_pIPMLDevice->getRxTimeslot(timeslot)) {
    QUORVEL_ERROR(getLogger(), "IPMLEptSM::sendRxTimeslotToPeer : failed to get Rx timeslot from IPML device "
                                   << m_pIPMLDevice->getDeviceInfo().getName());
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Sending timeslot " << timeslot << " to peer");
  if (!assertion(m_pEptCallback != nullptr, "! m_pEptCallback.isNull()")) return false;
  return m_pEptCallback->sendPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(timeslot));
}

// Builds the capacity from the device's address, fixed lists and the configuration, and passes it
// to the callback. It is called from any state, hence the first test: in the final state, or once
// reset has dropped the configuration, the answer is a capacity failure.
bool IPMLEptSM::getCapacity(MediaEndpoint::Direction direction) {
  const TraceScope trace(getLogger(), "IPMLEptSM::getCapacity");
  if (!assertion(m_pEptCallback != nullptr, "! m_pEptCallback.isNull()")) return false;
  if (isInFinalState() || m_hConfig.isNull()) return m_pEptCallback->getCapacityFailure(direction);
  QUORVEL_DEBUG(getLogger(), "IPMLEptSM::getCapacity " << MediaEndpoint::getDirectionString(direction));
  auto capacity = std::make_unique<MediaEndpointCapacity>();
  // Address and port tell where RTP is to be received, so only a request that includes the receive
  // direction gets them and needs a device.
  if (direction == MediaEndpoint::RX_DIRECTION || direction == MediaEndpoint::RXTX_DIRECTION) {
    if (!assertion(!m_pIPMLDevice.isNull(), "! m_pIPMLDevice.isNull()")) return false;
    (*capacity)["IPv4 Address"].emplace_back(m_pIPMLDevice->getIpAddress().getValue());
    (*capacity)["UDP Port"].emplace_back(static_cast<int>(m_pIPMLDevice->getRtpPort().getValue()));
  }
  ParameterValueVector& sizes = (*capacity)["Payload size"];
  for (const int size : {10, 20, 30, 40, 60, 90}) sizes.emplace_back(size);
  // PCMU, PCMA, G.723, G.729.
  ParameterValueVector& types = (*capacity)["Payload type"];
  for (const int type : {0, 8, 4, 18}) types.emplace_back(type);
  (*capacity)["Rfc 2833 support"].emplace_back(true);
  int payloadType = kDefaultRfc2833PayloadType;
  if (m_hConfig->getIntParameter(kRfc2833PayloadTypeParameter, payloadType)) {
    QUORVEL_DEBUG(getLogger(), "Setting 2833 default payload type to " << payloadType);
  } else {
    // Set again so that the default holds whatever the failed read left in the variable.
    payloadType = kDefaultRfc2833PayloadType;
  }
  (*capacity)["Rfc 2833 payload type"].emplace_back(payloadType);
  // release gives up the ownership here; this function must not use the capacity afterwards.
  return m_pEptCallback->setCapacity(direction, capacity.release());
}

void IPMLEptSM::reset() {
  QUORVEL_DEBUG(getLogger(), "IPMLEptSM::reset");
  // Stopping the recording needs both the engine and the device, so it comes before they are
  // dropped below.
  if (m_bTSRecordPSTNOut && !m_pIPMLDevice.isNull()) {
    assertion(m_pEngine->getDeviceManager()->stopRecordOfRxTimeslot(*m_pIPMLDevice.get()),
              "m_pEngine->m_pDeviceManager->stopRecordOfRxTimeslot(*m_pIPMLDevice)");
  }
  m_hConfig = TSHandle<ROConfiguration>();
  m_pEngine = nullptr;
  m_pIPMLDevice.reset();
  m_pRxConfig.reset();
  m_pTxConfig.reset();
  m_rxState = IDLE;
  // Assigned directly, not through setTxState: the end of a call may come in any stream state and
  // is no transition to check. That is why the queue is emptied explicitly below.
  m_txState = IDLE;
  // Digits still waiting belong to the call that ends here.
  emptyToneRelayQueue();
}

// From IDLE the stream may only start, from STOPPING it may only become idle, and from STREAMING
// it may not go back to STARTING; STARTING may lead anywhere. Setting the present state again
// passes in each case. For example, IDLE to STREAMING is reported, yet the state still becomes
// STREAMING.
void IPMLEptSM::setTxState(StreamState state) {
  switch (m_txState) {
    case IDLE: assertion(state == IDLE || state == STARTING, "(in_state == IDLE) || (in_state == STARTING)"); break;
    case STARTING: break;
    case STREAMING: assertion(state != STARTING, "in_state != STARTING"); break;
    case STOPPING:
      assertion(state == STOPPING || state == IDLE, "(in_state == STOPPING) || (in_state == IDLE)");
      break;
  }
  m_txState = state;
  if (state != STREAMING) emptyToneRelayQueue();
}

// Turns one tone into the digits that the engine's map gives for it, and each digit into a start
// record and an end record. A tone mapped to two digits queues four records; with nothing on its
// way the first start leaves at once and three wait. Without a map, or when not streaming, the
// tone is dropped and the result is still true; false means an unknown tone or a character that
// has no code.
bool IPMLEptSM::processToneDetectedPeerEvent(const ToneDetectedEvent& event) {
  const LoggingIdLogger& relayLogger = RFC2833CustomToneRelay::getLogger();
  const TraceScope trace(relayLogger, "IPMLEptSM::processToneDetectedPeerEvent");
  QUORVEL_DEBUG(relayLogger, "IPML Media Engine received a tone detected event from peer : " << event);
  const IPMLMediaEngine::ToneRelayMapPtr map =
      m_pEngine != nullptr ? m_pEngine->getToneRelayMap() : IPMLMediaEngine::ToneRelayMapPtr();
  if (map.isNull()) {
    QUORVEL_DEBUG(relayLogger, "IPMLEptSM::processToneDetectedPeerEvent : tone relay NOT configured, ignoring tone");
    return true;
  }
  if (getTxState() != STREAMING) {
    QUORVEL_WARN(relayLogger, "IPMLEptSM::processToneDetectedPeerEvent : IPML ept ignoring a tone because not in the "
                              "STREAMING state");
    return true;
  }
  const auto found = map->find(event.getToneId());
  if (found == map->end()) {
    QUORVEL_ERROR(relayLogger, "IPMLEptSM::processToneDetectedPeerEvent : unrecognized tone " << event.getToneId()
                                                                                              << ". Ignoring");
    return false;
  }
  const ASCIItoRFC2833eventMap& codes = ASCIItoRFC2833eventMap::getInstance();
  for (const char digit : found->second) {
    const auto code = codes.find(digit);
    if (code == codes.end()) {
      QUORVEL_ERROR(relayLogger, "IPMLEptSM::processToneDetectedPeerEvent : "
                                     << digit << " is not a valid DTMF digit. Verify your tone relay config file ("
                                     << kToneRelayFileParameter << ")");
      // The digits before it are sent all the same.
      sendToneRelayQueueEvent();
      return false;
    }
    const auto signal = static_cast<std::uint32_t>(code->second);
    // The end must directly follow its start, as records leave in queue order.
    m_toneRelayQueue.push_back(ToneRelayRecord{signal, 1});
    m_toneRelayQueue.push_back(ToneRelayRecord{signal, 0});
  }
  // Behind a send on its way the records wait for its completion.
  return sendToneRelayQueueEvent();
}

void IPMLEptSM::emptyToneRelayQueue() {
  m_toneRelayQueue.clear();
  endToneRelaySend();
}

// Clears the mark and the timer together: a timer left running could expire during the next
// record's wait and take that one as lost.
void IPMLEptSM::endToneRelaySend() {
  m_toneRelaySending.reset();
  m_toneRelaySendTimer.cancelTimer();
}

// Reached for the device's completion event in whatever state the machine is. After the queue was
// emptied there is nothing left to send, so it does no more than clear the mark again.
bool IPMLEptSM::toneRelaySendCompleted() {
  endToneRelaySend();
  return sendToneRelayQueueEvent();
}

bool IPMLEptSM::toneRelaySendFailed() {
  // With no send pending the error belongs to something else, and false lets the state treat it as
  // unexpected.
  if (!m_toneRelaySending) return false;
  toneRelaySendLost("its send failed (IPMEV_ERROR)");
  return true;
}

void IPMLEptSM::toneRelaySendLost(const char* why) {
  // The record is read for the text before endToneRelaySend erases it. A record must be on its way
  // here; both callers test for it first.
  QUORVEL_WARN(RFC2833CustomToneRelay::getLogger(), digitText(*m_toneRelaySending) << " lost: " << why);
  endToneRelaySend();
  sendToneRelayQueueEvent();
}

IPMLEptSM::ToneRelaySendTimer::ToneRelaySendTimer(IPMLEptSM& machine)
    : TimeoutStateNoT(ACE_Time_Value(kToneRelaySendTimeoutMs / 1000, (kToneRelaySendTimeoutMs % 1000) * 1000)),
      m_SM(machine) {}

bool IPMLEptSM::ToneRelaySendTimer::processTimeout_i(const TimeoutEvent*, std::string&) {
  if (!m_SM.m_toneRelaySending) return true;
  m_SM.toneRelaySendLost(("no completion of its send in " + std::to_string(kToneRelaySendTimeoutMs) + " ms").c_str());
  return true;
}

// One record at a time: the next goes out on the completion of this one.
// A start sent beside the end of the event before it would end up in that
// event's end packets.
bool IPMLEptSM::sendToneRelayQueueEvent() {
  const LoggingIdLogger& relayLogger = RFC2833CustomToneRelay::getLogger();
  const TraceScope trace(relayLogger, "IPMLEptSM::sendToneRelayQueueEvent");
  if (getTxState() != STREAMING) {
    if (!m_toneRelayQueue.empty()) {
      QUORVEL_WARN(relayLogger, "endpoint is not streaming, flushing queued dtmfs");
      emptyToneRelayQueue();
    }
    return true;
  }
  if (m_toneRelaySending) return true;
  // A send refused at once has no completion to wait for: the next record
  // goes out at once, so that one failure never stalls the queue.
  while (!m_toneRelayQueue.empty()) {
    const ToneRelayRecord record = m_toneRelayQueue.front();
    // Removed before the send, so a refused record is dropped and not tried again.
    m_toneRelayQueue.pop_front();
    const IPM_RFC2833_SIGNAL signal{record.signalId, record.state};
    const int handle = m_pIPMLDevice->getHandle().getValue();
    const bool sent = ipm_SendRFC2833SignalIDToIP(handle, &signal, EV_ASYNC) != -1;
    if (!sent) {
      std::ostringstream text;
      text << "IPMLEptSM::sendToneRelayQueueEvent : ipm_SendRFC2833SignalIDToIP failed  : lasterr="
           << ATDV_LASTERR(handle) << ", errmsgp=" << (ATDV_ERRMSGP(handle) != nullptr ? ATDV_ERRMSGP(handle) : "");
      QUORVEL_ERROR(getIPMLApiLogger(), text.str());
    }
    QUORVEL_DEBUG(relayLogger, "sending " << digitText(record));
    if (sent) {
      // Holds back further records until a completion, an error, the timer or an emptied queue
      // clears it.
      m_toneRelaySending = record;
      m_toneRelaySendTimer.scheduleTimer();
      break;
    }
  }
  return true;
}

bool IPMLEptSM::processEvent(const CloneableEvent& event) {
  const TraceScope trace(getLogger(), "IPMLEptSM::processEvent");
  QUORVEL_DEBUG(getLogger(), "IPMLEptSM processing event " << event);
  return Base::processEvent(event);
}

// Wraps the expiry as an event and sorts it: the relay's own timer is handled on the spot, the
// rest goes to the current state like other events.
bool IPMLEptSM::processTimeout(const ACE_Time_Value& now, const TimeoutData* data) {
  const IPMLEptTimeoutEvent event(now, data);
  // The tone relay's timer is no state's: whatever the state, it stays.
  if (m_toneRelaySendTimer.isOurTimeout(&event)) {
    // Takes the next state name that the call asks for; it is not used, so a relay time-out can't
    // change the state.
    std::string unused;
    return m_toneRelaySendTimer.processOurTimeoutEvent(&event, unused);
  }
  return processEvent(event);
}

bool IPMLEptSM::queueEvent(const CloneableEvent& event) {
  QUORVEL_DEBUG(getLogger(), "Enqueueing event for future processing : " << event);
  return Base::queueEvent(event);
}

IPMLEptSM::EventPtr IPMLEptSM::dequeueEvent() const {
  EventPtr event = Base::dequeueEvent();
  // An empty queue gives a null event, which must not be dereferenced for the trace.
  if (!event.isNull()) QUORVEL_DEBUG(getLogger(), "Dequeued event for processing : " << *event);
  return event;
}

std::ostream& IPMLEptSM::write(std::ostream& os) const {
  QUORVEL_DEBUG(getLogger(), "IPMLEptSM::write");
  const std::string callId = getLogger().getCallId();
  os << "IPML Endpoint state machine for call " << (callId.empty() ? "???" : callId)
     << ", Current state: " << getCurrentStateName() << ", Unprocessed event queue size: " << getEventQueueSize();
  unsigned index = 0;
  forEachQueuedEvent([&](const EventPtr& event) {
    // Skips a null entry and goes on with the next; the index counts only the events written.
    if (!assertion(!event.isNull(), "!pEvt.isNull()")) return;
    os << ", Event " << index++ << " in queue = " << *event;
  });
  const ACE_Time_Value age = ACE_OS::gettimeofday() - m_initTime;
  os << ", Initialized " << age.sec() << " sec ago,"
     << ", ept-id = " << m_uiEptId << (m_pIPMLDevice.isNull() ? ",no IPML device aquired," : ",IPML device aquired")
     << ", rx stream state = " << static_cast<int>(m_rxState) << ", tx stream state = " << static_cast<int>(m_txState);
  return os;
}

}  // namespace Quorvel::Dialogic
