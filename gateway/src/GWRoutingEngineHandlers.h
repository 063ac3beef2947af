// The OAM commands and OMs of the dynamic routing engine: each handler runs
// on the engine's thread and reads the engine it was given.
#pragma once

#include <cstring>
#include <ostream>

#include "GWRoutingEngine.h"
#include "OAMCommand.h"

namespace Quorvel {

// "validate-routingrules <document>": whether the document parses; nothing
// is installed.
class GWRoutingEngine::RulesValidationHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  static constexpr const char* NAME = "validate-routingrules";

  explicit RulesValidationHandler(GWRoutingEngine& engine) : m_engine(engine) {}
  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override { return os << NAME << " routing-rules-string"; }
  bool checkUsage(const OAMCommand& cmd, ExecResult& result) const override;

private:
  GWRoutingEngine& m_engine;
};

// "parse-routingrules": launches a fetch of the document, stored when it parses.
class GWRoutingEngine::RulesParsingHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  static constexpr const char* NAME = "parse-routingrules";

  explicit RulesParsingHandler(GWRoutingEngine& engine) : m_engine(engine) {}
  bool executeCommand(const OAMCommand& cmd, ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override { return os << NAME; }
  bool checkUsage(const OAMCommand& cmd, ExecResult& result) const override;

private:
  GWRoutingEngine& m_engine;
};

class GWRoutingEngine::RoutingRulesUrlOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  explicit RoutingRulesUrlOMHandler(GWRoutingEngine& engine) : m_engine(engine) {}
  bool getOM(const char*, ParameterValue& value) override {
    value = m_engine.m_routingRulesUrl;
    return true;
  }

private:
  GWRoutingEngine& m_engine;
};

class GWRoutingEngine::RoutingRulesOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  explicit RoutingRulesOMHandler(GWRoutingEngine& engine) : m_engine(engine) {}
  bool getOM(const char*, ParameterValue& value) override {
    value = m_engine.m_routingRulesText;
    return true;
  }

private:
  GWRoutingEngine& m_engine;
};

}  // namespace Quorvel
