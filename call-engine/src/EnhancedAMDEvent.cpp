/*
 * Writes the event as its base class does and appends the parameters, each after a blank; a stream
 * that has failed by then gets nothing more.
 */
#include <quorvel/EnhancedAMDEvent>

namespace Quorvel {

std::ostream& operator<<(std::ostream& os, const std::vector<Parameter>& parameters) {
  for (const Parameter& parameter : parameters) os << ' ' << parameter;
  return os;
}

namespace Call {

std::ostream& EnhancedAMDEvent::write(std::ostream& os) const {
  OtherSignalingEvent::write(os);
  if (os.good()) os << ", Info message content: " << m_vParameters;
  return os;
}

}  // namespace Call
}  // namespace Quorvel
