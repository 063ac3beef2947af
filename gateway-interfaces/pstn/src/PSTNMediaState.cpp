/*
 * Carries a call's media from command to report. A start command leads from IDLE to CONFIGURING,
 * the configuration statuses lead on to STARTSTOP, and the start statuses to STARTEDSTOPPED; a
 * later stop or close passes through STARTSTOP again, and a close ends in IDLE. The states share
 * the endpoint, the direction and the close request, which live in the machine. A handler picks
 * the next state by writing its name, and the event that caused the move is what the new state's
 * entry action reads. Failures and timeouts report to the channel and return to IDLE.
 */
#include "PSTNMediaState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "PSTNMediaEvent.h"
#include "PSTNStateMachine.h"

namespace Quorvel {

// PSTNMediaState

void PSTNMediaState::resetMediaData() {
  // Closes the per-call log that CONFIGURING opens with callStart. This also runs on the first
  // entry to IDLE, before there has been a call, and in FINAL.
  logger().callEnd();
  closeRequested() = false;
  direction() = MediaEndpoint::UNDEF_DIRECTION;
  endpoint() = nullptr;
}

void PSTNMediaState::post(PSTNEvent::EventType report) {
  // Without a proxy the report is dropped; haveChannelProxy has logged the reason.
  if (!haveChannelProxy()) return;
  machine().m_pChannelProxy->enqueueEvent(new PSTNEventImpl(report), nullptr);
}

void PSTNMediaState::failed(std::string& nextStateName) {
  // The caller must return without changing nextStateName again, or the channel would hear of a
  // failure while the machine stays busy. The entry to IDLE then clears the call's data.
  post(PSTNEvent::eCALLENG_MEDIA_FAILED);
  nextStateName = "IDLE";
}

bool PSTNMediaState::timedOut(const char* what, std::string& nextStateName) {
  QUORVEL_DEBUG(logger(), what);
  failed(nextStateName);
  return true;
}

bool PSTNMediaState::haveChannelProxy() {
  PSTNMediaStateMachine& m = machine();
  // The machine keeps the proxy for later calls. After a failed lookup the pointer stays null, so
  // the next report tries again.
  if (m.m_pChannelProxy == nullptr && m.m_pNetIf != nullptr) {
    m.m_pChannelProxy.reset(m.m_pNetIf->getChannelProxy(m.m_strChannelName, m.m_channelProxyData));
  }
  if (m.m_pChannelProxy != nullptr) return true;
  QUORVEL_ERROR(logger(), "failed to get channel proxy from PSTN gateway netif");
  return false;
}

void PSTNMediaState::stopBothDirections() {
  if (!endpoint().isNull()) endpoint()->stop(MediaEndpoint::RXTX_DIRECTION);
}

void PSTNMediaState::logProcessing(const PSTNEvent& event) { QUORVEL_DEBUG(logger(), "Processing event:" << event); }

void PSTNMediaState::stateWarning(const PSTNEvent& event) {
  QUORVEL_WARN(logger(), "unexpected event (" << event << ") in state " << getName() << ". ignoring");
}

void PSTNMediaState::mediaWarning(const PSTNEvent& event) {
  QUORVEL_WARN(logger(), "Unexpected media event: " << event);
}

// IDLE

void PSTNMediaStateMachine::Idle::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Idle::entryAction_i");
  nextStateName = getName();
  // Drops the machine's reference to the last call's endpoint and clears its close request, so
  // that neither reaches the next call.
  resetMediaData();
}

bool PSTNMediaStateMachine::Idle::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "Idle::processEvent_i");
  nextStateName = getName();
  logProcessing(event);
  switch (event.getType()) {
    case PSTNEvent::eMEDIA_START_CMD:
      nextStateName = "CONFIGURING";
      break;
    // No media is running, so a stop or close has nothing to do and gets no report. A stop status
    // can still arrive here after its operation was given up.
    case PSTNEvent::eMEDIA_STOP_STATUS:
    case PSTNEvent::eMEDIA_STOP_CMD:
    case PSTNEvent::eMEDIA_CLOSE_CMD:
      break;
    case PSTNEvent::eMEDIA_STOP_SM:
      nextStateName = "FINAL";
      break;
    default:
      stateWarning(event);
  }
  return true;
}

