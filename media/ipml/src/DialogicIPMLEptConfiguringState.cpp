/*
 * Carries out one configuration request as a chain of device parameter settings, run by an inner
 * state machine inside a single timed state of the endpoint machine. IPMLEptConfiguringInitial
 * copies the request's configuration and direction into the shared IPMLEptConfiguringState and
 * picks the first step; it runs before the others, which read those copies. Each setting step asks
 * its reader for a value, sends it with ipm_SetParm and, on the completion event, moves to the
 * step the reader named. The chain ends in an IPMLEptConfiguringStatus state or in a timeout, and
 * both answer the callback if one is set.
 */
#include "DialogicIPMLEptConfiguringState.h"

#include <cstring>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/EptConfigMediaEvent>
#include <quorvel/TraceScope>

#include "DialogicIPMLEptParameters.h"
#include "DialogicIPMLEptSM.h"

namespace Quorvel::Dialogic {

namespace {

// The two event types a setting step acts on; it passes anything else to logUnexpectedEvent and
// keeps waiting.
constexpr long kSetParmCompleted = 0x9013;
constexpr long kSetParmError = 0x901E;
// ACE_Time_Value takes seconds first, so this is 300 s. It is given to the configuring state and
// not to a single step, so a chain of five settings shares it.
const ACE_Time_Value kConfiguringTimeout(300, 0);

constexpr const char* kEcEnableParameter = "quorvel.media.dialogic.ec.enable";
constexpr const char* kEcNumTapsParameter = "quorvel.media.dialogic.ec.numTaps";
constexpr const char* kEcEnableNlpParameter = "quorvel.media.dialogic.ec.enableNLP";

const char* enabledText(bool enabled) { return enabled ? "enabled" : "disabled"; }

// The configuration's boolean, false when it cannot be read.
bool readBool(const ROConfiguration* config, const char* name) {
  // The order of the tests matters: the pointer is checked before it is used, and value counts
  // only once getBoolParameter has reported success.
  bool value = false;
  return config != nullptr && config->getBoolParameter(name, value) && value;
}

// The tail length in ms and the device's code for it; the codes are not in
// tail order.
struct EcTail {
  int ms;
  std::uint32_t code;
};
// Integer division puts the taps in groups of eight, rounding down: 20 taps give 20 / 8 = 2, hence
// 16 ms, and 39 give 4, hence 32 ms. Fewer than 8 still get 8 ms, and 40 or more fall to the
// default of 64 ms, which also serves an unreadable, zero or negative count.
EcTail ecTailOf(bool readable, int taps) {
  if (!readable || taps <= 0) return {64, 4};
  switch (taps / 8) {
    case 0:
    case 1: return {8, 1};
    case 2: return {16, 2};
    case 3: return {24, 8};
    case 4: return {32, 3};
    default: return {64, 4};
  }
}

}  // namespace

// m_strFailureFinalName is built from the two names before it, which works because the class
// declares them in that order. m_strName is declared later and is not yet built at that point, so
// the parameter is used instead. With the name "X" and both outcomes "STREAMING", the inner
// failure state is called "X::FAILED".
IPMLEptConfiguringState::IPMLEptConfiguringState(IPMLEptSM& machine, const char* name, const char* successStateName,
                                                 const char* failureStateName)
    : IPMLEptState(machine),
      TimeoutState<CloneableEvent>(kConfiguringTimeout),
      Inner(machine.getLogger()),
      m_strSuccessStateName(successStateName),
      m_strFailureStateName(failureStateName),
      m_strFailureFinalName(m_strFailureStateName != m_strSuccessStateName ? m_strFailureStateName
                                                                           : std::string(name) + "::FAILED"),
      m_strName(name) {
  using StatePtr = IPMLEptInnerMachine::StatePtr;
  m_stateMachine.setInitialStateName("CONFIGURING::INITIAL");
  // The inner states receive *this while it is still under construction; their constructors only
  // bind the reference and must not read through it.
  m_stateMachine.setInitialState(StatePtr(new IPMLEptConfiguringInitial(machine, *this)));
  m_stateMachine.addFinalState(m_strSuccessStateName.c_str(),
                               StatePtr(new IPMLEptConfiguringStatus(machine, *this, m_strSuccessStateName, true)));
  m_stateMachine.addFinalState(m_strFailureFinalName.c_str(),
                               StatePtr(new IPMLEptConfiguringStatus(machine, *this, m_strFailureFinalName, false)));
  using Step = IPMLEptConfiguringSetParm;
  // The order of this table does not set the order of the steps: that comes from the names the
  // readers put in m_szNext. A name changed here must also be changed in the readers and in
  // IPMLEptConfiguringInitial, which spell it out again.
  const struct {
    const char* name;
    std::uint32_t parmId;
    Step::Reader reader;
  } steps[] = {
      {"CONFIGURING::EC_ACTIVE", kParmEcActive, Step::readEcActive},
      {"CONFIGURING::EC_TAIL", kParmEcTail, Step::readEcTail},
      {"CONFIGURING::EC_NLP", kParmEcNlp, Step::readEcNlp},
      {"CONFIGURING::DTMF_MODE", kParmDtmfMode, Step::readDTMFMode},
      {"CONFIGURING::RX_2833_PAYLOAD", kParmRx2833Payload, Step::readRx2833Payload},
      {"CONFIGURING::TX_2833_PAYLOAD", kParmTx2833Payload, Step::readTx2833Payload},
  };
  // The step keeps the bare name pointer. The array dies with the constructor, but the names are
  // string literals and stay valid.
  for (const auto& step : steps) {
    m_stateMachine.addState(step.name, StatePtr(new Step(machine, *this, step.name, step.parmId, step.reader)));
  }
}

// Two bases have an entryAction of their own, so the call is qualified. This one goes to the timer
// base, and entryAction_i below leads into the inner machine.
void IPMLEptConfiguringState::entryAction(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(IPMLEptState::logger(), "IPMLEptConfiguringState::entryAction");
  TimeoutState<CloneableEvent>::entryAction(event, nextStateName);
}

void IPMLEptConfiguringState::entryAction_i(const CloneableEvent& event, std::string& nextStateName) {
  Inner::entryAction(event, nextStateName);
}

bool IPMLEptConfiguringState::processEvent(const CloneableEvent& event, std::string& nextStateName) {
  return TimeoutState<CloneableEvent>::processEvent(event, nextStateName);
}

// The event side of the same split: processEvent goes to the timer base, and this hook gives the
// event to the step that is waiting.
bool IPMLEptConfiguringState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(IPMLEptState::logger(), "IPMLEptConfiguringState::processEvent_i");
  return Inner::processEvent(event, nextStateName);
}

