#include "GWRoutingEngine.h"

#include <libxml/parser.h>

#include <functional>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>
#include <xml/XMLNode.h>

#include "GWRoutingEngineHandlers.h"
#include "GWRoutingRuleParser.h"
#include "GWRoutingSessionProxy.h"
#include "GWRoutingUrlCallBackProxy.h"

QUORVEL_FILE_LOGGER(routingEngineLogger, "quorvel.gw.routing.GWRoutingEngine")

namespace Quorvel {

namespace {

const std::size_t SESSION_HASH_BUCKETS = 100;

// The timer machinery owns what it calls: this forwards to the engine's cache.
class RoutingCacheEvaluation : public TimeoutProcessor {
public:
  explicit RoutingCacheEvaluation(GWRoutingCache& cache) : m_cache(cache) {}
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override {
    return m_cache.processTimeout(now, data);
  }

private:
  GWRoutingCache& m_cache;
};

}  // namespace

std::size_t GWRoutingEngine::ProxyDataHash::operator()(const GWRoutingProxyData& proxyData) const {
  return std::hash<const void*>()(proxyData.getObjContainer().get()) ^ proxyData.getProxyID();
}

GWRoutingEngine::GWRoutingEngine(GWRoutingCache::Clock cacheClock)
    : StaticReactorTaskImpl("Routing Engine"),
      ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(routingEngineLogger())),
      m_routingSessionPool(2),
      m_sessionHash(SESSION_HASH_BUCKETS),
      m_pRoutingCache(std::make_unique<GWRoutingCache>(std::move(cacheClock))),
      m_pValidationHandler(new RulesValidationHandler(*this)),
      m_pParsingHandler(new RulesParsingHandler(*this)) {
  TraceScope scope(getLogger(), "GWRoutingEngine::GWRoutingEngine");
  populateOMHash();
}

GWRoutingEngine::~GWRoutingEngine() {
  TraceScope scope(getLogger(), "GWRoutingEngine:: dtor");
  // The pool's own destruction drops its idle sessions before it counts the
  // ones never put back: count here, while the returned ones are still idle.
  m_routingSessionPool.clearStack();
}

void GWRoutingEngine::addOutLegEngine(const char* name, const OutLegEnginePtr& engine) {
  TraceScope scope(getLogger(), "GWRoutingEngine::addOutLegEngine");
  if (!m_pRuleVector.isNull()) Assertion::report("m_pRuleVector.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
  m_rulesParser.addOutLegEngine(name, engine);
}

bool GWRoutingEngine::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope scope(getLogger(), "GWRoutingEngine::configure");
  if (config.isNull() || !config->getStringParameter("quorvel.gw.routingRulesUrl", m_routingRulesUrl)) {
    QUORVEL_FATAL(getLogger(), "The parameter quorvel.gw.routingRulesUrl is not defined. If you are still using "
                               "parameter .registry.RoutingRulesFile from SW released prior to 2.1, please update "
                               "your configuration file. For any further information, see the User Guide or the "
                               "Release notes from release 2.1.");
    return false;
  }
  if (!config->getBoolParameter("quorvel.gw.performRoutingRuleQueryAtStartup", m_performRoutingRuleQueryAtStartup))
    return false;
  if (!m_rulesParser.configure(*config)) return false;
  if (!m_pRoutingCache->configure(config)) return false;
  return ManageableTaskImplBase::configure(config);
}

const char* GWRoutingEngine::stateName() const { return Task::getStateString(getTaskState()); }

void GWRoutingEngine::onSvcEntry() {
  TraceScope scope(getLogger(), "GWRoutingEngine::onSvcEntry");
  QUORVEL_DEBUG(getLogger(), "Routing rule url = " << m_routingRulesUrl);
  m_pGetURLSession = CountedObjPtr<GetURLMultiSession, ReferenceCount>(new GetURLMultiSession(m_routingRulesUrl.c_str()));
  XML::initializeLibrary();
  xmlCheckVersion(GWRoutingRuleParser::OLDEST_LIBXML_VERSION);
  if (m_pRoutingCache->isEnabled()) {
    QUORVEL_DEBUG(getLogger(), "Routing engine cache is enabled");
    m_timerID = scheduleTimer(new RoutingCacheEvaluation(*m_pRoutingCache), nullptr, ACE_Time_Value::zero,
                              ACE_Time_Value(m_pRoutingCache->getEvaluationPeriodSec()), 0);
  }
  setTaskState(Task::RUNNING_STATE);
  if (m_performRoutingRuleQueryAtStartup) updateRoutingRules();
}