// CONFIGURING

PSTNMediaStateMachine::Configuring::Configuring(PSTNMediaStateMachine* machine)
    : PSTNMediaState(machine), TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()) {}

void PSTNMediaStateMachine::Configuring::entryAction_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "PSTNMediaStateMachine::Configuring::entryAction_i");
  // The state object serves call after call, so flags left from the last configuration must be
  // cleared, or one status could seem to complete both directions.
  m_bTxConfigured = false;
  m_bRxConfigured = false;
  nextStateName = getName();
  const auto* pEvent = dynamic_cast<const PSTNMediaEvent*>(&event);
  if (pEvent == nullptr) {
    QUORVEL_ASSERT_LOG(pEvent != 0, logger());
    // Without a command there is nothing to configure; the channel still
    // hears that its media did not start.
    failed(nextStateName);
    return;
  }
  logger().callStart(pEvent->getCallId());
  endpoint() = pEvent->getEndpoint();
  direction() = pEvent->getDirection();
  // Checked before the endpoint, because the failures below can only be reported through the
  // proxy.
  if (!haveChannelProxy()) {
    // Nothing can be reported: wait, without a timer, for the next command.
    nextStateName = StateMachineNoT::getUndefStateName();
    return;
  }
  if (endpoint().isNull()) {
    QUORVEL_ERROR(logger(), "failed to get media endpoint");
    failed(nextStateName);
    return;
  }
  // A true result only means that the request was accepted. The outcome comes later as
  // eMEDIA_CONFIG_STATUS, or the state's timer expires.
  if (!endpoint()->configure(direction(), nullptr)) {
    QUORVEL_ERROR(logger(), "failed to configure media");
    failed(nextStateName);
  }
}

bool PSTNMediaStateMachine::Configuring::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "Configuring::processEvent_i");
  nextStateName = getName();
  logProcessing(event);
  switch (event.getType()) {
    case PSTNEvent::eMEDIA_CONFIG_STATUS: {
      const auto* pEvent = dynamic_cast<const PSTNMediaStatusEvent*>(&event);
      if (pEvent == nullptr) {
        QUORVEL_ASSERT_LOG(pEvent != 0, logger());
        return false;
      }
      if (pEvent->getStatus() == MediaEndpointCallback::EPT_OP_FAILED) {
        failed(nextStateName);
        break;
      }
      switch (pEvent->getDirection()) {
        case MediaEndpoint::RX_DIRECTION:
          m_bRxConfigured = true;
          break;
        case MediaEndpoint::TX_DIRECTION:
          m_bTxConfigured = true;
          break;
        case MediaEndpoint::RXTX_DIRECTION:
          m_bRxConfigured = m_bTxConfigured = true;
          break;
        default:
          QUORVEL_ASSERT_LOG(0, logger());
      }
      // One RXTX status is enough, or an RX and a TX status in either order. After the first of
      // two, the state stays and waits for the other.
      if (m_bRxConfigured && m_bTxConfigured) nextStateName = "STARTSTOP";
      break;
    }
    case PSTNEvent::eMEDIA_START_STATUS:
    case PSTNEvent::eMEDIA_STOP_STATUS:
      stateWarning(event);
      break;
    // The start already in progress covers this command, as STARTSTOP follows once the
    // configuration is done.
    case PSTNEvent::eMEDIA_START_CMD:
      break;
    // The configuration is abandoned. STARTSTOP's entry action sees the command and stops the
    // endpoint instead of starting it; configuration statuses that arrive later are ignored there.
    case PSTNEvent::eMEDIA_STOP_CMD:
    case PSTNEvent::eMEDIA_CLOSE_CMD:
      nextStateName = "STARTSTOP";
      break;
    case PSTNEvent::eMEDIA_STOP_SM:
      nextStateName = "FINAL";
      break;
    default:
      stateWarning(event);
  }
  return true;
}

