// The transfer-string parser: a table of strings and the steps they give,
// or the one error that rejects them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel-testing/CapturingAppender.h>

#include "ProgrammableTransferParser.h"

namespace Quorvel {
namespace {

using Dialogic::IntermediateRepresentation;
using Dialogic::ProgrammableTransferParser;
using Step = IntermediateRepresentation;

// Runs the parser over a table of accepted strings and a table of rejected ones, with a fresh log
// capture, parser and step list for each row. Expected steps are written as short rows, turned
// into real steps and streamed to text, so both lists are compared as printed lines. Refusals are
// looked for on the logger given to the parser as its second argument; in the rejection test the
// first one is captured apart, to look for failed assertions. The last test pins the printed
// format itself against literal text, since the comparison rests on it.
constexpr char kParserErrorLogger[] = "quorvel.test.transferParser.errors";

struct ParsedStep {
  std::string dial;
  Step::StepType type;
  // Signed, so that -1 can stand beside 0, which is a real timeout: "12{wait 0}3" expects a wait
  // of 0.
  long timeout;   // -1: none
};

// One line per step through the step's own stream operator, so a mismatch shows readable steps and
// the order counts.
std::string printed(const std::vector<Step>& steps) {
  std::ostringstream os;
  for (const Step& step : steps) os << step << "\n";
  return os.str();
}

// Builds real steps from the expected rows and hands them to the other overload, so expected and
// parsed steps go through the same formatting.
std::string printed(const std::vector<ParsedStep>& steps) {
  std::vector<Step> made;
  for (const ParsedStep& want : steps) {
    Step step;
    step.m_strDialString = want.dial;
    step.m_eType = want.type;
    // A negative timeout leaves the field untouched, and the printed step then has no timeout
    // part; assigning 0 instead would print one.
    if (want.timeout >= 0) step.m_uiTimeout = static_cast<unsigned>(want.timeout);
    made.push_back(step);
  }
  return printed(made);
}

// Counts messages, not occurrences: a message that holds the text twice still counts once.
size_t errorsHolding(const Testing::LogCapture& log, const std::string& part) {
  size_t count = 0;
  for (const std::string& line : log.messages(ERROR)) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// The rows show how a string is cut up. "9L123" gives "9 L", with a space put before the letter
// and a timeout of 3000, then "123" as a dial of its own. Braces around plain digits vanish
// ("1{2}3" dials "123"), and "{Z299999}" holds the largest timeout accepted here.
TEST(ProgrammableTransferParserTest, AcceptedStringsGiveTheirSteps) {
  const struct {
    const char* text;
    std::vector<ParsedStep> steps;
  } cases[] = {
      {"1234{WFV5000}", {{"1234", Step::eWAIT_FOR_VOICE, 5000}}},
      {"!{WAIT500}201", {{"", Step::eHOOK_FLASH, -1}, {"", Step::eWAIT, 500}, {"201", Step::eDIAL, -1}}},
      {"!{wait500}201", {{"", Step::eHOOK_FLASH, -1}, {"", Step::eWAIT, 500}, {"201", Step::eDIAL, -1}}},
      {"9L123", {{"9 L", Step::eWAIT_FOR_LOCAL_DIAL_TONE, 3000}, {"123", Step::eDIAL, -1}}},
      {"L", {{" L", Step::eWAIT_FOR_LOCAL_DIAL_TONE, 3000}}},
      {"0I44", {{"0 I", Step::eWAIT_FOR_INTERNATIONAL_DIAL_TONE, 3000}, {"44", Step::eDIAL, -1}}},
      {"12!34", {{"12", Step::eDIAL, -1}, {"", Step::eHOOK_FLASH, -1}, {"34", Step::eDIAL, -1}}},
      {"!!", {{"", Step::eHOOK_FLASH, -1}, {"", Step::eHOOK_FLASH, -1}}},
      {"5&", {{"5", Step::eDIAL, -1}, {"", Step::eHOOK_FLASH, -1}}},
      {"12-34", {{"12 34", Step::eDIAL, -1}}},
      {"1{2}3", {{"123", Step::eDIAL, -1}}},
      {"{WFV}", {{"", Step::eWAIT_FOR_VOICE, -1}}},
      {"{WFVabc}", {{"", Step::eWAIT_FOR_VOICE, -1}}},
      {"{WFR 8000}", {{"", Step::eWAIT_FOR_RING, 8000}}},
      {"{Z299999}", {{"", Step::eWAIT, 299999}}},
      {"x12", {{" x12", Step::eWAIT_FOR_EXTRA_DIAL_TONE, 3000}}},
      {"7{l}", {{"7 l", Step::eWAIT_FOR_LOCAL_DIAL_TONE, 3000}}},
      {"i0#", {{" i0#", Step::eWAIT_FOR_INTERNATIONAL_DIAL_TONE, 3000}}},
      {"12{wait 0}3", {{"12", Step::eDIAL, -1}, {"", Step::eWAIT, 0}, {"3", Step::eDIAL, -1}}},
      {" 1 2\t", {{"1 2", Step::eDIAL, -1}}},
      {"*7#abcdTPM", {{"*7#abcdTPM", Step::eDIAL, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Made anew for each row, so an error logged for one string cannot fail the next.
    Testing::LogCapture log(kParserErrorLogger, TRACE);
    LoggingIdLogger errors(kParserErrorLogger);
    ProgrammableTransferParser parser(LoggingIdLogger("quorvel.test.transferParser"), errors);
    std::vector<Step> steps;
    EXPECT_TRUE(parser.parse(c.text, steps));
    EXPECT_EQ(printed(steps), printed(c.steps));
    EXPECT_TRUE(log.messages(ERROR).empty());
  }
}

// The bound is exclusive: 300000 is refused as out of range, while 299999 passes above.
// 4294967296, which is 2 to the 32nd, gets the "not a valid timeout" message instead, as "5s" and
// "-5" do.
TEST(ProgrammableTransferParserTest, RejectedStringsNameTheWholeStringOnce) {
  // Starts with the closing quote of the transfer string, so a row supplies the text up to and
  // including the string itself.
  const std::string invalid = "\" contains some invalid keywords or dial string. Valid keywords are: WFV, WFR, WAIT. "
                              "Valid dial string characters are: \"0 1 2 3 4 5 6 7 8 9 * # a b c d & T P M L I X\". "
                              "Aborting programmable transfer.";
  const std::string bound = "\" followed by a timeout value out of range (uiTimeout <300000). Aborting programmable "
                            "transfer.";
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"{Z300000}", "Wait keyword in transfer-string \"{Z300000}" + bound},
      {"{WAIT300000}", "Wait keyword in transfer-string \"{WAIT300000}" + bound},
      {"12{wait999999}", "Wait keyword in transfer-string \"12{wait999999}" + bound},
      {"12{WAIT4294967296}",
       "Wait keyword in transfer-string \"12{WAIT4294967296}\" not followed by a valid timeout value. Aborting "
       "programmable transfer."},
      {"WAIT", "Wait keyword in transfer-string \"WAIT\" not followed by timeout value. Aborting programmable transfer."},
      {"{Z5s}",
       "Wait keyword in transfer-string \"{Z5s}\" not followed by a valid timeout value. Aborting programmable "
       "transfer."},
      {"{Z-5}",
       "Wait keyword in transfer-string \"{Z-5}\" not followed by a valid timeout value. Aborting programmable "
       "transfer."},
      {"1234WFV", "The transfer-string \"1234WFV" + invalid},
      {"12E4", "The transfer-string \"12E4" + invalid},
      {"{5000WFV}", "The transfer-string \"{5000WFV}" + invalid},
      {"12,3", "The transfer-string \"12,3" + invalid},
      // A lower-case dial-tone letter with more text: the text is checked too.
      {"lfoo", "The transfer-string \"lfoo" + invalid},
      {"x1;2", "The transfer-string \"x1;2" + invalid},
      {"9{i#w}", "The transfer-string \"9{i#w}" + invalid},
      {"", "No valid keyword recognized in transfer-string  \"\".  Aborting programmable transfer."},
      {"{}", "No valid keyword recognized in transfer-string  \"{}\".  Aborting programmable transfer."},
      {"{ }", "No valid keyword recognized in transfer-string  \"{ }\".  Aborting programmable transfer."},
  };
  // Transfer strings are outside input: with assertions set to abort, a bad
  // one must still only be refused.
  const bool abortOnAssert = Assertion::getAbortOnAssert();
  // The setting outlives this test, so the old value is put back after the loop. The loop uses
  // EXPECT checks, which carry on after a failure; an ASSERT would return early and skip the
  // restore.
  Assertion::setAbortOnAssert(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Testing::LogCapture errorLog(kParserErrorLogger, TRACE);
    Testing::LogCapture ownLog("quorvel.test.transferParser", TRACE);
    LoggingIdLogger errors(kParserErrorLogger);
    ProgrammableTransferParser parser(LoggingIdLogger("quorvel.test.transferParser"), errors);
    std::vector<Step> steps;
    EXPECT_FALSE(parser.parse(c.text, steps));
    // Together with the next check this means that the expected message is the only error: one
    // error in all, and one that holds the text.
    EXPECT_EQ(errorLog.messages(ERROR).size(), 1u);
    EXPECT_EQ(errorsHolding(errorLog, c.error), 1u);
    EXPECT_TRUE(ownLog.failedAssertions().empty());
  }
  Assertion::setAbortOnAssert(abortOnAssert);
}

TEST(ProgrammableTransferParserTest, StepsPrintTheirTimeoutOnlyWhenSet) {
  Step step;
  // A new step has an empty dial string, a type without a name and no timeout.
  EXPECT_EQ(printed({step}), "Dial string = \"\", type = ???\n");
  step.m_strDialString = "9 L";
  step.m_eType = Step::eWAIT_FOR_LOCAL_DIAL_TONE;
  step.m_uiTimeout = 3000u;
  EXPECT_EQ(printed({step}), "Dial string = \"9 L\", type = WAIT FOR LOCAL DIAL TONE, timeout = 3000\n");
  // 42 is not a listed step type; the lookup must still give a printable string.
  EXPECT_STREQ(Dialogic::getStepTypeString(static_cast<Step::StepType>(42)), "???");
}

}  // namespace
}  // namespace Quorvel
