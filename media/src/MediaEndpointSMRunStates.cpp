// The states that start, run and stop the engine endpoint, and the three
// transmit-only states in which a transmit side follows the receive sides
// that feed it.
#include <quorvel/Assertion>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallSM>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/ROConfiguration>
#include <quorvel/TraceScope>

#include "MediaEndpointSMStates.h"

namespace Quorvel {

namespace {

// Used when the parameter is absent or not above 0, so a receive start always has a positive
// limit.
constexpr int kDefaultRxStartTimeoutMs = 5000;

// The teardown events that let PEER_STARTING_TX wait for the engine in STOPPING_FINAL. eKILL is
// left out because it goes to FINAL at once.
bool isTeardown(MediaEvent::Type type) { return type == MediaEvent::eSTOP || type == MediaEvent::eMEDIA_PROXY_DTOR; }

}  // namespace

// A receive side asks the engine straight away. A transmit side asks only when a receive side that
// feeds it runs; otherwise it stays here delayed until eONEPLUS_RX_STARTED arrives, and
// m_bDelayedStart tells the handlers that the engine has not been asked yet.
void MediaEndpointSM::Starting::entryAction_i(const MediaEvent&, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Starting::entryAction_i");
  m_bDelayedStart = false;
  if (m_SM.getDirection() == MediaEndpoint::RX_DIRECTION) {
    int ms = 0;
    if (!m_SM.getConfig().getIntParameter("quorvel.media.rxStartTimeoutMs", ms) || ms <= 0) {
      ms = kDefaultRxStartTimeoutMs;
    }
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500 * 1000 = 500000
    // us, and the default of 5000 gives 5 s and 0 us.
    setTimeout(ACE_Time_Value(ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000));
    startEndpoint(nextStateName);
    return;
  }
  // Announced before it is known whether the start will be delayed. Each way out without running
  // therefore has to be matched by txStopped: through backToStopped, in the eSTOP_ENDPOINT branch,
  // or in the entry of FINAL.
  m_SM.callSM().txStarting(m_SM.eptIndex());
  if (m_SM.callSM().onePlusRxStarted(m_SM.eptIndex())) {
    startEndpoint(nextStateName);
    return;
  }
  QUORVEL_DEBUG(m_SM.getLogger(), "Tx endpoint will do a delayed start");
  m_bDelayedStart = true;
  stay(nextStateName);
}

// Called from the entry and again when a delayed start is released, so the call data is filled
// anew for each attempt. On success the caller gets no answer yet; that waits for
// eSTART_ENDPOINT_STATUS. A refusal is answered here, as no status will follow.
void MediaEndpointSM::Starting::startEndpoint(std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Starting::startEndpoint");
  MediaCallData callData;
  m_SM.callSM().initMediaCallData(callData);
  if (m_SM.engineStart(callData)) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(m_SM.getLogger(), "engine ept start failed");
  m_SM.startStatus(MediaEndpointCallback::EPT_OP_FAILED);
  backToStopped(nextStateName);
}

// The transmit side was marked running by the entry: left marked, every
// later stop of its sources would wait for it in vain.
void MediaEndpointSM::Starting::backToStopped(std::string& nextStateName) {
  if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION) m_SM.callSM().txStopped(m_SM.eptIndex());
  nextStateName = "STOPPED";
}

