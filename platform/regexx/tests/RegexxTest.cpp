#include "regexx/Regexx.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using regexx::Regexx;

namespace {

using Texts = std::vector<std::string>;

// The first match of an expression in a subject: its text and groups, or
// "<none>" when there is none.
struct SearchCase {
  const char* subject;
  const char* expression;
  const char* match;
  Texts atoms;
};

}  // namespace

// The semantics the routing rules rely on: Perl syntax, case counts, a
// search finds the leftmost match anywhere unless the expression anchors
// itself, "^"/"$" only at the subject's ends, "." never a line end.
TEST(Regexx, SearchSemantics) {
  const SearchCase cases[] = {
      {"5551234", "^555(\\d{4})$", "5551234", {"1234"}},
      {"05551234", "^555(\\d{4})$", "<none>", {}},
      {"05551234", "555(\\d{4})", "5551234", {"1234"}},
      {"5551234\n", "^555(\\d{4})$", "<none>", {}},
      {"x\n5551234", "^555(\\d{4})$", "<none>", {}},
      {"5551234\nx", "^555(\\d{4})$", "<none>", {}},
      {"5551234\nx", "1234$", "<none>", {}},
      {"line\nend", "^end", "<none>", {}},
      {"a\nb", "a.b", "<none>", {}},
      {"a\nb", "a\\nb", "a\nb", {}},
      {"a\nb", "a\\sb", "a\nb", {}},
      {"ABC", "abc", "<none>", {}},
      {"abc", "b", "b", {}},
      {"abab", "(a)(b)", "ab", {"a", "b"}},
      {"sip:alice@10.1.1.1", "sip:([^@]*)@(.*)", "sip:alice@10.1.1.1", {"alice", "10.1.1.1"}},
      {"10.1.1.1", "10.1.1.1", "10.1.1.1", {}},
      {"10x1y1z1", "10.1.1.1", "10x1y1z1", {}},
      {"anything", "", "", {}},
      {"aaa", "a*?", "", {}},
      {"aaa", "(a+)(a)", "aaa", {"aa", "a"}},
      {"ab", "(x)?ab", "ab", {""}},
      {"caller", "(?i)CALLER", "caller", {}},
      {"9876", "(\\d)(\\d)(\\d)(\\d)", "9876", {"9", "8", "7", "6"}},
      {"foobar", "(?<=foo)bar", "bar", {}},
      {"a.b", "a\\.b", "a.b", {}},
      {"tel:+123", "\\+(\\d+)", "+123", {"123"}},
  };
  for (const SearchCase& c : cases) {
    Regexx rx;
    const unsigned found = rx.exec(c.subject, c.expression);
    const bool expectMatch = std::string(c.match) != "<none>";
    ASSERT_EQ(found, expectMatch ? 1u : 0u) << c.expression << " in " << c.subject;
    EXPECT_EQ(rx.matches().size(), found);
    if (!expectMatch) continue;
    EXPECT_EQ(rx.matches()[0].str, c.match) << c.expression << " in " << c.subject;
    EXPECT_EQ(rx.matches()[0].atoms, c.atoms) << c.expression << " in " << c.subject;
  }
}

TEST(Regexx, GlobalExecFindsEveryMatchIncludingEmptyOnes) {
  Regexx rx;
  EXPECT_EQ(rx.exec("a1b22c333", "[0-9]+", Regexx::global), 3u);
  EXPECT_EQ(rx.matches()[2].start, 6u);
  EXPECT_EQ(rx.exec("abc", "x*", Regexx::global), 4u);  // before a, b, c and at the end
}

TEST(Regexx, CaseFlag) {
  Regexx rx;
  EXPECT_EQ(rx.exec("abc", "B"), 0u);
  EXPECT_EQ(rx.exec("abc", "B", Regexx::nocase), 1u);
}

TEST(Regexx, ConstructorSearchesAtOnce) {
  EXPECT_EQ(Regexx("10.1.1.2", "10\\.1\\.1\\.2").matches().size(), 1u);
  EXPECT_TRUE(Regexx("10.1.1.3", "10\\.1\\.1\\.2").matches().empty());
}

