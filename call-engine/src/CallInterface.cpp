/*
 * Supplies the default answers of call legs and routing engines. Transfer notifications and hangup
 * decline quietly with false, while the notifications of an outbound leg raise an assertion as
 * well. A session request with one leg is turned into a request with a vector of one, so both
 * forms end in the same overload.
 */
#include <quorvel/CallInterface>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(callInterfaceLogger, "quorvel.calleng.CallInterface")

namespace Quorvel {

// A failure given by value frees its detail on return: nothing else to release.
bool TransferNotifiable::transferAccepted(RingType) { return false; }
bool TransferNotifiable::transferFailure(ConnectionFailureType) { return false; }
bool TransferNotifiable::transferSuccess() { return false; }

// Does nothing, so a leg that can end its call has to override this.
bool CallLeg::hangup() { return false; }
const char* CallLeg::getEngineName() const { return "??? EngineName ???"; }

// Getting here means that the leg's class has no version of its own; once the assertion is
// reported, the caller gets false.
bool OutCallLeg::inviteAccepted(RingType) {
  Assertion(false, "Not implemented : OutCallLeg::inviteAccepted", callInterfaceLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool OutCallLeg::inviteRejected(ConnectionFailureType) {
  Assertion(false, "Not implemented : OutCallLeg::inviteRejected", callInterfaceLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool OutCallLeg::remoteConnected(Call::ConnectionType) {
  Assertion(false, "Not implemented : OutCallLeg::remoteConnected", callInterfaceLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool OutCallLeg::remoteConnectionFailed(ConnectionFailureType) {
  Assertion(false, "Not implemented : OutCallLeg::remoteConnectionFailed", callInterfaceLogger(), QUORVEL_FILE,
            __LINE__);
  return false;
}

RoutingEngineSession* RoutingEngine::getNewSession(const CallInfo& callInfo, const CallLegInfo& inLeg,
                                                   RoutingEngineSessionCB* callback, const char* callId) {
  // This vector ends with the call, so a session must not keep a reference to it.
  CallLegInfoVector inLegs;
  inLegs.emplace_back(inLeg);
  return getNewSession(callInfo, inLegs, callback, callId);
}

}  // namespace Quorvel