bool MediaEndpointSM::Starting::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Starting::processEvent_i");
  const MediaEvent::Type type = event.getType();
  switch (type) {
    case MediaEvent::eSTART_ENDPOINT_STATUS: {
      // While delayed the engine was not asked: the status answers an
      // earlier start that gave up.
      if (m_bDelayedStart) {
        queueOrDropStatus(event, nextStateName);
        break;
      }
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      if (pStatus == nullptr) return false;
      if (pStatus->getStatus() != MediaEndpointCallback::EPT_OP_OK) {
        m_SM.startStatus(MediaEndpointCallback::EPT_OP_FAILED);
        backToStopped(nextStateName);
        break;
      }
      m_SM.startStatus(MediaEndpointCallback::EPT_OP_OK);
      // Told only after the engine has confirmed the start, so a receive side that failed is never
      // announced as running. Stopping::stopEndpoint gives the matching rxStopping.
      if (m_SM.getDirection() == MediaEndpoint::RX_DIRECTION) m_SM.callSM().rxStarted(m_SM.eptIndex());
      nextStateName = "STARTED";
      break;
    }
    case MediaEvent::eONEPLUS_RX_STARTED:
      // Not delayed means the engine has been asked already; a second start must not be sent.
      if (!m_bDelayedStart) {
        stay(nextStateName);
        break;
      }
      // Cleared before the engine is asked: were it still set, the start status would be taken for
      // an old one and dropped.
      m_bDelayedStart = false;
      startEndpoint(nextStateName);
      break;
    case MediaEvent::eSTOP_ENDPOINT:
      // The engine is busy with the start, so the stop waits in the queue. After a good status
      // STARTED takes it and goes to STOPPING; after a failed one STOPPED answers it with OK.
      if (!m_bDelayedStart) {
        queueUnprocessedEvent(event, nextStateName);
        break;
      }
      // The stop cancels a start that never reached the engine. Both open requests get an answer,
      // first the start as failed, then the stop as OK, and the machine can rest in STOPPED
      // without an engine stop.
      m_bDelayedStart = false;
      if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION) m_SM.callSM().txStopped(m_SM.eptIndex());
      m_SM.startStatus(MediaEndpointCallback::EPT_OP_FAILED);
      m_SM.stopStatus(MediaEndpointCallback::EPT_OP_OK);
      nextStateName = "STOPPED";
      break;
    case MediaEvent::eALL_TX_STOPPED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
    case MediaEvent::eKILL:
      nextStateName = "FINAL";
      // A delayed start has nothing in the engine to stop, so even eSTOP goes directly to FINAL.
      // Otherwise the engine is told to stop, and all but eKILL wait for its status in
      // STOPPING_FINAL.
      if (m_bDelayedStart) break;
      m_SM.engineStop();
      if (type != MediaEvent::eKILL) nextStateName = "STOPPING_FINAL";
      break;
    default:
      queueOrDropStatus(event, nextStateName);
  }
  return true;
}

// Covers both waits, for the engine's status and for a receive side to start. The machine does not
// wait for the engineStop sent here: a start or stop status that comes in later is dropped in
// STOPPED.
bool MediaEndpointSM::Starting::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Starting::processTimeout_i");
  QUORVEL_ERROR(m_SM.getLogger(),
                "timeout in state " << getName() << ", m_bDelayedStart = " << (m_bDelayedStart ? 1 : 0));
  m_SM.startStatus(MediaEndpointCallback::EPT_OP_FAILED);
  // A start the engine never answered must not run on unseen.
  if (!m_bDelayedStart) m_SM.engineStop();
  backToStopped(nextStateName);
  return true;
}

// The endpoint runs and no request is open. Reconfiguring and stopping are left to the entries of
// the next states, while teardown stops the engine here, because STOPPING_FINAL only waits.
bool MediaEndpointSM::Started::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Started::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eCONFIGURE:
      nextStateName = "CONFIGURING_STARTED";
      break;
    case MediaEvent::eSTOP_ENDPOINT:
      nextStateName = "STOPPING";
      break;
    case MediaEvent::ePEER_STOP_TXENDPOINT:
      // Only a transmit side follows the receive sides that feed it. For a receive side the event
      // is reported and refused, and the state name is left as it was.
      if (m_SM.getDirection() != MediaEndpoint::TX_DIRECTION) {
        Assertion::report("m_SM.getDirection() == MediaEndpoint::TX_DIRECTION", m_SM.getLogger(), QUORVEL_FILE,
                          __LINE__);
        return false;
      }
      nextStateName = "PEER_STOPPING_TX";
      break;
    case MediaEvent::eALL_TX_STOPPED:
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      m_SM.stopEngineEndpoint();
      nextStateName = "STOPPING_FINAL";
      break;
    case MediaEvent::eKILL:
      // The engine is still told to stop, but a kill does not wait for the answer; FINAL consumes
      // the status if it arrives.
      m_SM.stopEngineEndpoint();
      nextStateName = "FINAL";
      break;
    default:
      queueOrDropStatus(event, nextStateName);
  }
  return true;
}

