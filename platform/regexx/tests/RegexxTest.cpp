#include "regexx/Regexx.h"

#include <gtest/gtest.h>

using regexx::Regexx;

TEST(Regexx, ExecGivesFirstMatchWithCaptures) {
  Regexx rx;
  ASSERT_EQ(rx.exec("20071231", "(....)(..)(..)"), 1u);
  const auto& m = rx.matches().front();
  EXPECT_EQ(m.str, "20071231");
  EXPECT_EQ(m.atoms, (std::vector<std::string>{"2007", "12", "31"}));
}

TEST(Regexx, GlobalExecFindsEveryMatchIncludingEmptyOnes) {
  Regexx rx;
  EXPECT_EQ(rx.exec("a1b22c333", "[0-9]+", Regexx::global), 3u);
  EXPECT_EQ(rx.matches()[2].start, 6u);
  EXPECT_EQ(rx.exec("abc", "x*", Regexx::global), 4u);  // before a, b, c and at the end
}

TEST(Regexx, NoMatchAndCaseFlag) {
  Regexx rx;
  EXPECT_EQ(rx.exec("abc", "B"), 0u);
  EXPECT_EQ(rx.exec("abc", "B", Regexx::nocase), 1u);
}

TEST(Regexx, ReplaceUsesGroupReferences) {
  Regexx rx;
  rx.str("sip:1234@host").expr("sip:([0-9]+)@(.*)");
  EXPECT_EQ(rx.replace("tel:%1 via %2"), "tel:1234 via host");
  rx.str("a-b-c").expr("-");
  EXPECT_EQ(rx.replace("+", Regexx::global), "a+b+c");
  EXPECT_EQ(rx.replace("+"), "a+b-c");
}

TEST(Regexx, BadExpressionThrowsCompileException) {
  Regexx rx;
  EXPECT_THROW(rx.exec("abc", "(unclosed"), Regexx::CompileException);
}
