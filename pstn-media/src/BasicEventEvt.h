// An event that carries only a basic type (BasicEvent::Type): the engine
// hands eSTOP and eKILL to an endpoint machine it takes back.
#pragma once

#include <ostream>

#include <quorvel/BasicEvent>
#include <quorvel/CloneableEvent>
#include <quorvel/StaticMemAllocator>

namespace Quorvel::BasicEvent {

class Evt : public CloneableEvent {
public:
  explicit Evt(Type type) : m_type(type) {}
  Evt(const Evt&) = default;

  Type getType() const { return m_type; }
  Evt* clone() const override { return new Evt(*this); }
  std::ostream& write(std::ostream& os) const override { return os << getTypeString(m_type); }

  QUORVEL_STATIC_MEM_ACCOUNT("BasicEvent::Evt")

private:
  Type m_type;
};

}  // namespace Quorvel::BasicEvent
