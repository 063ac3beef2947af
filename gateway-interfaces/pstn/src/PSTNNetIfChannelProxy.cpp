/*
 * Binds a proxy to the pool container at the given index, drawing its identifier from that
 * container's generator; destruction queues a request that carries the identifier, container and
 * interface.
 */
#include "PSTNNetIfChannelProxy.h"

#include "PSTNGatewayNetIfImpl.h"

namespace Quorvel {

PSTNNetIfChannelProxy::PSTNNetIfChannelProxy(PSTNGatewayNetIfImpl& netIf, PSTNChannelPool::ContainerIndex index)
    : PSTNTaskChannelProxy(netIf.getChannelPool().getProxyDataAt(index).getIDGenerator(), netIf.getActivationQueue(),
                           netIf.getChannelPool().getProxyDataAt(index)),
      m_netIf(netIf),
      m_container(netIf.getChannelPool().getProxyDataAt(index)) {}

PSTNNetIfChannelProxy::~PSTNNetIfChannelProxy() {
  // Everything the request needs is passed in, not the proxy itself, which is being destroyed.
  enqueue(new PSTNGatewayNetIfImpl::ReleaseChannel_MO(getID(), m_container.getIDGenerator(), m_container, m_netIf),
          "PSTNNetIfChannelProxy::~PSTNNetIfChannelProxy");
}

}  // namespace Quorvel
