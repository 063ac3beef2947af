#include "DialogicChannelImplBase.h"

#include <memory>

#include <dlgsim/gc.h>

#include <quorvel/Assertion>
#include <quorvel/ParameterHashMap>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBaseEndpoint.h"
#include "DialogicConnectedState.h"
#include "DialogicDeviceManager.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "DialogicOutboundCallState.h"
#include "DialogicReleaseState.h"
#include "DialogicServiceState.h"
#include "PSTNSignalingType.h"
#include "PSTNTimeoutEvent.h"
#include "TSRecorderClient.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kOverrideCauseCodeKey = "quorvel.pstn.dialogic.overrideCauseCode";
constexpr const char* kDelayedHangupKey = "quorvel.pstn.cpa.delayedHangup";
constexpr const char* kRecordPstnInKey = "quorvel.tsrecorder.client.record.pstn.in";
constexpr const char* kDetectedTimeoutKey = "quorvel.pstn.dialogic.GCEV_DETECTED.timeoutS";
constexpr const char* kDelayedHangupDurationKey = "quorvel.pstn.cpa.delayedHangup.durationMs";

const Logger& channelClassLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ChannelImplBase");
  return *logger;
}

const Logger& cpaClassLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.cpa");
  return *logger;
}

ACE_Time_Value detectedTimeout(const ROConfiguration* config) {
  int seconds = -1;
  if (config == nullptr || !config->getIntParameter(kDetectedTimeoutKey, seconds) || seconds < 0) seconds = 10;
  return ACE_Time_Value(seconds);
}

ACE_Time_Value delayedHangupDuration(const ROConfiguration* config) {
  int ms = 4000;
  if (config != nullptr) config->getIntParameter(kDelayedHangupDurationKey, ms);
  if (ms < 1) {
    QUORVEL_ERROR(channelClassLogger(),
                  "Parameter " << kDelayedHangupDurationKey << ", should be set to a value greater than 0.");
    ms = 4000;
  }
  QUORVEL_DEBUG(channelClassLogger(), "Setting " << kDelayedHangupDurationKey << " to " << ms << " ms");
  ACE_Time_Value value;
  value.msec(static_cast<long>(ms));
  return value;
}

}  // namespace

ChannelImplBase::ChannelImplBase(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                                 const DeviceManagerPtr& deviceManager)
    : Machine(CallLogger(channelClassLogger().getName())),
      m_netIf(netIf),
      m_hMediaEngine(mediaEngine),
      m_hDeviceManager(deviceManager),
      m_cpaLogger(cpaClassLogger().getName()) {
  // Cleared now: a supervised analog transfer dials with it.
  dx_clrcap(&m_dxCap);
  const ROConfiguration* config = netIf.getChannelConfiguration();
  setInitialStateName(kInitialStateName);
  setInitialState(StatePtr(new InitialChannelState(*this)));
  addState(kBlockedStateName, StatePtr(new BlockedChannelState(*this)));
  addState(kIdleStateName, StatePtr(new IdleChannelState(*this)));
  addState(kOutOfServiceStateName, StatePtr(new OutOfServiceChannelState(*this)));
  addState(kWaitingForCallStateName, StatePtr(new WaitingForCallChannelState(*this)));
  addInboundCallStates(*this, detectedTimeout(config));
  addState(kResettingLineDevStateName, StatePtr(new ResettingLineDevChannelState(*this)));
  // Every kind clears a call that reaches it out of service.
  addState(kOutOfServiceDropCallStateName, StatePtr(new OOSDropCallChannelState(*this)));
  addState(kOutOfServiceReleaseCallStateName, StatePtr(new OOSReleaseCallChannelState(*this)));
  addReleaseStates(*this, delayedHangupDuration(config));
  addOutboundCallStates(*this, config);
  addState(kConnectedStateName, StatePtr(new DialogicConnectedState(*this)));
  addFinalState(kFinalStateName, StatePtr(new FinalChannelState(*this)));
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
}

ChannelImplBase::~ChannelImplBase() {
  // A line still open at the end (the board stopped with a call up) leaves
  // the manager's registry, so that the manager can go with its last holder.
  if (m_lineDev.valid() && !m_hDeviceManager.isNull())
    m_hDeviceManager->notifyChannelClose(m_lineDev.getValue(), getName());
}