// Flag 1 replaces every match; "%d" is group d of that match, "%0" the whole
// match, a group that does not exist gives nothing; "$1" is no reference.
TEST(Regexx, ReplaceWithPercentReferences) {
  const struct {
    const char* subject;
    const char* expression;
    const char* replacement;
    unsigned flags;
    const char* result;
  } cases[] = {
      {"sip:1234@host", "sip:([0-9]+)@(.*)", "tel:%1 via %2", 0, "tel:1234 via host"},
      {"a-b-c", "-", "+", 1, "a+b+c"},
      {"a-b-c", "-", "+", 0, "a+b-c"},
      {"GW_HOST_IP:GW_HOST_IP", "GW_HOST_IP", "10.0.0.1", 1, "10.0.0.1:10.0.0.1"},
      {"12-34", "(\\d+)-(\\d+)", "%2-%1", 1, "34-12"},
      {"12-34", "(\\d+)-(\\d+)", "[%0]", 1, "[12-34]"},
      {"12", "(\\d+)", "%5x", 1, "x"},
      {"12", "(\\d+)", "$1", 1, "$1"},
      {"12", "(\\d+)", "100%", 1, "100%"},
      {"abc", "x", "y", 1, "abc"},
      {"abc", "", "-", 1, "-a-b-c-"},
  };
  for (const auto& c : cases) {
    Regexx rx;
    rx.str(c.subject).expr(c.expression);
    EXPECT_EQ(rx.replace(c.replacement, c.flags), c.result) << c.expression << " -> " << c.replacement;
  }
}

TEST(Regexx, FormatTakesGroupsByOneDigit) {
  const Texts groups{"all", "one", "two"};
  EXPECT_EQ(Regexx::format("%1%2%0", groups), "onetwoall");
  EXPECT_EQ(Regexx::format("%12", groups), "one2");
  EXPECT_EQ(Regexx::format("%3|%", groups), "|%");
  EXPECT_EQ(Regexx::format("%%1", groups), "%one");
}

TEST(Regexx, BadExpressionThrowsCompileExceptionWithText) {
  Regexx rx;
  try {
    rx.exec("abc", "(unclosed");
    FAIL() << "no exception";
  } catch (const Regexx::CompileException& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  rx.str("abc").expr("[z-a]");
  EXPECT_THROW(rx.replace("x", Regexx::global), Regexx::CompileException);
  // A good expression after a bad one is compiled and used.
  EXPECT_EQ(rx.exec("abc", "b"), 1u);
  EXPECT_THROW(rx.exec("abc", "(b"), Regexx::CompileException);
  EXPECT_EQ(rx.exec("abc", "b"), 1u);
}

// The compiled expression is kept for the next search with the same text
// and case flag only.
TEST(Regexx, EachSearchUsesItsOwnExpressionAndCase) {
  Regexx rx;
  EXPECT_EQ(rx.exec("aBc", "b"), 0u);
  EXPECT_EQ(rx.exec("aBc", "b", Regexx::nocase), 1u);
  EXPECT_EQ(rx.exec("aBc", "b"), 0u);
  EXPECT_EQ(rx.exec("aBc", "B"), 1u);
  EXPECT_EQ(rx.exec("xyz", "B"), 0u);
}

// A catastrophic expression on a long subject: the engine gives up, which
// counts as no match, and the object is usable afterwards.
TEST(Regexx, SearchTheEngineGivesUpOnFindsNothing) {
  Regexx rx;
  const std::string subject = std::string(64, 'x');
  EXPECT_EQ(rx.exec(subject, "(x+x+)+y"), 0u);
  EXPECT_TRUE(rx.matches().empty());
  EXPECT_NE(rx.gaveUp(), "");
  rx.str(subject).expr("(x+x+)+y");
  EXPECT_EQ(rx.replace("z", Regexx::global), subject);
  EXPECT_NE(rx.gaveUp(), "");
  EXPECT_EQ(rx.exec("xy", "(x+x*)+y"), 1u);
  EXPECT_EQ(rx.gaveUp(), "");
}
