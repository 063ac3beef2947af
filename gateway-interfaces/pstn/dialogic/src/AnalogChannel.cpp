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
#include "PSTNTransfer.h"
#include "ProgrammableTransferChannelState.h"
#include "ProgrammableTransferFailureChannelState.h"
#include "ProgrammableTransferSuccessChannelState.h"

namespace Quorvel::Dialogic {

namespace {

// The PDK make-call block: a flags word, then room the protocol reserves.
constexpr std::size_t kAnalogPdkBlockSize = 24;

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
  // The analog call states replace the generic CALLING, CANCELLING_OUTBOUND_CALL
  // and CONNECTED and add HOOK_FLASH_TRANSFER, one line each, below.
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

bool AnalogChannel::attachVoiceDeviceToNetwork(const VoiceDeviceH& /*voiceDevice*/, Topology /*topology*/) {
  TraceScope scope(getLogger(), "AnalogChannel::attachVoiceDeviceToNetwork");
  return false;
}

bool AnalogChannel::detachVoiceDeviceFromNetwork(const VoiceDeviceH& /*voiceDevice*/) {
  TraceScope scope(getLogger(), "AnalogChannel::detachVoiceDeviceFromNetwork");
  return false;
}

bool AnalogChannel::enableToneNotification(unsigned /*toneId*/) { return false; }

bool AnalogChannel::disableToneNotification(unsigned /*toneId*/) {
  TraceScope scope(getLogger(), "AnalogChannel::disableToneNotification");
  return false;
}

bool AnalogChannel::hookFlashTransfer(const PSTNBoardChannelImpl::OneChannelTransferEvent& /*request*/) {
  TraceScope scope(getLogger(), "AnalogChannel::hookFlashTransfer");
  return false;
}

bool AnalogChannel::onHookFlashRingback() {
  TraceScope scope(getLogger(), "AnalogChannel::onHookFlashRingback");
  return false;
}

}  // namespace Quorvel::Dialogic
