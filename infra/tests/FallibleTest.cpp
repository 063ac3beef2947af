/*
 * Covers two small types: a value that may be absent, whose reads are reported while it is
 * invalid, and a state machine base that starts with a marker as the name of its initial state.
 */
#include <quorvel/Fallible>
#include <quorvel/StateMachineNoT>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

TEST(Fallible, DefaultIsInvalidAndReadingItIsReported) {
  LogCapture capture("quorvel.infra.Fallible");
  Fallible<int> value;
  EXPECT_FALSE(value.valid());
  EXPECT_TRUE(value.failed());
  (void)value.getValue();
  (void)value.getConstRef();
  (void)value.getRef();
  const auto lines = capture.messages(ERROR);
  // Each of the three accessors reports on its own, and reading goes on after the report.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("Assertion failed (Fallible object used in invalid state) file=Fallible line=", 0), 0u) << line;
}

TEST(Fallible, HoldsAValueUntilInvalidated) {
  LogCapture capture("quorvel.infra.Fallible");
  Fallible<std::string> text(std::string("five"));
  ASSERT_TRUE(text.valid());
  EXPECT_EQ(text.getValue(), "five");
  text.getRef() += "!";
  EXPECT_EQ(text.getConstRef(), "five!");
  Fallible<std::string> copy = text;
  text.invalidate();
  EXPECT_TRUE(text.failed());
  // The copy has its own validity, so invalidating the source leaves it usable.
  EXPECT_TRUE(copy.valid());
  Fallible<int> number;
  // Assigning a plain value makes an invalid object valid.
  number = 7;
  EXPECT_EQ(number.getValue(), 7);
  // valid() and failed() may be asked in any state without a report.
  EXPECT_TRUE(capture.events().empty());
}

TEST(StateMachineNoT, InitialStateNameStartsAsTheMarker) {
  StateMachineNoT machine;
  EXPECT_STREQ(machine.getInitialStateName(), "StateMachineNoTUndefStateName");
  EXPECT_STREQ(StateMachineNoT::getUndefStateName(), "StateMachineNoTUndefStateName");
  machine.setInitialStateName("Idle");
  EXPECT_STREQ(machine.getInitialStateName(), "Idle");
  EXPECT_EQ(StateMachineNoT::getDefaultLogger().getName(), "quorvel.infra.StateMachine");
}
