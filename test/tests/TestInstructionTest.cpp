/*
 * Checks how script text becomes instructions and how the sources hand them to a sink, one answer
 * for each request. The text goes straight to the parser, through a buffered source, through a
 * stream source with its own thread, or through a console source in a child process. In most of
 * the source tests a RecordingSink notes the calls it gets, and the test compares that list with
 * the expected one. Errors that are only logged are checked through a LogCapture, which has to
 * exist before the step that logs.
 */
#include <quorvel/BufferedIStreamTestInstrSource>
#include <quorvel/EchoTestInstructionSink>
#include <quorvel/TestInstruction>
#include <quorvel/TestInstructionSource>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include "RecordingSink.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::RecordingSink;

namespace {

// What a buffered source makes of a one-line script: the call its sink
// gets first ("eat:<text form>", "end" when the line was skipped), or
// "invalid" when the load refused the line.
std::string loadOneLine(const std::string& line) {
  // Declared before the source so that it is destroyed after it: the source owns the sink, and the
  // sink refers to this record.
  RecordingSink::Record record;
  BufferedIStreamTestInstrSource source;
  source.setInstructionSink(new RecordingSink(record));
  std::istringstream script(line);
  if (!source.load(script)) return "invalid";
  source.getInstruction();
  // at() throws when the request made no call, so a silent source fails the test instead of
  // reading past the end.
  return record.calls().at(0);
}

struct GrammarCase {
  const char* line;
  const char* outcome;
};

// A line that doesn't begin as a complete instruction, such as "expect" alone or "sleep abc",
// passes through as plain text with its leading spaces. Once the instruction is complete, anything
// left over but blanks makes the line invalid. A # starts a comment only as the first character
// that isn't blank.
TEST(ScriptGrammar, EachLineGivesItsInstruction) {
  // A missing timeout reads as 4294967295, the largest 32-bit unsigned value; one more,
  // 4294967296, is refused.
  const GrammarCase cases[] = {
      {"expect E1", "eat:expect E1 4294967295"},
      {"expect E1 5000", "eat:expect E1 5000"},
      {"waitfor E2 0", "eat:waitfor E2 0"},
      {"waitfor E2", "eat:waitfor E2 4294967295"},
      {"sleep 100", "eat:sleep 100"},
      {"sleep 100 100", "eat:sleep 100"},
      {"  dial 123", "eat:  dial 123"},
      {"expect", "eat:expect"},
      {"sleep", "eat:sleep"},
      {"sleep abc", "eat:sleep abc"},
      {"Expect E", "eat:Expect E"},
      {"expect E 10 extra", "invalid"},
      {"expect E extra", "invalid"},
      {"sleep 5 6 7", "invalid"},
      {"expect E 10   \t", "eat:expect E 10"},
      {"   # note", "end"},
      {"#expect E", "end"},
      {" \t ", "end"},
      {"", "end"},
      {"dial # 5", "eat:dial # 5"},
      {"expect E -5", "invalid"},
      {"expect E 4294967296", "invalid"},
      {"sleep +5", "eat:sleep +5"},
  };
  for (const GrammarCase& c : cases) EXPECT_EQ(loadOneLine(c.line), c.outcome) << "line: '" << c.line << "'";
}

// The upper bound itself is never expected: "sleep 100 200" may give 100 to 199. Fifty draws give
// a value outside that range a chance to show.
TEST(ScriptGrammar, ARangeIsDrawnOnceWithinItsBounds) {
  for (int draw = 0; draw < 50; ++draw) {
    std::istringstream line("sleep 100 200");
    std::unique_ptr<TestInstruction> instruction(parseTestInstruction(line));
    ASSERT_NE(instruction, nullptr);
    // A cast to a reference throws on the wrong type, so a line parsed as plain text can't slip
    // through.
    const auto& sleep = dynamic_cast<const SleepTestInstruction&>(*instruction);
    EXPECT_GE(sleep.getDurationMs(), 100U);
    EXPECT_LE(sleep.getDurationMs(), 199U);
    // Copies keep the duration drawn, never the bounds.
    std::ostringstream written;
    written << *std::unique_ptr<TestInstruction>(instruction->clone());
    EXPECT_EQ(written.str(), "sleep " + std::to_string(sleep.getDurationMs()));
  }
}

// Reversed bounds don't make the line invalid: it loads as a sleep of 0. Comparing the whole list
// of messages also proves that the error is logged just once.
TEST(ScriptGrammar, BoundsInTheWrongOrderSleepNothing) {
  LogCapture capture("quorvel.test");
  EXPECT_EQ(loadOneLine("sleep 200 100"), "eat:sleep 0");
  EXPECT_EQ(capture.messages(ERROR),
            std::vector<std::string>{"SleepTestInstruction::computeRandomTimeout : invalid bounds"});
}

TEST(BufferedSource, WalksItsScriptThenEndsEveryRequest) {
  RecordingSink::Record record;
  BufferedIStreamTestInstrSource source;
  source.setInstructionSink(new RecordingSink(record));
  std::istringstream script("dial 1\n\n# comment\nexpect E 10\nsleep 5");   // no line end at the end
  ASSERT_TRUE(source.load(script));
  // Five requests for three instructions: the empty line and the comment use up none, and the last
  // two requests both get the end.
  for (int request = 0; request < 5; ++request) source.getInstruction();
  EXPECT_EQ(record.calls(), (std::vector<std::string>{"eat:dial 1", "eat:expect E 10", "eat:sleep 5", "end", "end"}));
}

// An empty script is a successful load, not an error, and the end is repeated for each further
// request.
TEST(BufferedSource, AnEmptyScriptEndsAtOnceAndAgain) {
  RecordingSink::Record record;
  BufferedIStreamTestInstrSource source;
  source.setInstructionSink(new RecordingSink(record));
  std::istringstream script("");
  ASSERT_TRUE(source.load(script));
  source.getInstruction();
  source.getInstruction();
  EXPECT_EQ(record.calls(), (std::vector<std::string>{"end", "end"}));
}

TEST(BufferedSource, AnInvalidLineEndsTheLoadAndKeepsTheLinesBefore) {
  RecordingSink::Record record;
  BufferedIStreamTestInstrSource source;
  source.setInstructionSink(new RecordingSink(record));
  LogCapture capture("quorvel.test");
  // The second line is refused because x is no timeout, so the third is never loaded: the two
  // requests below get "dial 1" and then the end.
  std::istringstream script("dial 1\nexpect E x\ndial 2\n");
  EXPECT_FALSE(source.load(script));
  EXPECT_TRUE(capture.contains(ERROR, "invalid instruction"));
  source.getInstruction();
  source.getInstruction();
  EXPECT_EQ(record.calls(), (std::vector<std::string>{"eat:dial 1", "end"}));
  // Reloading replaces the list and starts again from its beginning.
  std::istringstream other("dial 3\n");
  EXPECT_TRUE(source.load(other));
  source.getInstruction();
  // The record still holds the calls from the first script, so only the newest is compared.
  EXPECT_EQ(record.calls().back(), "eat:dial 3");
}

// Unlike the buffered source, this one reads on after a bad line: it reports the line to the sink
// as the answer to that request, and the next request gets "sleep 7".
TEST(StreamSource, AnswersEachRequestOnItsThreadAndStopsAtTheEnd) {
  RecordingSink::Record record;
  IStreamTestInstrSource source(new std::istringstream("dial 1\nexpect E 5 x\nsleep 7"), false);
  source.setInstructionSink(new RecordingSink(record));
  ASSERT_TRUE(source.start());
  for (int request = 0; request < 4; ++request) source.getInstruction();
  // The answers come from the source's thread, so the list is complete only after this wait: three
  // lines and the end make four calls.
  ASSERT_TRUE(record.waitForCalls(4));
  EXPECT_EQ(record.calls(), (std::vector<std::string>{"eat:dial 1", "invalid:expect E 5 x", "eat:sleep 7", "end"}));
  // The source stopped itself at the end of its stream.
  EXPECT_TRUE(source.waitUntilDone());
  EXPECT_EQ(source.getTaskState(), Task::STOPPED_STATE);
}

TEST(StreamSource, WithoutAStreamNoRequestReachesTheSink) {
  RecordingSink::Record record;
  IStreamTestInstrSource source(nullptr, false);
  source.setInstructionSink(new RecordingSink(record));
  LogCapture capture("quorvel.test");
  // Called directly, without start(), so the result and the log can be checked on this thread with
  // no waiting.
  EXPECT_EQ(source.getInstruction_i(), -1);
  EXPECT_TRUE(capture.contains(ERROR, "TestInstructionSourceImpl::getInstruction_i : null instruction stream"));
  EXPECT_TRUE(record.calls().empty());
}

TEST(EchoSink, ShowsExactlyWhatItGets) {
  EchoTestInstructionSink sink;
  // The console logger sets up its appender when first used: capture after.
  sink.endInstruction();
  LogCapture capture("quorvel.test.TestInstruction.ConsoleLogger");
  std::istringstream line("waitfor E 12");
  std::unique_ptr<TestInstruction> instruction(parseTestInstruction(line));
  EXPECT_TRUE(sink.eatInstruction(*instruction));
  EXPECT_TRUE(sink.invalidInstruction("expect E x"));
  EXPECT_TRUE(sink.endInstruction());
  // Three messages, each with its own line end; the call made before the capture isn't among them.
  EXPECT_EQ(capture.messages(TRACE), (std::vector<std::string>{"ECHO SINK : waitfor E 12\n",
                                                               "ECHO SINK : INVALID INSTRUCTION : expect E x\n",
                                                               "ECHO SINK : END\n"}));
}

// Standard input is a pipe whose writer has closed: the console source
// prompts before each line and ends with the pipe.
TEST(ConsoleSource, ReadsStandardInputThroughAPipe) {
  // Descriptor 0 is replaced in a child process, which leaves the standard input of the test run
  // itself alone.
  const Quorvel::Testing::ChildResult result = Quorvel::Testing::runInChild([] {
    int fds[2];
    // An early return leaves the expected lines out of the output, so the match at the end fails.
    if (pipe(fds) != 0) return;
    const std::string input = "dial 1\nsleep 100 200\n";
    // The 21 bytes fit in the pipe's buffer, so the write finishes although nobody is reading yet.
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return;
    // With the only write end closed, the reader gets the end of input after the second line
    // instead of waiting for more.
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    // Only the console's own lines: the tasks' logs would come between them.
    log4cplus::Logger::getInstance("quorvel").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    ConsoleTestInstrSource source(true);
    source.setInstructionSink(new EchoTestInstructionSink);
    source.start();
    // Two requests for the two lines and a third that meets the end of the pipe.
    for (int request = 0; request < 3; ++request) source.getInstruction();
    source.waitUntilDone();
    // Pushes out text still held in the stream's buffer before the child ends.
    std::cout.flush();
  });
  ASSERT_TRUE(result.exited);
  // The range 100 200 draws 100 to 199, hence a 1 and two free digits. The prompt is also expected
  // before the end, as the source prompts before it finds the input used up.
  EXPECT_TRUE(std::regex_search(result.output,
                                std::regex("> ECHO SINK : dial 1\n> ECHO SINK : sleep 1[0-9][0-9]\n> ECHO SINK : END\n")))
      << result.output;
}

}  // namespace
