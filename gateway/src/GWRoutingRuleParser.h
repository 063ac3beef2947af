// Turns a routing-rules document held in memory into a list of rules, or
// into one failure text for the operator. It holds the out-leg engines and
// the routing variables that every rule it builds gets a copy of; a parse
// sees the engines and variables of its time only.
//
// Calling order: addOutLegEngine for each engine, configure, then parse any
// number of times, all on one thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>

#include "GWRoutingRule.h"

namespace Quorvel {

class GWRoutingRuleParser : public ObjectWithLogger<LoggingIdLogger> {
public:
  // The oldest libxml2 whose parsing the rule documents were written for (2.6.6).
  static constexpr int OLDEST_LIBXML_VERSION = 20606;

  GWRoutingRuleParser();
  ~GWRoutingRuleParser();

  // Replaces an engine of the same name for later parses.
  void addOutLegEngine(const char* name, const OutLegEnginePtr& engine);
  // Fills the routing variables; false only when no engine was added.
  bool configure(const ROConfiguration& config);
  // True: `rules` points to a new list. False: `rules` is untouched and
  // resultText says why, ending with libxml2's messages of this parse.
  bool parse(const char* text, std::int32_t length, GWRoutingRuleList& rules, std::string& resultText);
  // Whether every expression of the parsed rules compiles as routing
  // compiles it; false with the first failing rule's reason in resultText.
  // For a document being validated: routing itself keeps such a rule, which
  // never fires.
  bool checkExpressions(const GWRoutingRuleList& rules, std::string& resultText) const;

  // A libxml2 generic error function: appends the message to the text that
  // `context` points to, or with a null context to the parse's own.
  static void xmlGenericErrorHandler(void* context, const char* format, ...)
      __attribute__((format(printf, 2, 3)));

private:
  bool parseXML(const char* text, std::int32_t length, GWRoutingRuleList& rules, std::string& resultText);
  void setSipPort(const ROConfiguration& config);
  bool fail(std::string& resultText);

  OutLegEngineHash m_outLegEngineHash;
  RoutingVarHash m_routingVarHash;
  std::stringstream m_message;

  // libxml2's messages of the parse under way on this thread.
  static thread_local std::string s_strXmlErrors;
};

}  // namespace Quorvel
