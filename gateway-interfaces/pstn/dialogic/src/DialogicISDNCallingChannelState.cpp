#include "DialogicISDNCallingChannelState.h"

#include <ace/OS_NS_sys_time.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/ToneDetector>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicEvent.h"
#include "DialogicGTD.h"
#include "DialogicISDNChannel.h"
#include "DialogicInboundCallState.h"
#include "PSTNTransfer.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;
using EarlyMedia = PSTNEarlyMediaChannelImpl;
using EarlyConnect = PSTNEarlyConnectChannelImpl;

constexpr const char* kEarlyConnectModeKey = "pstn.out.isdn.earlyConnectMode";
constexpr unsigned char kIsdnCallingInBandInfo = 8;
constexpr long kIsdnCallingGlareValue = 0x111;
constexpr long kIsdnCallingUserBusyValue = 0x211;
constexpr long kIsdnCallingCauseRange = 0x200;
constexpr int kIsdnCallingReorderMask = 1;

bool fromIsdnLibrary(const DialogicEvent& event) {
  return event.isGcInfoValid() && event.getGCInfo().ccLibId == GC_ISDN_LIB;
}

bool isdnLibraryValueIs(const DialogicEvent& event, long value) {
  return fromIsdnLibrary(event) && event.getGCInfo().ccValue == value;
}

// A failure Cause of two octets in the event.
bool carriesFailureCause(const Fallible<unsigned char>& cause) {
  return cause.valid() && PSTN::ISDN::CauseIE::isFailure(cause.getValue());
}

bool announcesInBandInformation(const Fallible<unsigned char>& progress) {
  return progress.valid() && (progress.getValue() & 0x7F) == kIsdnCallingInBandInfo;
}

}  // namespace

ISDNCallingChannelState::ISDNCallingChannelState(ISDNChannel& channel, const ROConfiguration* config)
    : CallingChannelState(channel, config), m_isdn(channel) {}

void ISDNCallingChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_isdn.getLogger(), "ISDNCallingChannelState::entryAction");
  // Until the call is placed, a stop leaves the call without a reference.
  nextStateName = kCallFailedNoCRNStateName;
  m_isdn.invalidateRLTCallId();
  if (m_isdn.isRLTActivated() && !m_isdn.rltOperationIndication()) {
    // No SETUP goes out: the PSTN layer hears of it at once.
    m_isdn.notifyMakeCallFailure(ConnectionFailureType(UNDEF_CONN_FAILURE));
    return;
  }
  const auto* request = dynamic_cast<const Impl::MakeCallEvent*>(&in_event);
  if (request == nullptr) {
    Assertion::report("pEvt != 0", m_isdn.getLogger(), QUORVEL_FILE, __LINE__);
    // The PSTN layer would otherwise wait for an answer that never comes.
    m_isdn.notifyMakeCallFailure(ConnectionFailureType(UNDEF_CONN_FAILURE));
    return;
  }
  const ParameterTrie& parameters = request->getRoutingParameters();
  if (m_isdn.mediaDetectionRequired(parameters)) {
    QUORVEL_DEBUG(m_isdn.getLogger(), "Media detection required on an ISDN outbound call. Acquiring a voice device");
    if (!m_isdn.acquireSignalingDevice(true, SignalingDevChannelImpl::NETWORK_TO_VOICE)) {
      QUORVEL_ERROR(m_isdn.getLogger(), "Could not acquire voice resource to perform media detection");
      m_isdn.notifyMakeCallFailure(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
      return;
    }
  }
  readEarlyConnectMode(parameters);
  setReorderToneDetection(true);
  CallingChannelState::entryAction(in_event, nextStateName);
}

void ISDNCallingChannelState::readEarlyConnectMode(const ParameterTrie& parameters) {
  std::string mode;
  if (parameters.getStringParameter(kEarlyConnectModeKey, mode)) {
    m_isdn.setEarlyConnectMode(EarlyConnect::parseEarlyConnectModeString(mode.c_str()));
    if (m_isdn.getEarlyConnectMode() == EarlyConnect::INVALID) {
      QUORVEL_ERROR(m_isdn.getLogger(),
                    kEarlyConnectModeKey
                        << " value (\"" << mode
                        << "\") not valid in routing rules. Valid values: \"never\", \"always\", \"as-needed\"");
    }
  } else {
    m_isdn.setEarlyConnectMode(EarlyConnect::NEVER);
  }
  QUORVEL_DEBUG(m_isdn.getLogger(), kEarlyConnectModeKey << " set to " << m_isdn.getEarlyConnectModeString());
}

