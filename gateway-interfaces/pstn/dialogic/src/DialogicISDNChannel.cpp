#include "DialogicISDNChannel.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/Q931CauseValue>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicDeviceManager.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "DialogicISDNCallingChannelState.h"
#include "DialogicISDNCallStates.h"
#include "DialogicISDNSingleStepCallTransferChannelState.h"
#include "DialogicIEBlock.h"
#include "DialogicInboundCallState.h"
#include "DialogicObjects.h"
#include "DialogicISDNToneGenerationChannelState.h"
#include "DialogicServiceState.h"
#include "ISDNConnectedChannelState.h"
#include "PSTNISDNInformationElementTranslator.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kProviderKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider";
constexpr const char* kAniKey = "pstn.out.ani";
constexpr const char* kOriginationAddressKey = "pstn.out.dialogic.origination.address";
constexpr int kRingTypeEarlyMedia = 2;
constexpr unsigned kRLTCallIdMask = 0xFFFFFF;
constexpr int kReceiveInfoBufSize = 100;
constexpr unsigned char kCauseId = 8;
constexpr unsigned char kProgressIndicatorId = 30;

const PSTNISDNInformationElement* firstElement(const PSTNISDNInformationElementList& elements, unsigned char id) {
  const auto found = std::find_if(elements.begin(), elements.end(), [id](const PSTNISDNInformationElement::Ptr& e) {
    return !e.isNull() && e->getCodeSet() == 0 && e->getID() == id;
  });
  return found == elements.end() ? nullptr : found->get();
}

const PSTNISDNInformationElementList* elementsOf(const DialogicEvent& event) {
  const auto* withIEs = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(&event);
  return withIEs == nullptr ? nullptr : &withIEs->getISDNInformationElements();
}

}  // namespace

ISDNChannel::ISDNChannel(ChannelNetIf& netIf, const DynLibObjPtr<MediaEngine>& mediaEngine,
                         const DeviceManagerPtr& deviceManager)
    : DigitalChannel(netIf, mediaEngine, deviceManager) {
  setLogger(CallLogger(classLogger().getName()));
  TraceScope scope(getLogger(), "ISDNChannel ctor");
  // The ISDN call states extend the generic ones under the same names.
  addISDNCallStates(*this);
  addDigitalServiceStates(*this);
  removeState(kCallingStateName);  // the generic one: ISDN reads the network's answers itself
  addState(kCallingStateName, StatePtr(new ISDNCallingChannelState(*this, netIf.getChannelConfiguration())));
  removeState(kConnectedStateName);
  addState(kConnectedStateName, StatePtr(new ISDNConnectedChannelState(*this)));
  removeState(kToneGenerationStateName);
  addState(kToneGenerationStateName, StatePtr(new ISDNToneGenerationChannelState(*this)));
  addState(kSingleStepCallTransferStateName, StatePtr(new ISDNSingleStepCallTransferChannelState(*this)));
  TimeoutStateMachine::initialize(netIf.getTimerScheduler(), static_cast<TimeoutProcessor*>(this));
}

ISDNChannel::~ISDNChannel() = default;

const Logger& ISDNChannel::classLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.ISDNChannel");
  return *logger;
}

bool ISDNChannel::configure(int board, int timeSlot, bool rlt, UserBEmulationMode ssctMode,
                            const TSHandle<ROConfiguration>& config, BoardFamily family) {
  TraceScope scope(getLogger(), "ISDNChannel::configure");
  if (!ChannelImplBase::configure(config)) return false;
  m_board = board;
  m_channel = timeSlot;
  m_boardFamily = family;
  m_strProtocol = std::string("ISDN");
  setRLTEnabled(rlt);
  if (timeSlot < 1 || timeSlot > 30) {
    QUORVEL_ERROR(getLogger(), "Invalid channel number (" << timeSlot << ") for ISDN board. Check device group board "
                                                              "range in routing rules.");
    return false;
  }
  std::string staticVoiceDevice;
  const bool hasStaticVoiceDevice = getDeviceManager().openChannelStaticRouting(board, timeSlot, staticVoiceDevice);
  const bool emulated = hasStaticVoiceDevice && family == SpringWare;
  if (emulated) QUORVEL_DEBUG(getLogger(), "Springware ISDN: static routing will be emulated");
  if (hasStaticVoiceDevice) setStaticVoiceDevName(staticVoiceDevice.c_str(), emulated);
  std::ostringstream name;
  name << ":N_dtiB" << board << "T" << timeSlot << ":P_" << getProtocolName();
  if (hasStaticVoiceDevice && !emulated) name << ":V_" << staticVoiceDevice;
  setName(name.str().c_str());
  std::ostringstream displayName;
  displayName << "B" << board << "-T" << timeSlot;
  setDisplayName(displayName.str().c_str());
  if (rlt) QUORVEL_DEBUG(getLogger(), "RLT actived on channel " << getName());
  configureSSCT(ssctMode);
  if (!setInBandProgressTonesGenerationModeFromConfig(*config)) return false;
  if (!config->getStringParameter(kProviderKey, m_strInBandToneProvider))
    QUORVEL_DEBUG(getLogger(), kProviderKey << " entry not found");
  return setISDNProgressIndicatorModeFromConfig(*config);
}

