#include "GWRoutingEngineHandlers.h"

#include <string>

namespace Quorvel {

bool GWRoutingEngine::RulesValidationHandler::checkUsage(const OAMCommand& cmd, ExecResult& result) const {
  if (std::strcmp(cmd.getName(), NAME) == 0 && cmd.getNumArg() == 1) return true;
  result.m_strStatusText += "you have to provide one and only one argument";
  return false;
}

bool GWRoutingEngine::RulesValidationHandler::executeCommand(const OAMCommand& cmd, ExecResult& result) {
  std::string errorText;
  const char* document = cmd.getArg(0);
  result.m_bExecSuccess = m_engine.checkXML(document, static_cast<unsigned>(std::strlen(document)), errorText);
  result.m_strStatusText = result.m_bExecSuccess ? "" : errorText;
  return result.m_bExecSuccess;
}

bool GWRoutingEngine::RulesParsingHandler::checkUsage(const OAMCommand& cmd, ExecResult& result) const {
  if (std::strcmp(cmd.getName(), NAME) == 0 && cmd.getNumArg() == 0) return true;
  result.m_strStatusText += "this command does not take any argument";
  return false;
}

bool GWRoutingEngine::RulesParsingHandler::executeCommand(const OAMCommand&, ExecResult& result) {
  result.m_bExecSuccess = m_engine.updateRoutingRules();
  result.m_strStatusText.clear();
  return result.m_bExecSuccess;
}

bool GWRoutingEngine::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "GWRoutingEngine::getOM");
}

void GWRoutingEngine::populateOMHash() {
  TraceScope scope(getLogger(), "GWRoutingEngine::populateOMHash");
  m_omHash.clear();
  m_omHash["quorvel.om.gw.RoutingRulesUrl"] = OMHandlerPtr(new RoutingRulesUrlOMHandler(*this));
  m_omHash["quorvel.om.gw.RoutingRules"] = OMHandlerPtr(new RoutingRulesOMHandler(*this));
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr GWRoutingEngine::findCmdExecHandler_i(const OAMCommand& cmd) const {
  if (std::strcmp(cmd.getName(), RulesValidationHandler::NAME) == 0) return m_pValidationHandler;
  if (std::strcmp(cmd.getName(), RulesParsingHandler::NAME) == 0) return m_pParsingHandler;
  return CmdExecutionHandlerPtr();
}

void GWRoutingEngine::getSupportedCommands(StringVector& commands) const {
  commands.clear();
  commands.push_back(RulesValidationHandler::NAME);
  commands.push_back(RulesParsingHandler::NAME);
}

bool GWRoutingEngine::checkXML(const char* text, unsigned length, std::string& errorText) {
  TraceScope scope(getLogger(), "GWRoutingEngine::checkXML");
  if (getTaskState() != Task::RUNNING_STATE) {
    errorText = std::string("Cannot validate xml as gateway is not in running state (current state = ") + stateName() + ")";
    QUORVEL_DEBUG(getLogger(), errorText);
    return false;
  }
  GWRoutingRuleList rules;
  // A rule whose expression cannot compile would fail every call it is
  // tried for: a document holding one is not valid.
  return m_rulesParser.parse(text, static_cast<std::int32_t>(length), rules, errorText) &&
         m_rulesParser.checkExpressions(rules, errorText);
}

}  // namespace Quorvel
