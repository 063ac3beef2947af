/*
 * Drives one CAS time slot from setup to transfer. The constructor fits the state machine with the
 * CAS states, configure names the slot, and notifyDevManagerChannelOpen finishes the setup once
 * the line device is open. For each call, waitForCall_i or makeCall_i first gets a signaling
 * device and then hands over to the generic channel code; gcMakeCallSetup supplies the GlobalCall
 * block for an outbound call. The trunk kind and board family found by identifyTrunk are shared
 * state: the alarm source depends on both, and the make-call path depends on the family.
 */
#include "DialogicCASChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicCASCallingChannelState.h"
#include "DialogicCASCancellingOutboundCallChannelState.h"
#include "DialogicCASConnectedChannelState.h"
#include "DialogicCASDroppingCallChannelState.h"
#include "DialogicCASHookFlashTransferChannelState.h"
#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"
#include "DialogicServiceState.h"
#include "PSTNTransfer.h"
#include "ProgrammableTransferChannelState.h"
#include "ProgrammableTransferFailureChannelState.h"
#include "ProgrammableTransferSuccessChannelState.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kCasAniKey = "pstn.out.ani";
// The PDK make-call block: a flags word, then room the protocol reserves.
constexpr std::size_t kPdkMakeCallBlockSize = 24;

// Removes the state held under the name before adding the new one, so that the CAS version answers
// to that name. The channel's StatePtr takes ownership of the raw pointer.
void replaceState(CASChannel& channel, const char* name, ChannelState* state) {
  channel.removeState(name);
  channel.addState(name, ChannelImplBase::StatePtr(state));
}

}  // namespace

// The order matters in two places: states that exist under a generic name are replaced, not added
// a second time, and the timeout machine is initialized after all the states are in place.
CASChannel::CASChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                       const DeviceManagerPtr& deviceManager)
    : DigitalChannel(netIf, mediaEngine, deviceManager) {
  setLogger(CallLogger(classLogger().getName()));
  TraceScope scope(getLogger(), "CASChannel ctor");
  addOpeningState(*this);
  replaceState(*this, kCallingStateName, new CASCallingChannelState(*this, netIf.getChannelConfiguration()));
  replaceState(*this, kConnectedStateName, new CASConnectedChannelState(*this));
  replaceState(*this, kDroppingCallStateName, new CASDroppingCallChannelState(*this));
  addState(kHookFlashTransferStateName, StatePtr(new CASHookFlashTransferChannelState(*this)));
  // The pointer is kept with its concrete type because CASHookFlashTransferChannelState hands this
  // state to the transfer interpreter; the StatePtr made from it below is what owns it.
  m_pProgrammableTransferState = new ProgrammableTransferChannelState(*this, kProgrammableTransferSuccessStateName,
                                                                      kProgrammableTransferFailureStateName);
  addState(kProgrammableTransferStateName, StatePtr(m_pProgrammableTransferState));
  addState(kProgrammableTransferSuccessStateName, StatePtr(new ProgrammableTransferSuccessChannelState(*this)));
  addState(kProgrammableTransferFailureStateName, StatePtr(new ProgrammableTransferFailureChannelState(*this)));
  replaceState(*this, kCancellingOutboundCallStateName, new CASCancellingOutboundCallChannelState(*this));
  addDigitalServiceStates(*this);
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
}

CASChannel::~CASChannel() = default;

// The logger is created on first use and never deleted, so it stays usable while other static
// objects are being destroyed at exit.
const Logger& CASChannel::classLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.CASChannel");
  return *logger;
}

// Builds the GlobalCall device name from the parts that apply. Board 1, channel 5, protocol "abc"
// and no static voice device give ":N_dtiB1T5:P_abc" and the display name "B1-T5"; a static voice
// device adds ":V_" and its name. A null protocol counts as an empty one and leaves the ":P_" part
// out.
bool CASChannel::configure(int board, unsigned channel, const char* protocol,
                           const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "CASChannel::configure");
  m_board = board;
  m_channel = static_cast<int>(channel);
  m_strProtocol = std::string(protocol != nullptr ? protocol : "");
  // Channels count from 1 to 30; 0 and 31 are both refused here, before static routing is looked
  // up or a name is set.
  if (channel == 0 || channel > 30) {
    QUORVEL_ERROR(getLogger(), "Invalid channel number (" << channel
                                                          << ") for CAS board. Check device group board range in "
                                                             "routing rules.");
    return false;
  }
  std::string staticVoiceDevice;
  const bool hasStaticVoiceDevice =
      getDeviceManager().openChannelStaticRouting(board, static_cast<int>(channel), staticVoiceDevice);
  if (hasStaticVoiceDevice) setStaticVoiceDevName(staticVoiceDevice.c_str(), false);
  std::ostringstream name;
  name << ":N_dtiB" << board << "T" << channel;
  if (!m_strProtocol.getConstRef().empty()) name << ":P_" << m_strProtocol.getConstRef();
  if (hasStaticVoiceDevice) name << ":V_" << staticVoiceDevice;
  setName(name.str().c_str());
  std::ostringstream displayName;
  displayName << "B" << board << "-T" << channel;
  setDisplayName(displayName.str().c_str());
  return ChannelImplBase::configure(config);
}

