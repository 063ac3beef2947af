/*
 * Keeps what a channel knows about its current call and passes questions about the channel itself
 * to the board channel. The call id and the two proxy registrations last for one call. A
 * registration ends singly through releaseProxy or together with the rest in resetCallData. A call
 * id that is replaced or reset is first reported to the network interface.
 */
#include "PSTNStateMachine.h"


#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/TraceScope>

#include "PSTNState.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(stateMachineLogger, "quorvel.pstn.StateMachine")

namespace {

// Tells the container when the registration is live, then clears it.
void releaseRegistration(TaskObjectProxyData<PSTNTaskChannel>& data) {
  // The container must be told before the assignment below, which wipes the identifier and the
  // container pointer.
  if (data.proxyActive() && !data.getObjContainer().isNull()) data.getObjContainer()->releaseObject(data.getProxyID());
  data = TaskObjectProxyData<PSTNTaskChannel>();
}

// Both parts must match: each container has its own identifier generator, so the same number can
// occur in two containers.
bool registeredAs(const TaskObjectProxyData<PSTNTaskChannel>& data, TaskObjectContainer<PSTNTaskChannel>* container,
                  std::uint32_t proxyId) {
  return data.getObjContainer().get() == container && data.getProxyID() == proxyId;
}

}  // namespace

PSTNState::PSTNState() { const TraceScope trace(stateMachineLogger(), "PSTNState ctor"); }

PSTNStateMachine::PSTNStateMachine(PSTNStateMachineNetIf& netIf, BoardChannelPtr boardChannel)
    : m_netIf(netIf), m_pBoardChannel(std::move(boardChannel)) {
  // The forwarding methods below use the board channel without testing it.
  QUORVEL_ASSERT_LOG(!m_pBoardChannel.isNull(), stateMachineLogger());
}

bool PSTNStateMachine::availableForOutCall() const { return m_pBoardChannel->availableForOutCall(); }
const char* PSTNStateMachine::getName() const { return m_pBoardChannel->getName(); }
const char* PSTNStateMachine::getDisplayName() const { return m_pBoardChannel->getDisplayName(); }
PSTNChannel::Direction PSTNStateMachine::getDirection() const { return m_pBoardChannel->getDirection(); }
void PSTNStateMachine::setName(const char* name) { m_pBoardChannel->setName(name); }
void PSTNStateMachine::setDirection(Direction direction) { m_pBoardChannel->setDirection(direction); }

void PSTNStateMachine::setCallId(const char* callId) {
  // The old id must be reported before it is overwritten. The new one must not be null, as it is
  // assigned to a string.
  callIdDone();
  m_strCallId = callId;
}

void PSTNStateMachine::releaseProxy(TaskObjectContainer<PSTNTaskChannel>* container, std::uint32_t proxyId) {
  if (registeredAs(m_callEngProxyData, container, proxyId)) {
    releaseRegistration(m_callEngProxyData);
    return;
  }
  if (registeredAs(m_mediaProxyData, container, proxyId)) {
    releaseRegistration(m_mediaProxyData);
    return;
  }
  // Neither registration matched, so both are logged beside the requested pair to show which part
  // differs.
  const Logger& logger = stateMachineLogger();
  QUORVEL_ERROR(logger, "call-id=" << m_strCallId);
  QUORVEL_ERROR(logger, "in_pObjContainer=" << static_cast<const void*>(container));
  QUORVEL_ERROR(logger, "in_proxyID=" << proxyId);
  QUORVEL_ERROR(logger, "m_callEngProxyData.getObjContainer()="
                            << static_cast<const void*>(m_callEngProxyData.getObjContainer().get()));
  QUORVEL_ERROR(logger, "m_callEngProxyData.getProxyID()=" << m_callEngProxyData.getProxyID());
  QUORVEL_ERROR(logger,
                "m_mediaProxyData.getObjContainer()=" << static_cast<const void*>(m_mediaProxyData.getObjContainer().get()));
  QUORVEL_ERROR(logger, "m_mediaProxyData.getProxyID()=" << m_mediaProxyData.getProxyID());
  QUORVEL_ASSERT_LOG(0, logger);
}

void PSTNStateMachine::resetCallData() {
  m_pMediaEndpoint = nullptr;
  // Uses the board channel's name for the report, and does nothing if no id is held.
  callIdDone();
  releaseRegistration(m_callEngProxyData);
  releaseRegistration(m_mediaProxyData);
}

void PSTNStateMachine::callIdDone() {
  // An empty id means no call to report, so repeated resets report a call once.
  if (m_strCallId.empty()) return;
  // The report is given a pointer into the string, so clearing has to wait until it returns.
  m_netIf.callChannelDone(m_strCallId.c_str(), getName());
  m_strCallId.clear();
}

}  // namespace Quorvel