bool ISDNChannel::notifyDevManagerChannelOpen() {
  TraceScope scope(getLogger(), "ISDNChannel::notifyDevManagerChannelOpen");
  if (!getDialogicLineDevCTInfo(getLineDev(), m_ctDevInfo)) {
    Assertion::report("getDialogicLineDevCTInfo(m_lineDev, m_ctDevInfo)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const bool onDm3 = m_ctDevInfo.ct_devfamily == CT_DFDM3;
  if (onDm3 && getBoardFamily() != DM3) {
    QUORVEL_ERROR(getLogger(), "Channel " << getDisplayName()
                                          << " located on a DM3 family board. However, the resource definition file "
                                             "specifies that this channel should be running on a Springware board. "
                                             "Ensure the board_family attribute is properly set in the resource "
                                             "definition file");
    return false;
  }
  if (!onDm3 && getBoardFamily() == DM3) {
    QUORVEL_ERROR(getLogger(), "Channel " << getDisplayName()
                                          << " located on a Sprinware family board. However, the resource definition "
                                             "file specifies that this channel should be running on a DM3 family "
                                             "board.Ensure the board_family attribute is properly set in the resource "
                                             "definition file");
    return false;
  }
  if (m_ctDevInfo.ct_nettype == CT_NTANALOG) {
    QUORVEL_ERROR(getLogger(), "Configuration error. ISDN channel " << getName() << " seems to be an analog channel");
    return false;
  }
  GC_PARM size{};
  size.intvalue = kReceiveInfoBufSize;
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_SetParm(" << getLineDev() << ", RECEIVE_INFO_BUF, " << kReceiveInfoBufSize
                                                     << ")");
  if (gc_SetParm(getLineDev(), RECEIVE_INFO_BUF, size) != 0) {
    QUORVEL_ERROR(getLogger(), "Cannot set RECEIVE_INFO_BUF via gc_SetParm");
    return false;
  }
  if (!configureNetworkHandleAndTimeSlot()) return false;
  if (!acquireStaticOrFixedMediaDeviceIfNeeded(false)) return false;
  return getDeviceManager().notifyChannelOpen(*this);
}

bool ISDNChannel::setEventMask() {
  TraceScope scope(getLogger(), "ISDNChannel::setEventMask");
  return ChannelImplBase::setEventMask();
}

bool ISDNChannel::acceptCall_i(RingType ringType) {
  TraceScope scope(getLogger(), "ISDNChannel::acceptCall_i");
  if (isNetworkSideRLT()) {
    if (!getCRN().valid()) {
      Assertion::report("getCRN().valid()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    const unsigned callId = static_cast<unsigned>(getCRN().getValue()) & kRLTCallIdMask;
    QUORVEL_DEBUG(getLogger(), "RLT network-side: using " << callId << " as RLT Call ID");
    if (!rltSendRLTCallID(callId)) return false;
  }
  // Until the call-offered state decides, a call needs no tones of its own.
  const bool tonesNeeded =
      m_bInBandProgressToneGenerationNeeded.valid() && m_bInBandProgressToneGenerationNeeded.getValue();
  const bool earlyMedia = static_cast<int>(ringType) == kRingTypeEarlyMedia;
  if ((tonesNeeded && needToSendISDNAlerting()) || earlyMedia) {
    if (!addProgressIndicatorToNextISDNMessage(kLocationPublicLocal, kInBandInformation)) {
      Assertion::report("addProgressIndicatorToNextISDNMessage(0x02, 0x08)", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
  }
  if (earlyMedia) {
    setEarlyMediaMode(STARTED);
    getNetIf().processBoardEvent(PSTNChannelEvent(PSTNEvent::eMEDIA_START_CMD, getName()));
  }
  return ChannelImplBase::acceptCall_i(ringType);
}

bool ISDNChannel::dropCall_i(const ConnectionFailureType& failure) {
  return ChannelImplBase::dropCall_i(static_cast<int>(PSTN::ISDN::CauseIE::getCauseIE(failure)));
}

void ISDNChannel::callStart(const char* callId) {
  m_bSuspectedGlare = false;
  ChannelImplBase::callStart(callId);
}

bool ISDNChannel::signalMedia() { return processEvent(ImplEvent(eBOARD_CHANNEL_SIGNAL_MEDIA)); }

bool ISDNChannel::processEvent(const PSTNEvent& event) {
  if (const auto* board = dynamic_cast<const DialogicBoardSpecificEvent*>(&event); board != nullptr) {
    if (isRLTConfigured() && board->getDialogicEvtType() == GCEV_OFFERED && !rltRetrieveOperationIndication(*board))
      return false;
    const Fallible<unsigned char> cause = getISDNCauseOctet(*board);
    if (cause.valid()) {
      const unsigned value = cause.getValue();
      QUORVEL_DEBUG(getLogger(), "Cause IE 0x" << std::hex << value << std::dec << " ("
                                               << PSTN::ISDN::getQ931CauseValueString(
                                                      static_cast<PSTN::ISDN::Q931CauseValue>(value & 0x7F))
                                               << ") for event : " << event);
    }
  }
  return ChannelImplBase::processEvent(event);
}

Fallible<unsigned char> ISDNChannel::causeOctetOf(const PSTNISDNInformationElementList& elements,
                                                  const Logger& logger) {
  const PSTNISDNInformationElement* cause = firstElement(elements, kCauseId);
  if (cause == nullptr) return {};
  QUORVEL_DEBUG(logger, "Detected an ISDN Cause IE");
  if (cause->getLength() == 2) QUORVEL_DEBUG(logger, "ISDN Cause IE has length 2");
  // Octet 3a, the recommendation, follows octet 3 when its extension bit
  // is clear; diagnostics may follow the cause.
  const std::size_t at = (cause->getOctet(0) & 0x80) != 0 ? 1 : 2;
  if (cause->getLength() <= at) return {};
  return static_cast<unsigned char>(cause->getOctetData()[at]);
}

Fallible<unsigned char> ISDNChannel::progressOctetOf(const PSTNISDNInformationElementList& elements,
                                                     const Logger& logger) {
  const PSTNISDNInformationElement* progress = firstElement(elements, kProgressIndicatorId);
  if (progress == nullptr) return {};
  QUORVEL_DEBUG(logger, "Detected an ISDN Progress Indicator IE");
  if (progress->getLength() < 2) return {};
  const unsigned char description = progress->getOctetData()[1];
  QUORVEL_DEBUG(logger, "Progress Description: " << static_cast<unsigned>(description & 0x7F));
  return description;
}

Fallible<unsigned char> ISDNChannel::getISDNCauseOctet(const DialogicEvent& event) const {
  const PSTNISDNInformationElementList* elements = elementsOf(event);
  return elements == nullptr ? Fallible<unsigned char>() : causeOctetOf(*elements, getLogger());
}

Fallible<unsigned char> ISDNChannel::getISDNProgressOctet(const DialogicEvent& event) const {
  const PSTNISDNInformationElementList* elements = elementsOf(event);
  return elements == nullptr ? Fallible<unsigned char>() : progressOctetOf(*elements, getLogger());
}

bool ISDNChannel::onUnhandledCauseCodeInProgressMsg(const DialogicEvent& event) {
  TraceScope scope(getLogger(), "ISDNChannel::onUnhandledCauseCodeInProgressMsg");
  const Fallible<unsigned char> cause = getISDNCauseOctet(event);
  if (cause.valid() && PSTN::ISDN::CauseIE::isFailure(cause.getValue())) {
    QUORVEL_DEBUG(getLogger(), "ISDN Cause IE has length 2 and is a failure");
    return notifyMakeCallFailure(PSTN::ISDN::CauseIE::getConnFailureType(cause.getValue()));
  }
  if (getEarlyConnectMode() == PSTNEarlyConnectChannelImpl::AS_NEEDED) {
    QUORVEL_DEBUG(getLogger(), "Progressing without failure Cause IE: entering early PSTN connect mode");
    getNetIf().processBoardEvent(ConnectionEvent(getName(), Call::NOTENABLED_CONNECT));
    return true;
  }
  QUORVEL_INFO(getLogger(), "Progressing without failure Cause IE: early PSTN connect mode is disabled");
  return true;
}

Fallible<GC_MAKECALL_BLK*> ISDNChannel::gcMakeCallSetup(const ParameterTrie& callParameters) {
  TraceScope scope(getLogger(), "ISDNChannel::gcMakeCallSetup");
  setNetworkFacility(callParameters);
  PSTNISDNInformationElementList elements;
  PSTN::ISDN::InformationElementTranslator::translate(callParameters, elements);
  if (!elements.empty()) setISDNInformationElements(getLineDev(), elements);

  Fallible<std::string> ani;
  if (std::string value; callParameters.getStringParameter(kAniKey, value)) ani = value;
  std::string address;
  if (ani.valid() && callParameters.getStringParameter(kOriginationAddressKey, address)) {
    QUORVEL_WARN(getLogger(), "The calling party number has been redefined from "
                                  << ani.getConstRef() << " to " << address
                                  << ". To avoid this problem, don't specify both pstn.out.ani and "
                                     "pstn.out.dialogic.origination.address in the routing rules. It is recommended "
                                     "to use pstn.out.ani to set the calling party number.");
  }
  const bool detection = mediaDetectionRequired(callParameters);
  QUORVEL_DEBUG(getLogger(), "Setting media detection on ISDN channel to " << (detection ? "true" : "false"));
  if (detection) setCPARequested(true);

  const bool dm3 = getBoardFamily() == DM3;
  if (dm3) {
    setDm3MediaDetection(detection);
    m_makeCallBlk.reset();
  } else {
    m_makeCallBlk.reset();
    if (detection)
      QUORVEL_WARN(getLogger(), "Call Progress Analysis feature not supported on "
                                    << "Springware boards using ISDN protocol");
    // The bearer follows the bus's encoding.
    m_makeCallBlk.configureISDNALaGCBasicCallModel(m_ctDevInfo.ct_busencoding == CT_BEULAW ? Media::Format::pcmu
                                                                                            : Media::Format::pcma);
    m_makeCallBlk.fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel();
  }
  // The board may keep a number set for an earlier call: a call without
  // one of its own, or whose number the board refused, clears it rather
  // than present the previous caller's.
  if (!setANI(ani.valid() ? ani.getConstRef() : std::string()) && ani.valid()) setANI(std::string());
  bool usingDefaults = false;
  if (!m_makeCallBlk.initFrom(callParameters, usingDefaults)) {
    QUORVEL_ERROR(getLogger(), "Error initializing MakeCallBlk");
    return {};
  }
  // A DM3 board places a call without a block as it would with the defaults.
  if (dm3 && usingDefaults) {
    QUORVEL_TRACE(getLogger(), "Using default MakeCallBlk");
    return static_cast<GC_MAKECALL_BLK*>(nullptr);
  }
  return static_cast<GC_MAKECALL_BLK*>(m_makeCallBlk);
}

ConnectionFailureType ISDNChannel::getSITFailureType() const {
  if (getBoardFamily() != DM3) {
    Assertion::report("getBoardFamily() == Dialogic::DM3_BOARD_FAMILY", getLogger(), QUORVEL_FILE, __LINE__);
    return ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  }
  if (!holdsSignalingDevice() || getVoiceDevice().isNull()) return ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  return getSITFailureTypeFromTones(static_cast<int>(getVoiceDevice()->getHandle()));
}

bool ISDNChannel::parseLong(const std::string& text, long& out) {
  std::istringstream in(text);
  long value = 0;
  if (!(in >> value)) return false;
  if (in.peek() != std::char_traits<char>::eof()) return false;
  out = value;
  return true;
}

}  // namespace Quorvel::Dialogic
