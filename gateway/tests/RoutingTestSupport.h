// What the routing tests share: out-leg engines that only stand for their
// name, this host's addresses chosen by the test, inbound legs from name and
// value pairs, and a session callback that writes down its answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <net/HostInfo.h>

#include <quorvel/CallInterface>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/RoutingResult>

#include "GWRoutingRule.h"

namespace Quorvel::Testing {

class NamedOutLegEngine : public OutLegEngine {
public:
  explicit NamedOutLegEngine(std::string name) : m_strName(std::move(name)) {}
  OutCallLeg* getOutCallLeg(CallOutInterface*, const char*) override { return nullptr; }
  const std::string& name() const { return m_strName; }

private:
  std::string m_strName;
};

// The name of the engine a routed leg goes to; "<none>" without one.
inline std::string engineName(const RoutedLegInfo& leg) {
  const auto* engine = dynamic_cast<const NamedOutLegEngine*>(leg.getOutLegEngine().get());
  return engine != nullptr ? engine->name() : "<none>";
}

inline OutLegEngineHash sipAndPstnEngines() {
  return {{"sip", OutLegEnginePtr(new NamedOutLegEngine("sip"))},
          {"pstn", OutLegEnginePtr(new NamedOutLegEngine("pstn"))}};
}

// This host has exactly these addresses while the object lives.
class HostAddresses : public Net::HostQuery {
public:
  explicit HostAddresses(std::vector<std::string> addresses) : m_addresses(std::move(addresses)) {
    Net::setHostQuery(this);
  }
  ~HostAddresses() override { Net::setHostQuery(nullptr); }
  std::vector<std::string> ipv4Addresses() const override { return m_addresses; }

private:
  std::vector<std::string> m_addresses;
};

using NamedTexts = std::vector<std::pair<const char*, const char*>>;

inline CallLegInfoImpl legInfo(const NamedTexts& parameters) {
  CallLegInfoImpl leg;
  for (const auto& [name, value] : parameters) leg.setStringParameter(name, value);
  return leg;
}

// A parameter's text, "<unset>" when the leg lacks it.
inline std::string parameter(const CallLegInfo& leg, const char* name) {
  std::string value;
  return leg.getStringParameter(name, value) ? value : "<unset>";
}

// Writes "<rule name>" for each result and "failure" for each failure, and
// keeps the results when asked to.
class RecordingCallback : public RoutingEngineSessionCB {
public:
  explicit RecordingCallback(std::vector<std::string>& answers, std::vector<RoutingResult>* results = nullptr)
      : m_answers(answers), m_pResults(results) {}
  bool getRoutingResultSuccess(const RoutingResult& result) override {
    m_answers.push_back(result.getRuleName());
    if (m_pResults != nullptr) m_pResults->push_back(result);
    return true;
  }
  bool getRoutingResultFailure() override {
    m_answers.push_back("failure");
    return true;
  }

private:
  std::vector<std::string>& m_answers;
  std::vector<RoutingResult>* m_pResults;
};

}  // namespace Quorvel::Testing
