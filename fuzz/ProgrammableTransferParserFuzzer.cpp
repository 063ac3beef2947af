// libFuzzer target: the transfer-string parser on any text. Transfer strings
// come from routing rules, which may be fetched over HTTP. Assertions abort
// here, so a string that reaches one is a crash. An accepted string gives at
// least one step, every WAIT below 300,000 ms, and dial strings (those of
// the dial-tone steps too) made only of the characters the board dials.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel/LoggingIdLogger>

#include "FuzzerSupport.h"
#include "ProgrammableTransferParser.h"

using namespace Quorvel;
using Dialogic::IntermediateRepresentation;

namespace {

bool dialable(const std::string& text) {
  for (const char c : text) {
    if (std::strchr("0123456789#*aAbBcCdDtTpPmMlLiIxX ", c) == nullptr || c == '\0') return false;
  }
  return true;
}

void parseOne(const char* text) {
  static const bool s_bAbort = (Assertion::setAbortOnAssert(true), true);
  (void)s_bAbort;
  LoggingIdLogger errors("quorvel.fuzz.transferParser.errors");
  Dialogic::ProgrammableTransferParser parser(LoggingIdLogger("quorvel.fuzz.transferParser"), errors);
  std::vector<IntermediateRepresentation> steps;
  if (!parser.parse(text, steps)) return;
  Fuzzing::check(!steps.empty());
  for (const IntermediateRepresentation& step : steps) {
    Fuzzing::check(dialable(step.m_strDialString));
    if (step.m_eType == IntermediateRepresentation::eWAIT)
      Fuzzing::check(step.m_uiTimeout.valid() && step.m_uiTimeout.getValue() < 300000);
  }
}

// Strings as rules write them, and the edges of each keyword.
const char* const kTransferSeeds[] = {
    "1234{WFV5000}", "!{WAIT500}201", "&{WAIT500}2001{WAIT1500}", "&9L2001{WFR8000}", "9L123", "0I44",
    "x12",           "{Z299999}",     "{WAIT300000}",              "12-34{wfr}",       "lfoo", "*7#abcdTPM!!",
};

}  // namespace

QUORVEL_FUZZ_TEXTS(kTransferSeeds, parseOne)
