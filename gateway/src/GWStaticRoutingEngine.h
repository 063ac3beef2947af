// The routing engine that reads its rules once, from the file named by
// quorvel.gw.staticRoutingEngine.RulesFile, and routes every call by them.
// It has no thread: the call engine calls it on its own task, and a session
// answers synchronously from the results found when it was made. For each
// call every rule is tried on every inbound leg, the results ordered by
// q-value (highest first, equal ones in the order found) and at most
// quorvel.gw.maxRoutingRulesMatches of them kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CallLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/RoutingResult>
#include <quorvel/StaticMemAllocator>

#include "GWRegExpRule.h"
#include "GWRoutingRule.h"
#include "RoutingResultSet.h"

namespace Quorvel {

class GWStaticRoutingEngine : public ObjectWithLogger<CallLogger>, public virtual RoutingEngine {
public:
  GWStaticRoutingEngine();
  ~GWStaticRoutingEngine() override;

  RoutingEngineSession* getNewSession(const CallInfo& callInfo, const CallLegInfoVector& inLegs,
                                      RoutingEngineSessionCB* callback, const char* callId) override;
  using RoutingEngine::getNewSession;
  // Replaces an engine of the same name; loaded rules are dropped, as they
  // hold the engines of their time.
  void addOutLegEngine(const char* name, const OutLegEnginePtr& engine) override;
  // True when the rules are loaded.
  bool configure(const TSHandle<ROConfiguration>& config) override;

  // The results of one call, handed out one at a time, then failures.
  class Session : public virtual RoutingEngineSession {
  public:
    Session(RoutingEngineSessionCB* callback, std::vector<RoutingResult> results);

    bool getRoutingResult() override;

    QUORVEL_STATIC_MEM_ACCOUNT("GWStaticRoutingEngine::Session")

  private:
    std::unique_ptr<RoutingEngineSessionCB> m_pCallback;
    std::vector<RoutingResult> m_results;
    std::size_t m_next = 0;
  };

private:
  void fillRoutingVars(const ROConfiguration& config);
  bool loadRules(const std::string& path);
  bool readRules(xmlDocPtr doc, const std::string& path);

  OutLegEngineHash m_outLegEngineHash;
  GWRoutingRuleVector m_rules;
  RoutingVarHash m_routingVarHash;
  GWRegExpRule::RoutingRulesPtr m_pXmlRoutingRules;
  std::uint32_t m_uiMaxMatches = 1;
  RoutingResultSet m_resultSet;
};

}  // namespace Quorvel
