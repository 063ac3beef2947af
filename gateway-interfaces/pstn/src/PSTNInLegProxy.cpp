/*
 * Turns the call engine's requests on an inbound leg into channel events and queues them. Each
 * request picks an event type, adds a ring type or failure where the channel needs one, and
 * returns what enqueueEvent answers. The result therefore tells about the queuing; the channel's
 * state machine acts on the event later. Information messages and the transfer answers queue
 * nothing.
 */
#include "PSTNInLegProxy.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "PSTNGatewayNetIfImpl.h"
#include "PSTNLegInfoEvent.h"

QUORVEL_FILE_LOGGER(inLegLogger, "quorvel.pstn.InLegProxy")

namespace Quorvel {

PSTNInLegProxy::PSTNInLegProxy(PSTNGatewayNetIfImpl& netIf)
    : PSTNNetIfChannelProxy(netIf, PSTNChannelPool::IN_LEG_PROXIES) {
  QUORVEL_TRACE(inLegLogger(), "PSTNInLegProxy ctor");
}

PSTNInLegProxy::~PSTNInLegProxy() {
  QUORVEL_TRACE(inLegLogger(), "PSTNInLegProxy dtor");
}

bool PSTNInLegProxy::hangup() {
  return enqueueEvent(new PSTNEventImpl(PSTNEvent::eCALLENG_HANGUP), "PSTNInLegProxy::hangup");
}

// The ring type travels with the event, because the state that handles it passes it on to the
// board when it accepts the call.
bool PSTNInLegProxy::inviteAccepted(RingType ringType) {
  return enqueueEvent(new PSTNRingTypeEvent(PSTNEvent::eCALLENG_INVITE_ACCEPTED, ringType),
                      "PSTNInLegProxy::inviteAccepted");
}

// The failure has to go in a PSTNConnFailureEvent: the inbound states cast to that class to find
// the cause for dropping the line, and report an assertion for another one.
bool PSTNInLegProxy::inviteRejected(ConnectionFailureType failure) {
  return enqueueEvent(new PSTNConnFailureEvent(PSTNEvent::eCALLENG_INVITE_REJECTED, failure),
                      "PSTNInLegProxy::inviteRejected");
}

// The channel does not tell connection types apart.
bool PSTNInLegProxy::remoteConnected(Call::ConnectionType) {
  return enqueueEvent(new PSTNEventImpl(PSTNEvent::eCALLENG_REMOTE_CONNECTED), "PSTNInLegProxy::remoteConnected");
}

bool PSTNInLegProxy::remoteConnectionFailed(ConnectionFailureType failure) {
  return enqueueEvent(new PSTNConnFailureEvent(PSTNEvent::eCALLENG_REMOTE_CONN_FAILED, failure),
                      "PSTNInLegProxy::remoteConnectionFailed");
}

bool PSTNInLegProxy::mediaAvailable() {
  return enqueueEvent(new PSTNEventImpl(PSTNEvent::eMEDIA_START_CMD), "PSTNInLegProxy::mediaAvailable");
}

// Answers true although no event is queued.
bool PSTNInLegProxy::sendInfoMsg(const std::vector<Parameter>& parameters) {
  warnInfoIgnored(inLegLogger(), "PSTNInLegProxy::sendInfoMsg", parameters);
  return true;
}

// This and the two methods below report an assertion and queue nothing, so the channel's state is
// not affected.
bool PSTNInLegProxy::transferAccepted(RingType) {
  Assertion::report("Not implemented : PSTNInLegProxy::transferAccepted", inLegLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool PSTNInLegProxy::transferFailure(ConnectionFailureType) {
  Assertion::report("Not implemented : PSTNInLegProxy::transferFailure", inLegLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool PSTNInLegProxy::transferSuccess() {
  Assertion::report("Not implemented : PSTNInLegProxy::transferSuccess", inLegLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

}  // namespace Quorvel
