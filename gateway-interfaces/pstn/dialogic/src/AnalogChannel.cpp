#include "AnalogChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicAnalogCallingChannelState.h"
#include "DialogicAnalogCancellingOutboundCallChannelState.h"
#include "DialogicAnalogConnectedChannelState.h"
#include "DialogicAnalogHookFlashTransferChannelState.h"
#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"
#include "DialogicHookState.h"
#include "DialogicServiceState.h"
#include "sctools.h"
#include "PSTNTransfer.h"
#include "ProgrammableTransferChannelState.h"
#include "ProgrammableTransferFailureChannelState.h"
#include "ProgrammableTransferSuccessChannelState.h"

namespace Quorvel::Dialogic {

namespace {

// The PDK make-call block: a flags word, then room the protocol reserves.
constexpr std::size_t kAnalogPdkBlockSize = 24;
// ag_getxmitslot's answer for a line that transmits on no slot of its own.
constexpr long kNoLineSlotError = 106;
// Highest number of 10 ms units dx_dial's call progress time-outs hold.
constexpr long kMaxCallProgressUnits = 65535;

}  // namespace

AnalogChannel::AnalogChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                             const DeviceManagerPtr& deviceManager)
    : ChannelImplBase(netIf, mediaEngine, deviceManager) {
  setLogger(CallLogger(classLogger().getName()));
  TraceScope scope(getLogger(), "AnalogChannel ctor");
  m_boardFamily = SpringWare;
  addOpeningState(*this);
  addHookStates(*this);
  m_pProgrammableTransferState = new ProgrammableTransferChannelState(*this, kProgrammableTransferSuccessStateName,
                                                                      kProgrammableTransferFailureStateName);
  addState(kProgrammableTransferStateName, StatePtr(m_pProgrammableTransferState));
  addState(kProgrammableTransferSuccessStateName, StatePtr(new ProgrammableTransferSuccessChannelState(*this)));
  addState(kProgrammableTransferFailureStateName, StatePtr(new ProgrammableTransferFailureChannelState(*this)));
  // The analog CALLING, CANCELLING_OUTBOUND_CALL and CONNECTED take the place
  // of the channel object's here, beside HOOK_FLASH_TRANSFER.
  const auto replace = [this](const char* name, ChannelState* state) {
    removeState(name);
    addState(name, StatePtr(state));
  };
  replace(kCallingStateName, new AnalogCallingChannelState(*this, netIf.getChannelConfiguration()));
  replace(kCancellingOutboundCallStateName, new AnalogCancellingOutboundCallChannelState(*this));
  replace(kConnectedStateName, new AnalogConnectedChannelState(*this));
  addState(kHookFlashTransferStateName, StatePtr(new AnalogHookFlashTransferChannelState(*this)));
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
}

AnalogChannel::~AnalogChannel() = default;

const Logger& AnalogChannel::classLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.AnalogChannel");
  return *logger;
}

bool AnalogChannel::configure(long board, unsigned channel, const char* protocol,
                              const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "AnalogChannel::configure");
  m_board = static_cast<int>(board);
  m_channel = static_cast<int>(channel);
  m_strProtocol = std::string(protocol != nullptr ? protocol : "");
  if (channel == 0 || channel > 4) {
    QUORVEL_ERROR(getLogger(), "Invalid channel number ("
                                   << channel
                                   << ") for analog board. Check device group board range in routing rules.");
    return false;
  }
  std::ostringstream voiceDevice;
  voiceDevice << "dxxxB" << board << "C" << channel;
  setStaticVoiceDevName(voiceDevice.str().c_str(), false);
  std::ostringstream name;
  name << ":V_" << voiceDevice.str();
  if (*getProtocolName() != '\0') name << ":P_" << getProtocolName();
  setName(name.str().c_str());
  std::ostringstream displayName;
  displayName << "B" << board << "-C" << channel;
  setDisplayName(displayName.str().c_str());
  return ChannelImplBase::configure(config);
}