// Needs an open line device, because the board family and network type are read from its CT
// information. An analog or unknown network type fails the open, whereas a refused alarm request
// merely leaves a warning.
bool CASChannel::identifyTrunk() {
  ct_devinfo ctInfo{};
  if (!getDialogicLineDevCTInfo(getLineDev(), ctInfo)) {
    Assertion::report("getDialogicLineDevCTInfo(m_lineDev, ctInfo)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Any family other than DM3 is treated as SpringWare, which later decides the path
  // gcMakeCallSetup takes.
  const bool dm3 = ctInfo.ct_devfamily == CT_DFDM3;
  m_boardFamily = dm3 ? DM3 : SpringWare;
  switch (ctInfo.ct_nettype) {
    case CT_NTT1:
      m_signalingType = PSTN::T1_CAS_SIGNALING;
      break;
    case CT_NTE1:
      m_signalingType = PSTN::E1_CAS_SIGNALING;
      break;
    case CT_NTANALOG:
      QUORVEL_ERROR(getLogger(), "Configuration error: signaling type for PSTN "
                                     << " device " << getName() << " is set to digital in the "
                                     << "configuration but the corresponding Dialogic board is analog");
      return false;
    default:
      QUORVEL_ERROR(getLogger(), "Unsupported network device type: " << static_cast<int>(ctInfo.ct_nettype));
      return false;
  }
  // Picks one of four alarm sources from the signaling type set just above and the family: an E1
  // trunk on a DM3 board gives ALARM_SOURCE_ID_DM3_E1.
  const int alarmSource = m_signalingType == PSTN::T1_CAS_SIGNALING
                              ? (dm3 ? ALARM_SOURCE_ID_DM3_T1 : ALARM_SOURCE_ID_SPRINGWARE_T1)
                              : (dm3 ? ALARM_SOURCE_ID_DM3_E1 : ALARM_SOURCE_ID_SPRINGWARE_E1);
  QUORVEL_DEBUG(getLogger(), "Invoking gc_SetAlarmNotifyAll");
  QUORVEL_DEBUG(getGlobalCallLogger(),
                "gc_SetAlarmNotifyAll(" << getLineDev() << ", " << alarmSource << ", ALARM_NOTIFY)");
  if (gc_SetAlarmNotifyAll(getLineDev(), alarmSource, ALARM_NOTIFY) != 0) {
    // The trunk still carries calls; its alarms just go unreported.
    QUORVEL_WARN(getLogger(), "failed to configure Dialogic Alarms on channel " << getName() << GcErrorInfo());
  }
  return true;
}

// The steps run left to right and stop at the first failure, so the device manager hears that the
// channel is open only after the trunk is identified, the time slot and parameter file are set up,
// any needed media device is held and the tones are built.
bool CASChannel::notifyDevManagerChannelOpen() {
  TraceScope scope(getLogger(), "CASChannel::notifyDevManagerChannelOpen");
  return identifyTrunk() && configureNetworkHandleAndTimeSlot() && loadDxParamsFile() &&
         acquireStaticOrFixedMediaDeviceIfNeeded(false) && buildTonesFromCDP() &&
         getDeviceManager().notifyChannelOpen(*this);
}

// The device comes before the generic wait: without one the wait is not issued and the caller gets
// false.
bool CASChannel::waitForCall_i() {
  TraceScope scope(getLogger(), "CASChannel::waitForCall_i");
  if (acquireSignalingDevice(false, FULL_DUPLEX)) return ChannelImplBase::waitForCall_i();
  QUORVEL_ERROR(getLogger(), "Dialogic PSTN CAS channel failed to acquire a voice device to wait for call");
  return false;
}

// A call that gets no device fails before the line's number is touched or the generic code sees
// the call.
bool CASChannel::makeCall_i(const ParameterTrie& callParameters, const ACE_Time_Value& timeout) {
  TraceScope scope(getLogger(), "CASChannel::makeCall_i");
  if (!acquireSignalingDevice(true, FULL_DUPLEX)) return false;
  // The line keeps the number it was given last: a call without one of its
  // own clears it, so that no earlier caller's number is presented.
  std::string ani;
  callParameters.getStringParameter(kCasAniKey, ani);
  setANI(ani);
  return ChannelImplBase::makeCall_i(callParameters, timeout);
}

// Call this after the make-call block has been reset for the new call: a later reset would free
// the PDK block again, and the flag would not reach the protocol.
void CASChannel::attachMediaDetectionBlock() {
  GC_MAKECALL_BLK* block = m_makeCallBlk;
  // Freed by the make-call block object at its next reset.
  void* pdkBlock = std::calloc(1, kPdkMakeCallBlockSize);
  const std::uint32_t flags = MEDIA_TYPE_DETECT;
  // The flags fill the first 4 of the 24 bytes; calloc has zeroed the other 20.
  std::memcpy(pdkBlock, &flags, sizeof flags);
  block->cclib = pdkBlock;
}

// An empty result means failure, while a null pointer is a success that asks for the default
// make-call block. DM3 boards set detection on the channel; lines with a PDK protocol carry it
// inside the block; the rest return the block as it stands.
Fallible<GC_MAKECALL_BLK*> CASChannel::gcMakeCallSetup(const ParameterTrie& callParameters) {
  TraceScope scope(getLogger(), "CASChannel::gcMakeCallSetup");
  const auto logWanted = [this](bool wanted) {
    QUORVEL_DEBUG(getLogger(),
                  "Setting media detection on channel using PDK protocol to " << (wanted ? "true" : "false"));
  };
  bool wanted = mediaDetectionRequired(callParameters);
  logWanted(wanted);
  bool usingDefaults = false;
  if (getBoardFamily() == DM3) {
    setDm3MediaDetection(wanted);
    m_makeCallBlk.reset();
    if (!m_makeCallBlk.initFrom(callParameters, usingDefaults)) {
      QUORVEL_ERROR(getLogger(), "Error initializing MakeCallBlk");
      return {};
    }
    if (usingDefaults) {
      QUORVEL_TRACE(getLogger(), "Using default MakeCallBlk");
      // The cast keeps this null a valid value of the Fallible, distinct from the empty result
      // returned on error.
      return static_cast<GC_MAKECALL_BLK*>(nullptr);
    }
    return static_cast<GC_MAKECALL_BLK*>(m_makeCallBlk);
  }
  if (!usesPdkProtocol()) return static_cast<GC_MAKECALL_BLK*>(m_makeCallBlk);
  // Frees the PDK block of the previous call, so a call that does not want detection cannot
  // inherit its flag.
  m_makeCallBlk.reset();
  wanted = mediaDetectionRequired(callParameters);
  logWanted(wanted);
  if (wanted) {
    attachMediaDetectionBlock();
    QUORVEL_INFO(getCPALogger(), "Initiating call with CPA activated");
  }
  m_bMediaDetectionEnabled = wanted;
  // Unlike on DM3, usingDefaults is not acted on here: the block itself is returned even then,
  // since it may carry the detection flag in cclib.
  if (!m_makeCallBlk.initFrom(callParameters, usingDefaults)) {
    QUORVEL_ERROR(getLogger(), "Error initializing MakeCallBlk");
    return {};
  }
  return static_cast<GC_MAKECALL_BLK*>(m_makeCallBlk);
}

// Called on entry to the dropping and cancelling states, ahead of their generic part. With no wait
// for calls issued it does nothing.
void CASChannel::takeDeviceForWaitingCalls() {
  // The next offer needs a device; without one the drop still goes ahead.
  if (isWaitCallIssued()) acquireSignalingDevice(false, FULL_DUPLEX);
}

int CASChannel::dropCauseOf(const ConnectionFailureType& failure) {
  switch (failure.getValue()) {
    case BUSY_CONN_FAILURE:
      return 17;  // user busy
    case NO_RESOURCE_CONN_FAILURE:
      return 42;  // switching equipment congestion
    case INVALID_NUMBER_CONN_FAILURE:
      return 1;  // unallocated number
    default:
      return 21;  // call rejected
  }
}

// Turns the failure into a cause number and passes it to the generic drop: BUSY_CONN_FAILURE goes
// out as 17, and a failure with no case of its own as 21.
bool CASChannel::dropCall_i(const ConnectionFailureType& failure) {
  return ChannelImplBase::dropCall_i(dropCauseOf(failure));
}

// The tones are read through the voice device's handle, so a channel without a device reports an
// unknown failure.
ConnectionFailureType CASChannel::getSITFailureType() const {
  if (!holdsSignalingDevice() || getVoiceDevice().isNull()) return ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  return getSITFailureTypeFromTones(static_cast<long>(getVoiceDevice()->getHandle()));
}

// True means that the request was started, not that the transfer succeeded;
// CASHookFlashTransferChannelState waits for the event that tells the outcome.
bool CASChannel::hookFlashTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request) {
  TraceScope scope(getLogger(), "CASChannel::hookFlashTransfer");
  // Another supervision mode is not an error: the warning is logged and the transfer goes ahead as
  // a blind one.
  if (request.getSupervision() != PSTN::BLIND_SUPERVISION) {
    QUORVEL_WARN(getLogger(), "Only \"blind\" supervision is available for digital hook flash transfers "
                              "(pstn.out.transfer.supervision call-info parameter)");
  }
  // GlobalCall identifies the call to transfer by its CRN, so there is nothing to transfer without
  // a valid one.
  if (!getCRN().valid()) {
    Assertion::report("getCRN().valid()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const long crn = getCRN().getValue();
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_BlindTransfer(" << crn << ", " << request.getNumber() << ", 0, 0, EV_ASYNC)");
  if (gc_BlindTransfer(crn, request.getNumber(), nullptr, 0, EV_ASYNC) == 0) return true;
  QUORVEL_ERROR(getLogger(), "DialogicBoardChannel::transfer state: "
                                 << "Error invoking gc_BlindTransfer for call " << crn << " on line device "
                                 << getLineDev() << " " << getLastGlobalCallError(getCRN()));
  return false;
}

}  // namespace Quorvel::Dialogic
