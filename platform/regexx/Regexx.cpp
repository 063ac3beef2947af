/*
 * Wraps Boost.Regex in an object that stores an expression and a subject and searches on demand.
 * Searching and replacing share one walk over the matches, which fetches the cached compiled
 * expression and passes each match to a callback. Both clear the old matches first and discard
 * partial results when the engine gives up. A bad expression throws instead.
 */
#include "regexx/Regexx.h"

#include <boost/regex.hpp>

namespace regexx {
namespace {

boost::regex compile(const std::string& expression, unsigned flags) {
  // Boost's Perl defaults act as if Perl's m and s modifiers were on.
  boost::regex::flag_type options = boost::regex::perl | boost::regex::no_mod_m | boost::regex::no_mod_s;
  if (flags & Regexx::nocase) options |= boost::regex::icase;
  try {
    return boost::regex(expression, options);
  } catch (const boost::regex_error& e) {
    throw Regexx::CompileException(e.what());
  }
}

std::vector<std::string> groupsOf(const boost::smatch& m) {
  std::vector<std::string> groups;
  groups.reserve(m.size());
  // A group that took no part in the match gives an empty text, so the indexes still equal the
  // group numbers, with 0 for the whole match.
  for (const auto& group : m) groups.push_back(group.str());
  return groups;
}

Regexx::Match toMatch(const boost::smatch& m) {
  Regexx::Match match;
  // Counted from the start of the subject for later matches too, which replace relies on.
  match.start = static_cast<std::string::size_type>(m.position());
  match.length = static_cast<std::string::size_type>(m.length());
  match.str = m.str();
  for (std::size_t g = 1; g < m.size(); ++g) match.atoms.push_back(m[g].str());
  return match;
}

}  // namespace

struct Regexx::Compiled {
  std::string expression;
  bool nocase;
  boost::regex regex;
};

const Regexx::Compiled& Regexx::compiled(unsigned flags) {
  const bool nocase = (flags & Regexx::nocase) != 0;
  // The global flag is not part of the key, as it only steers the walk. If compile throws, the old
  // entry stays and is still compared with the expression on the next search.
  if (!m_pCompiled || m_pCompiled->nocase != nocase || m_pCompiled->expression != m_expression)
    m_pCompiled = std::make_shared<const Compiled>(Compiled{m_expression, nocase, compile(m_expression, flags)});
  return *m_pCompiled;
}

// Calls onMatch for the first match, or every match with `global`. The
// engine's refusal to go on (complexity, stack) ends the walk with its
// reason in m_strGaveUp; matches found before it are reported all the same.
template <class OnMatch>
void Regexx::forEachMatch(unsigned flags, OnMatch onMatch) {
  m_strGaveUp.clear();
  // Must stay outside the try: CompileException is a runtime_error too, and the catch below would
  // turn a bad expression into a search given up.
  const boost::regex& re = compiled(flags).regex;
  try {
    for (boost::sregex_iterator it(m_subject.begin(), m_subject.end(), re), end; it != end; ++it) {
      onMatch(*it);
      // Leaves before the iterator advances, so a single search never pays for, or gives up on, a
      // second match.
      if (!(flags & Regexx::global)) break;
    }
  } catch (const std::runtime_error& e) {
    m_strGaveUp = e.what();
  }
}

Regexx::Regexx(const std::string& subject, const std::string& expression, unsigned flags)
    : m_expression(expression), m_subject(subject) {
  exec(flags);
}

Regexx& Regexx::expr(const std::string& expression) {
  m_expression = expression;
  return *this;
}

// Only stores the text; matches() keeps the earlier results until the next exec or replace.
Regexx& Regexx::str(const std::string& subject) {
  m_subject = subject;
  return *this;
}

unsigned Regexx::exec(const std::string& subject, const std::string& expression, unsigned flags) {
  m_subject = subject;
  m_expression = expression;
  return exec(flags);
}

unsigned Regexx::exec(unsigned flags) {
  m_matches.clear();
  forEachMatch(flags, [this](const boost::smatch& m) { m_matches.push_back(toMatch(m)); });
  // A search the engine gave up on found nothing.
  if (!m_strGaveUp.empty()) m_matches.clear();
  return static_cast<unsigned>(m_matches.size());
}

std::string Regexx::replace(const std::string& replacement, unsigned flags) {
  m_matches.clear();
  std::string out;
  std::string::size_type copied = 0;
  forEachMatch(flags, [&](const boost::smatch& m) {
    const auto start = static_cast<std::string::size_type>(m.position());
    // Copies the text between two matches. For "a-b-c" with "-" replaced by "+", the matches at 1
    // and 3 add "a+" and "b+", copied ends at 4, and the tail "c" follows after the walk.
    out.append(m_subject, copied, start - copied);
    out += format(replacement, groupsOf(m));
    // After an empty match copied equals start, so no character is lost: the next gap or the tail
    // picks it up.
    copied = start + static_cast<std::string::size_type>(m.length());
    m_matches.push_back(toMatch(m));
  });
  if (!m_strGaveUp.empty()) {
    m_matches.clear();
    return m_subject;
  }
  out.append(m_subject, copied, std::string::npos);
  return out;
}

std::string Regexx::format(const std::string& tmpl, const std::vector<std::string>& groups) {
  std::string out;
  out.reserve(tmpl.size());
  for (std::string::size_type i = 0; i < tmpl.size(); ++i) {
    // One digit is read, so "%12" is group 1 followed by "2". A "%" at the end or before a
    // non-digit is copied, which makes "%%1" a "%" and then group 1.
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      const auto group = static_cast<std::size_t>(tmpl[i + 1] - '0');
      if (group < groups.size()) out += groups[group];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace regexx
