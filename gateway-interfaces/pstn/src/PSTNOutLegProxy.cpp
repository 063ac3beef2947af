/*
 * Turns the call engine's calls on an outbound leg into work for the network-interface task. The
 * constructor takes an identifier from the out-leg container; invite then queues a request that
 * hands over the call-out interface, and hangup and mediaAvailable queue plain events. The
 * destructor queues the release, which goes by the same identifier and container. A true result
 * from these calls therefore tells nothing about how the call itself fares.
 */
#include "PSTNOutLegProxy.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "PSTNGatewayNetIfImpl.h"

QUORVEL_FILE_LOGGER(outLegLogger, "quorvel.pstn.OutLegProxy")

namespace Quorvel {
namespace {

// Takes the interface as an argument because the base class is constructed before m_netIf is set.
PSTNChannelPool::Container& outLegContainer(PSTNGatewayNetIfImpl& netIf) {
  return netIf.getChannelPool().getProxyDataAt(PSTNChannelPool::OUT_LEG_PROXIES);
}

}  // namespace

PSTNOutLegProxy::PSTNOutLegProxy(PSTNGatewayNetIfImpl& netIf, CallOutInterface* callOut, const char* callId)
    : PSTNTaskChannelProxy(outLegContainer(netIf).getIDGenerator(), netIf.getActivationQueue(),
                           outLegContainer(netIf)),
      m_netIf(netIf),
      m_pCallOut(callOut),
      m_strCallId(callId != nullptr ? callId : "") {
  QUORVEL_TRACE(outLegLogger(), "PSTNOutLegProxy ctor");
}

// The identifier goes back here: this thread took it.
PSTNOutLegProxy::~PSTNOutLegProxy() {
  QUORVEL_TRACE(outLegLogger(), "PSTNOutLegProxy dtor");
  // The identifier and container are read before proxyDestruction runs.
  enqueue(new ReleaseOutChannel_MO(getID(), getObjContainer(), m_netIf), "PSTNOutLegProxy::~PSTNOutLegProxy");
  TaskObjectProxyNoT::proxyDestruction();
}

bool PSTNOutLegProxy::hangup() {
  TraceScope trace(outLegLogger(), "PSTNOutLegProxy::hangup");
  return enqueueEvent(new PSTNEventImpl(PSTNEvent::eCALLENG_HANGUP), "PSTNOutLegProxy::hangup");
}

bool PSTNOutLegProxy::mediaAvailable() {
  TraceScope trace(outLegLogger(), "PSTNOutLegProxy::mediaAvailable");
  return enqueueEvent(new PSTNEventImpl(PSTNEvent::eMEDIA_START_CMD), "PSTNOutLegProxy::mediaAvailable");
}

bool PSTNOutLegProxy::sendInfoMsg(const std::vector<Parameter>& parameters) {
  warnInfoIgnored(outLegLogger(), "PSTNOutLegProxy::sendInfoMsg", parameters);
  return true;
}

bool PSTNOutLegProxy::invite(const CallInfo& callInfo) {
  TraceScope trace(outLegLogger(), "PSTNOutLegProxy::invite");
  if (callInfo.getNumLeg() == 0) {
    Assertion::report("in_callInfo.getNumLeg() > 0", outLegLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Stopping or stopped (every channel out of service for good, or the
  // board gone): the task would drop the request and nothing would ever
  // answer, so the call is refused now.
  const Task::State state = m_netIf.getTaskState();
  if (state == Task::STOPPING_STATE || state == Task::STOPPED_STATE) {
    QUORVEL_WARN(outLegLogger(), "PSTN interface not running: out call refused");
    return false;
  }
  // The call-out interface moves into the request, so a second invite would carry a null one. The
  // refusals above return before the move and leave it with the proxy.
  return enqueue(new Invite_MO(getID(), getObjContainer(), m_netIf, std::move(m_pCallOut), m_strCallId,
                               callInfo.getCurrentLegInfo()),
                 "PSTNOutLegProxy::invite");
}

int PSTNOutLegProxy::Invite_MO::call() {
  // Without leg information release() is not reached, so the call-out interface is destroyed
  // together with the request.
  if (m_pLegInfo.isNull()) return MOCALL_FAILURE;
  return m_netIf.inviteOutChannel(m_uiProxyId, m_container, m_pCallOut.release(), m_strCallId.c_str(), *m_pLegInfo);
}

int PSTNOutLegProxy::ReleaseOutChannel_MO::call() { return m_netIf.releaseChannel(m_uiProxyId, m_container); }

}  // namespace Quorvel