bool PSTNMediaStateMachine::Configuring::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "Configuring::processTimeout_i");
  return timedOut("Configuring media timeout", nextStateName);
}

// STARTSTOP

PSTNMediaStateMachine::StartStop::StartStop(PSTNMediaStateMachine* machine, int opToPerform)
    : PSTNMediaState(machine),
      TimeoutState<PSTNEvent>(PSTNStateMachine::getLargeTimeout()),
      m_iOpToPerform(opToPerform),
      m_done(9, false) {}

const char* PSTNMediaStateMachine::StartStop::getOpToPerformString(int opToPerform) {
  switch (opToPerform) {
    case START_RX:
      return "START_RX";
    case START_TX:
      return "START_TX";
    case START_RX | START_TX:
      return "START_RX & START_TX";
    case STOP_RX:
      return "STOP_RX";
    case STOP_TX:
      return "STOP_TX";
    case STOP_RX | STOP_TX:
      return "STOP_RX & STOP_TX";
    default:
      return "????m_iOpToPerform";
  }
}

void PSTNMediaStateMachine::StartStop::entryAction_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "StartStop::entryAction_i");
  // Indexed by the operation bits themselves, the highest being STOP_TX = 8, hence the nine slots.
  // Clearing them keeps statuses of an earlier operation from counting for this one.
  m_done.assign(m_done.size(), false);
  nextStateName = getName();
  const auto* pStatusEvent = dynamic_cast<const PSTNMediaStatusEvent*>(&event);
  const auto* pEvent = dynamic_cast<const PSTNMediaEvent*>(&event);
  if (pEvent == nullptr && pStatusEvent == nullptr) {
    QUORVEL_ASSERT_LOG(pEvent != 0 || pStatusEvent != 0, logger());
    // No direction to work with: the operation cannot be started.
    failed(nextStateName);
    return;
  }
  bool start = true;
  // When a configuration status led here, the operation is a start in the direction stored by
  // CONFIGURING. A command brings its own direction and may make it a stop.
  MediaEndpoint::Direction operationDirection = direction();
  if (pEvent != nullptr) {
    operationDirection = pEvent->getDirection();
    if (event.getType() == PSTNEvent::eMEDIA_CLOSE_CMD) closeRequested() = true;
    start = event.getType() != PSTNEvent::eMEDIA_STOP_CMD && event.getType() != PSTNEvent::eMEDIA_CLOSE_CMD;
  }
  // Each stop bit is the matching start bit shifted left by two. Stopping TX gives 2 << 2 = 8,
  // which is STOP_TX, and stopping both gives 3 << 2 = 12, which is STOP_RX | STOP_TX.
  const int shift = start ? 0 : 2;
  switch (operationDirection) {
    case MediaEndpoint::RXTX_DIRECTION:
      m_iOpToPerform = (START_RX | START_TX) << shift;
      break;
    case MediaEndpoint::RX_DIRECTION:
      m_iOpToPerform = START_RX << shift;
      break;
    case MediaEndpoint::TX_DIRECTION:
      m_iOpToPerform = START_TX << shift;
      break;
    default:
      break;
  }
  // An accepted request is only the beginning: the state then waits for a status for each
  // requested direction. A missing or refusing endpoint ends the call's media at once.
  const bool accepted = !endpoint().isNull() &&
                        (start ? endpoint()->start(operationDirection) : endpoint()->stop(operationDirection));
  if (!accepted) {
    failed(nextStateName);
    return;
  }
  QUORVEL_DEBUG(logger(), "Starting media operation: " << getOpToPerformString(m_iOpToPerform));
}

