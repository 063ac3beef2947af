// A regular-expression object holding an expression and a subject:
// exec() finds the matches with their numbered captures, replace()
// substitutes every match with a template using %0..%9 group references.
// The engine behind it is Boost.Regex with Perl syntax.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace regexx {

class Regexx {
public:
  enum Flags : unsigned {
    nocase = 1u << 0,
    global = 1u << 1,   // find every match, not only the first
  };

  struct Match {
    std::string::size_type start = 0;
    std::string::size_type length = 0;
    std::string str;
    std::vector<std::string> atoms;   // the captures 1..n
  };

  class CompileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
  };

  Regexx() = default;
  Regexx(const std::string& subject, const std::string& expression, unsigned flags = 0);

  Regexx& expr(const std::string& expression);
  Regexx& str(const std::string& subject);

  // Number of matches found; throws CompileException for a bad expression.
  unsigned exec(unsigned flags = 0);
  unsigned exec(const std::string& subject, const std::string& expression, unsigned flags = 0);

  // The subject with each match replaced by the template.
  std::string replace(const std::string& replacement, unsigned flags = 0);

  const std::vector<Match>& matches() const { return m_matches; }

private:
  std::string m_expression;
  std::string m_subject;
  std::vector<Match> m_matches;
};

}  // namespace regexx