void ISDNCallingChannelState::setReorderToneDetection(bool enabled) {
  if (!m_isdn.holdsSignalingDevice() || m_isdn.getVoiceDevice().isNull()) return;
  const int handle = static_cast<int>(m_isdn.getVoiceDevice()->getHandle());
  // Only a help to fail the call sooner: its outcome changes nothing.
  if (enabled) GTDData::enableHMPReorderTone(handle, kIsdnCallingReorderMask);
  else GTDData::disableHMPReorderTone(handle, kIsdnCallingReorderMask);
}

void ISDNCallingChannelState::onStateExit(const PSTNEvent& /*in_event*/, const std::string& /*nextStateName*/) {
  // The generic exit is not run: the enhanced detection flag is set anew by
  // every make-call GlobalCall takes.
  m_isdn.releaseSignalingDevice();
}

bool ISDNCallingChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                          std::string& nextStateName) {
  TraceScope scope(m_isdn.getLogger(), "ISDNCallingChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case TDX_CST:
      if constexpr (kHmp200Build) onReorderTone(in_event, nextStateName);
      else logUnexpectedEvent(in_event);
      return true;
    case GCEV_ALERTING:
      readRLTCallId(in_event);
      return onAlerting(in_event, nextStateName);
    case GCEV_PROGRESSING:
      readRLTCallId(in_event);
      return onProgressing(in_event, nextStateName);
    case GCEV_CONNECTED:
      onConnected(nextStateName);
      return true;
    case GCEV_MEDIADETECTED:
      processMediaDetectionResult();
      nextStateName = kConnectedStateName;
      return true;
    case GCEV_DISCONNECTED:
      onDisconnected(in_event, nextStateName);
      return true;
    case GCEV_TASKFAIL:
      onFailure(in_event, nextStateName);
      return true;
    case GCEV_BLOCKED:
    case GCEV_UNBLOCKED:
    case GCEV_CALLSTATUS:
      reportMakeCallFailure(in_event);
      nextStateName = kDisconnectedStateName;
      return true;
    case GCEV_OFFERED:
      QUORVEL_DEBUG(m_isdn.getLogger(), "glare : GCEV_OFFERED received after gc_MakeCall()");
      // Offered again to the states that follow this call.
      unprocessedEvent();
      return true;
    case GCEV_DETECTED:
      QUORVEL_DEBUG(m_isdn.getLogger(), "glare : GCEV_DETECTED received after gc_MakeCall()");
      unprocessedEvent();
      return true;
    case GCEV_FACILITY:
      QUORVEL_INFO(m_isdn.getLogger(),
                   "Ignoring ISDN FACILITY msg received while placing outbound call: " << in_event);
      return true;
    default:
      logUnexpectedEvent(in_event);
      return true;
  }
}

void ISDNCallingChannelState::readRLTCallId(const DialogicEvent& event) {
  // The switch answers the Operation Indication once; a later message of
  // the call without the answer keeps the identifier it gave.
  if (m_isdn.isRLTActivated() && !m_isdn.getRLTCallId().valid()) m_isdn.rltRetrieveCallId(event);
}