bool IPMLEptConfiguringState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_WARN(IPMLEptState::logger(), "IPMLEptSM got a timeout in state " << getName());
  // The request is answered: left unanswered, the media call would wait for
  // it for ever while the endpoint is already out of service.
  if (m_SM.m_pEptCallback)
    m_SM.m_pEptCallback->configureStatus(m_direction, MediaEndpointCallback::EPT_OP_FAILED);
  // This is the endpoint machine's own state name, not m_strFailureFinalName, which may exist only
  // in the inner machine. The inner final state is not entered on this path, so its answer is not
  // sent a second time.
  nextStateName = m_strFailureStateName;
  return true;
}

void IPMLEptConfiguringState::setOutStateName(std::string& nextStateName) {
  // The base fills in the name first and the translation follows. With "X::FAILED" as the inner
  // failure state and "STREAMING" as the endpoint's, the first is turned into the second; when
  // both names are equal the assignment changes nothing.
  Inner::setOutStateName(nextStateName);
  if (nextStateName == m_strFailureFinalName) nextStateName = m_strFailureStateName;
}

IPMLEptConfiguringStateState::IPMLEptConfiguringStateState(IPMLEptSM& machine,
                                                           IPMLEptConfiguringState& configuringState)
    : IPMLEptState(machine), m_configuringState(configuringState) {
  // Deferred events wait in the endpoint machine's own queue.
  setUnprocessedEventNotifiable(&machine);
}

bool IPMLEptConfiguringStateState::processMediaEvent_i(const MediaEvent&, std::string& nextStateName) {
  return defer(nextStateName);
}

bool IPMLEptConfiguringStateState::processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) {
  // Only the end of the endpoint is put off; other basic events are logged and dropped from the
  // chain.
  if (event.getType() != BasicEvent::ePROXY_DTOR) return logUnexpectedEvent(event);
  QUORVEL_DEBUG(logger(), "unexpected end of call in state " << getName() << ". Will be processed later");
  return defer(nextStateName);
}