bool PSTNMediaStateMachine::StartStop::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "StartStop::processEvent_i");
  nextStateName = getName();
  logProcessing(event);
  switch (event.getType()) {
    case PSTNEvent::eMEDIA_CONFIG_STATUS:
      break;
    case PSTNEvent::eMEDIA_START_STATUS:
      return statusReceived(event, true, nextStateName);
    case PSTNEvent::eMEDIA_STOP_STATUS:
      return statusReceived(event, false, nextStateName);
    case PSTNEvent::eMEDIA_START_CMD:
      // If a start is already under way, its report will answer this command as well.
      if ((m_iOpToPerform & (STOP_RX | STOP_TX)) == 0) break;
      if (closeRequested()) {
        QUORVEL_WARN(logger(),
                     "START event received while CLOSING media. this should not be possible. Going in CONFIGURING");
        // Clears the old close request, which would otherwise send the new call's next stop to
        // IDLE. CONFIGURING then takes the endpoint and direction from the command.
        resetMediaData();
        nextStateName = "CONFIGURING";
      } else {
        nextStateName = "SWITCH_OP";
      }
      break;
    case PSTNEvent::eMEDIA_CLOSE_CMD:
      closeRequested() = true;
      [[fallthrough]];
    case PSTNEvent::eMEDIA_STOP_CMD:
      // Both directions are stopped whatever the command names. SWITCH_OP then leads to a fresh
      // entry into STARTSTOP, which sets the stop bits and clears the statuses gathered so far.
      stopBothDirections();
      nextStateName = "SWITCH_OP";
      break;
    case PSTNEvent::eMEDIA_STOP_SM:
      // A stop in progress needs no second one. No report is posted, as the machine is ending.
      if ((m_iOpToPerform & (START_RX | START_TX)) != 0) stopBothDirections();
      nextStateName = "FINAL";
      break;
    default:
      mediaWarning(event);
  }
  return true;
}

bool PSTNMediaStateMachine::StartStop::statusReceived(const PSTNEvent& event, bool start, std::string& nextStateName) {
  const auto* pEvent = dynamic_cast<const PSTNMediaStatusEvent*>(&event);
  if (pEvent == nullptr) {
    QUORVEL_ASSERT_LOG(pEvent != 0, logger());
    return false;
  }
  const bool tx = pEvent->getDirection() == MediaEndpoint::TX_DIRECTION;
  const int bit = start ? (tx ? START_TX : START_RX) : (tx ? STOP_TX : STOP_RX);
  // Statuses of an operation that has since been replaced end here, so a start status cannot
  // complete a stop.
  if ((m_iOpToPerform & bit) == 0) {
    // A late start status is harmless; a stop status here is not expected.
    if (!start) mediaWarning(event);
    return true;
  }
  if (pEvent->getStatus() != MediaEndpointCallback::EPT_OP_OK) {
    failed(nextStateName);
    return true;
  }
  m_done[bit] = true;
  // With a start of both directions the operation is 1 | 2 = 3. An RX status sets m_done[1], but
  // START_TX is still open, so the state waits; the TX status sets m_done[2] and the loop runs
  // through to operationDone_i.
  for (const int each : {START_RX, START_TX, STOP_RX, STOP_TX}) {
    if ((m_iOpToPerform & each) != 0 && !m_done[each]) return true;
  }
  operationDone_i(nextStateName);
  return true;
}

bool PSTNMediaStateMachine::StartStop::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  const TraceScope trace(logger(), "StartStop::processTimeout_i");
  return timedOut("StartStop media timeout", nextStateName);
}

void PSTNMediaStateMachine::StartStop::operationDone_i(std::string& nextStateName) {
  // The bits are either start bits or stop bits, never a mix, so one test tells which report is
  // due.
  if ((m_iOpToPerform & (START_RX | START_TX)) != 0) {
    post(PSTNEvent::eCALLENG_MEDIA_STARTED);
    nextStateName = "STARTEDSTOPPED";
  } else if ((m_iOpToPerform & (STOP_RX | STOP_TX)) != 0) {
    post(PSTNEvent::eCALLENG_MEDIA_STOPPED);
    // After a plain stop the endpoint is kept, so that the call's media can start again without
    // being configured anew. A close gives it up.
    nextStateName = closeRequested() ? "IDLE" : "STARTEDSTOPPED";
  } else {
    QUORVEL_ASSERT_LOG(0, logger());
  }
}

