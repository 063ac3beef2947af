/*
 * Names the run and configuration states for the log and changes them for VoipMedia. Each change
 * is logged as a pair of full states before it is stored. Whether a step makes sense is not
 * checked here, so the caller must know the order of states.
 */
#include "VoipMediaStream.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Logger>

QUORVEL_FILE_LOGGER(voipMediaStreamClassLogger, "quorvel.voip.VoipMediaStream")

namespace Quorvel {

const char* EndpointState::getRunStateString(RunState state) {
  switch (state) {
    case eSTOPPED: return "eSTOPPED";
    case eSTARTING: return "eSTARTING";
    case eSTARTED: return "eSTARTED";
    case eSTOPPING: return "eSTOPPING";
    case eFORCING_STOP: return "eFORCING_STOP";
  }
  // Reached only by a value outside the enumeration. A new RunState needs its own case above, or
  // the log shows it like this.
  return "???";
}

const char* EndpointState::getConfigStateString(ConfigState state) {
  switch (state) {
    case eNOT_CONFIGURED: return "eNOT_CONFIGURED";
    case eCONFIGURING: return "eCONFIGURING";
    case eCONFIGURED: return "eCONFIGURED";
  }
  return "???";
}

std::ostream& operator<<(std::ostream& os, const EndpointState& state) {
  return os << EndpointState::getRunStateString(state.m_runState) << '-'
            << EndpointState::getConfigStateString(state.m_configState);
}

VoipMediaStream::VoipMediaStream(MediaEndpoint* endpoint)
    : m_logger(voipMediaStreamClassLogger()), m_pEndpoint(endpoint) {}

void VoipMediaStream::logTransition(const EndpointState& from, const EndpointState& to) const {
  QUORVEL_DEBUG(m_logger, "Transiting from state " << from << " to state " << to);
}

// `next` is a copy so that the log shows both halves: starting a configured direction logs
// eSTOPPED-eCONFIGURED to eSTARTING-eCONFIGURED. Only the run half is then written back; the
// configuration and a pending request stay as they were.
void VoipMediaStream::setRunState(EndpointState& state, EndpointState::RunState runState) {
  EndpointState next = state;
  next.m_runState = runState;
  logTransition(state, next);
  state.m_runState = runState;
}

void VoipMediaStream::setConfigState(EndpointState& state, EndpointState::ConfigState configState) {
  EndpointState next = state;
  next.m_configState = configState;
  logTransition(state, next);
  state.m_configState = configState;
}

std::ostream& VoipMediaStream::write(std::ostream& os) const {
  os << "Rx state: " << m_rxState << '\n' << "Tx state: " << m_txState << '\n' << "Rx config: ";
  m_rxConfig.write(os) << '\n' << "Tx config: ";
  m_txConfig.write(os) << '\n';
  return os << "Mode: " << Media::getMediaModeString(m_mode) << '\n';
}

}  // namespace Quorvel