void GWRoutingEngine::onSvcExit() {
  TraceScope scope(getLogger(), "GWRoutingEngine::onSvcExit");
  XML::closeLibrary();
}

RoutingEngineSession* GWRoutingEngine::getNewSession(const CallInfo&, const CallLegInfoVector& inLegs,
                                                     RoutingEngineSessionCB* callback, const char* callId) {
  TraceScope scope(getLogger(), "GWRoutingEngine::getNewSession");
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_ERROR(getLogger(), "GWRoutingEngine is NOT running");
    delete callback;
    return nullptr;
  }
  return new GWRoutingSessionProxy(inLegs, callback, callId != nullptr ? callId : "",
                                   m_routingSessionPool.getProxyDataAt(SESSION_PROXY_SLOT), getActivationQueue(),
                                   *this);
}

void GWRoutingEngine::acquireSession(const GWRoutingProxyData& proxyData, const char* callId,
                                     GWRoutingRequestInfo* requestInfo) {
  TraceScope scope(getLogger(), "GWRoutingEngine::acquireSession");
  std::unique_ptr<GWRoutingRequestInfo> request(requestInfo);
  // A request that cannot be served is answered at once: the caller's
  // requests for a result would find no session. The engine, not the
  // number, is at fault.
  auto reject = [&request] {
    if (request && request->getCallback() != nullptr) request->getCallback()->getRoutingResultUnavailable();
  };
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_WARN(getLogger(), "Routing session for call " << callId
                                                          << " not performed because the routing engine is not in the "
                                                             "RUNNING state (current state = "
                                                          << stateName() << ")");
    reject();
    return;
  }
  QUORVEL_DEBUG(getLogger(), "Acquiring a routing session for call id " << callId);
  SessionPtr pObj = m_routingSessionPool.getObject();
  auto* pSession = dynamic_cast<GWRoutingSession*>(pObj.get());
  if (pSession == nullptr) {
    Assertion::report("pSession != 0", getLogger(), QUORVEL_FILE, __LINE__);
    reject();
    return;
  }
  if (!m_sessionHash.emplace(proxyData, pObj).second) {
    Assertion::report("m_sessionHash.insert(make_pair(in_proxyData, pObj)).second == true", getLogger(), QUORVEL_FILE,
                      __LINE__);
    reject();
    return;
  }
  if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull())
    proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), pObj);
  pSession->configure(*getConfiguration());
  // With no stored set the request fetches, whatever the cache says.
  if (m_pRoutingCache->isNewRequestCache() && !m_pRuleVector.isNull()) {
    QUORVEL_DEBUG(getLogger(), "New routing session will use cache routing rules");
    pSession->initialize(callId, *this, request.release(), m_rulesParser, m_pRuleVector);
    return;
  }
  GWRoutingUrlCallBackProxy* pCBProxy = getRoutingUrlCallBackProxy(pObj, callId);
  if (pCBProxy == nullptr) Assertion::report("pCBProxy !=0", getLogger(), QUORVEL_FILE, __LINE__);
  // Without a proxy the fetch cannot start: the session routes on the stored rules.
  pSession->initialize(callId, *this, request.release(), *m_pGetURLSession, m_rulesParser, pCBProxy);
}

