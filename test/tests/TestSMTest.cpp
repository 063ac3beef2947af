/*
 * Drives a TestSM by hand and checks its state, its result and the calls it makes on its
 * collaborators. The fixture gives the machine a source, a glue and a scheduler, then feeds it
 * script lines as instruction events and plain text as test events. No test waits for real time: a
 * timer stays in the manual scheduler until it is fired. Since SetUp initializes the machine, each
 * fixture test begins with one instruction request already counted.
 */
#include <quorvel/TestSM>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;
using Quorvel::Testing::ManualTimerScheduler;

namespace {

// Counts the requests; the test answers them with instruction events.
class CountingSource : public TestInstructionSource {
public:
  void setInstructionSink(TestInstructionSink*) override {}
  bool getInstruction() override {
    // Counted even when the answer is false. No event is sent from here, so the machine stays
    // where it is until the test feeds it one.
    ++m_iRequests;
    return m_bAnswers;
  }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }

  int m_iRequests = 0;
  bool m_bAnswers = true;
};

class RecordingGlue : public TestInstructionSink {
public:
  bool eatInstruction(const TestInstruction& instruction) override {
    std::ostringstream text;
    text << instruction;
    // The instruction is kept as streamed text, which preserves leading blanks: "  dial 1" is
    // recorded with both of them.
    m_eaten.push_back(text.str());
    return m_bAccepts;
  }
  bool invalidInstruction(const char* line) override {
    m_invalid.emplace_back(line);
    return true;
  }
  bool endInstruction() override {
    ++m_iEnds;
    return true;
  }

  std::vector<std::string> m_eaten;
  std::vector<std::string> m_invalid;
  int m_iEnds = 0;
  bool m_bAccepts = true;
};

class TestSMTest : public ::testing::Test {
protected:
  void SetUp() override { m_sm.initialize(&m_source, &m_glue, &m_scheduler, &m_sm, "t1"); }

  bool instruction(const std::string& line) {
    std::istringstream stream(line);
    // The unique_ptr owns the parsed instruction and keeps it alive until processEvent has
    // returned.
    std::unique_ptr<TestInstruction> parsed(parseTestInstruction(stream));
    return m_sm.processEvent(TestSMInstrEvent(*parsed));
  }
  bool event(const std::string& text) { return m_sm.processEvent(TestSMTestEvent(text)); }
  std::string state() const { return m_sm.getCurrentStateName(); }
  // The one pending timer's delay in milliseconds.
  long pendingDelayMs() const {
    // ASSERT_EQ cannot be used in a function that returns a value, so this only records the
    // failure; the -1 below then avoids dereferencing the begin() of an empty map.
    EXPECT_EQ(m_scheduler.m_timers.size(), 1U);
    return m_scheduler.m_timers.empty() ? -1 : m_scheduler.m_delays.at(m_scheduler.m_timers.begin()->first).msec();
  }
  // Needs a pending timer, which the tests establish first by checking pendingDelayMs().
  void fireTimer() { m_scheduler.fire(m_scheduler.m_timers.begin()->first); }
  // An error line ends with the message; the machine's logging id comes first.
  static bool logged(const LogCapture& capture, const std::string& message) {
    for (const std::string& line : capture.messages(ERROR)) {
      // The size check comes first because the unsigned subtraction would wrap for a line shorter
      // than the message.
      if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
        return true;
      }
    }
    return false;
  }

  CountingSource m_source;
  RecordingGlue m_glue;
  ManualTimerScheduler m_scheduler;
  // Declared last so that it is destroyed first, while the source, glue and scheduler it was given
  // still exist.
  TestSM m_sm;
};

TEST(TestSMResult, IsNotDoneBeforeInitialize) {
  TestSM sm;
  EXPECT_EQ(sm.getResult(), TestSM::TEST_NOT_DONE);
  EXPECT_STREQ(sm.getCurrentStateName(), "IDLE");
}