bool ChannelImplBase::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "ChannelImplBase::configure");
  if (m_hConfig.get() != config.get()) m_hConfig = config;
  if (m_hConfig.isNull()) {
    Assertion::report("! m_hConfig.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!m_hConfig->getBoolParameter(kOverrideCauseCodeKey, m_bOverrideCauseCode)) {
    QUORVEL_DEBUG(getLogger(), kOverrideCauseCodeKey << " entry not found in config file, set to false.");
    m_bOverrideCauseCode = false;
  }
  if (!m_hConfig->getBoolParameter(kDelayedHangupKey, m_bDelayedHangupRequested)) {
    Assertion::report("in_hConfig-> getBoolParameter(s_szPSTN_CPA_DELAYEDHANGUP_PARAM, m_bDelayedHangupRequested)",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_bDelayedHangupRequested) QUORVEL_DEBUG(getLogger(), "Configured for delayed hangup");
  if (!m_hConfig->getBoolParameter(kRecordPstnInKey, m_bTSRecordPSTNIn)) {
    Assertion::report("in_hConfig->getBoolParameter( s_szTSRECORDER_CLIENT_RECORD_PSTN_IN_PARAM, m_bTSRecordPSTNIn)",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return goToInitialState(PSTNEventImpl(PSTNEvent::eINVALID));
}

bool ChannelImplBase::runRequest(const PSTNEvent& request) { return processEvent(request); }

bool ChannelImplBase::initialize() { return runRequest(ImplEvent(eBOARD_CHANNEL_INITIALIZE)); }

bool ChannelImplBase::setServiceState(ServiceState state) { return runRequest(SetServiceStateEvent(state)); }

bool ChannelImplBase::close() {
  const bool result = runRequest(ImplEvent(eBOARD_CHANNEL_CLOSE));
  // The channel is deleted next: a line left open would never close.
  if (m_lineDev.valid()) closeLineDevice();
  return result;
}

void ChannelImplBase::closeLineDevice() {
  QUORVEL_DEBUG(getLogger(), "closing the line device left open by state " << getCurrentStateName());
  releaseSignalingDevice();
  // Forgotten even when it would not close: the channel goes next.
  if (!close_i()) m_lineDev = Fallible<long>();
  resetCRN();
  goToInitialState(PSTNEventImpl(PSTNEvent::eINVALID));
}

bool ChannelImplBase::waitForCall() { return runRequest(ImplEvent(eBOARD_CHANNEL_WAIT_FOR_CALL)); }

bool ChannelImplBase::acceptCall(RingType ringType) { return runRequest(AcceptCallEvent(ringType)); }

bool ChannelImplBase::answerCall() { return runRequest(ImplEvent(eBOARD_CHANNEL_ANSWER_CALL)); }

bool ChannelImplBase::dropCall() { return runRequest(DropCallEvent()); }

bool ChannelImplBase::dropCall(const ConnectionFailureType& failure) { return runRequest(DropCallEvent(failure)); }

bool ChannelImplBase::makeCall(const ParameterTrie& routingParameters) {
  return runRequest(MakeCallEvent(routingParameters));
}

bool ChannelImplBase::oneChannelTransfer(PSTN::TransferType type, const char* number, const char* ani,
                                         PSTN::TransferSupervision supervision, const ACE_Time_Value& timeout) {
  return runRequest(OneChannelTransferEvent(type, number, ani, supervision, timeout));
}

bool ChannelImplBase::twoChannelTransfer(PSTN::TransferType type, PSTNBoardChannel& otherChannel) {
  return runRequest(TwoChannelTransferEvent(type, otherChannel));
}

void ChannelImplBase::callStart(const char* callId) {
  m_strCallId = callId != nullptr ? callId : "";
  getLogger().callStart(callId);
  m_cpaLogger.callStart(callId);
  if (!m_bTSRecordPSTNIn) return;
  if (m_lNetworkTimeSlot.valid()) {
    m_netIf.getTSRecorderClient().startRecord(m_lNetworkTimeSlot.getValue(),
                                              (std::string(callId) + "-pstn-in").c_str());
  } else {
    QUORVEL_WARN(getLogger(), "Cannot record pstn out audio of that Dialogic board model (" << kRecordPstnInKey
                                                                                            << " parameter).");
  }
}

void ChannelImplBase::callEnd() {
  m_strCallId.clear();
  getLogger().callEnd();
  m_cpaLogger.callEnd();
  if (m_bTSRecordPSTNIn && m_lNetworkTimeSlot.valid()) {
    m_netIf.getTSRecorderClient().stopRecord(m_lNetworkTimeSlot.getValue());
  }
}

MediaEndpoint* ChannelImplBase::getMediaEndpoint(MediaEndpointCallback* callback, const char* name) {
  const long lineDev = m_lineDev.getValue();
  if (m_hMediaEngine.isNull()) {
    Assertion::report("! m_hMediaEngine.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  MediaEndpoint* endpoint = m_hMediaEngine->getEndpointNoId(callback, name, nullptr);
  if (endpoint == nullptr) return nullptr;
  return new ChannelImplBaseEndpoint(endpoint, lineDev, getSignalingType());
}

bool ChannelImplBase::processEvent(const PSTNEvent& event) {
  QUORVEL_DEBUG(getLogger(), "Dialogic ChannelImplBase processing event : " << event);
  if (event.getType() == PSTNEvent::eBOARD_SPECIFIC && !m_bInBandPlaybackActive) {
    // Play completions matter only while in-band tones are played.
    const auto* board = dynamic_cast<const DialogicBoardSpecificEvent*>(&event);
    if (board != nullptr && board->getDialogicEvtType() == TDX_PLAY) return true;
  }
  return Machine::processEvent(event);
}

bool ChannelImplBase::processTimeout(const ACE_Time_Value& now, const TimeoutData* data) {
  return processEvent(PSTNTimeoutEvent(now, data));
}

void ChannelImplBase::setName(const char* name) {
  QUORVEL_DEBUG(getLogger(), "Setting Dialogic channel name to " << name);
  PSTNBoardChannelImpl::setName(name);
}

void ChannelImplBase::setDisplayName(const char* name) {
  QUORVEL_DEBUG(getLogger(), "Setting Dialogic display name to " << name);
  m_strDisplayName = std::string(name);
  setLogger(CallLogger(getLogger(), name));
}

const char* ChannelImplBase::getDisplayName() const { return m_strDisplayName.getConstRef().c_str(); }

bool ChannelImplBase::availableForOutCall() const {
  const std::string current = getCurrentStateName();
  return current == kIdleStateName || current == kWaitingForCallStateName;
}

void ChannelImplBase::setCRN(long crn) {
  if (m_crn.valid() && m_crn.getValue() != crn) Assertion::report("0", getLogger(), QUORVEL_FILE, __LINE__);
  m_crn = crn;
}

bool ChannelImplBase::notifyMakeCallFailure(const ConnectionFailureType& failure) {
  return m_netIf.processBoardEvent(MakeCallFailureEvent(getName(), failure));
}

bool ChannelImplBase::acquireToneDetector(const VoiceDeviceH& /*voiceDevice*/, DialogicToneDetectorHandle& out) {
  static const char* const kScope = "ChannelImplBase::acquireToneDetector";
  TraceScope scope(channelClassLogger(), kScope);
  if (!getDeviceManager().hasToneDefinitions()) {
    QUORVEL_DEBUG(getLogger(), kScope << " : file-defined GTD is not in use.");
    return false;
  }
  // Tones are detected on the line's own voice device only. A line served
  // from the pool (an ISDN line, whose far end's hang-up arrives on the D
  // channel) goes without tone detection rather than raising the device
  // manager's assertion on every call.
  if (!hasStaticVoiceDevice()) {
    QUORVEL_DEBUG(getLogger(), kScope << " : no static or fixed voice device to detect tones on.");
    return false;
  }
  ParameterHashMap lineConfig;
  lineConfig.setIntParameter("Line Dev", getLineDev());
  // What the connected call listens for: the far end hanging up, and the
  // tone after an answering machine's greeting.
  const DialogicDeviceManager::ToneTypeSet tones{ToneDetector::DISCONNECT_TONE, ToneDetector::POST_AMD_TONE};
  const int result = getDeviceManager().acquireToneDetectorForSignaling(lineConfig, tones, out);
  if (result == DialogicDeviceManager::ACQUIRE_FAILURE) {
    QUORVEL_ERROR(getLogger(), kScope << " : error acquiring a tone detector");
    out.reset();
    return false;
  }
  if (result == DialogicDeviceManager::ACQUIRE_NO_DEVICE) {
    QUORVEL_ERROR(getLogger(), kScope << " : failed to acquire a tone detector : no resource left");
    out.reset();
    return false;
  }
  if (out.isNull()) {
    Assertion::report("!out_hToneDetector.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), kScope << " : successfully acquired a tone detector");
  if (!out->startToneDetection(nullptr)) {
    QUORVEL_ERROR(getLogger(), kScope << " : failed to start tone detection");
    out.reset();
    return false;
  }
  return true;
}

}  // namespace Quorvel::Dialogic
