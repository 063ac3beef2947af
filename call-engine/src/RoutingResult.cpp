/*
 * Resets a routing result and writes it as one header with the legs in a column beside it.
 */
#include <quorvel/RoutingResult>

#include <sstream>

namespace Quorvel {

void RoutingResult::clear() {
  m_fQValue = 0;
  m_vRoutedLegInfo.clear();
  m_strRuleName.clear();
}

std::ostream& RoutingResult::write(std::ostream& os) const {
  std::ostringstream text;
  text << "- q-value=" << m_fQValue << "   Rule name=" << m_strRuleName << "   RoutedLegInfo=";
  // As wide as the header, so that each later line, also one inside a leg's own text, starts below
  // the first leg.
  const std::string indent(text.str().size(), ' ');
  for (std::size_t i = 0; i < m_vRoutedLegInfo.size(); ++i) {
    if (i > 0) text << '\n';
    text << m_vRoutedLegInfo[i];
  }
  std::string indented;
  for (char c : text.str()) {
    indented += c;
    if (c == '\n') indented += indent;
  }
  return os << indented;
}

}  // namespace Quorvel
