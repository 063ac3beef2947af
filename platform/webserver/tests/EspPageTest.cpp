/*
 * Runs page texts through expandEspPage with a table of two page functions and compares both
 * results, the expanded text and the list of faults. The functions echo their arguments in angle
 * brackets, so the output shows how each tag was split.
 */
#include "EspPage.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Writes its name and its arguments, each in angle brackets.
class NamedEsp : public Shttpd::EspCallback {
public:
  explicit NamedEsp(std::string name) : m_strName(std::move(name)) {}
  void operator()(const std::vector<std::string>& args, std::ostream& out) override {
    out << m_strName;
    for (const std::string& arg : args) out << "<" << arg << ">";
  }

private:
  std::string m_strName;
};

TEST(EspPage, ExpandsTagsAndReportsThoseThatCallNothing) {
  Quorvel::EspCallbackTable callbacks;
  callbacks["F"] = std::make_unique<NamedEsp>("F");
  // The key differs from the printed name, so a G in the output shows that the lookup goes by the
  // key.
  callbacks["G_2"] = std::make_unique<NamedEsp>("G");
  struct Case {
    const char* page;
    const char* expected;
    std::vector<std::string> faults;
  };
  // A closed but faulty tag expands to nothing and adds a fault, while an unclosed one stays in
  // the output as written. A `%>` inside a quoted argument does not end the tag.
  const Case cases[] = {
      {"no tags", "no tags", {}},
      {"a<%F()%>b<%G_2(\"x\")%>c", "aFbG<x>c", {}},
      {"<% \n F ( \"1\" , \"\" ,\"3\" ) ; %>", "F<1><><3>", {}},
      {"<%F(\"%>\", \"\\\"\\\\\")%>", "F<%>><\"\\>", {}},
      {"[<%H(\"x\")%>]", "[]", {"unknown page function H"}},
      {"[<%F(x)%>]", "[]", {"malformed page-function tag: <%F(x)%>"}},
      {"[<%F(\"x\" \"y\")%>]", "[]", {"malformed page-function tag: <%F(\"x\" \"y\")%>"}},
      {"[<%F()  x %>]", "[]", {"malformed page-function tag: <%F()  x %>"}},
      {"[<%F(\"x\")", "[<%F(\"x\")", {"unclosed page-function tag"}},
      {"<%F()%><% F(\"unclosed %>", "F", {"malformed page-function tag: <% F(\"unclosed %>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::ostringstream out;
    std::vector<std::string> faults;
    Quorvel::expandEspPage(c.page, callbacks, out, faults);
    EXPECT_EQ(out.str(), c.expected);
    EXPECT_EQ(faults, c.faults);
  }
}

}  // namespace