void IPMLEptConfiguringInitial::entryAction(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "IPMLEptConfiguringInitial::entryAction");
  IPMLEptConfiguringState& state = m_configuringState;
  if (state.m_strSuccessStateName.empty())
    Assertion::report("! m_configuringState.m_strSuccessStateName.empty()", logger(), QUORVEL_FILE, __LINE__);
  if (state.m_strFailureStateName.empty())
    Assertion::report("! m_configuringState.m_strFailureStateName.empty()", logger(), QUORVEL_FILE, __LINE__);
  // Failure is the default from here on. Each early return below therefore ends in the failure
  // state, and only a transmit request or a matching receive request overwrites the name.
  nextStateName = state.m_strFailureFinalName;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const EptConfigMediaEvent, &event);
  // Set before the configuration is checked, so that the failure answer already names the
  // requested direction. An event of the wrong type has none to offer and is answered as receive.
  state.m_direction = request != nullptr ? request->getDirection() : MediaEndpoint::RX_DIRECTION;
  if (request == nullptr || request->getConfig() == nullptr) return;
  // A copy is needed because the later steps run on device events, when this request is no longer
  // at hand.
  state.m_endpointConfig = *request->getConfig();
  QUORVEL_DEBUG(logger(), "IPMLEptConfiguringInitial::entryAction : config = " << state.m_endpointConfig);
  switch (request->getDirection()) {
    case MediaEndpoint::TX_DIRECTION:
      // The DTMF step is common to both directions and reads this flag to choose the payload step
      // that follows.
      state.m_bTxDirection = true;
      m_SM.m_pTxConfig = std::make_unique<MediaEndpointConfig>(state.m_endpointConfig);
      nextStateName = "CONFIGURING::EC_ACTIVE";
      return;
    case MediaEndpoint::RX_DIRECTION:
      // Kept even when the checks below refuse it.
      m_SM.m_pRxConfig = std::make_unique<MediaEndpointConfig>(state.m_endpointConfig);
      state.m_bTxDirection = false;
      // On a mismatch the name stays at the failure state set above, and no device call has been
      // made yet.
      if (rxAddressAndPortMatch()) nextStateName = "CONFIGURING::DTMF_MODE";
      return;
    default: return;
  }
}

// The receive side can only be the device's own address and RTP port.
bool IPMLEptConfiguringInitial::rxAddressAndPortMatch() const {
  const IPMLDevice& device = *m_SM.m_pIPMLDevice.get();
  ParameterValue address;
  m_configuringState.m_endpointConfig.getParameter("IPv4 Address", address);
  // The type is tested before the value is converted, and valid() before getValue(), so the order
  // of these conditions must be kept.
  if (address.getType() != ParameterValue::STRING_TYPE || !device.getIpAddress().valid() ||
      device.getIpAddress().getValue() != static_cast<const char*>(address)) {
    QUORVEL_ERROR(logger(), "invalid IP address in config : " << address);
    return false;
  }
  ParameterValue port;
  m_configuringState.m_endpointConfig.getParameter("UDP Port", port);
  // Comparing as long long keeps the sign of the configured port: -1 stays -1 and cannot turn into
  // a large unsigned number that happens to match.
  if (port.getType() != ParameterValue::INT_TYPE || !device.getRtpPort().valid() ||
      static_cast<long long>(device.getRtpPort().getValue()) != static_cast<int>(port)) {
    QUORVEL_ERROR(logger(), "invalid RTP local port in config : " << port);
    return false;
  }
  return true;
}

IPMLEptConfiguringStatus::IPMLEptConfiguringStatus(IPMLEptSM& machine, IPMLEptConfiguringState& configuringState,
                                                   std::string name, bool success)
    : IPMLEptConfiguringStateState(machine, configuringState), m_strName(std::move(name)), m_bSuccess(success) {}

// The state names itself, so the inner machine rests here. Without a callback the outcome goes
// unreported, but the final state is reached all the same.
void IPMLEptConfiguringStatus::entryAction(const CloneableEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "IPMLEptConfiguringStatus::entryAction");
  nextStateName = m_strName;
  if (m_SM.m_pEptCallback) {
    m_SM.m_pEptCallback->configureStatus(
        m_configuringState.m_direction,
        m_bSuccess ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
  }
}

IPMLEptConfiguringSetParm::IPMLEptConfiguringSetParm(IPMLEptSM& machine, IPMLEptConfiguringState& configuringState,
                                                     const char* name, std::uint32_t parmId, Reader reader)
    : IPMLEptConfiguringStateState(machine, configuringState), m_szName(name), m_parmId(parmId), m_reader(reader) {}

void IPMLEptConfiguringSetParm::entryAction(const CloneableEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "IPMLEptConfiguringSetParm::entryAction");
  std::uint32_t value = 0;
  // The reader has two jobs: it supplies the value and sets m_szNext. It must run before the call,
  // because the completion event uses m_szNext. When it refuses, the chain ends here, and what
  // earlier steps have set on the device stays set.
  if (!m_reader(*this, value)) {
    nextStateName = getFailureStateName();
    return;
  }
  // The library copies the value before the call returns.
  const IPM_PARM_INFO parmInfo{m_parmId, &value};
  const int handle = m_SM.m_pIPMLDevice->getHandle().getValue();
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_SetParm(" << handle << ", &getParmInfo(), EV_ASYNC)");
  if (ipm_SetParm(handle, &parmInfo, EV_ASYNC) == -1) {
    logIPMLCallFailure("IpmSetParmStateImpl::entryAction_i", "ipm_SetParm", handle, logger());
    nextStateName = getFailureStateName();
    return;
  }
  // Naming itself keeps the step current until the device answers; the call returned success only
  // for having accepted the request.
  nextStateName = getName();
}