GWRoutingUrlCallBackProxy* GWRoutingEngine::getRoutingUrlCallBackProxy(const SessionPtr& session, const char* callId) {
  TraceScope scope(getLogger(), "GWRoutingEngine::getRoutingUrlCallBackProxy");
  GWRoutingSessionSlot& slot = m_routingSessionPool.getProxyDataAt(URL_CALLBACK_PROXY_SLOT);
  auto proxy = std::make_unique<GWRoutingUrlCallBackProxy>(callId, slot, getActivationQueue(), *this);
  if (!m_sessionHash.emplace(proxy->getProxyData(), session).second) {
    Assertion::report("m_sessionHash.insert( make_pair(pProxy->getProxyData(), in_pObj)).second == true", getLogger(),
                      QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  slot.insertObject(proxy->getID(), session);
  return proxy.release();
}

bool GWRoutingEngine::updateRoutingRules() {
  TraceScope scope(getLogger(), "GWRoutingEngine::updateRoutingRules");
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_DEBUG(getLogger(), "Cannot query routing rules yet because the routing engine is not in the RUNNING state "
                               "(current state = "
                                   << stateName() << ")");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Acquiring a routing session for internal use");
  SessionPtr pObj = m_routingSessionPool.getObject();
  auto* pSession = dynamic_cast<GWRoutingSession*>(pObj.get());
  if (pSession == nullptr) {
    Assertion::report("pSession != 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  pSession->configure(*getConfiguration());
  // An empty call id: an internal query opens no per-call log.
  GWRoutingUrlCallBackProxy* pCBProxy = getRoutingUrlCallBackProxy(pObj, "");
  if (pCBProxy == nullptr) {
    Assertion::report("pCBProxy !=0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A fetch that cannot start deletes the proxy, whose release returns the session.
  pSession->initialize(*this, *m_pGetURLSession, m_rulesParser, pCBProxy);
  return true;
}

void GWRoutingEngine::setRules(const GWRoutingRuleList& rules, const std::string& text) {
  m_pRuleVector = rules;
  m_routingRulesText = text;
}

void GWRoutingEngine::releaseSession(GWRoutingProxyData& proxyData) {
  TraceScope scope(getLogger(), "GWRoutingEngine::releaseSession");
  const auto container = proxyData.getObjContainer();
  SessionPtr pObj = container.isNull() ? SessionPtr() : container->getObject(proxyData.getProxyID());
  if (pObj.isNull()) {
    Assertion::report("!pObj.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (proxyData.proxyActive()) container->releaseObject(proxyData.getProxyID());
  proxyData.setProxyActive(false);
  if (m_sessionHash.erase(proxyData) != 1)
    Assertion::report("m_sessionHash.erase(in_proxyData) == 1", getLogger(), QUORVEL_FILE, __LINE__);
  if (!pObj.unique()) {
    QUORVEL_DEBUG(getLogger(), "Still some session proxy running. Can't return the object in the pool");
  } else {
    if (auto* pSession = dynamic_cast<GWRoutingSession*>(pObj.get())) pSession->stop();
    if (!m_routingSessionPool.takeBack(pObj))
      Assertion::report("m_routingSessionPool.takeBack(pObj)", getLogger(), QUORVEL_FILE, __LINE__);
    QUORVEL_DEBUG(getLogger(), "Number of object in pool after the release " << getNumIdleSessions());
  }
  QUORVEL_DEBUG(getLogger(), "Number of active session = " << m_sessionHash.size());
  if (m_sessionHash.empty() && getTaskState() == Task::STOPPING_STATE)
    QUORVEL_DEBUG(getLogger(), "All routing engine session have been stopped, stop is now completed");
}

void GWRoutingEngine::handleMOCallStop() {
  TraceScope scope(getLogger(), "GWRoutingEngine::handleMOCallStop");
  if (m_pRoutingCache->isEnabled() && !cancelTimer(m_timerID, nullptr))
    Assertion::report("ManageableTaskImpl::cancelTimer(m_timerID)", getLogger(), QUORVEL_FILE, __LINE__);
  if (!m_sessionHash.empty()) {
    QUORVEL_DEBUG(getLogger(), "Shutting down while there are " << m_sessionHash.size()
                                                                << " routing session(s) running. Stopping them");
    for (const auto& entry : m_sessionHash) {
      if (auto* pSession = QUORVEL_DYNCAST_ASSERT(GWRoutingSession, entry.second.get())) pSession->stop();
    }
  } else {
    QUORVEL_DEBUG(getLogger(), "All active session are already stopped.");
  }
  // The last user of the fetcher stops it here, so no fetch writes into a
  // session's stream any more.
  m_pGetURLSession = CountedObjPtr<GetURLMultiSession, ReferenceCount>();
  ManageableTaskImplBase::handleMOCallStop();
}

void GWRoutingEngine::handleMOCallKill() {
  TraceScope scope(getLogger(), "GWRoutingEngine::handleMOCallKill");
  if (!m_sessionHash.empty())
    QUORVEL_DEBUG(getLogger(), "Shutting down while there are " << m_sessionHash.size() << " routing session(s) running.");
  ManageableTaskImplBase::handleMOCallKill();
}

}  // namespace Quorvel