TEST_F(TestSMTest, AUserInstructionThenTheEndPasses) {
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
  EXPECT_TRUE(instruction("  dial 1"));
  EXPECT_EQ(m_glue.m_eaten, std::vector<std::string>{"  dial 1"});
  EXPECT_TRUE(m_sm.processEvent(TestSMEndInstrEvent()));
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_PASSED);
  // One request comes from initialize and one follows the dial instruction; the end event adds
  // none.
  EXPECT_EQ(m_source.m_iRequests, 2);
  EXPECT_EQ(m_glue.m_iEnds, 1);
}

TEST_F(TestSMTest, AnExpectSatisfiedFromTheQueueArmsNoTimer) {
  // No instruction has asked for E yet, so it is queued. The later expect takes it from there and
  // the machine never leaves its waiting state.
  EXPECT_TRUE(event("E"));
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
  EXPECT_TRUE(instruction("expect E 100"));
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
  EXPECT_TRUE(m_scheduler.m_delays.empty());
  EXPECT_EQ(m_source.m_iRequests, 2);
}

TEST_F(TestSMTest, AnExpectFailsOnAnotherEvent) {
  LogCapture capture("quorvel.test");
  EXPECT_TRUE(instruction("expect E"));
  // Without a duration the expect still arms a timer, with 2^32 - 1 milliseconds, or about 49.7
  // days.
  EXPECT_EQ(pendingDelayMs(), 4294967295L);
  EXPECT_TRUE(event("F"));
  EXPECT_TRUE(event("E"));   // too late: ignored by the final state
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_FAILED);
  EXPECT_TRUE(logged(capture, "Test failed : got event (TEST_EVENT=F) in state EXPECTING_TEST_EVENT. Was expecting E"));
  EXPECT_TRUE(m_scheduler.m_timers.empty());
  EXPECT_EQ(m_glue.m_iEnds, 1);
}

TEST_F(TestSMTest, AnExpectFailsWhenTheSystemEndsTheTest) {
  EXPECT_TRUE(instruction("expect E 50"));
  // The same machine would pass on the end of its instructions; here an event is still owed, so
  // the end is a failure.
  EXPECT_TRUE(m_sm.processEvent(TestSMEndTestEvent()));
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_FAILED);
}

TEST_F(TestSMTest, AWaitForDropsEventsUntilOneMatches) {
  EXPECT_TRUE(instruction("waitfor E 100"));
  // An expect would fail on F; a waitfor discards it and keeps both its state and its timer.
  EXPECT_TRUE(event("F"));
  EXPECT_EQ(state(), "WAITING_FOR_TEST_EVENT");
  EXPECT_TRUE(event("E"));
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
  EXPECT_TRUE(m_scheduler.m_timers.empty());
}

TEST_F(TestSMTest, AWaitForWithoutItsEventTimesOut) {
  LogCapture capture("quorvel.test");
  // Both events are queued before the waitfor. Neither matches E, so the queue cannot satisfy it
  // and the timer is armed.
  EXPECT_TRUE(event("F"));
  EXPECT_TRUE(event("G"));
  EXPECT_TRUE(instruction("waitfor E 250"));
  EXPECT_EQ(state(), "WAITING_FOR_TEST_EVENT");
  EXPECT_EQ(pendingDelayMs(), 250);
  fireTimer();
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_FAILED);
  EXPECT_TRUE(logged(capture, "Test failed : got event (TIMEOUT) in state WAITING_FOR_TEST_EVENT. Was expecting E"));
}

TEST_F(TestSMTest, ASleepWaitsItsDurationThenAsksForMore) {
  EXPECT_TRUE(event("E"));   // waits in the queue through the sleep
  EXPECT_TRUE(instruction("sleep 30"));
  EXPECT_EQ(state(), "SLEEPING");
  EXPECT_EQ(pendingDelayMs(), 30);
  fireTimer();
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
  // One request from initialize and one after the timer fired: the sleep instruction itself asks
  // for nothing, or this would be 3.
  EXPECT_EQ(m_source.m_iRequests, 2);
  EXPECT_TRUE(instruction("expect E 10"));
  EXPECT_EQ(state(), "WAITING_FOR_INSTRUCTION");
}

