// The events that the routing proxies post to a routing session: a request
// for the next result, the outcome of the document fetch, and the stop that
// the engine hands over directly.
#pragma once

#include <ostream>

#include <quorvel/CloneableEvent>
#include <quorvel/StaticMemAllocator>

#include "GetURLReactorTask.h"

namespace Quorvel {

class GWRoutingEvent : public virtual CloneableEvent {
public:
  enum Type : int { GET_ROUTING_RESULT = 0, URL_RESULT = 1, STOP = 2 };

  explicit GWRoutingEvent(Type type) : m_type(type) {}

  Type getType() const { return m_type; }
  std::ostream& write(std::ostream& os) const override;
  GWRoutingEvent* clone() const override { return new GWRoutingEvent(m_type); }

  QUORVEL_STATIC_MEM_ACCOUNT("GWRoutingEvent")

private:
  Type m_type;
};

class GWUrlResultEvent : public GWRoutingEvent {
public:
  using ReturnedValue = GetURLReactorTask::Callback::ReturnedValue;

  explicit GWUrlResultEvent(ReturnedValue result) : GWRoutingEvent(URL_RESULT), m_result(result) {}

  ReturnedValue getResult() const { return m_result; }
  std::ostream& write(std::ostream& os) const override;
  GWUrlResultEvent* clone() const override { return new GWUrlResultEvent(m_result); }

  QUORVEL_STATIC_MEM_ACCOUNT("GWUrlResultEvent")

private:
  ReturnedValue m_result;
};

}  // namespace Quorvel
