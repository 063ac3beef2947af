#include "DialogicOutboundCallState.h"

#include <ace/OS_NS_sys_time.h>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/ROConfiguration>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;

constexpr const char* kMakeCallTimeoutKey = "quorvel.pstn.dialogic.makeCallTimeoutMs";
constexpr const char* kEarlyMediaModeKey = "pstn.out.earlyMediaMode";

const Logger& stateClassLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ChannelState");
  return *logger;
}

ACE_Time_Value readMakeCallTimeout(const ROConfiguration* config) {
  int ms = 0;
  if (config != nullptr && config->getIntParameter(kMakeCallTimeoutKey, ms) && ms > 0) {
    QUORVEL_DEBUG(stateClassLogger(), "Setting " << kMakeCallTimeoutKey << " to " << ms << " ms");
    return ACE_Time_Value(ms / 1000, (ms % 1000) * 1000);
  }
  QUORVEL_DEBUG(stateClassLogger(), "Setting " << kMakeCallTimeoutKey << " to its default infinite value");
  return ACE_Time_Value::max_time;
}

long toMsec(const ACE_Time_Value& t) { return static_cast<long>(t.sec()) * 1000 + static_cast<long>(t.usec()) / 1000; }

// "Result obtained ..." with the times since the make-call and, when one
// came, since the connection.
void writeCPALine(const ChannelImplBase& channel, const char* result) {
  if (!channel.getLogger().isEnabledFor(INFO)) return;
  const ACE_Time_Value now = ACE_OS::gettimeofday();
  const long sinceMakeCall = toMsec(now - channel.getMakeCallTime());
  if (channel.getConnectTime() == ACE_Time_Value::zero) {
    QUORVEL_INFO(channel.getLogger(),
                 "CPA result: " << result << ". Result obtained " << sinceMakeCall << " msec after makecall.");
  } else {
    QUORVEL_INFO(channel.getLogger(), "CPA result: " << result << ". Result obtained " << sinceMakeCall
                                                     << " msec after makecall, "
                                                     << toMsec(now - channel.getConnectTime())
                                                     << " msec after connect received.");
  }
}

}  // namespace

CallingChannelState::CallingChannelState(ChannelImplBase& channel, const ROConfiguration* config)
    : ChannelState(channel), m_makeCallTimeout(readMakeCallTimeout(config)) {}

void CallingChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  const auto* request = dynamic_cast<const Impl::MakeCallEvent*>(&in_event);
  if (request == nullptr) {
    // Nothing to call with: the PSTN layer learns it at once.
    Assertion::report("pEvt != 0", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    m_boardChannel.notifyMakeCallFailure(ConnectionFailureType(UNDEF_CONN_FAILURE));
    nextStateName = kDisconnectedStateName;
    return;
  }
  const ParameterTrie& parameters = request->getRoutingParameters();
  std::string mode;
  if (parameters.getStringParameter(kEarlyMediaModeKey, mode)) {
    m_boardChannel.setEarlyMediaMode(PSTNEarlyMediaChannelImpl::parseEarlyMediaModeString(mode.c_str()));
    if (m_boardChannel.getEarlyMediaMode() == PSTNEarlyMediaChannelImpl::INVALID) {
      QUORVEL_ERROR(m_boardChannel.getLogger(),
                    "pstn.out.earlyMediaMode value (\""
                        << mode
                        << "\") not valid in routing rules. Valid values: \"never\", \"always\", \"as-needed\"");
    }
  } else {
    m_boardChannel.setEarlyMediaMode(PSTNEarlyMediaChannelImpl::AS_NEEDED);
  }
  QUORVEL_DEBUG(m_boardChannel.getLogger(),
                "pstn.out.earlyMediaMode set to " << m_boardChannel.getEarlyMediaModeString());

  m_boardChannel.setMakeCallIssued(false);
  if (m_boardChannel.makeCall_i(parameters, m_makeCallTimeout)) {
    m_bEAMDRequired = m_boardChannel.EAMDDetectionRequired(parameters);
    return;
  }
  nextStateName = reportRefusedCall();
}

const char* CallingChannelState::reportRefusedCall() {
  ConnectionFailureType failure(UNDEF_CONN_FAILURE);
  const char* next = kDisconnectedStateName;
  // The thread's error is GlobalCall's answer only when GlobalCall was
  // asked; before that it is a stale one of an earlier request.
  if (m_boardChannel.isMakeCallIssued()) {
    const GcErrorInfo error;
    if (!error.isValid()) {
      QUORVEL_ERROR(m_boardChannel.getLogger(), "makeCall_i failed but GcErrorInfo is not available");
    } else if (error.getValue() == EGC_INVSTATE || error.getValue() == EGC_ILLSTATE ||
               error.getValue() == EGC_GLARE) {
      QUORVEL_INFO(m_boardChannel.getLogger(), "Glare condition detected while making call: outbound call cancelled");
      failure = ConnectionFailureType(GLARE_CONN_FAILURE);
    } else if (error.getValue() == EGC_CCLIBSPECIFIC && error.getInfo().ccLibId == GC_DM3CC_LIB) {
      QUORVEL_WARN(m_boardChannel.getLogger(), "Error making call on channel " << m_boardChannel.getName() << " : "
                                                                               << error
                                                                               << ". Reseting the line device.");
      next = kResettingLineDevOnDropCallStateName;
    } else {
      QUORVEL_ERROR(m_boardChannel.getLogger(),
                    "Error making call on channel " << m_boardChannel.getName() << " : " << error);
    }
  }
  m_boardChannel.notifyMakeCallFailure(failure);
  return next;
}