bool AnalogChannel::notifyDevManagerChannelOpen() {
  TraceScope scope(getLogger(), "AnalogChannel::notifyDevManagerChannelOpen");
  ct_devinfo ctInfo{};
  if (!getDialogicLineDevCTInfo(getLineDev(), ctInfo)) {
    Assertion::report("getDialogicLineDevCTInfo(m_lineDev, ctInfo)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (ctInfo.ct_devfamily == CT_DFDM3) {
    QUORVEL_ERROR(getLogger(),
                  "Configuration error. Analog channel " << getName() << " is DM3. Only Springware is supported");
    return false;
  }
  if (ctInfo.ct_nettype != CT_NTANALOG) {
    QUORVEL_ERROR(getLogger(), "Configuration error. Channel " << getName() << " indicated as analog does not support analog"
                                                               << " signaling (\"type\" attribute).");
    return false;
  }
  return resetHook() && openNetworkSide() && loadDxParamsFile() && acquireStaticOrFixedMediaDeviceIfNeeded(true) &&
         routeLineVoiceDevice() && buildTonesFromCDP() && getDeviceManager().notifyChannelOpen(*this);
}

bool AnalogChannel::resetHook() {
  QUORVEL_DEBUG(getLogger(), "Analog: Invoking gc_ResetLineDev to reset hook state");
  if (gc_ResetLineDev(getLineDev(), EV_SYNC) == 0) return true;
  const GcErrorInfo error;
  QUORVEL_ERROR(getLogger(), "Error resetting Dialogic device " << getLineDev() << " to put on-hook: " << error);
  QUORVEL_ERROR(getGlobalCallLogger(), "Error (ChannelImplBase::reset_i) invoking gc_ResetLineDev for "
                                           << " lineDev " << getLineDev() << " " << getLastGlobalCallError(getCRN()));
  return false;
}

bool AnalogChannel::openNetworkSide() {
  m_networkDeviceHandle = Fallible<long>();
  int handle = 0;
  if (gc_GetVoiceH(getLineDev(), &handle) != 0) {
    const GcErrorInfo error;
    QUORVEL_ERROR(getLogger(), "Error calling gc_GetVoiceH on line dev " << getLineDev() << " : " << error);
    return false;
  }
  m_networkDeviceHandle = static_cast<long>(handle);
  m_lNetworkTimeSlot = Fallible<long>();
  long slot = 0;
  SC_TSINFO slots{};
  slots.sc_numts = 1;
  slots.sc_tsarrayp = &slot;
  if (ag_getxmitslot(handle, &slots) != -1) {
    setNetworkTimeSlot(slot);
    return true;
  }
  const long error = ATDV_LASTERR(handle);
  // A line without a slot of its own still works; its device is not routed.
  if (error == kNoLineSlotError) return true;
  QUORVEL_ERROR(getLogger(), "ag_getxmitslot: Error getting LSI xmit timeslot of device handle "
                                 << handle << " : Error " << error << " " << ATDV_ERRMSGP(handle));
  return false;
}

bool AnalogChannel::routeLineVoiceDevice() {
  if (!holdsSignalingDevice()) {
    Assertion::report("! hMediaDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (getVoiceDevice().isNull()) {
    Assertion::report("! hVoiceDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!getNetworkTimeSlot().valid()) return true;
  if (attachVoiceDeviceToNetwork(getVoiceDevice()->getHandle(), FULL_DUPLEX)) return true;
  Assertion::report("attachVoiceDeviceToNetwork(hVoiceDevice->getHandle())", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool AnalogChannel::waitForCall_i() {
  TraceScope scope(getLogger(), "AnalogChannel::waitForCall_i");
  return acquireSignalingVoiceDevice(false) && ChannelImplBase::waitForCall_i();
}

Fallible<GC_MAKECALL_BLK*> AnalogChannel::gcMakeCallSetup(const ParameterTrie& callParameters) {
  TraceScope scope(getLogger(), "AnalogChannel::gcMakeCallSetup");
  if (!usesPdkProtocol()) {
    Assertion::report("ACE_OS_String:: strncasecmp(static_cast<const string&> (m_strProtocol).c_str(), \"pdk\", 3) == 0",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  m_makeCallBlk.reset();
  const bool wanted = mediaDetectionRequired(callParameters);
  QUORVEL_DEBUG(getLogger(),
                "Setting media detection on channel using PDK protocol to " << (wanted ? "true" : "false"));
  GC_MAKECALL_BLK* block = m_makeCallBlk;
  if (wanted) {
    // Freed by the make-call block object at its next reset.
    void* pdkBlock = std::calloc(1, kAnalogPdkBlockSize);
    if (pdkBlock == nullptr) {
      Assertion::report("pcclib != 0", getLogger(), QUORVEL_FILE, __LINE__);
      return {};
    }
    const std::uint32_t flags = MEDIA_TYPE_DETECT;
    std::memcpy(pdkBlock, &flags, sizeof flags);
    block->cclib = pdkBlock;
    QUORVEL_INFO(getCPALogger(), "Initiating call with CPA activated");
  } else if (block->cclib != nullptr) {
    Assertion::report("pBlk->cclib == 0", getLogger(), QUORVEL_FILE, __LINE__);
    return {};
  }
  m_bMediaDetectionEnabled = wanted;
  bool usingDefaults = false;
  if (!m_makeCallBlk.initFrom(callParameters, usingDefaults)) {
    QUORVEL_ERROR(getLogger(), "Error initializing MakeCallBlk");
    return {};
  }
  return block;
}

ConnectionFailureType AnalogChannel::getSITFailureType() const {
  return getSITFailureTypeFromTones(m_networkDeviceHandle.getValue());
}

bool AnalogChannel::retrieveANI() {
  TraceScope scope(getLogger(), "AnalogChannel::retrieveANI");
  if (!acquireSignalingVoiceDevice(false)) {
    Assertion::report("acquireSignalingVoiceDevice(false)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::string callerId;
  if (getVoiceDevice()->getCallerID(callerId)) {
    setANIValue(callerId);
    return true;
  }
  setANIValue("unknown");
  return false;
}

bool AnalogChannel::getANI(std::string& out) {
  TraceScope scope(getLogger(), "AnalogChannel::getANI");
  if (getDirection() == PSTNChannel::OUT) {
    QUORVEL_ERROR(getLogger(), "Cannot getANI() on an output channel");
    return false;
  }
  if (getCallDirection() == OUTBOUND_CALL) {
    QUORVEL_ERROR(getLogger(), "invoking getANI on an OUT call");
    return false;
  }
  if (!getANIValue().valid()) {
    QUORVEL_ERROR(getLogger(), "retrieveANI has not been called");
    return false;
  }
  out = getANIValue().getConstRef();
  return true;
}

bool AnalogChannel::comesBefore(const PSTNChannel& other) const {
  if (dynamic_cast<const AnalogChannel*>(&other) == nullptr) return true;
  return ChannelImplBase::comesBefore(other);
}

bool AnalogChannel::attachVoiceDeviceToNetwork(const VoiceDeviceH& voiceDevice, Topology /*topology*/) {
  TraceScope scope(getLogger(), "AnalogChannel::attachVoiceDeviceToNetwork");
  if (route(voiceDevice, SC_VOX, getNetworkDeviceHandle(), SC_LSI, SC_FULLDUP)) return true;
  logConnectionError("AnalogChannel::attachVoiceDeviceToNetwork", "connecting", voiceDevice);
  return false;
}

bool AnalogChannel::detachVoiceDeviceFromNetwork(const VoiceDeviceH& voiceDevice) {
  TraceScope scope(getLogger(), "AnalogChannel::detachVoiceDeviceFromNetwork");
  if (unroute(voiceDevice, SC_VOX, getNetworkDeviceHandle(), SC_LSI, SC_FULLDUP)) return true;
  logConnectionError("AnalogChannel::detachVoiceDeviceFromNetwork", "disconnecting", voiceDevice);
  return false;
}

bool AnalogChannel::enableToneNotification(unsigned toneId) {
  TraceScope scope(getLogger(), "AnalogChannel::enableToneNotification");
  return setToneNotification(toneId, true);
}

bool AnalogChannel::disableToneNotification(unsigned toneId) {
  TraceScope scope(getLogger(), "AnalogChannel::disableToneNotification");
  return setToneNotification(toneId, false);
}

bool AnalogChannel::setToneNotification(unsigned toneId, bool on) {
  if (!acquireSignalingVoiceDevice(false)) return false;
  const int voice = getVoiceDevice()->getHandle();
  const char* const call = on ? "dx_enbtone" : "dx_distone";
  QUORVEL_DEBUG(getVoiceApiLogger(), call << "(" << voice << ", " << toneId << ", DM_TONEON)");
  const int result = on ? dx_enbtone(voice, static_cast<int>(toneId), DM_TONEON)
                        : dx_distone(voice, static_cast<int>(toneId), DM_TONEON);
  if (result != -1) return true;
  QUORVEL_ERROR(getLogger(), "Cannot " << (on ? "enable" : "disable") << " tone-on notification of tone " << toneId
                                       << " on voice device " << voice << ": " << ATDV_ERRMSGP(voice));
  return false;
}

bool AnalogChannel::hookFlashTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& request) {
  TraceScope scope(getLogger(), "AnalogChannel::hookFlashTransfer");
  if (!acquireSignalingVoiceDevice(false)) return false;
  DX_CAP parameters = getDxCap();
  DX_CAP* supervision = nullptr;
  unsigned short mode = EV_ASYNC;
  switch (request.getSupervision()) {
    case PSTN::BLIND_SUPERVISION:
      QUORVEL_DEBUG(getLogger(), "NOT using call progress analysis for analog " << "hook flash transfer");
      break;
    case PSTN::ALERT_SUPERVISION:
    case PSTN::CONNECT_SUPERVISION:
      if (request.getSupervision() == PSTN::ALERT_SUPERVISION && !enableToneNotification(QUORVEL_TID_RINGBACK))
        return false;
      QUORVEL_DEBUG(getLogger(), "Using call progress analysis for analog hook " << "flash transfer");
      mode = EV_ASYNC | DX_CALLP;
      if (!applyTransferTimeout(request.getTimeout(), parameters)) return false;
      QUORVEL_DEBUG(getLogger(), "ca_intflg used in dx_dial for hook-flash transfer: " << parameters.ca_intflg);
      supervision = &parameters;
      break;
    default:
      QUORVEL_ERROR(getLogger(), "Unsupported supervision level \""
                                     << PSTN::getTransferSupervision(request.getSupervision())
                                     << "\" for analog hook-flash transfers. Supported levels "
                                     << "are \"blind\", \"alert\" and \"connect\"");
      return false;
  }
  const std::string dialString = std::string("&,") + request.getNumber();
  QUORVEL_DEBUG(getLogger(), "Analog Hook-flash transfer : Dialing " << dialString);
  const int voice = getVoiceDevice()->getHandle();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_dial(" << voice << ", " << dialString << ", "
                                                << (supervision != nullptr ? "DX_CAP" : "NULL") << ", " << mode << ")");
  if (dx_dial(voice, dialString.c_str(), supervision, mode) != -1) return true;
  QUORVEL_ERROR(getLogger(), "DialogicBoardChannel::transfer "
                                 << "(analog hook flash): error calling "
                                 << "dx_dial on line device " << getLineDev() << " using resource handle " << voice
                                 << " " << ATDV_ERRMSGP(voice));
  return false;
}

bool AnalogChannel::applyTransferTimeout(const ACE_Time_Value& timeout, DX_CAP& parameters) {
  // The largest time value means the request set none: the file's values hold.
  if (timeout == ACE_Time_Value::max_time) return true;
  const long long milliseconds =
      static_cast<long long>(timeout.sec()) * 1000 + static_cast<long long>(timeout.usec()) / 1000;
  const long long units = milliseconds / 10;
  if (units > kMaxCallProgressUnits) {
    QUORVEL_ERROR(getLogger(), "pstn.out.transfer.timeoutMs value of " << milliseconds
                                                                       << " ms is larger than the maximum value of "
                                                                       << kMaxCallProgressUnits);
    return false;
  }
  parameters.ca_cnosig = static_cast<unsigned short>(units);
  parameters.ca_noanswer = static_cast<unsigned short>(units);
  return true;
}

bool AnalogChannel::onHookFlashRingback() {
  TraceScope scope(getLogger(), "AnalogChannel::onHookFlashRingback");
  if (!acquireSignalingVoiceDevice(false)) return false;
  const int voice = getVoiceDevice()->getHandle();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_stopch(" << voice << ", EV_ASYNC)");
  if (dx_stopch(voice, EV_ASYNC) == -1) {
    QUORVEL_ERROR(getLogger(), "Cannot stop call progress analysis");
    return false;
  }
  return disableToneNotification(QUORVEL_TID_RINGBACK);
}

}  // namespace Quorvel::Dialogic