void ISDNCallingChannelState::onReorderTone(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) {
  QUORVEL_INFO(m_isdn.getLogger(), "Detected HMP Pre-Connect REORDER tone while placing outbound call: " << in_event);
  const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
  if (tone == nullptr || tone->getToneType() != ToneDetector::HMP_PRE_CONNECT_REORDER_TONE) {
    logUnexpectedEvent(in_event);
    return;
  }
  setReorderToneDetection(false);
  m_isdn.notifyMakeCallFailure(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
  nextStateName = kDisconnectedStateName;
}

bool ISDNCallingChannelState::onAlerting(const DialogicEvent& event, std::string& nextStateName) {
  const Fallible<unsigned char> cause = m_isdn.getISDNCauseOctet(event);
  if (carriesFailureCause(cause)) {
    QUORVEL_DEBUG(m_isdn.getLogger(), "ISDN Cause IE has length 2 and is a failure");
    if (!m_isdn.notifyMakeCallFailure(PSTN::ISDN::CauseIE::getConnFailureType(cause.getValue()))) return false;
    nextStateName = kDisconnectedStateName;
    return true;
  }
  if (m_isdn.getEarlyMediaMode() == EarlyMedia::ALWAYS) {
    QUORVEL_DEBUG(m_isdn.getLogger(),
                  "ALERT msg with early media mode set to \"always\": entering early PSTN media mode");
    startEarlyMedia(PSTNEvent::eBOARD_ALERTING_REMOTE);
    return true;
  }
  if (announcesInBandInformation(m_isdn.getISDNProgressOctet(event))) {
    const auto mode = m_isdn.getEarlyMediaMode();
    if (mode == EarlyMedia::AS_NEEDED || mode == EarlyMedia::STARTED) {
      QUORVEL_DEBUG(m_isdn.getLogger(), "ALERT msg with PI = 8 : entering early PSTN media mode");
      startEarlyMedia(PSTNEvent::eBOARD_ALERTING_REMOTE);
      return true;
    }
    QUORVEL_INFO(m_isdn.getLogger(),
                 "ALERT msg with PI = 8 : not entering early PSTN media mode because this mode is disabled");
  }
  report(PSTNEvent::eBOARD_ALERTING);
  return true;
}

bool ISDNCallingChannelState::onProgressing(const DialogicEvent& event, std::string& nextStateName) {
  if (m_isdn.getEarlyConnectMode() == EarlyConnect::ALWAYS) {
    QUORVEL_DEBUG(m_isdn.getLogger(),
                  "Progress msg with early connect mode set to \"always\": entering early PSTN connect mode");
    reportConnection(Call::NOTENABLED_CONNECT);
    return true;
  }
  if (m_isdn.getEarlyMediaMode() == EarlyMedia::ALWAYS) {
    QUORVEL_DEBUG(m_isdn.getLogger(),
                  "PROGRESS msg with early media mode set to \"always\": entering early PSTN media mode");
    startEarlyMedia(PSTNEvent::eMEDIA_START_CMD);
  } else if (const Fallible<unsigned char> progress = m_isdn.getISDNProgressOctet(event);
             progress.valid() && (progress.getValue() & 0x0B) != 0) {
    // Any of the descriptions 1, 2, 3 and 8 (and the others sharing a bit).
    const unsigned description = progress.getValue() & 0x7F;
    if (m_isdn.getEarlyMediaMode() == EarlyMedia::AS_NEEDED) {
      QUORVEL_DEBUG(m_isdn.getLogger(), "PROGRESS msg with PI = " << description << " : entering early PSTN media mode");
      startEarlyMedia(PSTNEvent::eMEDIA_START_CMD);
    } else {
      QUORVEL_INFO(m_isdn.getLogger(), "PROGRESS msg with PI = "
                                           << description
                                           << " : not entering early PSTN media mode because this mode is disabled");
    }
  }
  const int result = event.isGcInfoValid() ? event.getResultValue() : 0;
  const bool causeCoded =
      result == GCRV_NORMAL ||
      (result == GCRV_CCLIBSPECIFIC && fromIsdnLibrary(event) &&
       (event.getGCInfo().ccValue & 0xFF00) == kIsdnCallingCauseRange);
  if (causeCoded) return m_isdn.onUnhandledCauseCodeInProgressMsg(event);
  if (result == GCRV_CCLIBSPECIFIC) return true;
  if (result == GCRV_BUSY || result == EGC_BUSY ||
      (result == EGC_CCLIBSPECIFIC && isdnLibraryValueIs(event, kIsdnCallingUserBusyValue))) {
    m_isdn.notifyMakeCallFailure(ConnectionFailureType(BUSY_CONN_FAILURE));
    nextStateName = kDisconnectedStateName;
    return true;
  }
  QUORVEL_DEBUG(m_isdn.getLogger(), "ISDNChannel got GCEV_PROGRESSING with result value 0x" << std::hex << result
                                                                                           << std::dec);
  return true;
}

void ISDNCallingChannelState::onConnected(std::string& nextStateName) {
  if (!m_isdn.isMediaDetectionEnabled()) {
    reportConnection(Call::NOTENABLED_CONNECT);
    nextStateName = kConnectedStateName;
  } else if (m_isdn.getBoardFamily() == SpringWare) {
    // The analysis ended with the connection: its result is there now.
    processMediaDetectionResult();
    nextStateName = kConnectedStateName;
  } else {
    // The analysis goes on after the connection; GCEV_MEDIADETECTED ends it.
    const auto mode = m_isdn.getEarlyMediaMode();
    if (mode == EarlyMedia::AS_NEEDED || mode == EarlyMedia::ALWAYS) {
      QUORVEL_DEBUG(m_isdn.getLogger(), "CONNECT with CPA enabled : entering early PSTN media mode");
      startEarlyMedia(PSTNEvent::eMEDIA_START_CMD);
    }
    m_isdn.setConnectTime(ACE_OS::gettimeofday());
  }
  setReorderToneDetection(false);
}

void ISDNCallingChannelState::onDisconnected(const DialogicEvent& event, std::string& nextStateName) {
  if (announcesInBandInformation(m_isdn.getISDNProgressOctet(event))) {
    const bool failure = carriesFailureCause(m_isdn.getISDNCauseOctet(event));
    const auto mode = m_isdn.getEarlyMediaMode();
    if (mode == EarlyMedia::ALWAYS || (mode == EarlyMedia::AS_NEEDED && !failure)) {
      // The network plays its announcement: the caller hears it.
      QUORVEL_DEBUG(m_isdn.getLogger(), "DISCONNECT msg with PI = 8 : entering early PSTN media mode");
      startEarlyMedia(PSTNEvent::eMEDIA_START_CMD);
      return;
    }
    QUORVEL_INFO(m_isdn.getLogger(), "DISCONNECT msg with PI = 8 : NOT entering early PSTN media mode");
  }
  if (m_isdn.isMediaDetectionEnabled() && event.isGcInfoValid() && event.getResultValue() == GCRV_NORMAL) {
    // The far end hung up while the analysis ran.
    logCPACallerHungup();
    reportConnection(Call::DISCARDED_CONNECT);
    report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
    nextStateName = kDisconnectedStateName;
    return;
  }
  onFailure(event, nextStateName);
}

void ISDNCallingChannelState::onFailure(const DialogicEvent& event, std::string& nextStateName) {
  nextStateName = kDisconnectedStateName;
  if (isdnLibraryValueIs(event, kIsdnCallingGlareValue) && m_isdn.getDirection() == PSTNChannel::BIDIR) {
    QUORVEL_DEBUG(m_isdn.getLogger(), "Suspected glare conditions. Will skip gc_dropCall and gc_releaseCall.");
    m_isdn.setSuspectedGlare(true);
    m_isdn.notifyMakeCallFailure(ConnectionFailureType(GLARE_CONN_FAILURE));
    return;
  }
  m_isdn.notifyMakeCallFailure(m_isdn.getMakeCallFailType(event));
}

void ISDNCallingChannelState::startEarlyMedia(PSTNEvent::EventType reportType) {
  report(reportType);
  m_isdn.setEarlyMediaMode(EarlyMedia::STARTED);
}

void ISDNCallingChannelState::reportConnection(Call::ConnectionType type) {
  m_isdn.getNetIf().processBoardEvent(PSTNBoardChannel::ConnectionEvent(m_isdn.getName(), type));
}

bool ISDNCallingChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_isdn.getLogger(), "ISDNCallingChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != Impl::eBOARD_CHANNEL_2CH_XFER)
    return CallingChannelState::processBoardImplEvent_i(in_event, nextStateName);
  nextStateName = getName();
  const auto* transfer = dynamic_cast<const Impl::TwoChannelTransferEvent*>(&in_event);
  if (transfer == nullptr) {
    Assertion::report("pEvt != 0", m_isdn.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (transfer->getTransferType() == PSTN::TBCT_TRANSFER) {
    // A refused request answers false: the PSTN layer's refusal path runs.
    return m_isdn.tbctTransfer(transfer->getOtherChannel());
  }
  if (transfer->getTransferType() == PSTN::RLT_TRANSFER) {
    QUORVEL_ERROR(m_isdn.getLogger(),
                  "RLT transfer only supported in state CONNECTED. Current state = " << getName());
  }
  QUORVEL_ERROR(m_isdn.getLogger(), "unsupported transfer type : "
                                        << PSTN::getTransferTypeString(transfer->getTransferType()) << ". Ignoring");
  return false;
}

}  // namespace Quorvel::Dialogic
