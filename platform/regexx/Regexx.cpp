#include "regexx/Regexx.h"

#include <boost/regex.hpp>

namespace regexx {
namespace {

boost::regex compile(const std::string& expression, unsigned flags) {
  boost::regex::flag_type options = boost::regex::perl;
  if (flags & Regexx::nocase) options |= boost::regex::icase;
  try {
    return boost::regex(expression, options);
  } catch (const boost::regex_error& e) {
    throw Regexx::CompileException(e.what());
  }
}

// Expands %N references of a replacement template against one match.
std::string expand(const std::string& tmpl, const boost::smatch& m) {
  std::string out;
  for (std::string::size_type i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      const auto group = static_cast<std::size_t>(tmpl[i + 1] - '0');
      if (group < m.size()) out += m[group].str();
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

Regexx::Match toMatch(const boost::smatch& m) {
  Regexx::Match match;
  match.start = static_cast<std::string::size_type>(m.position());
  match.length = static_cast<std::string::size_type>(m.length());
  match.str = m.str();
  for (std::size_t g = 1; g < m.size(); ++g) match.atoms.push_back(m[g].str());
  return match;
}

}  // namespace

Regexx::Regexx(const std::string& subject, const std::string& expression, unsigned flags)
    : m_expression(expression), m_subject(subject) {
  exec(flags);
}

Regexx& Regexx::expr(const std::string& expression) {
  m_expression = expression;
  return *this;
}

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
  const boost::regex re = compile(m_expression, flags);
  for (boost::sregex_iterator it(m_subject.begin(), m_subject.end(), re), end; it != end; ++it) {
    m_matches.push_back(toMatch(*it));
    if (!(flags & global)) break;
  }
  return static_cast<unsigned>(m_matches.size());
}

std::string Regexx::replace(const std::string& replacement, unsigned flags) {
  exec(flags);
  std::string out;
  std::string::size_type copied = 0;
  const boost::regex re = compile(m_expression, flags);
  for (boost::sregex_iterator it(m_subject.begin(), m_subject.end(), re), end; it != end; ++it) {
    const auto start = static_cast<std::string::size_type>(it->position());
    out.append(m_subject, copied, start - copied);
    out += expand(replacement, *it);
    copied = start + static_cast<std::string::size_type>(it->length());
    if (!(flags & global)) break;
  }
  out.append(m_subject, copied, std::string::npos);
  return out;
}

}  // namespace regexx
