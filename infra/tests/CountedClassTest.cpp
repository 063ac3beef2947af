/*
 * Checks a live-object counter kept per class and a variant that reports when a limit is passed.
 * The count belongs to the class, not to a test, so each struct is used by one test only and no
 * count left behind can disturb another. Log captures are opened before the objects whose reports
 * they collect.
 */
#include <quorvel/BasicEvent>
#include <quorvel/CountedClass>
#include <quorvel/MaxCountClass>

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

struct SipStack : CountedClass<SipStack> {};
struct Destroyed : CountedClass<Destroyed> {};
struct NetworkInterface : MaxCountClass<NetworkInterface, 1> {};

}  // namespace

TEST(CountedClass, CountsLiveObjectsAndCopies) {
  std::optional<SipStack> a(std::in_place), b(std::in_place), c(std::in_place);
  EXPECT_EQ(SipStack::getClassCount(), 3u);
  b.reset();
  c.reset();
  EXPECT_EQ(SipStack::getClassCount(), 1u);
  SipStack copy(*a);
  // Assignment makes no new object: a and copy are the two that count.
  copy = *a;
  EXPECT_EQ(SipStack::getClassCount(), 2u);
}

TEST(CountedClass, EveryUncountedDestructionIsReportedAndTheCountStaysZero) {
  LogCapture capture("quorvel.infra.CountedClass");
  // Raw storage lets the destructor be run again without any memory being released.
  alignas(Destroyed) unsigned char storage[sizeof(Destroyed)];
  auto* object = new (storage) Destroyed;
  std::destroy_at(object);
  EXPECT_TRUE(capture.messages(ERROR).empty());
  std::destroy_at(object);   // two destructions nobody counted
  std::destroy_at(object);
  const auto errors = capture.messages(ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Assertion failed (in_uiCount > 0) file=CountedClass line=", 0), 0u) << errors[0];
  EXPECT_EQ(Destroyed::getClassCount(), 0u);
}

TEST(MaxCountClass, ObjectsBeyondTheLimitAreReportedButMade) {
  LogCapture capture("quorvel.infra.MaxCountClass");
  EXPECT_EQ(NetworkInterface::s_uiMaxCount, 1u);
  auto first = std::make_unique<NetworkInterface>();
  EXPECT_TRUE(capture.messages(ERROR).empty());
  auto second = std::make_unique<NetworkInterface>();
  EXPECT_EQ(NetworkInterface::getClassCount(), 2u);
  const auto errors = capture.messages(ERROR);
  // One object too many gives two errors, first the count message, then the assertion.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Maximum count of 1 exceeded : 2");
  EXPECT_EQ(errors[1].rfind("Assertion failed (in_uiCurrentCount <= in_uiMaxCount)", 0), 0u) << errors[1];
  // With both objects gone the count is back at 0, so the next object brings it to 1, which is at
  // the limit and not beyond it.
  second.reset();
  capture.clear();
  first.reset();
  auto again = std::make_unique<NetworkInterface>();
  EXPECT_TRUE(capture.messages(ERROR).empty());
}

TEST(BasicEvent, TypeStrings) {
  const struct {
    int type;
    const char* text;
  } cases[] = {{0, "eUNDEF"}, {1, "eSTART"},         {2, "eSTOP"},          {3, "eKILL"},
               {4, "ePROXY_DTOR"}, {5, "BasicEvent=???"}, {-1, "BasicEvent=???"}};
  for (const auto& c : cases) EXPECT_STREQ(BasicEvent::getTypeString(c.type), c.text) << c.type;
}
