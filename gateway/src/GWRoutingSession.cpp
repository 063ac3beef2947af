/*
 * Answers a call's requests for a result from one rule set, whichever comes first, the requests or
 * the rules. Until the rules are settled, processEvent just counts requests in
 * m_uiPendingRequests; the URL result then picks the rules, routeOnRules has m_resultSet filled
 * from them, and the waiting requests are answered through the callback. A document that parses is
 * stored in the engine, where later sessions find it when their own fetch fails or reports no
 * change. An initialize overload must run before any event, since an inactive session swallows
 * events.
 */
#include "GWRoutingSession.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "GWRoutingEngine.h"
#include "GWRoutingEvent.h"
#include "GWRoutingRuleParser.h"

QUORVEL_FILE_LOGGER(routingSessionLogger, "quorvel.gw.routing.GWRoutingSession")
QUORVEL_FILE_LOGGER(routingSupportLogger, "quorvel.support")

namespace Quorvel {

GWRoutingSession::GWRoutingSession()
    : ObjectWithLogger<CallLogger>(CallLogger(routingSessionLogger().getName())) {
  TraceScope scope(getLogger(), "GWRoutingSession ctor");
}

GWRoutingSession::~GWRoutingSession() {
  TraceScope scope(getLogger(), "GWRoutingSession dtor");
  // STOP has already ended the call's log and cleared m_bActive, so a stopped session does not end
  // it a second time here.
  if (m_bActive && m_bServesCall) getLogger().callEnd();
}

bool GWRoutingSession::configure(const ROConfiguration& config) {
  TraceScope scope(getLogger(), "GWRoutingSession::configure");
  int maxMatches = 0;
  if (!config.getIntParameter(RoutingResultSet::MAX_MATCHES_PARAMETER, maxMatches)) return false;
  if (maxMatches <= 0) {
    QUORVEL_ERROR(getLogger(), "Property " << RoutingResultSet::MAX_MATCHES_PARAMETER << " must be greater than 0 (currently set to "
                                               << maxMatches << ")");
    return false;
  }
  // Positive from here on, so the cast to an unsigned bound in computeRoute keeps the value.
  m_maxRoutingRulesMatches = maxMatches;
  // The catalogue keeps a configured bound within 1 to 600 s at start.
  int fetchTimeoutSec = kDefaultFetchTimeoutSec;
  // Unlike the match count, a missing or non-positive timeout does not fail the configuration: 0
  // or -5 gives 3 s. The check also has to precede the cast below, which would turn -5 into a huge
  // unsigned bound.
  if (!config.getIntParameter(FETCH_TIMEOUT_PARAMETER, fetchTimeoutSec) || fetchTimeoutSec <= 0)
    fetchTimeoutSec = kDefaultFetchTimeoutSec;
  m_uiFetchTimeoutSec = static_cast<unsigned>(fetchTimeoutSec);
  return config.getStringParameter("quorvel.gw.routingRulesUrl", m_strRoutingRulesUrl);
}

// Clears what belongs to one request. The configured bound, URL and timeout stay, as a pooled
// session is configured once and initialized many times; m_bActive and m_bServesCall are left to
// the caller.
void GWRoutingSession::resetData() {
  TraceScope scope(getLogger(), "GWRoutingSession resetData");
  m_pRequestInfo.reset();
  m_pVRules = GWRoutingRuleList();
  m_ssRoutingRules.str("");
  // str("") empties the text but keeps the stream's state flags; a leftover error flag would make
  // writes of the next document fail.
  m_ssRoutingRules.clear();
  m_resultSet.clear();
  m_nextResult = 0;
  m_uiPendingRequests = 0;
  m_bUrlResultsReceived = false;
  m_strParseErrors.clear();
}

void GWRoutingSession::startServing(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                                    GWRoutingRuleParser& parser) {
  getLogger().callStart(callId);
  resetData();
  m_bActive = true;
  m_pRoutingEngine = &engine;
  m_strCallId = callId;
  // Must follow resetData, which would otherwise delete the request just taken.
  m_pRequestInfo.reset(requestInfo);
  m_pRulesParser = &parser;
  m_bServesCall = true;
}

// The document is collected in m_ssRoutingRules, which computeAndReturnResults reads when the
// result event arrives, so the stream must not be reset in between.
bool GWRoutingSession::launchFetch(GetURLMultiSession& urlSession, GetURLReactorTask::Callback* callback) {
  QUORVEL_DEBUG(getLogger(), "Launching web request right away.");
  // Bounded: a server that holds the connection must not hold the call.
  if (callback != nullptr && urlSession.getURL(callback, m_ssRoutingRules, m_uiFetchTimeoutSec)) return true;
  QUORVEL_ERROR(getLogger(), "Can't get routing rules url");
  return false;
}

bool GWRoutingSession::initialize(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                                  GetURLMultiSession& urlSession, GWRoutingRuleParser& parser,
                                  GetURLReactorTask::Callback* callback) {
  TraceScope scope(getLogger(), "GWRoutingSession::initialize");
  startServing(callId, engine, requestInfo, parser);
  if (launchFetch(urlSession, callback)) return true;
  // Met as a failed fetch: the stored rules, if any, route the call.
  m_pVRules = m_pRoutingEngine->getRules();
  // No URL result will follow a fetch that did not start. Settling the rules here sets
  // m_bUrlResultsReceived, so later requests are answered at once instead of being counted for
  // good.
  routeOnRules(true);
  return false;
}

bool GWRoutingSession::initialize(const char* callId, GWRoutingEngine& engine, GWRoutingRequestInfo* requestInfo,
                                  GWRoutingRuleParser& parser, const GWRoutingRuleList& rules) {
  TraceScope scope(getLogger(), "GWRoutingSession::initialize with cache rules");
  startServing(callId, engine, requestInfo, parser);
  QUORVEL_DEBUG(getLogger(), "Using cached routing rules.");
  m_pVRules = rules;
  // With no fetch to wait for, the first GET_ROUTING_RESULT is answered directly. The rules passed
  // in must not be null, or computeRoute reports an assertion and leaves the result set empty.
  m_bUrlResultsReceived = true;
  computeRoute();
  return true;
}

bool GWRoutingSession::initialize(GWRoutingEngine& engine, GetURLMultiSession& urlSession,
                                  GWRoutingRuleParser& parser, GetURLReactorTask::Callback* callback) {
  TraceScope scope(getLogger(), "GWRoutingSession::initialize (internal)");
  resetData();
  m_bActive = true;
  m_pRoutingEngine = &engine;
  m_strCallId.clear();
  m_pRulesParser = &parser;
  // Keeps routeOnRules from computing a route, for which there is no request, and STOP from ending
  // a call log that was not started.
  m_bServesCall = false;
  return launchFetch(urlSession, callback);
}

bool GWRoutingSession::processEvent(const CloneableEvent& in_event) {
  TraceScope scope(getLogger(), "GWRoutingSession::processEvent");
  if (!m_bActive) {
    QUORVEL_DEBUG(getLogger(), "Trying to process event " << in_event << " after GWRoutingSession was stopped");
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "GWRoutingSession processing event " << in_event);
  const auto* pRoutingEvent = QUORVEL_DYNCAST_ASSERT(const GWRoutingEvent, &in_event);
  if (pRoutingEvent == nullptr) return true;
  switch (pRoutingEvent->getType()) {
    case GWRoutingEvent::GET_ROUTING_RESULT:
      // Counted before the test, because returnResults takes one off and reports an assertion when
      // the count is zero.
      ++m_uiPendingRequests;
      if (m_bUrlResultsReceived)
        returnResults();
      else
        QUORVEL_DEBUG(getLogger(), "Can't return routing results yet: still waiting for routing rules.");
      break;
    case GWRoutingEvent::URL_RESULT: {
      const auto* pUrlEvent = QUORVEL_DYNCAST_ASSERT(const GWUrlResultEvent, pRoutingEvent);
      if (pUrlEvent == nullptr) return true;
      // Settles the rules first, then the loop answers the requests that came too early. With
      // three waiting and two results kept, the callback hears success, success, failure. The loop
      // ends because returnResults lowers the count even when there is no callback.
      computeAndReturnResults(*pUrlEvent);
      while (m_uiPendingRequests > 0) returnResults();
      break;
    }
    case GWRoutingEvent::STOP:
      if (m_bServesCall) getLogger().callEnd();
      // Requests still waiting are dropped without an answer, and the request with its callback is
      // deleted.
      resetData();
      m_bActive = false;
      break;
    default:
      QUORVEL_WARN(getLogger(), "Unexpected event in GWRoutingSession " << in_event);
  }
  return true;
}

void GWRoutingSession::stop() { processEvent(GWRoutingEvent(GWRoutingEvent::STOP)); }

void GWRoutingSession::computeAndReturnResults(const GWUrlResultEvent& event) {
  TraceScope scope(getLogger(), "GWRoutingSession::computeAndReturnResults");
  // True for a failed fetch only. A document that does not parse also falls back to the stored
  // rules, but logs that itself, so routeOnRules need not warn again.
  const bool failed = event.getResult() == GetURLReactorTask::Callback::FAILURE;
  switch (event.getResult()) {
    case GetURLReactorTask::Callback::FAILURE:
      QUORVEL_WARN(getLogger(), "Failure getting routing rules. Ensure that the routing rules url "
                                    << m_strRoutingRulesUrl << " is accessible.");
      m_pVRules = m_pRoutingEngine->getRules();
      break;
    case GetURLReactorTask::Callback::SUCCESS_NEW_FILE: {
      const std::string text = m_ssRoutingRules.str();
      std::string parseErrors;
      if (m_pRulesParser->parse(text.c_str(), static_cast<std::int32_t>(text.size()), m_pVRules, parseErrors)) {
        // A server without validators sends the same document each time:
        // only a new one is worth the whole text in the log.
        const bool changed = text != m_pRoutingEngine->getRulesText();
        // Has to come after the comparison above: once the engine holds the new text, the two
        // would be equal and an update would pass for an unchanged document.
        m_pRoutingEngine->setRules(m_pVRules, text);
        if (changed) {
          QUORVEL_INFO(routingSupportLogger(), "Routing rules updated, new routing rules applied from now are :\n"
                                                   << text);
        } else {
          QUORVEL_DEBUG(getLogger(), "Routing rules fetched again, unchanged.");
        }
      } else {
        m_strParseErrors = "Error parsing routing rule file (" + m_strRoutingRulesUrl + "). " + parseErrors;
        QUORVEL_DEBUG(getLogger(), "Routing rules received :\n" << text);
        QUORVEL_ERROR(getLogger(), m_strParseErrors);
        QUORVEL_DEBUG(getLogger(), "Error parsing routing rules: Trying to use previous rules");
        m_pVRules = m_pRoutingEngine->getRules();
      }
      break;
    }
    case GetURLReactorTask::Callback::SUCCESS_UPTODATE:
      QUORVEL_DEBUG(getLogger(), "Routing rules did not change.");
      m_pVRules = m_pRoutingEngine->getRules();
      break;
    default:
      QUORVEL_WARN(getLogger(), "Unexpected event in GWRoutingSession::processUrlResults" << event);
  }
  routeOnRules(failed);
}

void GWRoutingSession::routeOnRules(bool failedFetch) {
  TraceScope scope(getLogger(), "GWRoutingSession::routeOnRules");
  m_bUrlResultsReceived = true;
  // Null and empty rules are logged alike, but the caller hears different answers. Null makes
  // returnResults report the gateway as unavailable; an empty list leaves m_resultSet empty, so
  // each request gets a plain failure, as for a number that no rule matches.
  if (!m_pVRules.isNull() && !m_pVRules->empty()) {
    if (failedFetch) QUORVEL_WARN(getLogger(), "Using previous valid routing rules");
    if (m_bServesCall) computeRoute();
  } else if (m_bServesCall) {
    QUORVEL_ERROR(getLogger(), "No valid routing rules found. The call will be rejected.");
  } else {
    QUORVEL_ERROR(getLogger(), "No valid routing rules found. Next call will be rejected.");
  }
}

void GWRoutingSession::computeRoute() {
  TraceScope scope(getLogger(), "GWRoutingSession::computeRoute");
  if (m_pVRules.isNull()) {
    Assertion::report("!m_pVRules.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (!m_pRequestInfo) {
    Assertion::report("!m_pRequestInfo.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_resultSet.compute(m_pRequestInfo->getInLegs(), *m_pVRules, m_strCallId.c_str(),
                      static_cast<std::uint32_t>(m_maxRoutingRulesMatches), getLogger(), "Dropped:");
  m_nextResult = 0;
}

void GWRoutingSession::returnResults() {
  TraceScope scope(getLogger(), "GWRoutingSession::returnResults");
  if (!m_bUrlResultsReceived || m_uiPendingRequests == 0) {
    Assertion::report("m_bUrlResultsReceived == true && m_uiPendingRequests > 0", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Taken off before any answer, so that a request without a callback is used up too and the loop
  // in processEvent ends.
  --m_uiPendingRequests;
  RoutingEngineSessionCB* callback = m_pRequestInfo ? m_pRequestInfo->getCallback() : nullptr;
  if (callback == nullptr) return;
  if (m_pVRules.isNull()) {
    // No rules ever fetched: the gateway, not the number, is at fault.
    QUORVEL_TRACE(getLogger(), "No routing rules to route by.");
    callback->getRoutingResultUnavailable();
    return;
  }
  const auto& results = m_resultSet.results();
  if (m_nextResult < results.size()) {
    QUORVEL_TRACE(getLogger(), "Notifying caller of routing results");
    // The index moves on before the callback runs. With two results, the first request gets index
    // 0, the second index 1, and the third and later ones a failure.
    callback->getRoutingResultSuccess(results[m_nextResult++]);
  } else {
    QUORVEL_TRACE(getLogger(), "No (more?) routing results.");
    callback->getRoutingResultFailure();
  }
}

}  // namespace Quorvel
