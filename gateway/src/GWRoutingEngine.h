// The routing engine that fetches its rules by URL: the task "Routing
// Engine". Each routing request runs in a pooled GWRoutingSession on the
// task's thread, which fetches the routing-rules document for the call, or,
// when the routing cache allows it under high traffic, routes from the last
// document that parsed. The engine hands out session proxies to the caller
// (whose thread must always be the same one), keeps one table entry per
// live proxy so that events reach their session, returns sessions to the
// pool once their last proxy is gone, and reports two OMs and executes the
// commands "validate-routingrules" and "parse-routingrules".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <quorvel/CallInterface>
#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessor>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TaskObjectPool>

#include "GWRoutingCache.h"
#include "GWRoutingProxyMO.h"
#include "GWRoutingRuleParser.h"
#include "GWRoutingSession.h"
#include "GetURLMultiSession.h"
#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"

namespace Quorvel {

class GWRoutingUrlCallBackProxy;

class GWRoutingEngine : public virtual RoutingEngine,
                        public StaticReactorTaskImpl,
                        public OMReporterTaskImpl,
                        public OAMCmdExecuterTaskImpl,
                        public ObjectWithLogger<LoggingIdLogger> {
public:
  // Tests give the routing cache a clock of their own.
  explicit GWRoutingEngine(GWRoutingCache::Clock cacheClock = std::chrono::steady_clock::now);
  ~GWRoutingEngine() override;

  // Before configure, and before any rule set was stored.
  void addOutLegEngine(const char* name, const OutLegEnginePtr& engine) override;
  bool configure(const TSHandle<ROConfiguration>& config) override;
  // On the caller's thread, always the same one. Takes the callback; null
  // (the callback deleted) while the task is not RUNNING.
  RoutingEngineSession* getNewSession(const CallInfo& callInfo, const CallLegInfoVector& inLegs,
                                      RoutingEngineSessionCB* callback, const char* callId) override;
  using RoutingEngine::getNewSession;

  bool getOM(const char* name, OMObserver* observer) override;

  // On the engine's thread, posted by the proxies.
  void acquireSession(const GWRoutingProxyData& proxyData, const char* callId, GWRoutingRequestInfo* requestInfo);
  void releaseSession(GWRoutingProxyData& proxyData);

  // Whether the document parses; the rules in use do not change.
  bool checkXML(const char* text, unsigned length, std::string& errorText);

  // What the pool holds unused, for the tests and the log.
  std::size_t getNumIdleSessions() const { return m_routingSessionPool.getNumIdleObject(); }

  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  void getSupportedCommands(StringVector& commands) const override;

protected:
  void onSvcEntry() override;
  void onSvcExit() override;
  void handleMOCallStop() override;
  void handleMOCallKill() override;

private:
  friend class GWRoutingSession;
  class RulesValidationHandler;
  class RulesParsingHandler;
  class RoutingRulesUrlOMHandler;
  class RoutingRulesOMHandler;

  using SessionPtr = CountedObjPtr<EventProcessor<CloneableEvent>, ReferenceCount>;
  using SessionPool = TaskObjectPool<EventProcessor<CloneableEvent>, GWRoutingSession>;
  struct ProxyDataHash {
    std::size_t operator()(const GWRoutingProxyData& proxyData) const;
  };
  enum ProxySlot : unsigned { SESSION_PROXY_SLOT = 0, URL_CALLBACK_PROXY_SLOT = 1 };

  GWRoutingUrlCallBackProxy* getRoutingUrlCallBackProxy(const SessionPtr& session, const char* callId);
  bool updateRoutingRules();
  void setRules(const GWRoutingRuleList& rules, const std::string& text);
  GWRoutingRuleList getRules() const { return m_pRuleVector; }
  const std::string& getRulesText() const { return m_routingRulesText; }
  void populateOMHash();
  const char* stateName() const;

  SessionPool m_routingSessionPool;
  GWRoutingRuleList m_pRuleVector;
  CountedObjPtr<GetURLMultiSession, ReferenceCount> m_pGetURLSession;
  std::string m_routingRulesText;
  std::string m_routingRulesUrl;
  std::unordered_map<GWRoutingProxyData, SessionPtr, ProxyDataHash> m_sessionHash;
  GWRoutingRuleParser m_rulesParser;
  bool m_performRoutingRuleQueryAtStartup = true;
  std::unique_ptr<GWRoutingCache> m_pRoutingCache;
  long m_timerID = -1;
  CmdExecutionHandlerPtr m_pValidationHandler;
  CmdExecutionHandlerPtr m_pParsingHandler;
};

}  // namespace Quorvel