TEST_F(TestSMTest, ScriptErrorsEndInError) {
  LogCapture capture("quorvel.test");
  EXPECT_TRUE(m_sm.processEvent(TestSMInvalidInstrEvent("expect E x")));
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_IN_ERROR);
  EXPECT_EQ(m_glue.m_invalid, std::vector<std::string>{"expect E x"});

  // The machine has reached a final state, and initialize makes it usable again for each further
  // error case.
  m_glue.m_bAccepts = false;
  m_sm.initialize(&m_source, &m_glue, &m_scheduler, &m_sm, "t2");
  EXPECT_TRUE(instruction("dial 1"));
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_IN_ERROR);
  EXPECT_TRUE(logged(capture, "failed to send instruction"));

  m_source.m_bAnswers = false;
  // The very first request is refused, so the run is over before initialize returns and no
  // instruction is fed.
  m_sm.initialize(&m_source, &m_glue, &m_scheduler, &m_sm, "t3");
  EXPECT_EQ(m_sm.getResult(), TestSM::TEST_IN_ERROR);
  EXPECT_TRUE(logged(capture, "failed to get instruction"));
}

TEST_F(TestSMTest, ANewRunForgetsTheEventsOfTheLast) {
  EXPECT_TRUE(event("E"));
  EXPECT_TRUE(m_sm.processEvent(TestSMEndInstrEvent()));
  m_sm.initialize(&m_source, &m_glue, &m_scheduler, &m_sm, "t2");
  // If the E of the first run were still queued, this expect would be satisfied at once and the
  // state would stay WAITING_FOR_INSTRUCTION.
  EXPECT_TRUE(instruction("expect E 100"));
  EXPECT_EQ(state(), "EXPECTING_TEST_EVENT");
}

struct StopCase {
  const char* name;
  std::vector<std::string> lines;   // instructions that lead to the state
  TestSM::TestResult result;
};

TEST(TestSMStop, EndsByTheStateItFinds) {
  // Stopping while an event is awaited is a failed test; stopping between instructions or in a
  // sleep is an error.
  const StopCase cases[] = {
      {"WAITING_FOR_INSTRUCTION", {}, TestSM::TEST_IN_ERROR},
      {"SLEEPING", {"sleep 10"}, TestSM::TEST_IN_ERROR},
      {"EXPECTING_TEST_EVENT", {"expect E 10"}, TestSM::TEST_FAILED},
      {"WAITING_FOR_TEST_EVENT", {"waitfor E 10"}, TestSM::TEST_FAILED},
  };
  for (const StopCase& c : cases) {
    // New objects for each row, so that one row's timers and end count cannot affect the next.
    CountingSource source;
    RecordingGlue glue;
    ManualTimerScheduler scheduler;
    TestSM sm;
    sm.initialize(&source, &glue, &scheduler, &sm, "t");
    for (const std::string& line : c.lines) {
      std::istringstream stream(line);
      std::unique_ptr<TestInstruction> parsed(parseTestInstruction(stream));
      sm.processEvent(TestSMInstrEvent(*parsed));
    }
    EXPECT_STREQ(sm.getCurrentStateName(), c.name);
    sm.stop();
    EXPECT_EQ(sm.getResult(), c.result) << c.name;
    EXPECT_TRUE(scheduler.m_timers.empty()) << c.name;
    EXPECT_EQ(glue.m_iEnds, 1) << c.name;
    sm.stop();   // final: nothing more
    EXPECT_EQ(sm.getResult(), c.result) << c.name;
    EXPECT_EQ(glue.m_iEnds, 1) << c.name;
  }
}

}  // namespace