bool IPMLEptConfiguringSetParm::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  const long type = event.getType().getValue();
  if (type == kSetParmCompleted) {
    // The pointer refers either to a literal or to the configuring state's constant success name,
    // so it is still valid when the event comes.
    nextStateName = m_szNext;
  } else if (type == kSetParmError) {
    QUORVEL_ERROR(logger(), "failed to set IPML parameter");
    nextStateName = getFailureStateName();
  } else {
    return logUnexpectedEvent(event);
  }
  return true;
}

// The setting is sent also when it is off, with value 0. In that case the tail and NLP steps are
// skipped and the chain goes straight to the DTMF mode.
bool IPMLEptConfiguringSetParm::readEcActive(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  const bool enabled = readBool(step.m_SM.m_hConfig.get(), kEcEnableParameter);
  QUORVEL_DEBUG(step.logger(), "IPML sw echo cancellation is " << enabledText(enabled));
  value = enabled ? 1 : 0;
  step.m_szNext = enabled ? "CONFIGURING::EC_TAIL" : "CONFIGURING::DTMF_MODE";
  return true;
}

bool IPMLEptConfiguringSetParm::readEcTail(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  const TSHandle<ROConfiguration>& config = step.m_SM.m_hConfig;
  int taps = 0;
  const EcTail tail = ecTailOf(!config.isNull() && config->getIntParameter(kEcNumTapsParameter, taps), taps);
  QUORVEL_DEBUG(step.logger(), "IPML sw echo cancellation tail is " << tail.ms << "ms");
  value = tail.code;
  step.m_szNext = "CONFIGURING::EC_NLP";
  return true;
}

// Reached only through the tail step, thus only when echo cancellation is on.
bool IPMLEptConfiguringSetParm::readEcNlp(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  const bool enabled = readBool(step.m_SM.m_hConfig.get(), kEcEnableNlpParameter);
  QUORVEL_DEBUG(step.logger(), "IPML sw echo cancellation NLP is " << enabledText(enabled));
  value = enabled ? 1 : 0;
  step.m_szNext = "CONFIGURING::DTMF_MODE";
  return true;
}

// Both directions meet here. With RFC 2833 off this is the last step and success follows; with it
// on, a transmit request goes on to TX_2833_PAYLOAD and a receive request to RX_2833_PAYLOAD.
bool IPMLEptConfiguringSetParm::readDTMFMode(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  const IPMLEptConfiguringState& state = step.m_configuringState;
  const bool enabled = rfc2833Support(&state.m_endpointConfig);
  QUORVEL_DEBUG(step.logger(), "RFC 2833 is " << enabledText(enabled));
  value = enabled ? kDtmfRfc2833 : kDtmfInBand;
  if (!enabled) {
    step.m_szNext = state.m_strSuccessStateName.c_str();
  } else {
    step.m_szNext = state.m_bTxDirection ? "CONFIGURING::TX_2833_PAYLOAD" : "CONFIGURING::RX_2833_PAYLOAD";
  }
  return true;
}

// The two payload readers differ only in their trace text. Which device parameter is set comes
// from the parmId given to the step in the constructor's table.
bool IPMLEptConfiguringSetParm::readRx2833Payload(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  return step.read2833Payload(value, "IPMLEptConfiguringRx2833Payload::entryAction");
}

bool IPMLEptConfiguringSetParm::readTx2833Payload(IPMLEptConfiguringSetParm& step, std::uint32_t& value) {
  return step.read2833Payload(value, "IPMLEptConfiguringTx2833Payload::entryAction");
}

// There is no default: RFC 2833 is on when this runs, so a missing payload type fails the request
// just as one out of range does. On both failures value and m_szNext are left untouched.
bool IPMLEptConfiguringSetParm::read2833Payload(std::uint32_t& value, const char* traceName) {
  int payloadType = 0;
  if (!m_configuringState.m_endpointConfig.getIntParameter(kRfc2833PayloadType, payloadType)) return false;
  if (!isRfc2833PayloadType(payloadType)) {
    QUORVEL_ERROR(logger(), payloadType << kInvalidRfc2833PayloadType);
    return false;
  }
  QUORVEL_DEBUG(logger(), traceName << " : 2833 payload = " << payloadType);
  value = static_cast<std::uint32_t>(payloadType);
  m_szNext = m_configuringState.m_strSuccessStateName.c_str();
  return true;
}

}  // namespace Quorvel::Dialogic