// A transmit side stops at once. A receive side must first let the transmit sides it feeds stop,
// so it asks them through the media call and holds back its own engine stop until they are done.
void MediaEndpointSM::Stopping::entryAction_i(const MediaEvent&, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Stopping::entryAction_i");
  m_bDelayedStop = false;
  readStopTimeout();
  if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION || m_SM.callSM().allTxStopped(m_SM.eptIndex())) {
    stopEndpoint(nextStateName);
    return;
  }
  QUORVEL_DEBUG(m_SM.getLogger(), "Rx endpoint stop delayed");
  // Set before the transmit sides are asked. If they turn out to have stopped already, the check
  // below clears it and replaces the outcome set by stay.
  m_bDelayedStop = true;
  stay(nextStateName);
  m_SM.callSM().stopAllTx(m_SM.eptIndex());
  // A transmit side that ended at once could not tell this machine.
  if (m_SM.callSM().allTxStopped(m_SM.eptIndex())) {
    m_bDelayedStop = false;
    stopEndpoint(nextStateName);
  }
}

// A receive side is withdrawn from the media call before the engine stops it, so it no longer
// counts as a running source. If the engine refuses, the endpoint may still run; the machine
// therefore ends in FINAL rather than in STOPPED, from where it could be started again.
void MediaEndpointSM::Stopping::stopEndpoint(std::string& nextStateName) {
  if (m_SM.getDirection() == MediaEndpoint::RX_DIRECTION) m_SM.callSM().rxStopping(m_SM.eptIndex());
  if (m_SM.engineStop()) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(m_SM.getLogger(), "engine ept stop failed");
  m_SM.stopStatus(MediaEndpointCallback::EPT_OP_FAILED);
  nextStateName = "FINAL";
}

bool MediaEndpointSM::Stopping::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Stopping::processEvent_i");
  const MediaEvent::Type type = event.getType();
  switch (type) {
    case MediaEvent::eSTOP_ENDPOINT_STATUS: {
      // While delayed the engine was not asked: the status is an old one.
      if (m_bDelayedStop) {
        queueOrDropStatus(event, nextStateName);
        break;
      }
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      if (pStatus == nullptr) return false;
      // A failed stop counts as stopped for the receive sides that feed it.
      if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION) m_SM.callSM().txStopped(m_SM.eptIndex());
      // An OK leads to STOPPED, where a new configure or start is possible; a failure ends the
      // machine. Either way the caller gets its answer here.
      const bool ok = pStatus->getStatus() == MediaEndpointCallback::EPT_OP_OK;
      m_SM.stopStatus(ok ? MediaEndpointCallback::EPT_OP_OK : MediaEndpointCallback::EPT_OP_FAILED);
      nextStateName = ok ? "STOPPED" : "FINAL";
      break;
    }
    case MediaEvent::eALL_TX_STOPPED:
      // Without a delay the engine stop is already under way, and a second one must not be sent.
      if (!m_bDelayedStop) {
        stay(nextStateName);
        break;
      }
      // Cleared first, so that the stop status answering this request is accepted and not dropped
      // as an old one.
      m_bDelayedStop = false;
      stopEndpoint(nextStateName);
      break;
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
    case MediaEvent::eKILL:
      // When not delayed, the entry or the eALL_TX_STOPPED branch has already asked the engine,
      // and STOPPING_FINAL just takes over the wait. A delayed stop has not reached the engine, so
      // it is sent now.
      if (m_bDelayedStop) m_SM.stopEngineEndpoint();
      nextStateName = type == MediaEvent::eKILL ? "FINAL" : "STOPPING_FINAL";
      break;
    default:
      queueOrDropStatus(event, nextStateName);
  }
  return true;
}

