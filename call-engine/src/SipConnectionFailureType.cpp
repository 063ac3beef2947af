/*
 * Copies a SIP failure without losing its type and writes it as its bare status code.
 */
#include <quorvel/SipConnectionFailureType>

namespace Quorvel::Sip {

SipConnectionFailureType* SipConnectionFailureType::clone() const { return new SipConnectionFailureType(*this); }

std::ostream& SipConnectionFailureType::write(std::ostream& os) const { return os << m_statusCode; }

}  // namespace Quorvel::Sip
