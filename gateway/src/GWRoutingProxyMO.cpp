#include "GWRoutingProxyMO.h"

#include <quorvel/MOCallStatus>

#include "GWRoutingEngine.h"

namespace Quorvel {

int AcquireRoutingSession_MO::call() {
  m_engine.acquireSession(getProxyData(), m_strCallId.c_str(), m_pRequestInfo.release());
  return MOCALL_SUCCESS;
}

int ProxyDtor_MO::call() {
  GWRoutingProxyData proxyData = getProxyData();
  m_engine.releaseSession(proxyData);
  return MOCALL_SUCCESS;
}

int ProxyDtorReleaseID_MO::call() {
  ProxyDtor_MO::call();
  m_idGenerator.takeBack(getProxyData().getProxyID());
  return MOCALL_SUCCESS;
}

}  // namespace Quorvel