// Either the engine or a transmit side did not answer in time. The caller is told of the failure
// and the machine gives up in FINAL, whose entry reports a transmit side as stopped if that has
// not been done.
bool MediaEndpointSM::Stopping::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "Stopping::processTimeout_i");
  QUORVEL_ERROR(m_SM.getLogger(), "timeout (" << timeoutMs() << "ms) in state " << getName()
                                              << ", m_bDelayedStop=" << (m_bDelayedStop ? 1 : 0));
  m_SM.stopStatus(MediaEndpointCallback::EPT_OP_FAILED);
  m_SM.logAdditionalDebugInfo();
  // Here the wait was for the transmit sides, and the engine was never asked to stop this receive
  // side. It is asked now, without waiting for the result.
  if (m_SM.getDirection() == MediaEndpoint::RX_DIRECTION && m_bDelayedStop) {
    m_bDelayedStop = false;
    m_SM.engineStop();
  }
  nextStateName = "FINAL";
  return true;
}

// Sends no stop itself: each state that leads here has asked the engine before, so only the wait
// and its limit remain.
void MediaEndpointSM::StoppingFinal::entryAction_i(const MediaEvent&, std::string& nextStateName) {
  readStopTimeout();
  stay(nextStateName);
}

bool MediaEndpointSM::StoppingFinal::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "StoppingFinal::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eSTOP_ENDPOINT_STATUS: {
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      if (pStatus == nullptr) return false;
      if (pStatus->getStatus() == MediaEndpointCallback::EPT_OP_OK) {
        // Only the good case is reported here. After a failed stop the entry of FINAL does it,
        // since isTxStopped is still false then.
        if (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION) m_SM.callSM().txStopped(m_SM.eptIndex());
        m_SM.stopStatus(MediaEndpointCallback::EPT_OP_OK);
      } else {
        m_SM.stopStatus(MediaEndpointCallback::EPT_OP_FAILED);
      }
      nextStateName = "FINAL";
      break;
    }
    // Late answers to requests that the teardown overtook, and news that no longer matters. A
    // repeated eSTOP changes nothing, as the machine is already on its way to FINAL.
    case MediaEvent::eCONFIGURE_STATUS:
    case MediaEvent::eSTART_ENDPOINT_STATUS:
    case MediaEvent::eALL_TX_STOPPED:
    case MediaEvent::eONEPLUS_RX_STARTED:
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      stay(nextStateName);
      break;
    default:
      killOrQueue(event, nextStateName);
  }
  return true;
}

// Gives up on the engine but still answers the stop as failed, then ends the machine.
bool MediaEndpointSM::StoppingFinal::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "StoppingFinal::processTimeout_i");
  logTimeout();
  m_SM.stopStatus(MediaEndpointCallback::EPT_OP_FAILED);
  m_SM.logAdditionalDebugInfo();
  nextStateName = "FINAL";
  return true;
}

// Stops a transmit side because its receive sides stop, not because its user asked. Hence no
// stopStatus is given here or in the handlers, even when the engine refuses; FINAL then tells the
// media call that this side no longer transmits.
void MediaEndpointSM::PeerStoppingTx::entryAction_i(const MediaEvent& event, std::string& nextStateName) {
  if (event.getType() != MediaEvent::ePEER_STOP_TXENDPOINT) {
    Assertion::report("in_event.getType() == MediaEvent::ePEER_STOP_TXENDPOINT", m_SM.getLogger(), QUORVEL_FILE,
                      __LINE__);
  }
  if (m_SM.engineStop()) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(m_SM.getLogger(), "engine ept stop failed");
  nextStateName = "FINAL";
}

bool MediaEndpointSM::PeerStoppingTx::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "PeerStoppingTx::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eSTOP_ENDPOINT_STATUS: {
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      if (pStatus == nullptr) return false;
      // A good stop parks the endpoint until a receive side runs again. After a failure its engine
      // side cannot be relied on for a restart, so the machine ends.
      nextStateName = pStatus->getStatus() == MediaEndpointCallback::EPT_OP_OK ? "PEER_STOPPED_TX" : "FINAL";
      break;
    }
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      // The entry has already asked the engine to stop, so teardown only moves the wait for its
      // status.
      nextStateName = "STOPPING_FINAL";
      break;
    // An eSTOP_ENDPOINT from the user is queued here and answered with OK once PEER_STOPPED_TX is
    // reached.
    default:
      killOrQueue(event, nextStateName);
  }
  return true;
}

