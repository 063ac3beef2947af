/*
 * Checks how CallInfoImpl keeps its legs: what clearing leaves behind, how far copies are apart
 * from their source, what is written and what a bad index does. A leg class that counts its live
 * objects makes the slots visible from outside, and the captured log shows which assertions
 * failed.
 */
#include <quorvel/CallInfoImpl>
#include <quorvel/CallLegInfoImpl>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WrittenText.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::writtenText;
using Quorvel::Testing::LogCapture;

namespace {

// Leg information that counts its live copies, to see which slots hold one.
class CountedLegInfo : public CallLegInfoImpl {
public:
  explicit CountedLegInfo(const char* name) {
    setStringParameter("name", name);
    ++s_iLive;
  }
  // The implicit copy constructor would not count, yet the destructor would still subtract, and
  // the number would drift below zero.
  CountedLegInfo(const CountedLegInfo& other) : CallLegInfoImpl(other) { ++s_iLive; }
  ~CountedLegInfo() override { --s_iLive; }
  // Keeps the type of the leg, since CallInfoImpl stores clones and only objects of this class are
  // counted.
  CountedLegInfo* clone() const override { return new CountedLegInfo(*this); }

  // Shared by all tests here. The slot test compares absolute numbers, so each test has to leave
  // it at 0.
  static int s_iLive;
};
int CountedLegInfo::s_iLive = 0;

std::string legName(const CallLegInfo& leg) {
  std::string name;
  leg.getStringParameter("name", name);
  return name;
}

}  // namespace

TEST(CallInfo, ClearKeepsTheSlotsAndTheNextLegReusesTheFirst) {
  {
    CountedLegInfo a("a"), b("b"), c("c");
    CallInfoImpl call;
    call.addLegInfo(a);
    call.addLegInfo(b);
    call.clearLegInfo();
    EXPECT_EQ(call.getNumLeg(), 0u);
    EXPECT_EQ(CountedLegInfo::s_iLive, 5);   // the three, and the clones of a and b
    call.addLegInfo(c);
    EXPECT_EQ(call.getNumLeg(), 1u);
    EXPECT_EQ(legName(call.getCurrentLegInfo()), "c");
    EXPECT_EQ(CountedLegInfo::s_iLive, 5);   // c's clone took a's slot; b's waits in the second
  }
  // Includes the leg left over in the second slot: unused slots own their legs too and free them
  // with the call.
  EXPECT_EQ(CountedLegInfo::s_iLive, 0);
}

TEST(CallInfo, EmptyWritesTheCountAndOneLineEnd) {
  EXPECT_EQ(writtenText(CallInfoImpl()), "num_leg = 0\n");
}

TEST(CallInfo, WritesEveryLegUnderItsNumber) {
  CallInfoImpl call;
  CallLegInfoImpl in, out;
  in.setStringParameter("sip.in.from", "alice");
  out.setStringParameter("pstn.out.dnis", "100");
  call.addLegInfo(in);
  call.addLegInfo(out);
  EXPECT_EQ(writtenText(call), "num_leg = 2\n--- leg 0 ---\nsip.in.from=alice\n--- leg 1 ---\npstn.out.dnis=100\n");
}

TEST(CallInfo, CloneAndCopiesAreIndependent) {
  CallInfoImpl call;
  CountedLegInfo a("a");
  call.addLegInfo(a);
  // clone() returns a new object that the caller owns.
  std::unique_ptr<CallInfo> clone(call.clone());
  CallInfoImpl assigned;
  // Two legs to begin with, so that the assignment has to lower the count to 1 while the second
  // slot keeps its leg.
  assigned.addLegInfo(CountedLegInfo("x"));
  assigned.addLegInfo(CountedLegInfo("y"));
  assigned = call;
  for (CallInfo* copy : {static_cast<CallInfo*>(clone.get()), static_cast<CallInfo*>(&assigned)}) {
    ASSERT_EQ(copy->getNumLeg(), 1u);
    // Different addresses show that each copy has leg objects of its own.
    EXPECT_NE(&copy->getLegInfo(0), &call.getLegInfo(0));
    // Copied legs still share their parameters until one is written. This write has to split them,
    // or the source would read "changed" as well.
    copy->getCurrentLegInfo().setStringParameter("name", "changed");
  }
  EXPECT_EQ(legName(call.getLegInfo(0)), "a");
}

TEST(CallInfo, SelfAssignmentKeepsTheLegs) {
  CallInfoImpl call;
  call.addLegInfo(CountedLegInfo("a"));
  CallInfoImpl& same = call;
  // The assignment sets the count to 0 before it copies, so only its self check keeps this leg.
  call = same;
  ASSERT_EQ(call.getNumLeg(), 1u);
  EXPECT_EQ(legName(call.getLegInfo(0)), "a");
}

TEST(CallInfo, AskingForALegThatIsNotThereIsReported) {
  LogCapture capture("quorvel.calleng");
  CallInfoImpl call;
  call.addLegInfo(CountedLegInfo("a"));
  call.clearLegInfo();
  // The slot still holds the old leg: reported, but there is something to give.
  EXPECT_EQ(legName(call.getLegInfo(0)), "a");
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (in_uiLegIndex < m_uiNumLeg) file=CallInfoImpl.cpp"});
  // Drops the first report, so that the next comparison sees only what the empty object causes.
  capture.clear();
  const CallInfoImpl empty;
  // The index wraps to the largest unsigned value. Both assertions only report, the one in
  // getCurrentLegInfo() first and then the one in slot(), before at() throws on the empty vector.
  EXPECT_THROW(empty.getCurrentLegInfo(), std::out_of_range);
  EXPECT_EQ(capture.failedAssertions(),
            (std::vector<std::string>{"Assertion failed (getNumLeg() > 0) file=CallInfo.cpp",
                                      "Assertion failed (in_uiLegIndex < m_uiNumLeg) file=CallInfoImpl.cpp"}));
}
