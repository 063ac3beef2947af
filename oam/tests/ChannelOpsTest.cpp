/*
 * Tests two helpers for operations on channels: the functions that turn a word into an operation
 * type and a type into its name, and the matcher that selects channels by a regular expression.
 */
#include <gtest/gtest.h>

#include "ChannelOpType.h"
#include "ObjectWithChannelOps.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Upper case is accepted after the first letter, so "iN-SERVICE" passes and "OOS" does not. The
// whole word must match: "in" is too short and "quiesced" too long.
TEST(ChannelOpType, ParsesTheWordsByTheirExactFirstLetter) {
  const struct {
    const char* text;
    int type;   // -1: invalid
  } cases[] = {
      {"is", PUT_IN_SERVICE},
      {"in-service", PUT_IN_SERVICE},
      {"iN-SERVICE", PUT_IN_SERVICE},
      {"oos", PUT_OUT_OF_SERVICE},
      {"oOS", PUT_OUT_OF_SERVICE},
      {"out-of-service", PUT_OUT_OF_SERVICE},
      {"put-in-service", PUT_IN_SERVICE},
      {"put-out-of-service", PUT_OUT_OF_SERVICE},
      {"quiesce", QUIESCE},
      {"qUIESCE", QUIESCE},
      {"OOS", -1},
      {"Quiesce", -1},
      {"in", -1},
      {"quiesced", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    const Fallible<ChannelOpType> parsed = parseChannelOpTypeString(c.text);
    // ASSERT, not EXPECT: the value may be read only when parsing did not fail.
    ASSERT_EQ(c.type >= 0, !parsed.failed());
    if (c.type >= 0) {
      EXPECT_EQ(c.type, parsed.getConstRef());
    }
  }
}

TEST(ChannelOpType, Names) {
  EXPECT_STREQ("quiesce", getChannelOpTypeString(QUIESCE));
  EXPECT_STREQ("put-out-of-service", getChannelOpTypeString(PUT_OUT_OF_SERVICE));
  EXPECT_STREQ("put-in-service", getChannelOpTypeString(PUT_IN_SERVICE));
  EXPECT_STREQ("ChannelOpType???", getChannelOpTypeString(static_cast<ChannelOpType>(3)));
}

TEST(ChannelRegexMatch, SearchesTheNameAnywhere) {
  ObjectWithChannelOps::ChannelRegexMatch all;
  ASSERT_TRUE(all.initialize(".*"));
  ObjectWithChannelOps::ChannelRegexMatch three;
  ASSERT_TRUE(three.initialize("3"));
  for (const char* name : {"dtiB1T3", "dtiB3T1", "dtiB1T1", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(all(name));
    // The expression is not anchored: "3" matches "dtiB1T3" and "dtiB3T1" alike, wherever the
    // digit stands.
    EXPECT_EQ(std::string(name).find('3') != std::string::npos, three(name));
  }
}

TEST(ChannelRegexMatch, ABadExpressionFailsEveryLaterMatch) {
  LogCapture capture("quorvel", ERROR);
  ObjectWithChannelOps::ChannelRegexMatch match;
  ASSERT_TRUE(match.initialize(".*"));
  // The unclosed parenthesis makes the expression invalid. The ".*" accepted just before must not
  // survive it, or the matches below would succeed.
  EXPECT_FALSE(match.initialize("dti(B1"));
  EXPECT_FALSE(match("dtiB1T1"));
  EXPECT_FALSE(match("anything"));
  EXPECT_FALSE(capture.messages(ERROR).empty());
  EXPECT_FALSE(capture.failedAssertions().empty());
  // 41 characters reach to the end of "file="; what follows is left out of the comparison.
  EXPECT_EQ("Assertion failed (m_nameRegex != 0) file=", capture.failedAssertions().front().substr(0, 41));
}

}  // namespace