bool MediaEndpointSM::PeerStoppingTx::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "PeerStoppingTx::processTimeout_i");
  logTimeout();
  nextStateName = "FINAL";
  return true;
}

void MediaEndpointSM::PeerStoppedTx::entryAction(const MediaEvent&, std::string& nextStateName) {
  stay(nextStateName);
  // Lets receive sides that wait in STOPPING go on. The call also undoes the txStarting of a
  // restart that failed in PEER_STARTING_TX, as that comes back through this entry.
  m_SM.callSM().txStopped(m_SM.eptIndex());
}

// Waits for whichever comes first: a receive side that starts, which restarts the transmit side,
// or a stop by the user, after which only eSTART_ENDPOINT starts it again. Teardown goes directly
// to FINAL, as no engine stop is pending. An eCONFIGURE is queued until a state that configures is
// reached.
bool MediaEndpointSM::PeerStoppedTx::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "PeerStoppedTx::processEvent_i");
  switch (event.getType()) {
    case MediaEvent::eSTOP_ENDPOINT:
      // The engine side is stopped already.
      m_SM.stopStatus(MediaEndpointCallback::EPT_OP_OK);
      nextStateName = "STOPPED";
      break;
    case MediaEvent::eONEPLUS_RX_STARTED:
      nextStateName = "PEER_STARTING_TX";
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
      nextStateName = "FINAL";
      break;
    default:
      killOrQueue(event, nextStateName);
  }
  return true;
}

// Restarts the transmit side without a user request, so no startStatus is given for success or
// failure. The media call is told before the engine is asked; on a refusal the entry of
// PEER_STOPPED_TX takes that back.
void MediaEndpointSM::PeerStartingTx::entryAction_i(const MediaEvent& event, std::string& nextStateName) {
  if (event.getType() != MediaEvent::eONEPLUS_RX_STARTED) {
    Assertion::report("in_event.getType() == MediaEvent::eONEPLUS_RX_STARTED", m_SM.getLogger(), QUORVEL_FILE,
                      __LINE__);
  }
  MediaCallData callData;
  m_SM.callSM().initMediaCallData(callData);
  m_SM.callSM().txStarting(m_SM.eptIndex());
  if (m_SM.engineStart(callData)) {
    stay(nextStateName);
    return;
  }
  QUORVEL_ERROR(m_SM.getLogger(), "engine ept start failed");
  nextStateName = "PEER_STOPPED_TX";
}

bool MediaEndpointSM::PeerStartingTx::processEvent_i(const MediaEvent& event, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "PeerStartingTx::processEvent_i");
  const MediaEvent::Type type = event.getType();
  switch (type) {
    case MediaEvent::eSTART_ENDPOINT_STATUS: {
      const OpStatusMediaEvent* pStatus = m_SM.asOpStatus(event);
      if (pStatus == nullptr) return false;
      // A failed restart is not final: the machine returns to PEER_STOPPED_TX, where the next
      // eONEPLUS_RX_STARTED tries again.
      nextStateName = pStatus->getStatus() == MediaEndpointCallback::EPT_OP_OK ? "STARTED" : "PEER_STOPPED_TX";
      break;
    }
    case MediaEvent::eONEPLUS_RX_STARTED:
      stay(nextStateName);
      break;
    case MediaEvent::eSTOP:
    case MediaEvent::eMEDIA_PROXY_DTOR:
    case MediaEvent::eKILL:
      // The start may already have taken effect in the engine, so it is stopped for all three
      // events; only eKILL does not wait for the status.
      m_SM.engineStop();
      nextStateName = isTeardown(type) ? "STOPPING_FINAL" : "FINAL";
      break;
    default:
      // An eSTOP_ENDPOINT waits in the queue for the outcome of the start, as both STARTED and
      // PEER_STOPPED_TX can take it.
      queueOrDropStatus(event, nextStateName);
  }
  return true;
}

bool MediaEndpointSM::PeerStartingTx::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  TraceScope trace(m_SM.getLogger(), "PeerStartingTx::processTimeout_i");
  logTimeout();
  nextStateName = "PEER_STOPPED_TX";
  return true;
}

}  // namespace Quorvel
