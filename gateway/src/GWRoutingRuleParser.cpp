#include "GWRoutingRuleParser.h"

#include <libxml/parser.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Exception>
#include <quorvel/StringUtils>
#include <quorvel/TraceScope>

#include "GWRegExpRule.h"
#include "GWRulesDocumentReader.h"
#include "RoutingVars.h"
#include "xml_rules.h"

QUORVEL_FILE_LOGGER(ruleParserLogger, "quorvel.gw.routing.GWRoutingRuleParser")

namespace Quorvel {

thread_local std::string GWRoutingRuleParser::s_strXmlErrors;

namespace {

const std::size_t HASH_BUCKETS = 100;
const std::size_t MAX_XML_MESSAGE = 4096;

// The port of the first listen point in "address[:port][/transport],...":
// the text after the first ":" up to the next "/", wholly a decimal number
// (leading blanks allowed).
bool parseSipPort(const std::string& listenPoints, int& port) {
  const std::string::size_type colon = listenPoints.find(':');
  const std::string::size_type start = colon == std::string::npos ? 0 : colon + 1;
  const std::string::size_type slash = listenPoints.find('/', start);
  const std::string text = listenPoints.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

GWRoutingRuleParser::GWRoutingRuleParser()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(ruleParserLogger())),
      m_outLegEngineHash(HASH_BUCKETS),
      m_routingVarHash(HASH_BUCKETS) {
  TraceScope scope(getLogger(), "GWRoutingRuleParser ctor");
}

GWRoutingRuleParser::~GWRoutingRuleParser() {
  TraceScope scope(getLogger(), "GWRoutingRuleParser dtor");
}

void GWRoutingRuleParser::addOutLegEngine(const char* name, const OutLegEnginePtr& engine) {
  TraceScope scope(getLogger(), "GWRoutingRuleParser addOutLegEngine");
  m_outLegEngineHash[name] = engine;
}

bool GWRoutingRuleParser::configure(const ROConfiguration& config) {
  TraceScope scope(getLogger(), "GWRoutingRuleParser::configure");
  if (m_outLegEngineHash.empty()) {
    QUORVEL_ERROR(getLogger(), "failed to init from config : no OutLeg engine has been added to the routing engine");
    return false;
  }
  m_routingVarHash.clear();
  setHostIPAddresses(m_routingVarHash, config, getLogger());
  setSipPort(config);
  return true;
}

void GWRoutingRuleParser::setSipPort(const ROConfiguration& config) {
  std::string listenPoints;
  if (!config.getStringParameter("quorvel.sip.userAgent.IPAddress", listenPoints)) {
    QUORVEL_DEBUG(getLogger(), "GW_SIP_PORT undefined");
    return;
  }
  int port = 0;
  if (!parseSipPort(listenPoints, port)) {
    QUORVEL_DEBUG(getLogger(), "Connot Parse GW_SIP_PORT value from the sip.UserAgent.IpAdress");
    return;
  }
  QUORVEL_DEBUG(getLogger(), "GW_SIP_PORT is set to:" << port);
  m_routingVarHash["GW_SIP_PORT"].assign(1, std::to_string(port));
}

bool GWRoutingRuleParser::parse(const char* text, std::int32_t length, GWRoutingRuleList& rules,
                                std::string& resultText) {
  TraceScope scope(getLogger(), "GWRoutingRuleParser::parse");
  s_strXmlErrors.clear();
  m_message.str("");
  m_message.clear();
  XML::GenericErrorScope xmlMessages(xmlGenericErrorHandler, nullptr);
  try {
    return parseXML(text, length, rules, resultText);
  } catch (const std::string& error) {
    m_message << "GWRoutingRuleParser::parseXML; Parsing error: " << error << s_strXmlErrors;
  } catch (const Exception& e) {
    m_message << "GWRoutingRuleParser::parseXML; Quorvel exception thrown: " << e << s_strXmlErrors;
  }
  return fail(resultText);
}

bool GWRoutingRuleParser::parseXML(const char* text, std::int32_t length, GWRoutingRuleList& rules,
                                   std::string& resultText) {
  bool refused = false;
  OwnedXmlDoc doc(GWRulesDocumentReader::readMemory(text, length, refused));
  if (refused) {
    m_message << "Error parsing routing rules: " << GWRulesDocumentReader::DTD_REFUSED << ".";
    return fail(resultText);
  }
  if (!doc) {
    m_message << "Error parsing routing rules: Not well-formed XML. " << s_strXmlErrors;
    return fail(resultText);
  }
  XmlErrorList errors;
  const GWRegExpRule::RoutingRulesPtr root(new xml_rules_routing_rules(doc.get(), xmlDocGetRootElement(doc.get()), errors));
  doc.reset();
  if (!errors.empty()) {
    m_message << "There are " << errors.size() << " error(s) in routing rule file: \n";
    for (const std::string& error : errors) m_message << error << "\n\n";
    m_message << s_strXmlErrors;
    return fail(resultText);
  }
  GWRoutingRuleList parsed(new GWRoutingRuleVector);
  parsed->reserve(root->rule.size());
  for (const auto& record : root->rule) {
    const GWRoutingRulePtr rule =
        GWRegExpRule::make(getLogger(), m_outLegEngineHash, *record, m_routingVarHash, root, resultText);
    if (rule.isNull()) {
      m_message << "Error initializing routing rule with name " << record->name << ". " << resultText << s_strXmlErrors;
      return fail(resultText);
    }
    parsed->push_back(rule);
  }
  QUORVEL_DEBUG(getLogger(), "Success parsing routing rules. ");
  rules = parsed;
  return true;
}

bool GWRoutingRuleParser::fail(std::string& resultText) {
  resultText = m_message.str();
  QUORVEL_DEBUG(getLogger(), resultText);
  return false;
}

bool GWRoutingRuleParser::checkExpressions(const GWRoutingRuleList& rules, std::string& resultText) const {
  for (const GWRoutingRulePtr& rule : *rules) {
    const auto* regExpRule = dynamic_cast<const GWRegExpRule*>(rule.get());
    const std::string failure = regExpRule != nullptr ? regExpRule->compileFailure() : std::string();
    if (!failure.empty()) {
      resultText = failure;
      QUORVEL_DEBUG(getLogger(), resultText);
      return false;
    }
  }
  return true;
}

void GWRoutingRuleParser::xmlGenericErrorHandler(void* context, const char* format, ...) {
  std::string& target = context != nullptr ? *static_cast<std::string*>(context) : s_strXmlErrors;
  std::string message;
  va_list args;
  va_start(args, format);
  const bool formatted = vformat(message, MAX_XML_MESSAGE, format, args);
  va_end(args);
  if (formatted)
    target += message;
  else
    target = "failed to output error message produced by xml library";
}

}  // namespace Quorvel
