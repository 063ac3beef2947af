// The requests through which other threads have the engine thread make,
// bind and release the endpoints and their proxies.
#pragma once

#include <memory>
#include <string>

#include <ace/Method_Request.h>

#include <quorvel/IDGenerator>
#include <quorvel/StaticMemAllocator>

#include "PSTNMediaEngineImpl.h"

namespace Quorvel {

// The base of the requests that bind a new proxy.
class PSTNMediaEngineImpl::NewProxy_MO : public ACE_Method_Request {
public:
  NewProxy_MO(PSTNMediaEngineImpl& engine, const ProxyData& proxyData, const char* callId, unsigned endpointIndex)
      : m_engine(engine), m_proxyData(proxyData), m_strCallId(callId), m_uiEndpointIndex(endpointIndex) {}

protected:
  PSTNMediaEngineImpl& m_engine;
  ProxyData m_proxyData;
  std::string m_strCallId;
  unsigned m_uiEndpointIndex;
};

class PSTNMediaEngineImpl::NewEngEpt_MO : public PSTNMediaEngineImpl::NewProxy_MO {
public:
  // Takes the callback; deleted with the request when it never runs.
  NewEngEpt_MO(PSTNMediaEngineImpl& engine, const ProxyData& proxyData, const char* callId, unsigned endpointIndex,
               MediaEngineEndpointCallback* callback)
      : NewProxy_MO(engine, proxyData, callId, endpointIndex), m_pCallback(callback) {}
  int call() override {
    return m_engine.newEngineEndpoint_i(m_proxyData, m_strCallId, m_uiEndpointIndex, m_pCallback.release());
  }
  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::NewEngEpt_MO")

private:
  std::unique_ptr<MediaEngineEndpointCallback> m_pCallback;
};

class PSTNMediaEngineImpl::GetMediaDevice_MO : public PSTNMediaEngineImpl::NewProxy_MO {
public:
  using NewProxy_MO::NewProxy_MO;
  int call() override { return m_engine.getDevice_i(m_proxyData, m_strCallId, m_uiEndpointIndex); }
  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::GetMediaDevice_MO")
};

class PSTNMediaEngineImpl::ProxyDtor_MO : public ACE_Method_Request {
public:
  ProxyDtor_MO(PSTNMediaEngineImpl& engine, const ProxyData& proxyData) : m_engine(engine), m_proxyData(proxyData) {}
  int call() override { return m_engine.proxyDtor_i(m_proxyData); }
  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::ProxyDtor_MO")

protected:
  PSTNMediaEngineImpl& m_engine;
  ProxyData m_proxyData;
};

// For the proxies made on the engine thread: their identifiers go back to
// the generator on that thread.
class PSTNMediaEngineImpl::SameThreadProxyDtor_MO : public PSTNMediaEngineImpl::ProxyDtor_MO {
public:
  SameThreadProxyDtor_MO(PSTNMediaEngineImpl& engine, const ProxyData& proxyData, IDGenerator& generator)
      : ProxyDtor_MO(engine, proxyData), m_idGenerator(generator) {}
  int call() override {
    m_idGenerator.takeBack(m_proxyData.getProxyID());
    return ProxyDtor_MO::call();
  }
  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaEngineImpl::SameThreadProxyDtor_MO")

private:
  IDGenerator& m_idGenerator;
};

}  // namespace Quorvel