// STARTEDSTOPPED

void PSTNMediaStateMachine::StartedStopped::entryAction(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "StartedStopped::entryAction_i");
  nextStateName = getName();
  // The entering event is the status that completed the operation in STARTSTOP, so its type tells
  // whether media now runs.
  if (event.getType() == PSTNEvent::eMEDIA_START_STATUS) {
    m_bStarted = true;
  } else if (event.getType() == PSTNEvent::eMEDIA_STOP_STATUS) {
    m_bStarted = false;
  } else {
    QUORVEL_ASSERT_LOG(0, logger());
  }
}

bool PSTNMediaStateMachine::StartedStopped::processEvent_i(const PSTNEvent& event, std::string& nextStateName) {
  const TraceScope trace(logger(), "StartedStopped::processEvent_i");
  nextStateName = getName();
  logProcessing(event);
  switch (event.getType()) {
    case PSTNEvent::eMEDIA_START_STATUS:
    case PSTNEvent::eMEDIA_STOP_STATUS:
      break;
    case PSTNEvent::eMEDIA_START_CMD:
      // Media already runs, so the command is answered at once. Otherwise STARTSTOP starts the
      // stored endpoint, without going through CONFIGURING, in the direction the command names.
      if (m_bStarted) {
        post(PSTNEvent::eCALLENG_MEDIA_STARTED);
      } else {
        nextStateName = "STARTSTOP";
      }
      break;
    case PSTNEvent::eMEDIA_STOP_CMD:
      if (m_bStarted) {
        nextStateName = "STARTSTOP";
      } else {
        post(PSTNEvent::eCALLENG_MEDIA_STOPPED);
      }
      break;
    case PSTNEvent::eMEDIA_CLOSE_CMD:
      // Set before leaving, so that the stop ends in IDLE. If media is already stopped, the report
      // goes out directly and the entry to IDLE clears the flag again.
      closeRequested() = true;
      if (m_bStarted) {
        nextStateName = "STARTSTOP";
      } else {
        post(PSTNEvent::eCALLENG_MEDIA_STOPPED);
        nextStateName = "IDLE";
      }
      break;
    case PSTNEvent::eMEDIA_STOP_SM:
      if (m_bStarted) stopBothDirections();
      nextStateName = "FINAL";
      break;
    default:
      mediaWarning(event);
  }
  return true;
}

// SWITCH_OP

void PSTNMediaStateMachine::SwitchingOperation::entryAction(const PSTNEvent&, std::string& nextStateName) {
  // STARTSTOP's handlers give their own name to stay where they are, so a new operation needs this
  // detour to run the entry action again.
  nextStateName = "STARTSTOP";
}

bool PSTNMediaStateMachine::SwitchingOperation::processEvent_i(const PSTNEvent&, std::string& nextStateName) {
  nextStateName = getName();
  // The entry action leaves at once, so no event is expected to be processed here.
  QUORVEL_ASSERT_LOG(0, logger());
  return false;
}

// FINAL

void PSTNMediaStateMachine::Final::entryAction(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Final::entryAction");
  nextStateName = getName();
  resetMediaData();
  TaskObjectProxyData<PSTNTaskChannel>& proxyData = channelProxyData();
  // Releases the channel's proxy identifier only if one was taken; a machine that never needed to
  // report has none.
  if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull()) {
    proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  }
  // Marks the identifier as given back, so that it is not released a second time.
  proxyData.setProxyActive(false);
}

bool PSTNMediaStateMachine::Final::processEvent_i(const PSTNEvent&, std::string& nextStateName) {
  const TraceScope trace(logger(), "Final::processEvent_i");
  nextStateName = getName();
  // Events that arrive after the end are accepted and dropped.
  return true;
}

}  // namespace Quorvel
