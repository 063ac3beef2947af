// An event that carries nothing: it enters a machine's initial state.
#pragma once

#include <ostream>

#include <quorvel/CloneableEvent>
#include <quorvel/StaticMemAllocator>

namespace Quorvel {

class NullEvent : public CloneableEvent {
public:
  NullEvent* clone() const override { return new NullEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return os << "NULL_EVENT"; }

  QUORVEL_STATIC_MEM_ACCOUNT("NullEvent")
};

}  // namespace Quorvel