void CallingChannelState::onStateExit(const PSTNEvent& /*in_event*/, const std::string& /*nextStateName*/) {
  m_bEAMDRequired = false;
}

bool CallingChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                      std::string& nextStateName) {
  // The kinds' calling states take the line's answer.
  nextStateName = getName();
  logUnexpectedEvent(in_event);
  return true;
}

bool CallingChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  // The drop request is the entry event of the cancelling state.
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_DROP_CALL) nextStateName = kCancellingOutboundCallStateName;
  else logUnexpectedEvent(in_event);
  return true;
}

void CallingChannelState::processMediaDetectionResult() {
  const Call::ConnectionType type = m_boardChannel.gcGetCallInfoConnType();
  writeCPALine(m_boardChannel, Call::getConnectionTypeString(type));
  if (type == Call::PAMD_CONNECT && m_bEAMDRequired) {
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Answering machine detected and EAMD enabled.");
    m_boardChannel.setAnsweringMachineDetected(true);
  }
  m_boardChannel.getNetIf().processBoardEvent(PSTNBoardChannel::ConnectionEvent(m_boardChannel.getName(), type));
}

void CallingChannelState::logCPACallerHungup() { writeCPALine(m_boardChannel, "caller hung up"); }

void CallingChannelState::reportAlerting() {
  if (m_boardChannel.getEarlyMediaMode() != PSTNEarlyMediaChannelImpl::ALWAYS) {
    report(PSTNEvent::eBOARD_ALERTING);
    return;
  }
  QUORVEL_DEBUG(m_boardChannel.getLogger(),
                "ALERTING with early media set to \"always\": entering early PSTN media mode");
  report(PSTNEvent::eBOARD_ALERTING_REMOTE);
  m_boardChannel.setEarlyMediaMode(PSTNEarlyMediaChannelImpl::STARTED);
}

bool CallingChannelState::reportHangUpDuringAnalysis(const DialogicBoardSpecificEvent& in_event) {
  if (!m_boardChannel.isMediaDetectionEnabled() || !in_event.isGcInfoValid() ||
      in_event.getResultValue() != GCRV_NORMAL)
    return false;
  logCPACallerHungup();
  m_boardChannel.getNetIf().processBoardEvent(
      PSTNBoardChannel::ConnectionEvent(m_boardChannel.getName(), Call::DISCARDED_CONNECT));
  report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
  return true;
}

void CallingChannelState::reportMakeCallFailure(const DialogicBoardSpecificEvent& in_event) {
  m_boardChannel.notifyMakeCallFailure(m_boardChannel.getMakeCallFailType(in_event));
}

bool CallFailedNoCRNChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                              std::string& nextStateName) {
  nextStateName = getName();
  logUnexpectedEvent(in_event);
  return true;
}

bool CallFailedNoCRNChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                          std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getImplEvtType() == Impl::eBOARD_CHANNEL_DROP_CALL) {
    // No reference: nothing for GlobalCall to drop.
    report(PSTNEvent::eBOARD_CALL_DROPPED);
    nextStateName = kIdleStateName;
  } else {
    logUnexpectedEvent(in_event);
  }
  return true;
}

void CancellingOutboundCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  nextStateName = getName();
  const auto* drop = dynamic_cast<const Impl::DropCallEvent*>(&in_event);
  if (drop != nullptr && drop->hasFailure()) {
    m_bDropFailed = !m_boardChannel.dropCall_i(drop->getFailure());
    // The retry drops with the same failure.
    if (m_bDropFailed) m_boardChannel.setDropFailure(drop->getFailure());
  } else {
    m_bDropFailed = !m_boardChannel.dropCall_i();
  }
}

bool CancellingOutboundCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                     std::string& nextStateName) {
  if (!m_bDropFailed) return DroppingCallChannelState::processBoardSpecificEvent_i(in_event, nextStateName);
  nextStateName = getName();
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  switch (in_event.getDialogicEvtType()) {
    case GCEV_TASKFAIL:
    case GCEV_CONNECTED:
    case GCEV_DISCONNECTED:
      // DROPPING_CALL drops again.
      nextStateName = kDroppingCallStateName;
      break;
    default:
      holdNewCallsDuringClearing(in_event);
      break;
  }
  return true;
}

void addOutboundCallStates(ChannelImplBase& channel, const ROConfiguration* config) {
  channel.addState(kCallingStateName, ChannelImplBase::StatePtr(new CallingChannelState(channel, config)));
  channel.addState(kCancellingOutboundCallStateName,
                   ChannelImplBase::StatePtr(new CancellingOutboundCallChannelState(channel)));
  channel.addState(kCallFailedNoCRNStateName, ChannelImplBase::StatePtr(new CallFailedNoCRNChannelState(channel)));
}

}  // namespace Quorvel::Dialogic
