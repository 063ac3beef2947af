// The method requests by which the routing proxies reach the engine's
// thread: the acquisition of a session for a new request, and the release
// of a destroyed proxy's entry (for the URL callback proxy, with the
// identifier given back there, as its generator belongs to that thread).
#pragma once

#include <memory>
#include <string>

#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessorProxy>
#include <quorvel/IDGenerator>
#include <quorvel/PooledObjectContainer>

#include "GWRoutingRequestInfo.h"

namespace Quorvel {

class GWRoutingEngine;

using GWRoutingProxyBase = EventProcessorProxy<CloneableEvent>;
using GWRoutingProxyData = TaskObjectProxyData<EventProcessor<CloneableEvent>>;
// One of the engine pool's containers: it gives the proxies their
// identifiers and maps them to sessions.
using GWRoutingSessionSlot = PooledObjectContainer<EventProcessor<CloneableEvent>>;

class AcquireRoutingSession_MO : public GWRoutingProxyBase::ProxyData_MO {
public:
  // Takes the request; a request that never runs deletes it.
  AcquireRoutingSession_MO(const GWRoutingProxyData& proxyData, GWRoutingEngine& engine, const char* callId,
                           GWRoutingRequestInfo* requestInfo)
      : ProxyData_MO(proxyData), m_engine(engine), m_strCallId(callId), m_pRequestInfo(requestInfo) {}
  int call() override;

private:
  GWRoutingEngine& m_engine;
  std::string m_strCallId;
  std::unique_ptr<GWRoutingRequestInfo> m_pRequestInfo;
};

class ProxyDtor_MO : public GWRoutingProxyBase::ProxyData_MO {
public:
  ProxyDtor_MO(const GWRoutingProxyData& proxyData, GWRoutingEngine& engine)
      : ProxyData_MO(proxyData), m_engine(engine) {}
  int call() override;

private:
  GWRoutingEngine& m_engine;
};

class ProxyDtorReleaseID_MO : public ProxyDtor_MO {
public:
  ProxyDtorReleaseID_MO(const GWRoutingProxyData& proxyData, GWRoutingEngine& engine, IDGenerator& generator)
      : ProxyDtor_MO(proxyData, engine), m_idGenerator(generator) {}
  int call() override;

private:
  IDGenerator& m_idGenerator;
};

}  // namespace Quorvel
