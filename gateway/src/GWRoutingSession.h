// One routing request of the dynamic engine, on the engine's thread: it
// gets a rule set (a fetch of the routing-rules document, or the engine's
// stored set), routes the request's inbound legs through it, and hands the
// kept results out one per request for a result, then failures. The same
// class serves the engine's internal queries, which only fetch and store a
// good rule set. Sessions are pooled: configure, one initialize, events,
// then stop before going back to the pool.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <quorvel/CallLogger>
#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessor>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "GWRoutingRequestInfo.h"
#include "GWRoutingRule.h"
#include "GetURLMultiSession.h"
#include "RoutingResultSet.h"

namespace Quorvel {

class GWRoutingEngine;
class GWRoutingRuleParser;
class GWUrlResultEvent;

class GWRoutingSession : public ObjectWithLogger<CallLogger>, public EventProcessor<CloneableEvent> {
public:
  GWRoutingSession();
  ~GWRoutingSession() override;

  // Reads the number of results to keep, the URL named in messages and the
  // bound of a fetch.
  bool configure(const ROConfiguration& config);
  // A call that fetches the document through `callback`. Takes the request.
  // A fetch that cannot start (or no callback) is met as a failed one: the
  // stored rules route the call, and without any every request for a result
  // hears that the gateway cannot route. True when it started.
  bool initialize(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                  GetURLMultiSession& urlSession, GWRoutingRuleParser& parser, GetURLReactorTask::Callback* callback);
  // A call routed at once from the stored rule set. Takes the request.
  bool initialize(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                  GWRoutingRuleParser& parser, const GWRoutingRuleList& rules);
  // An internal query: fetches, stores a good document, routes nothing.
  bool initialize(GWRoutingEngine& engine, GetURLMultiSession& urlSession, GWRoutingRuleParser& parser,
                  GetURLReactorTask::Callback* callback);

  bool processEvent(const CloneableEvent& event) override;
  // Ends the request: the session is idle again.
  virtual void stop();

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingSession")

  static constexpr const char* FETCH_TIMEOUT_PARAMETER = "quorvel.gw.routingRulesFetchTimeoutSec";
  static constexpr unsigned kDefaultFetchTimeoutSec = 3;

private:
  void resetData();
  void startServing(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                    GWRoutingRuleParser& parser);
  bool launchFetch(GetURLMultiSession& urlSession, GetURLReactorTask::Callback* callback);
  void computeAndReturnResults(const GWUrlResultEvent& event);
  // Settles the session on the rules it holds; after a failed fetch they
  // are the stored ones.
  void routeOnRules(bool failedFetch);
  void computeRoute();
  void returnResults();

  GWRoutingEngine* m_pRoutingEngine = nullptr;
  std::string m_strCallId;
  std::unique_ptr<GWRoutingRequestInfo> m_pRequestInfo;
  // Requests for a result not answered yet: each gets one answer.
  unsigned m_uiPendingRequests = 0;
  bool m_bUrlResultsReceived = false;
  std::int32_t m_maxRoutingRulesMatches = 1;
  RoutingResultSet m_resultSet;
  std::size_t m_nextResult = 0;
  std::string m_strRoutingRulesUrl;
  // A fetch that has not ended by then fails, as any other failed fetch.
  unsigned m_uiFetchTimeoutSec = kDefaultFetchTimeoutSec;
  std::stringstream m_ssRoutingRules;
  bool m_bActive = false;
  GWRoutingRuleList m_pVRules;
  GWRoutingRuleParser* m_pRulesParser = nullptr;
  bool m_bServesCall = false;
  std::string m_strParseErrors;
};

}  // namespace Quorvel
