/*
 * Puts a parameter's description back to its default-constructed state and prints its fields, with
 * the range only when hasRange() holds.
 */
#include <quorvel/ParameterInfo>

namespace Quorvel {

void ParameterInfo::reset() { *this = ParameterInfo(); }

std::ostream& ParameterInfo::write(std::ostream& os) const {
  os << "type=" << ParameterValue::getTypeAsString(m_type) << " default-value=" << m_defaultValue
            << " run-time-settable=" << (m_bRunTimeSettable ? "true" : "false")
            << " deprecated=" << (m_bDeprecated ? "true" : "false");
  if (hasRange()) os << " range=" << m_iMinimum << ".." << m_iMaximum;
  return os << " description=\"" << m_strDescription << '"';
}

}  // namespace Quorvel
