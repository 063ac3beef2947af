// Configuring one direction of an endpoint: an inner machine of steps, each
// setting one channel parameter of the device and waiting for the device to
// confirm it. Transmit: echo canceller (with tail and NLP when it is on),
// then the DTMF transfer mode, then the RFC 2833 payload type when RFC 2833
// is on. Receive: the request must name the device's own address and port,
// then the DTMF transfer mode and the receive payload type. The final inner
// states answer the request and name the endpoint state that follows.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/InternalMachineStateImpl>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/StateMachine>

#include "DialogicIPMLEptState.h"

namespace Quorvel::Dialogic {

// The steps have no timers of their own: the configuring state times them.
using IPMLEptInnerMachine = StateMachine<CloneableEvent, IPMLEptState, CallLogger>;

class IPMLEptConfiguringState : public IPMLEptState,
                                public TimeoutState<CloneableEvent>,
                                private InternalMachineStateImpl<CloneableEvent, IPMLEptInnerMachine, CallLogger> {
public:
  IPMLEptConfiguringState(IPMLEptSM& machine, const char* name, const char* successStateName,
                          const char* failureStateName);

  const char* getName() const override { return m_strName.c_str(); }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;
  bool processEvent(const CloneableEvent& event, std::string& nextStateName) override;
  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  // The inner failure state leads to the failure state of the endpoint.
  void setOutStateName(std::string& nextStateName) override;

  // The step now waiting, or the final state reached last.
  const char* getInnerStateName() const { return m_stateMachine.getCurrentStateName(); }

  const std::string m_strSuccessStateName;
  const std::string m_strFailureStateName;
  // The inner final state of a failure: the endpoint's failure state, or,
  // when that is also the success state, a state of its own, so that a
  // failure is still answered as one.
  const std::string m_strFailureFinalName;
  bool m_bTxDirection = false;
  // The direction the answer names: the request's own, also when it is
  // refused for naming both directions or none.
  MediaEndpoint::Direction m_direction = MediaEndpoint::RX_DIRECTION;
  MediaEndpointConfig m_endpointConfig;

private:
  using Inner = InternalMachineStateImpl<CloneableEvent, IPMLEptInnerMachine, CallLogger>;
  const std::string m_strName;
};

// The base of the inner states: requests of the endpoint and the end of the
// endpoint wait in the endpoint machine's queue until configuring is over.
class IPMLEptConfiguringStateState : public IPMLEptState, public NoTimeoutState<CloneableEvent> {
public:
  IPMLEptConfiguringStateState(IPMLEptSM& machine, IPMLEptConfiguringState& configuringState);

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;

  IPMLEptConfiguringState& m_configuringState;
};

class IPMLEptConfiguringInitial : public IPMLEptConfiguringStateState {
public:
  using IPMLEptConfiguringStateState::IPMLEptConfiguringStateState;
  const char* getName() const override { return "CONFIGURING::INITIAL"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;

private:
  bool rxAddressAndPortMatch() const;
};

// A final inner state: answers the request and names the endpoint state.
class IPMLEptConfiguringStatus : public IPMLEptConfiguringStateState {
public:
  IPMLEptConfiguringStatus(IPMLEptSM& machine, IPMLEptConfiguringState& configuringState, std::string name,
                           bool success);
  const char* getName() const override { return m_strName.c_str(); }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;

private:
  const std::string m_strName;
  const bool m_bSuccess;
};

// One step: sets its parameter on entry and waits for IPMEV_SET_PARM;
// IPMEV_ERROR or a refused call ends the configuring in failure. The steps
// differ only in where their value comes from and which step follows.
class IPMLEptConfiguringSetParm : public IPMLEptConfiguringStateState {
public:
  // The value to set, false (the request fails) when there is none; it
  // names the step that follows in m_szNext.
  using Reader = bool (*)(IPMLEptConfiguringSetParm& step, std::uint32_t& value);

  IPMLEptConfiguringSetParm(IPMLEptSM& machine, IPMLEptConfiguringState& configuringState, const char* name,
                            std::uint32_t parmId, Reader reader);
  const char* getName() const override { return m_szName; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;

  // The readers of the six steps.
  static bool readEcActive(IPMLEptConfiguringSetParm& step, std::uint32_t& value);
  static bool readEcTail(IPMLEptConfiguringSetParm& step, std::uint32_t& value);
  static bool readEcNlp(IPMLEptConfiguringSetParm& step, std::uint32_t& value);
  static bool readDTMFMode(IPMLEptConfiguringSetParm& step, std::uint32_t& value);
  static bool readRx2833Payload(IPMLEptConfiguringSetParm& step, std::uint32_t& value);
  static bool readTx2833Payload(IPMLEptConfiguringSetParm& step, std::uint32_t& value);

protected:
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;

private:
  const char* getFailureStateName() const { return m_configuringState.m_strFailureFinalName.c_str(); }
  // The RFC 2833 payload type of the request, 96 to 127.
  bool read2833Payload(std::uint32_t& value, const char* traceName);

  const char* m_szName;
  const std::uint32_t m_parmId;
  const Reader m_reader;
  const char* m_szNext = "";
};

}  // namespace Quorvel::Dialogic
