// A regular-expression object holding an expression and a subject:
// exec() finds the matches with their numbered captures, replace()
// substitutes every match with a template using %0..%9 group references.
//
// The engine behind it is Boost.Regex with Perl syntax, case-sensitive
// unless asked otherwise, "^" and "$" anchoring only at the subject's ends
// and "." not matching a line end. A search that the engine gives up on
// (too complex, too deep) finds nothing; gaveUp() then tells why.
//
// The object keeps its last compiled expression: searching again with the
// same expression text (and case flag) does not compile it again.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace regexx {

class Regexx {
public:
  enum Flags : unsigned {
    global = 1u << 0,   // every match, not only the first
    nocase = 1u << 1,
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
  // Searches at once.
  Regexx(const std::string& subject, const std::string& expression, unsigned flags = 0);

  Regexx& expr(const std::string& expression);
  Regexx& str(const std::string& subject);

  // Number of matches found; throws CompileException for a bad expression.
  unsigned exec(unsigned flags = 0);
  unsigned exec(const std::string& subject, const std::string& expression, unsigned flags = 0);

  // The subject with the first match, or with `global` every match,
  // replaced by the template (see format).
  std::string replace(const std::string& replacement, unsigned flags = 0);

  const std::vector<Match>& matches() const { return m_matches; }

  // Why the engine gave up on the last search; empty when it did not.
  const std::string& gaveUp() const { return m_strGaveUp; }

  // The template with every "%d" (one digit) replaced by groups[d], or by
  // nothing when there is no such group; any other character is copied.
  static std::string format(const std::string& tmpl, const std::vector<std::string>& groups);

private:
  struct Compiled;
  const Compiled& compiled(unsigned flags);
  template <class OnMatch>
  void forEachMatch(unsigned flags, OnMatch onMatch);

  std::shared_ptr<const Compiled> m_pCompiled;
  std::string m_expression;
  std::string m_subject;
  std::vector<Match> m_matches;
  std::string m_strGaveUp;
};

}  // namespace regexx
