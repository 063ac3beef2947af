/*
 * Turns a rules file into a list of rule objects and works out a call's results when its session
 * is made. Out-leg engines have to be added before configure() runs, since it refuses to work
 * without one and the rules are built from them. configure() fills the routing variables first,
 * then has loadRules() parse the file and readRules() build the rules against those variables.
 * getNewSession() computes into a result set that is a member, then hands the results to the new
 * session, so two calls must not be computed at the same time.
 */
#include "GWStaticRoutingEngine.h"

#include <libxml/parser.h>

#include <new>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Exception>
#include <quorvel/ParameterHashMap>
#include <quorvel/TraceScope>

#include "GWRoutingRuleParser.h"
#include "GWRulesDocumentReader.h"
#include "RoutingVars.h"
#include "xml_rules.h"

QUORVEL_FILE_LOGGER(staticEngineLogger, "quorvel.gw.StaticRoutingEngine")

namespace Quorvel {

namespace {

const std::size_t ENGINE_HASH_BUCKETS = 100;
const char* const RULES_FILE = "quorvel.gw.staticRoutingEngine.RulesFile";

// Binds a call logger to one call for a scope.
class CallLogBinding {
public:
  CallLogBinding(CallLogger& logger, const char* callId) : m_logger(logger) { m_logger.callStart(callId); }
  ~CallLogBinding() { m_logger.callEnd(); }
  CallLogBinding(const CallLogBinding&) = delete;
  CallLogBinding& operator=(const CallLogBinding&) = delete;

private:
  CallLogger& m_logger;
};

}  // namespace

GWStaticRoutingEngine::GWStaticRoutingEngine()
    : ObjectWithLogger<CallLogger>(CallLogger(staticEngineLogger().getName())),
      m_outLegEngineHash(ENGINE_HASH_BUCKETS),
      m_routingVarHash(ENGINE_HASH_BUCKETS) {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::GWStaticRoutingEngine");
}

GWStaticRoutingEngine::~GWStaticRoutingEngine() {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::~GWStaticRoutingEngine");
}

void GWStaticRoutingEngine::addOutLegEngine(const char* name, const OutLegEnginePtr& engine) {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::addOutLegEngine");
  m_outLegEngineHash[name] = engine;
  // Rules already built were made from the table as it was before this addition. After the clear
  // no call finds a route until configure() has run again, so engines are best added first.
  if (!m_rules.empty()) {
    QUORVEL_WARN(getLogger(), "the routing engine rules are cleared because an OutLegEngine has been added");
    m_rules.clear();
  }
}

bool GWStaticRoutingEngine::configure(const TSHandle<ROConfiguration>& handle) {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::configure");
  if (m_outLegEngineHash.empty()) {
    QUORVEL_ERROR(getLogger(), "failed to init from config : no OutLeg engine has been added to the routing engine");
    return false;
  }
  // A null handle is read as an empty configuration, which then fails below for want of a rules
  // file. The cast gives both branches the same type, so that the reference binds to the object
  // itself; noParameters has to live as long as that reference.
  const ParameterHashMap noParameters;
  const ROConfiguration& config = handle.isNull() ? static_cast<const ROConfiguration&>(noParameters) : *handle;
  fillRoutingVars(config);
  int maxMatches = 0;
  // A missing, zero or negative value gives 1, while 5 gives 5. The sign is tested before the
  // value becomes unsigned, as -1 would otherwise turn into a limit of over four billion.
  m_uiMaxMatches = config.getIntParameter(RoutingResultSet::MAX_MATCHES_PARAMETER, maxMatches) && maxMatches > 0 ? maxMatches : 1;
  // The old rules go before the path is looked up, so a configuration without a path leaves no
  // rules rather than outdated ones.
  m_rules.clear();
  std::string path;
  if (!config.getStringParameter(RULES_FILE, path)) {
    QUORVEL_FATAL(getLogger(), "GWStaticRoutingEngine::configure" << " : " << RULES_FILE << " parameter must be defined");
    return false;
  }
  return loadRules(path);
}

void GWStaticRoutingEngine::fillRoutingVars(const ROConfiguration& config) {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::fillRoutingVars");
  // Without this, a variable that the new configuration no longer defines would keep its earlier
  // value.
  m_routingVarHash.clear();
  setHostIPAddresses(m_routingVarHash, config, getLogger());
  int port = 0;
  if (config.getIntParameter("quorvel.sip.userAgentPort", port))
    m_routingVarHash["GW_SIP_PORT"].assign(1, std::to_string(port));
  else
    QUORVEL_DEBUG(getLogger(), "GW_SIP_PORT undefined");
}

bool GWStaticRoutingEngine::loadRules(const std::string& path) {
  // Declared before the document, so it is destroyed after it.
  XmlLibraryUse library;
  xmlCheckVersion(GWRoutingRuleParser::OLDEST_LIBXML_VERSION);
  std::string xmlMessages;
  OwnedXmlDoc doc;
  bool refused = false;
  {
    // The handler writes into xmlMessages through the pointer given here. The inner block ends its
    // use as soon as the file is read, before the messages are logged.
    XML::GenericErrorScope messages(GWRoutingRuleParser::xmlGenericErrorHandler, &xmlMessages);
    doc = GWRulesDocumentReader::readFile(path.c_str(), refused);
  }
  if (refused) {
    QUORVEL_ERROR(getLogger(), "Error parsing file \"" << path << "\": " << GWRulesDocumentReader::DTD_REFUSED << ".");
    return false;
  }
  if (!doc) {
    QUORVEL_ERROR(getLogger(), "Error parsing file \"" << path << "\": file not found or not well-formed XML.");
    if (!xmlMessages.empty()) QUORVEL_DEBUG(getLogger(), "libxml2 reported: " << xmlMessages);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Parsing xml rule file: " << path);
  // A thrown string, a thrown Exception and a plain false from readRules() meet in the same final
  // message and a false return. Exceptions of other types pass through to the caller.
  try {
    if (readRules(doc.get(), path)) return true;
  } catch (const std::string& text) {
    QUORVEL_ERROR(getLogger(), "GWStaticRoutingEngine::initFromConfig; Parsing error: " << text);
  } catch (const Exception& e) {
    QUORVEL_ERROR(getLogger(), "Quorvel exception thrown : " << e);
  }
  QUORVEL_ERROR(getLogger(), "failed to load routing rules from " << path);
  return false;
}

bool GWStaticRoutingEngine::readRules(xmlDocPtr doc, const std::string& path) {
  XmlErrorList errors;
  m_pXmlRoutingRules = GWRegExpRule::RoutingRulesPtr(new xml_rules_routing_rules(doc, xmlDocGetRootElement(doc), errors));
  if (!errors.empty()) {
    std::ostringstream text;
    text << "There are " << errors.size() << " error(s) in routing rule file (" << path << ")\n\n";
    for (const std::string& error : errors) text << error << "\n\n";
    QUORVEL_ERROR(getLogger(), text.str());
    return false;
  }
  m_rules.clear();
  m_rules.reserve(m_pXmlRoutingRules->rule.size());
  // The rules keep the order of the document. That order matters at call time: of two results with
  // equal q-value, the one from the earlier rule comes first for the same leg.
  for (const auto& record : m_pXmlRoutingRules->rule) {
    std::string errorText;
    const GWRoutingRulePtr rule =
        GWRegExpRule::make(getLogger(), m_outLegEngineHash, *record, m_routingVarHash, m_pXmlRoutingRules, errorText);
    if (rule.isNull()) {
      QUORVEL_ERROR(getLogger(), errorText);
      QUORVEL_ERROR(getLogger(), "failed to initialize rule with name " << record->name);
      return false;
    }
    m_rules.push_back(rule);
  }
  return true;
}

RoutingEngineSession* GWStaticRoutingEngine::getNewSession(const CallInfo&, const CallLegInfoVector& inLegs,
                                                           RoutingEngineSessionCB* callback, const char* callId) {
  TraceScope scope(getLogger(), "GWStaticRoutingEngine::getNewSession");
  if (callId == nullptr) callId = "";
  {
    // The inner block limits the binding to the computation, and its destructor ends the call's
    // log even when compute() throws.
    const CallLogBinding binding(getLogger(), callId);
    m_resultSet.compute(inLegs, m_rules, callId, m_uiMaxMatches, getLogger(), "Dropping:");
  }
  // The session owns the callback once it is constructed. If its memory cannot be had, the
  // callback is deleted here, so a caller that gets null must not use or delete it.
  try {
    return new Session(callback, m_resultSet.takeResults());
  } catch (const std::bad_alloc&) {
    delete callback;
    return nullptr;
  }
}

GWStaticRoutingEngine::Session::Session(RoutingEngineSessionCB* callback, std::vector<RoutingResult> results)
    : m_pCallback(callback), m_results(std::move(results)) {}

bool GWStaticRoutingEngine::Session::getRoutingResult() {
  TraceScope scope(staticEngineLogger(), "GWStaticRoutingEngine::Session::getRoutingResult");
  if (!m_pCallback) return true;
  // With two results, the first two requests succeed and the third and later ones fail. The index
  // moves on before the callback runs, so a callback that asks again from inside gets the next
  // result, not the same one.
  if (m_next < m_results.size())
    m_pCallback->getRoutingResultSuccess(m_results[m_next++]);
  else
    m_pCallback->getRoutingResultFailure();
  return true;
}

}  // namespace Quorvel
